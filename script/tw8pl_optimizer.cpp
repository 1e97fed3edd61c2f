// The script optimiser: removal of unreferenced function bodies from the
// assembler text, and the peephole rules over the assembler records, each a
// linear pass that keeps every record address exact.
#include "runtime/printf.h"
#include "runtime/str.h"
#include "script/tw8pl_vm.h"

namespace tw8 {

// ---------------------------------------------------------------- unreferenced functions

namespace {

// Shrinks a compiled script in two forms: as assembler text and as a table of addressed records.
// The text stage follows reference lines from the main code into function bodies through a work
// list of root-level nodes, marks what it reaches as used, and writes the text again without the
// other bodies. The record stage runs a fixed chain of passes in which kept records slide towards
// the front and addresses drop by the sizes removed. The passes share one table and one array of
// dropped records, and several rely on what earlier ones leave behind.
struct lineref {
    const char* p;
    u32 n;
};

// Jump labels such as "__l5:" also end in a colon; the leading underscore keeps them inside the
// body they belong to. An empty line fails the length test before a character is read.
bool isfunctionlabel(const lineref& l) { return l.n && l.p[l.n - 1] == ':' && l.p[0] != '_'; }

// The name a reference line refers to, or null for other lines.
const char* referencename(const lineref& l, char* scratch, u32 cap) {
    static const char* const forms[] = {"pushf ", "call ", "callfct ", "callfct_o_", "call_o_"};
    for (const char* f : forms) {
        u32 fl = strlen(f);
        // The matched form only selects the line. The name starts behind the line's first space,
        // so "call_o_3 obj.run" matches "call_o_" and gives "obj.run".
        if (l.n < fl || !strneq(l.p, f, (int)fl)) continue;
        u32 b = 0;
        while (b < l.n && l.p[b] != ' ') b++;
        u32 k = 0;
        for (u32 i = b + 1; i < l.n && k + 1 < cap; i++) scratch[k++] = l.p[i];
        scratch[k] = 0;
        return scratch;
    }
    return nullptr;
}

}  // namespace

void tw8pl::optimize_checkreferenced(textbuffer& text, char* line, compstruct* node) {
    (void)text;
    (void)line;
    if (!node || node->used) return;
    if (node->cls) {
        node = node->cls;
        if (node->used) return;
    }
    // T: the root-level node whose name is the path up to its first ".".
    const char* q = node->qname ? node->qname : "";
    u32 len = 0;
    while (q[len] && q[len] != '.') len++;
    u32 v = len ? namehash_find(nodenames, q, len) : 0xFFFFFFFFu;
    compstruct* top = v == 0xFFFFFFFFu ? nullptr : nodetable[v];
    if (!top || top == root) {
        node->used = 1;
        return;
    }
    bool scanned = top->used;
    node->used = 1;
    if (scanned) return;
    top->used = 1;
    for (u32 i = 0; i < top->childcount; i++) top->children[i]->used = 1;
    // The labels of top are scanned by optimize_referenced from its work
    // list, so that long call chains need no deep recursion.
    if (optworkcount == optworkcap) {
        u32 ncap = optworkcap ? optworkcap * 2 : 256;
        compstruct** nw = (compstruct**)cpool.getmem(checkedsize(ncap, sizeof(compstruct*)));
        for (u32 i = 0; i < optworkcount; i++) nw[i] = optwork[i];
        optwork = nw;
        optworkcap = ncap;
    }
    optwork[optworkcount++] = top;
}

void tw8pl::optimize_referenced(textbuffer& text) {
    const char* src = text.text ? text.text : "";
    u32 total = text.text ? text.textlen : 0;
    u32 count = 1;
    for (u32 i = 0; i < total; i++)
        if (src[i] == '\n') count++;
    lineref* lines = (lineref*)cpool.getmem(checkedsize(count, sizeof(lineref)));
    u32 n = 0;
    for (u32 s = 0; s < total;) {
        u32 e = s;
        while (e < total && src[e] != '\n') e++;
        u32 len = e - s;
        if (len && src[s + len - 1] == '\r') len--;
        lines[n++] = {src + s, len};
        s = e + 1;
    }

    // Function labels, chained by their name up to the first ".".
    u32* nextsame = (u32*)cpool.getmem(checkedsize(n, sizeof(u32), 4));
    u32* lastsame = (u32*)cpool.getmem(checkedsize(n, sizeof(u32), 4));
    namehash firsts;
    memset0(&firsts, sizeof firsts);
    u32 mainend = n;
    for (u32 i = 0; i < n; i++) {
        if (!isfunctionlabel(lines[i])) continue;
        if (mainend == n) mainend = i;
        u32 cut = 0;
        while (cut + 1 < lines[i].n && lines[i].p[cut] != '.') cut++;
        char* key = (char*)cpool.getmem((int)cut + 1);
        memcpy(key, lines[i].p, cut);
        key[cut] = 0;
        nextsame[i] = 0xFFFFFFFFu;
        u32 first = namehash_find(firsts, key, cut);
        if (first == 0xFFFFFFFFu) {
            namehash_add(firsts, key, i);
            lastsame[i] = i;
        } else {
            nextsame[lastsame[first]] = i;
            lastsame[first] = i;
        }
    }

    char* scratch = (char*)cpool.getmem(16384);
    optworkcount = 0;
    for (u32 i = 0; i < mainend; i++) {
        const char* name = referencename(lines[i], scratch, 16384);
        if (name) optimize_checkreferenced(text, scratch, asm_findnode(name));
    }
    while (optworkcount) {
        compstruct* top = optwork[--optworkcount];
        u32 k = top->name ? namehash_find(firsts, top->name, strlen(top->name)) : 0xFFFFFFFFu;
        for (; k != 0xFFFFFFFFu; k = nextsame[k]) {
            for (u32 i = k + 1; i < n && !isfunctionlabel(lines[i]); i++) {
                const char* name = referencename(lines[i], scratch, 16384);
                if (name) optimize_checkreferenced(text, scratch, asm_findnode(name));
            }
        }
    }

    // The new text: the main code, then the bodies of used functions.
    textbuffer out;
    out.init(mm);
    for (u32 i = 0; i < mainend; i++) {
        out.write(lines[i].p, lines[i].n);
        out.write("\n", 1);
    }
    for (u32 i = mainend; i < n;) {
        u32 e = i + 1;
        while (e < n && !isfunctionlabel(lines[e])) e++;
        u32 k = 0;
        for (; k + 1 < lines[i].n && k + 1 < 16384; k++) scratch[k] = lines[i].p[k];
        scratch[k] = 0;
        compstruct* node = asm_findnode(scratch);
        if (node && node->used) {
            for (u32 j = i; j < e; j++) {
                out.write(lines[j].p, lines[j].n);
                out.write("\n", 1);
            }
        } else if (outpin.peer) {
            outpin.call(cmd_writestring, 0, 0, "//opt out: ");
            outpin.call(cmd_writeline, 0, 0, node && node->qname ? node->qname : scratch);
        }
        i = e;
    }
    text.clear();
    if (out.textlen) text.write(out.text, out.textlen);
    out.exit(true);
}

// ---------------------------------------------------------------- record rules

void tw8pl::optimize_delcode(unsigned index, unsigned& end) {
    if (index >= asmcount) return;
    asmstruct* r = asmrecords[index];
    // Addresses 0, 2, 3, 5 with end 6 and index 1 give size 1, and leave addresses 0, 2, 4 and end
    // 5.
    u32 next = index + 1 < asmcount ? asmrecords[index + 1]->address : end;
    u32 size = next - r->address;
    for (u32 k = index + 1; k < asmcount; k++) {
        asmrecords[k - 1] = asmrecords[k];
        asmrecords[k - 1]->address -= size;
    }
    // The removed record is parked behind the live ones, so the table loses no pointer.
    asmrecords[asmcount - 1] = r;
    asmcount--;
    end -= size;
}

namespace {

typedef tw8pl::asmstruct asmstruct;
typedef tw8pl::namehash namehash;

// One pass over the records that keeps some of them in place (in order) and
// deletes others; addresses move down by the sizes deleted (and by size
// changes noted in shift), exactly as deleting them one at a time would.
struct compaction {
    asmstruct** t;
    u32 n;
    u32 end0;
    u32 j;
    // How far the next kept address moves down: sizes dropped plus shrinkage, minus growth.
    i64 shift;
    asmstruct** dropped;
    u32 ndropped;

    // Size of a record not yet kept (its address is still the old one).
    u32 size(u32 i) const { return (i + 1 < n ? t[i + 1]->address : end0) - t[i]->address; }
    void keep(asmstruct* r) {
        // Uses the shift as it stands. A change in the size of r itself must be added to shift
        // after keep; added before, it would move r as well.
        r->address = (u32)((i64)r->address - shift);
        t[j++] = r;
    }
    void drop(u32 i) {
        // Reads the old addresses of t[i] and t[i + 1], so neither may have been kept yet.
        shift += size(i);
        dropped[ndropped++] = t[i];
    }
    void finish(tw8pl& e, unsigned& end) {
        // Kept and dropped records together make up the old count, so the dropped pointers refill
        // the tail, whose slots hold stale copies.
        for (u32 k = 0; k < ndropped; k++) t[j + k] = dropped[k];
        e.asmcount = j;
        end = (u32)((i64)end0 - shift);
    }
};

bool isjumplabel(const asmstruct* r) {
    return r->type == at_label && r->text[0] == '_' && r->text[1] == '_' && r->text[2] == 'l';
}

bool isjump(u32 type) {
    // The range test counts on nothing but jumps being numbered from mn_jzeq to mn_jzsmeq; an
    // instruction inserted between them would be treated as a jump.
    return type == mn_jmp || type == mn_jz || type == mn_jnz || (type >= mn_jzeq && type <= mn_jzsmeq);
}

// 1 folded, 0 left for run time, -1 an operator that is not folded.
int fold(u32 op, u32 a, u32 b, u32& r) {
    // Two-character operators are packed with the first character in the high byte. Sums,
    // differences and products wrap at 32 bits: 0xFFFFFFFF + 1 folds to 0.
    switch (op) {
    case '*': r = a * b; return 1;
    case '+': r = a + b; return 1;
    case '-': r = a - b; return 1;
    case '/':
        // Division by zero, and the smallest integer divided by -1, whose result does not fit 32
        // bits, cannot be computed here.
        if (!b || (a == 0x80000000u && b == 0xFFFFFFFFu)) return 0;
        r = (u32)((i32)a / (i32)b);
        return 1;
    case '|': r = a | b; return 1;
    // C++ leaves a shift by 32 or more undefined, so the count is cut to five bits: 1 << 33 folds
    // to 2.
    case '<' << 8 | '<': r = a << (b & 31); return 1;
    case '=' << 8 | '=': r = a == b; return 1;
    case '|' << 8 | '|': r = (a | b) != 0; return 1;
    default: return -1;
    }
}

// The result stands for an operator followed by jz, so it jumps when the comparison fails: mn_jzsm
// is taken when a is not below b. Zero means that the pair stays.
u32 fusedjump(u32 op) {
    switch (op) {
    case '<': return mn_jzsm;
    case '>': return mn_jzgr;
    case '!' << 8 | '=': return mn_jzneq;
    case '&' << 8 | '&': return mn_jzandand;
    case '<' << 8 | '=': return mn_jzsmeq;
    case '=' << 8 | '=': return mn_jzeq;
    case '>' << 8 | '=': return mn_jzgreq;
    case '|' << 8 | '|': return mn_jzoror;
    default: return 0;
    }
}

// A pass starts from the whole record table.
compaction startpass(tw8pl& e, asmstruct** dropped, unsigned end) {
    compaction c = {e.asmrecords, e.asmcount, end, 0, 0, dropped, 0};
    return c;
}

// Dead returns and jumps, increments and decrements, constant sleeps.
void removedeadcode(tw8pl& e, asmstruct** dropped, unsigned& end) {
    // registerbuiltins gives the root the kind node_root. Without the built-ins, the name "sleep"
    // may belong to a script function and must stay an ordinary call.
    bool builtinsleep = !e.nobuiltins && e.root && e.root->kind == node_root;
    compaction c = startpass(e, dropped, end);
    for (u32 i = 0; i < c.n;) {
        asmstruct* r = c.t[i];
        // The last kept record, not the last one read, so a run of three returns shrinks to one in
        // a single pass.
        asmstruct* prev = c.j ? c.t[c.j - 1] : nullptr;
        // For a return with a value the statement compiler writes "popret" and then "return"; the
        // second one goes here.
        if (prev && r->type == mn_return && (prev->type == mn_return || prev->type == mn_popret)) {
            c.drop(i++);
            continue;
        }
        // A label is a record too, so two adjacent jumps have no entry point between them and the
        // second cannot be reached.
        if (prev && r->type == mn_jmp && prev->type == mn_jmp) {
            c.drop(i++);
            continue;
        }
        // Turns pushv x, pushn 1, op +, pop x into inc x. The pop record survives under a new
        // type, since it already carries the name, and the next turn of the loop keeps it.
        if (r->type == mn_pushv && i + 3 < c.n) {
            asmstruct* one = c.t[i + 1];
            asmstruct* op = c.t[i + 2];
            asmstruct* pop = c.t[i + 3];
            if (one->type == mn_pushn && one->operand == 1 && op->type == mn_op &&
                (op->operand == '+' || op->operand == '-') && pop->type == mn_pop &&
                streq(r->text, pop->text)) {
                c.drop(i);
                c.drop(i + 1);
                c.drop(i + 2);
                pop->type = op->operand == '+' ? mn_inc : mn_dec;
                i += 3;
                continue;
            }
        }
        if (builtinsleep && r->type == mn_pushn && i + 2 < c.n && c.t[i + 1]->type == mn_pop &&
            c.t[i + 2]->type == mn_call && streq(c.t[i + 2]->text, "sleep")) {
            r->type = mn_sleepconst;
            c.keep(r);
            c.drop(i + 1);
            c.drop(i + 2);
            // sleepconst is one word shorter than the pushn it came from; counting it after keep
            // moves only the later records.
            c.shift += 1;
            i += 3;
            continue;
        }
        c.keep(r);
        i++;
    }
    c.finish(e, end);
}

// Constant folding, whole passes until one changes nothing.
void foldconstants(tw8pl& e, asmstruct** dropped, unsigned& end) {
    // Nested terms need several passes: for pushn 2, pushn 3, pushn 4, op *, op + the first leaves
    // 2 and 12, the second leaves 14, and the third changes nothing.
    for (bool changed = true; changed;) {
        changed = false;
        compaction c = startpass(e, dropped, end);
        for (u32 i = 0; i < c.n;) {
            asmstruct* r = c.t[i];
            if (r->type == mn_pushn && i + 2 < c.n && c.t[i + 1]->type == mn_pushn && c.t[i + 2]->type == mn_op) {
                u32 op = c.t[i + 2]->operand;
                u32 v;
                int f = fold(op, r->operand, c.t[i + 1]->operand, v);
                if (f > 0) {
                    r->operand = v;
                    c.keep(r);
                    c.drop(i + 1);
                    c.drop(i + 2);
                    changed = true;
                    i += 3;
                    continue;
                }
                if (f < 0) printf("opt const term op %x %c\n", op, (char)(op & 0xFF));
            }
            c.keep(r);
            i++;
        }
        c.finish(e, end);
    }
}

// Constant conditions.
void constantconditions(tw8pl& e, asmstruct** dropped, unsigned& end) {
    compaction c = startpass(e, dropped, end);
    for (u32 i = 0; i < c.n;) {
        asmstruct* r = c.t[i];
        if (r->type == mn_pushn && i + 1 < c.n && c.t[i + 1]->type == mn_jz) {
            // A constant other than zero lets jz fall through, so both records go. Zero makes the
            // jump certain, so only the constant goes and the jz becomes a jmp with the same
            // target.
            if (r->operand) {
                c.drop(i);
                c.drop(i + 1);
                i += 2;
            } else {
                c.drop(i);
                c.t[i + 1]->type = mn_jmp;
                i += 1;
            }
            continue;
        }
        c.keep(r);
        i++;
    }
    c.finish(e, end);
}

// Stores of constants.
void constantstores(tw8pl& e, asmstruct** dropped, unsigned& end) {
    compaction c = startpass(e, dropped, end);
    for (u32 i = 0; i < c.n;) {
        asmstruct* r = c.t[i];
        asmstruct* pop = i + 1 < c.n && c.t[i + 1]->type == mn_pop ? c.t[i + 1] : nullptr;
        if (pop && (r->type == mn_pushnr || r->type == mn_pushs || r->type == mn_pushn)) {
            if (r->type == mn_pushs) {
                r->type = mn_sets;
                r->text2 = pop->text;
            } else {
                r->type = r->type == mn_pushn ? mn_setvarint : mn_setvarreal;
                r->text = pop->text;
            }
            bool grows = r->type == mn_sets;
            c.keep(r);
            c.drop(i + 1);
            // sets is one word longer than pushs. With one-word records at 10 and 11, dropping the
            // pop adds 1 and this takes it back, so the next record stays at 12.
            if (grows) c.shift -= 1;
            i += 2;
            continue;
        }
        c.keep(r);
        i++;
    }
    c.finish(e, end);
}

// Fused compare and jump.
void fusecomparejumps(tw8pl& e, asmstruct** dropped, unsigned& end) {
    compaction c = startpass(e, dropped, end);
    for (u32 i = 0; i < c.n;) {
        asmstruct* r = c.t[i];
        u32 fused = r->type == mn_op && i + 1 < c.n && c.t[i + 1]->type == mn_jz ? fusedjump(r->operand) : 0;
        if (fused) {
            c.drop(i);
            c.t[i + 1]->type = fused;
            i += 1;
            continue;
        }
        c.keep(r);
        i++;
    }
    c.finish(e, end);
}

// A jump label directly followed by another: references move to the last of
// the run.
void mergejumplabels(tw8pl& e, asmstruct** dropped, unsigned& end) {
    u32 n = e.asmcount;
    namehash renamed;
    memset0(&renamed, sizeof renamed);
    for (u32 i = n; i-- > 0;) {
        asmstruct* r = e.asmrecords[i];
        if (r->type != at_label) continue;
        r->text2 = nullptr;  // labels use no second text: here it is the new name
        if (isjumplabel(r) && i + 1 < n && isjumplabel(e.asmrecords[i + 1])) {
            asmstruct* nx = e.asmrecords[i + 1];
            r->text2 = nx->text2 ? nx->text2 : nx->text;
        }
    }
    // The new names by old name; the compaction below moves records
    // inside the table, so the names are kept apart from it.
    const char** newname = (const char**)e.cpool.getmem(checkedsize(n, sizeof(char*), 8));
    u32 nrenamed = 0;
    for (u32 i = 0; i < n; i++) {
        if (e.asmrecords[i]->type != at_label || !e.asmrecords[i]->text2) continue;
        newname[nrenamed] = e.asmrecords[i]->text2;
        e.namehash_add(renamed, e.asmrecords[i]->text, nrenamed++);
    }
    if (renamed.count) {
        compaction c = startpass(e, dropped, end);
        for (u32 i = 0; i < c.n; i++) {
            asmstruct* r = c.t[i];
            if (r->type == at_label && r->text2) {
                c.drop(i);
                continue;
            }
            if (isjump(r->type) && r->text) {
                u32 v = e.namehash_find(renamed, r->text, strlen(r->text));
                if (v != 0xFFFFFFFFu) r->text = newname[v];
            } else if (r->type == mn_case && r->text) {
                const char* comma = strrchr(r->text, ',');
                const char* label = comma ? comma + 1 : r->text;
                u32 v = e.namehash_find(renamed, label, strlen(label));
                if (v != 0xFFFFFFFFu) {
                    const char* nl = newname[v];
                    u32 vl = (u32)(label - r->text);
                    u32 ll = strlen(nl);
                    char* t = (char*)e.cpool.getmem(checkedsize((u64)vl + ll + 1));
                    memcpy(t, r->text, vl);
                    memcpy(t + vl, nl, ll + 1);
                    r->text = t;
                }
            }
            c.keep(r);
        }
        c.finish(e, end);
    }
    for (u32 i = 0; i < e.asmcount; i++)
        if (e.asmrecords[i]->type == at_label) e.asmrecords[i]->text2 = nullptr;
}

// A jump to the label right after it.
void dropjumpstonext(tw8pl& e, asmstruct** dropped, unsigned& end) {
    compaction c = startpass(e, dropped, end);
    for (u32 i = 0; i < c.n; i++) {
        asmstruct* r = c.t[i];
        // One record of look-ahead is enough, since mergejumplabels has reduced runs of jump
        // labels to their last one. Conditional jumps stay: they also consume a value.
        if (r->type == mn_jmp && i + 1 < c.n && c.t[i + 1]->type == at_label && r->text &&
            streq(r->text, c.t[i + 1]->text)) {
            c.drop(i);
            continue;
        }
        c.keep(r);
    }
    c.finish(e, end);
}

// Jump threading: one step, to the first label of the name after the jump.
void threadjumps(tw8pl& e) {
    u32 n = e.asmcount;
    u32* target = (u32*)e.cpool.getmem(checkedsize(n, sizeof(u32), 4));
    namehash after;
    memset0(&after, sizeof after);
    for (u32 i = n; i-- > 0;) {
        asmstruct* r = e.asmrecords[i];
        target[i] = 0xFFFFFFFFu;
        if ((r->type == mn_jmp || r->type == mn_jz) && r->text)
            target[i] = e.namehash_find(after, r->text, strlen(r->text));
        else if (r->type == at_label)
            e.namehash_set(after, r->text, i);
    }
    for (u32 i = 0; i < n; i++) {
        asmstruct* r = e.asmrecords[i];
        if ((r->type != mn_jmp && r->type != mn_jz) || target[i] == 0xFFFFFFFFu) continue;
        u32 l = target[i];
        if (l + 1 >= n) continue;
        asmstruct* nx = e.asmrecords[l + 1];
        if (nx->type == mn_jmp)
            r->text = nx->text;
        else if (nx->type == mn_return)
            r->type = r->type == mn_jmp ? mn_return : mn_retz;
    }
}

// A return after a jump is never reached.
void dropunreachablereturns(tw8pl& e, asmstruct** dropped, unsigned& end) {
    compaction c = startpass(e, dropped, end);
    for (u32 i = 0; i < c.n; i++) {
        asmstruct* r = c.t[i];
        // constantconditions can create this pair by turning a jz into a jmp. A label in between
        // is a record and keeps the return.
        if (r->type == mn_return && c.j && c.t[c.j - 1]->type == mn_jmp) {
            c.drop(i);
            continue;
        }
        c.keep(r);
    }
    c.finish(e, end);
}

// Values pushed as operands or indexes. A pushv that lays out two words (an
// object, a constant array) keeps its form: the one-word pushvn would leave
// its second word empty.
void pushvaluesasoperands(tw8pl& e, unsigned end) {
    u32 n = e.asmcount;
    for (u32 i = 0; i < n; i++) {
        asmstruct* r = e.asmrecords[i];
        if (r->type != mn_pushv) continue;
        u32 next = i + 1 < n ? e.asmrecords[i + 1]->address : end;
        if (next - r->address != 1) continue;
        u32 t1 = i + 1 < n ? e.asmrecords[i + 1]->type : mn_nop;
        u32 t2 = i + 2 < n ? e.asmrecords[i + 2]->type : mn_nop;
        // In pushv a, pushv b, op + both change: b because the operator comes next, a because it
        // comes second.
        if (t1 == mn_popidx || t1 == mn_pushvidx || t1 == mn_op || t2 == mn_op) r->type = mn_pushvn;
    }
}

// One-word constants.
void shrinkconstants(tw8pl& e, asmstruct** dropped, unsigned& end) {
    compaction c = startpass(e, dropped, end);
    for (u32 i = 0; i < c.n; i++) {
        asmstruct* r = c.t[i];
        // The size must be read before keep rewrites the address. A pushn 5 at address 4 with its
        // successor at 6 shrinks to one word, and the successor moves to 5.
        bool shrink = r->type == mn_pushn && r->operand <= 0xFFFFFFu && c.size(i) == 2;
        c.keep(r);
        if (shrink) c.shift += 1;
    }
    c.finish(e, end);
}

}  // namespace

// The passes in their order; each keeps every record address exact.
unsigned tw8pl::optimize(unsigned& end) {
    if (!asmcount) return 0;
    asmstruct** dropped = (asmstruct**)cpool.getmem(checkedsize(asmcount, sizeof(asmstruct*)));
    removedeadcode(*this, dropped, end);
    foldconstants(*this, dropped, end);
    constantconditions(*this, dropped, end);
    constantstores(*this, dropped, end);
    fusecomparejumps(*this, dropped, end);
    mergejumplabels(*this, dropped, end);
    dropjumpstonext(*this, dropped, end);
    threadjumps(*this);
    dropunreachablereturns(*this, dropped, end);
    pushvaluesasoperands(*this, end);
    shrinkconstants(*this, dropped, end);
    return asmcount;
}

}  // namespace tw8
