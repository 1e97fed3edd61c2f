// The assembler's last phase: every record's words at its address in the
// code image (the runtime opcode and its operands, the absolute or
// frame-relative form of each slot), and the annotated listing of the image
// sent to the output pin while it is connected.
#include "runtime/printf.h"
#include "runtime/str.h"
#include "script/tw8pl_vm.h"

namespace tw8 {

namespace {

// The operator's characters are packed with the first in the highest byte, so "<=" is 0x3C3D. An
// answer of 0 means an unknown operator, which op() reports as an error.
u8 opcodeof(u32 packed) {
    switch (packed) {
    case '+': return opc_add;
    case '-': return opc_sub;
    case '<': return opc_lt;
    case '|' << 8 | '|': return opc_oror;
    case '=' << 8 | '=': return opc_eq;
    case '>' << 8 | '=': return opc_ge;
    case '<' << 8 | '=': return opc_le;
    case '*': return opc_mul;
    case '/': return opc_div;
    case '!' << 8 | '=': return opc_ne;
    case '&' << 8 | '&': return opc_andand;
    case '>': return opc_gt;
    case '&': return opc_and;
    case '|': return opc_or;
    case '<' << 8 | '<': return opc_shl;
    case '>' << 8 | '>': return opc_shr;
    case '%': return opc_mod;
    case '>' << 16 | '>' << 8 | '>': return opc_lsr;
    default: return 0;
    }
}

// The opcode takes the low byte and the operand the 24 bits above it. Higher operand bits are cut
// off, so -2 is stored as 0xFFFFFE; values that need 32 bits get a second word instead.
inline u32 word(u32 opcode, u32 operand) { return (operand & 0xFFFFFF) << 8 | opcode; }

}  // namespace

// ---------------------------------------------------------------- listing

void tw8pl::asm_listout(char* line) {
    // Splits the line at the first "//" so that the comments of the listing line up. A code part
    // of 16 characters gets 24 spaces and its comment starts at column 40; a longer one is
    // followed by its comment directly.
    char* c = strstr(line, "//");
    if (c) {
        char* comment = c + 2;
        char* end = c;
        while (end > line && end[-1] == ' ') end--;
        u32 n = (u32)(end - line);
        char out[1200];
        // The limits of 1000 for the code and 1150 for the whole keep the line within out, with
        // its terminator.
        if (n > 1000) n = 1000;
        memcpy(out, line, n);
        while (n < 40) out[n++] = ' ';
        out[n++] = '/';
        out[n++] = '/';
        u32 k = 0;
        while (comment[k] && n < 1150) out[n++] = comment[k++];
        out[n] = 0;
        outpin.call(cmd_writestring, 0, 0, out);
        return;
    }
    // A line without a comment needs no alignment and goes out unchanged.
    outpin.call(cmd_writestring, 0, 0, line);
}

namespace {

template <class... A>
void listline(tw8pl& e, const char* fmt, A... args) {
    // Without a connected pin no text is formatted, while the image is still written: callers put
    // their words independently of the listing.
    if (!e.outpin.peer) return;
    char line[1100];
    u32 n = vprinter(line, 1000, fmt, args...);
    if (strstr(line, "//"))
        e.asm_listout(line);
    else
        e.outpin.call(cmd_write, (int)n, 0, line);
}

const char* nameof(tw8pl::compstruct* n, const char* fallback) {
    // Never answers null, so the result can go straight to a %s.
    return n && n->qname ? n->qname : (fallback ? fallback : "");
}

// ---------------------------------------------------------------- emission

const char* afterlastcomma(const char* s) {
    // The last comma is the one that counts, because a quoted case text can contain commas:
    // "a,b",__l3 has to give __l3. Without a comma the whole text is the answer.
    const char* c = strrchr(s, ',');
    return c ? c + 1 : s;
}

// The address of the last constant array record of that name.
u32 constarrayaddress(tw8pl& e, const char* name) {
    u32 v = name ? e.namehash_find(e.arraynames, name, strlen(name)) : 0xFFFFFFFFu;
    // A name that is not found, or a null one, gives address 0. The record's address must already
    // be assigned.
    return v == 0xFFFFFFFFu ? 0 : e.asmrecords[v]->address;
}

void opmessage(tw8pl& e, const char* fmt, u32 v) {
    char line[100];
    u32 n = vprinter(line, 90, fmt, v);
    e.outpin.call(cmd_write, (int)n, 0, line);
}

// Writes the words of every record at its address and the listing line of
// each instruction and pool item. owner is the frame owner of the code being
// emitted, base its first slot.
struct emitter {
    typedef tw8pl::compstruct compstruct;
    typedef tw8pl::asmstruct asmstruct;

    tw8pl& e;
    u32* image;
    u32 words;
    u32 instructions;  // records before the pool items
    compstruct* owner;
    u32 base;

    void put(u32 at, u32 w) {
        // Words outside the image are dropped, so the functions below can put without checking the
        // size themselves.
        if (at < words) image[at] = w;
    }
    bool absolute(compstruct* target) { return e.asm_checkscope(owner, target); }
    u32 slotop(compstruct* target, u32 slot, u32& abs) {
        // Whether a slot is absolute depends on the current owner, so the same variable can be
        // encoded differently in different functions. With base 12, slot 15 becomes 3 in the
        // relative form and stays 15 in the absolute one.
        abs = absolute(target);
        return abs ? slot : slot - base;
    }
    // An instruction without operands.
    void plain(asmstruct* r, u8 opc, const char* fmt) {
        put(r->address, word(opc, 0));
        // The format may take the address as its only value.
        listline(e, fmt, r->address);
    }

    void emit(asmstruct* r, u32 i) {
        u32 a = r->address;
        switch (r->type) {
        // A label writes no words, but it can change owner and base for every record after it,
        // which is why records must be emitted in order.
        case at_label: functionlabel(r); break;
        case mn_pushn: pushn(r, i); break;
        case mn_pushnr:
            put(a, word(opc_pushnr, 0));
            // The bits of a real need a full word, so they follow the opcode word.
            put(a + 1, r->operand);
            listline(e, "%6x: pushnr %f\n", a, vm_bitsfloat((i32)r->operand));
            break;
        case mn_pushv: pushvariable(r); break;
        case mn_pushvn: pushvalue(r); break;
        case mn_pushs:
            put(a, word(opc_pushs, r->value2));
            listline(e, "%6x: pushs %x           //push %s\n", a, r->value2, r->text);
            break;
        case mn_pop: pop(r); break;
        case mn_popidx:
        case mn_pushvidx: indexed(r); break;
        case mn_pushcidx: pushconstelement(r); break;
        case mn_dup: plain(r, opc_dup, "%6x: dup stackval\n"); break;
        case mn_op: op(r); break;
        case mn_jmp:
        case mn_jz:
        case mn_jnz:
        case mn_jzeq:
        case mn_jzneq:
        case mn_jzandand:
        case mn_jzoror:
        case mn_jzsm:
        case mn_jzgr:
        case mn_jzgreq:
        case mn_jzsmeq: jump(r); break;
        case mn_return: plain(r, opc_return, "%6x: return\n"); break;
        case mn_popret: plain(r, opc_popret, "%6x: popret\n"); break;
        case mn_retz: plain(r, opc_retz, "%6x: retz\n"); break;
        case mn_call:
        case mn_callfct: call(r); break;
        case mn_pushf: pushfunction(r); break;
        case mn_switch: {
            // The number of cases is the number at the start of the record's text.
            u32 count = (u32)atoi(r->text);
            put(a, word(opc_switch, count));
            listline(e, "%6x: switch %d\n", a, count);
            break;
        }
        case mn_case: casepair(r); break;
        case mn_popoidx: popobjectindex(r); break;
        case mn_pop_o:
        case mn_pushv_o:
        case mn_pop_oidx:
        case mn_pushv_oidx: member(r); break;
        case mn_call_o:
        case mn_callfct_o: methodcall(r); break;
        case mn_setvarint:
        case mn_setvarreal:
        case mn_sets: set(r); break;
        case mn_inc:
        case mn_dec: incdec(r); break;
        case mn_sleepconst: sleep(r); break;
        case at_string: pooltext(r); break;
        case at_constarray: constarray(r); break;
        // These kinds write no words and no listing line. Function and object records are still
        // used: call() reads number, address and first slot from them.
        case mn_array:
        case at_variable:
        case at_function:
        case at_object: break;
        default: unknown(r); break;
        }
    }

    // A function label: the frame owner becomes the labelled function, or its
    // parent when that is not the root (methods address the class's members).
    void functionlabel(asmstruct* r) {
        // Labels beginning with "__l" are jump targets inside a function, so they must leave the
        // owner alone.
        if (r->text[0] == '_' && r->text[1] == '_' && r->text[2] == 'l') return;
        compstruct* f = e.asm_findnode(r->text);
        // For a method the parent becomes the owner, so base is the class's first slot and member
        // slots are counted from there. A name that is not found falls back to the root with base
        // 0.
        owner = f ? (f->parent && f->parent != e.root ? f->parent : f) : e.root;
        base = owner == e.root ? 0 : owner->slot;
        if (e.outpin.peer) {
            char line[1100];
            u32 n = vprinter(line, 1000, "    //%s\n", r->text);
            e.outpin.call(cmd_write, (int)n, 0, line);
        }
    }

    void pushn(asmstruct* r, u32 i) {
        u32 a = r->address;
        // The length was fixed when addresses were assigned, so it is read back from the next
        // record instead of being decided again. From 0x20 to 0x22 means the two-word form with a
        // full 32-bit number; otherwise the value shares the opcode's word. The last instruction
        // is measured against asmend.
        u32 next = i + 1 < instructions ? e.asmrecords[i + 1]->address : e.asmend;
        if (next == a + 2) {
            put(a, word(opc_pushn, 0));
            put(a + 1, r->operand);
            listline(e, "%6x: pushn %d\n", a, (int)r->operand);
        } else {
            put(a, word(opc_pushn24, r->operand));
            listline(e, "%6x: pushn24 %d\n", a, (int)r->operand);
        }
    }

    void pushvariable(asmstruct* r) {
        u32 a = r->address;
        u32 abs;
        compstruct* n = r->node;
        if (n && n->kind == node_variable) {
            u32 s = slotop(n, n->slot, abs);
            // Integers have opcodes of their own; untyped, real and ref variables share the
            // general ones. Any other declared type gets a message on the console and no word.
            if (n->type == decl_int) {
                put(a, word(abs ? opc_pushig : opc_pushir, s));
                listline(e, abs ? "%6x: pushig %d           //push %s\n"
                                : "%6x: pushir %d           //push %s\n",
                         a, (int)s, n->qname);
            } else if (n->type == decl_none || n->type == decl_real || n->type == decl_ref) {
                // A ref variable loads like an untyped one.
                put(a, word(abs ? opc_pushg : opc_pushr, s));
                listline(e, abs ? "%6x: pushg %d           //push %s\n"
                                : "%6x: pushr %d           //push %s\n",
                         a, (int)s, n->qname);
            } else {
                printf("push t2=%d\n", n->type);
            }
        } else if (isinstance(n)) {
            // An object is pushed as a run of slots, with its first variable in the opcode word
            // and the number of variables in the second.
            u32 s = slotop(n, e.asm_getfirstvaridx(n), abs);
            u32 count = e.asm_getvarcount(n);
            put(a, word(abs ? opc_pushog : opc_pushor, s));
            put(a + 1, count);
            listline(e, abs ? "%6x: pushog %d           //push obj %s vars=%d\n"
                            : "%6x: pushor %d           //push obj %s vars=%d\n",
                     a, (int)s, n->qname, count);
        } else if (n && n->kind == node_constarray) {
            // A constant array is found by its name, and its address takes the whole second word,
            // with no absolute or relative choice to make.
            u32 ca = constarrayaddress(e, n->name);
            put(a, word(opc_pushcar, 0));
            put(a + 1, ca);
            listline(e, "%6x: pushcar %x           //push const %s\n", a, ca, n->qname);
        } else {
            // Nothing is written for a record that is no variable, instance or constant array. The
            // node is printed if there is one.
            printf("push??\n");
            if (n) e.printcompstructure(n, 0);
        }
    }

    void pushvalue(asmstruct* r) {
        u32 a = r->address;
        u32 abs;
        // The node stored in the record is preferred, and the name is looked up only without one.
        // The declared type is not checked here, unlike in pushvariable.
        compstruct* n = r->node ? r->node : e.asm_findnode(r->text);
        if (!n) return;
        u32 s = slotop(n, n->slot, abs);
        put(a, word(abs ? opc_pushvng : opc_pushvnr, s));
        listline(e, abs ? "%6x: pushvng %d           //push %s\n"
                        : "%6x: pushvnr %d           //push %s\n",
                 a, (int)s, n->qname);
    }

    void pop(asmstruct* r) {
        u32 a = r->address;
        u32 abs;
        compstruct* n = e.asm_findnode(r->text);
        // An unresolved name writes neither a word nor a listing line, and e.error is not touched.
        if (!n) return;
        u32 s = slotop(n, n->slot, abs);
        if (n->type == decl_none || n->type == decl_int || n->type == decl_real) {
            // A real variable stores like an untyped one: the slot keeps the real.
            put(a, word(abs ? opc_popg : opc_popr, s));
            listline(e, abs ? "%6x: popg %d           //pop %s\n"
                            : "%6x: popr %d           //pop %s\n",
                     a, (int)s, n->qname);
        } else if (n->type == decl_ref) {
            // Storing into a ref variable has its own opcodes, although loading one uses the
            // general form.
            put(a, word(abs ? opc_popgref : opc_poprref, s));
            listline(e, abs ? "%6x: popgref %d           //pop ref %s\n"
                            : "%6x: poprref %d           //pop ref %s\n",
                     a, (int)s, n->qname);
        } else {
            printf("pop t2=%d\n", n->type);
        }
    }

    void indexed(asmstruct* r) {
        u32 a = r->address;
        u32 abs;
        bool popping = r->type == mn_popidx;
        // A store names its variable by text, while a load carries the node already.
        compstruct* n = popping ? e.asm_findnode(r->text) : r->node;
        if (!n) return;
        u32 s = slotop(n, n->slot, abs);
        u8 opc;
        const char* name;
        // The element type picks the opcode: integer arrays have their own, untyped and real ones
        // share another. Other types are only reported, and the return keeps opc from being used
        // unset.
        if (n->type == decl_int) {
            opc = popping ? (abs ? opc_popig_idx : opc_popir_idx)
                          : (abs ? opc_pushig_idx : opc_pushir_idx);
            name = popping ? (abs ? "popig[]" : "popir[]") : (abs ? "pushig[]" : "pushir[]");
        } else if (n->type == decl_none || n->type == decl_real) {
            opc = popping ? (abs ? opc_popg_idx : opc_popr_idx)
                          : (abs ? opc_pushg_idx : opc_pushr_idx);
            name = popping ? (abs ? "popg[]" : "popr[]") : (abs ? "pushg[]" : "pushr[]");
        } else {
            printf(popping ? "pop[] t2=%d\n" : "push[] t2=%d\n", n->type);
            return;
        }
        put(a, word(opc, s));
        listline(e, "%6x: %s %d           //%s %s[]\n", a, name, (int)s,
                 popping ? "pop" : "push", n->qname);
    }

    void pushconstelement(asmstruct* r) {
        u32 a = r->address;
        compstruct* n = e.asm_findnode(r->text);
        // The array's address has to fit the 24-bit operand here, as this form has no second word.
        // A name without a node is tried as it stands.
        u32 ca = constarrayaddress(e, n ? n->name : r->text);
        put(a, word(opc_pushic_idx, ca));
        listline(e, "%6x: pushic[] %x           //push %s[]\n", a, ca, nameof(n, r->text));
    }

    void op(asmstruct* r) {
        u32 a = r->address;
        u8 opc = opcodeof(r->operand);
        if (!opc) {
            // The error flag marks the assembly as failed. No word is written for the record, and
            // the message goes to both the output pin and the console.
            e.error = 1;
            opmessage(e, "error op %x\n", r->operand);
            printf("error op %x\n", r->operand);
            return;
        }
        put(a, word(opc, 0));
        listline(e, "%6x: op %s\n", a, r->text);
    }

    void jump(asmstruct* r) {
        u32 a = r->address;
        // Both tables are indexed by the record type minus mn_jzeq, so they must keep the order of
        // the mn_ constants from mn_jzeq to mn_jzsmeq. A new conditional jump needs an entry at
        // the same place in each.
        static const u8 opcs[] = {opc_jzeq, opc_jzneq, opc_jzandand, opc_jzoror,
                                  opc_jzsm, opc_jzgr,  opc_jzgreq,   opc_jzsmeq};
        static const char* const names[] = {"jzeq", "jzneq", "jzandand", "jzoror",
                                            "jzsm", "jzgr",  "jzgreq",   "jzsmeq"};
        u8 opc;
        const char* name;
        if (r->type == mn_jmp) {
            opc = opc_jmp, name = "jmp";
        } else if (r->type == mn_jz) {
            opc = opc_jz, name = "jz";
        } else if (r->type == mn_jnz) {
            opc = opc_jnz, name = "jnz";
        } else {
            opc = opcs[r->type - mn_jzeq];
            name = names[r->type - mn_jzeq];
        }
        u32 target = e.asm_getjmpadr(r);
        put(a, word(opc, target));
        listline(e, "%6x: %s %x\n", a, name, target);
    }

    void call(asmstruct* r) {
        u32 a = r->address;
        bool f = r->type == mn_callfct;
        compstruct* n = e.asm_findnode(r->text);
        asmstruct* c = n && n->recordindex < e.asmcount ? e.asmrecords[n->recordindex] : nullptr;
        if (!c || c->node != n || (c->type != at_function && c->type != at_object)) return;
        u32 num = c->fnumber, addr = c->faddress, s = c->ffirstslot;
        if (absolute(n)) {
            if (num <= 63 && !e.nobuiltins) {
                put(a, word(f ? opc_callbf : opc_callb, num));
                listline(e, f ? "%6x: callbf %d %d             //call %s\n"
                              : "%6x: callb %d %d             //call %s\n",
                         a, num, s, n->qname);
            } else if (addr) {
                put(a, word(f ? opc_callgf : opc_callg, addr));
                listline(e, f ? "%6x: callgf %x %d             //call %s\n"
                              : "%6x: callg %x %d             //call %s\n",
                         a, addr, s, n->qname);
            } else {
                e.noteextern(num, n->qname);
                put(a, word(f ? opc_callgxf : opc_callgx, num));
                listline(e, f ? "%6x: callgxf %d %d             //call %s\n"
                              : "%6x: callgx %d %d             //call %s\n",
                         a, num, s, n->qname);
            }
            put(a + 1, s);
        } else {
            s -= base;
            if (addr) {
                put(a, word(f ? opc_callrf : opc_callr, addr));
                listline(e, f ? "%6x: callrf %x %d             //call %s\n"
                              : "%6x: callr %x %d             //call %s\n",
                         a, addr, (int)s, n->qname);
            } else {
                e.noteextern(num, n->qname);
                put(a, word(f ? opc_callrxf : opc_callrx, num));
                listline(e, f ? "%6x: callrxf %d %d             //call %s\n"
                              : "%6x: callrx %d %d             //call %s\n",
                         a, num, (int)s, n->qname);
            }
            put(a + 1, s);
        }
    }

    void pushfunction(asmstruct* r) {
        u32 a = r->address;
        u32 abs;
        compstruct* n = e.asm_findnode(r->text);
        asmstruct* c = n && n->recordindex < e.asmcount ? e.asmrecords[n->recordindex] : nullptr;
        if (!c || c->node != n) return;
        u32 s = slotop(n, e.asm_getfirstvaridx(n), abs);
        // Pushing a function takes two words, its address in the first and its first variable slot
        // in the second. Scope decides only how the slot is counted; the address is the same in
        // both forms.
        put(a, word(abs ? opc_pushfg : opc_pushfr, c->faddress));
        put(a + 1, s);
        listline(e, abs ? "%6x: pushfg %x %d           //pushf %s\n"
                        : "%6x: pushfr %x %d           //pushf %s\n",
                 a, c->faddress, (int)s, n->qname);
    }

    void casepair(asmstruct* r) {
        u32 a = r->address;
        // The record's text is the case value, a comma and the label to jump to.
        const char* label = afterlastcomma(r->text);
        u32 v = e.namehash_find(e.labelnames, label, strlen(label));
        // A label that is not known gives target 0.
        u32 target = v == 0xFFFFFFFFu ? 0 : e.asmrecords[v]->address;
        if (r->text[0] == '"') {
            put(a, word(opc_cases, target));
            put(a + 1, r->value2);
            const char* c = strrchr(r->text, ',');
            // The length up to the last comma cuts the label off for the listing: for "a,b",__l3
            // it is 5, quotes included. The image itself holds only value2.
            u32 litlen = c ? (u32)(c - r->text) : strlen(r->text);
            listline(e, "%6x: cases %x: %x  //case %s\n", a, target, r->value2,
                     e.poolstring(r->text, litlen));
        } else {
            // atoi stops at the comma, so -4,__l7 gives -4. The value gets a word of its own and
            // keeps all 32 bits.
            i32 value = atoi(r->text);
            put(a, word(opc_case, target));
            put(a + 1, (u32)value);
            listline(e, "%6x: case %d: %x\n", a, value, target);
        }
    }

    void popobjectindex(asmstruct* r) {
        u32 a = r->address;
        compstruct* n = e.asm_findnode(r->text);
        u32 count = e.asm_getvarcount(n);
        // The first word carries the number of variables in one object, the second the number of
        // the object index to set.
        put(a, word(opc_popoidx, count));
        put(a + 1, r->operand);
        listline(e, "%6x: pop oidx%d (%d vars)\n", a, r->operand, count);
    }

    void member(asmstruct* r) {
        u32 a = r->address;
        u32 abs;
        compstruct* n = e.asm_findnode(r->text);
        if (!n) return;
        u32 k = r->operand;
        // The class's lowest slot is the start of the object, and the member is described by its
        // distance from there. Scope is therefore decided for the class and not for the member.
        u32 fslot = e.asm_getsmallestvaridx(n->parent);
        u32 s = slotop(n->parent, fslot, abs);
        // The low half holds the member's offset and the high half the object index. Member slot
        // 23 in a class starting at 20, with index 1, gives 3 + 65536 = 0x10003. The offset has to
        // stay below 65536 or it would change the index.
        u32 second = (n->slot - fslot) + k * 65536;
        // Stays 0 when the declared type has no form for this access. Only the console message is
        // given then, and the check below skips both words.
        u8 opc = 0;
        const char* name = "";
        if (r->type == mn_pop_o) {
            if (n->type != decl_ref) {
                opc = abs ? opc_popg_oidx : opc_popr_oidx;
                name = abs ? "popg" : "popr";
            } else {
                printf("pop[oidx%d] t2=%d\n", k, n->type);
            }
        } else if (r->type == mn_pushv_o) {
            if (n->type != decl_ref) {
                opc = abs ? opc_pushg_oidx : opc_pushr_oidx;
                name = abs ? "pushg" : "pushr";
            } else {
                printf("push[oidx%d] t2=%d\n", k, n->type);
            }
        } else if (r->type == mn_pop_oidx) {
            // Only the array forms tell integers from other types. Plain members use one opcode
            // for everything except refs.
            if (n->type == decl_int) {
                opc = abs ? opc_popg_oidx_iidx : opc_popr_oidx_iidx;
                name = abs ? "popg" : "popr";
            } else if (n->type == decl_none || n->type == decl_real) {
                opc = abs ? opc_popg_oidx_idx : opc_popr_oidx_idx;
                name = abs ? "popg" : "popr";
            } else {
                printf("pop[oidx2][] t2=%d\n", n->type);
            }
        } else {
            if (n->type == decl_int) {
                opc = abs ? opc_pushg_oidx_iidx : opc_pushr_oidx_iidx;
                name = abs ? "pushg" : "pushr";
            } else if (n->type == decl_none || n->type == decl_real) {
                opc = abs ? opc_pushg_oidx_idx : opc_pushr_oidx_idx;
                name = abs ? "pushg" : "pushr";
            } else {
                printf("push[%d][] t2=%d\n", k, n->type);
            }
        }
        if (!opc) return;
        put(a, word(opc, s));
        put(a + 1, second);
        // Needed for the listing only: array accesses are marked "[]", or "i[]" for integers.
        bool indexed = r->type == mn_pop_oidx || r->type == mn_pushv_oidx;
        listline(e, "%6x: %s[oidx%d]%s %d %d          //%s %s\n", a, name, k,
                 indexed ? (n->type == decl_int ? "i[]" : "[]") : "", (int)s, second & 0xFFFF,
                 r->type == mn_pop_o || r->type == mn_pop_oidx ? "pop" : "push", n->qname);
    }

    void methodcall(asmstruct* r) {
        u32 a = r->address;
        bool f = r->type == mn_callfct_o;
        compstruct* n = e.asm_findnode(r->text);
        asmstruct* c = n && n->recordindex < e.asmcount ? e.asmrecords[n->recordindex] : nullptr;
        if (!c || c->node != n) return;
        u32 k = r->operand;
        bool ab = absolute(n);
        // An object call has no form by number as call() does, so a function without an address is
        // only reported and no words are written.
        if (!c->faddress) {
            e.outpin.call(cmd_writeline, 0, 0,
                        f ? "callf[oidx1] extern!!" : (ab ? "callg[oidx] extern!!" : "callr[oidx] extern!!"));
            return;
        }
        u32 s = ab ? c->ffirstslot : c->ffirstslot - base;
        u8 opc = f ? (ab ? opc_callgf_oidx : opc_callrf_oidx) : (ab ? opc_callg_oidx : opc_callr_oidx);
        put(a, word(opc, c->faddress));
        // Packed like a member access, with the first slot low and the object index high: slot 5
        // with index 2 gives 0x20005.
        put(a + 1, s + k * 65536);
        listline(e, "%6x: %s[oidx%d] %x %d             //call %s\n", a,
                 f ? (ab ? "callgf" : "callrf") : (ab ? "callg" : "callr"), k, c->faddress,
                 (int)s, n->qname);
    }

    void set(asmstruct* r) {
        u32 a = r->address;
        u32 abs;
        // For a text assignment r->text holds the literal, so the variable's name is in text2.
        compstruct* n = e.asm_findnode(r->type == mn_sets ? r->text2 : r->text);
        if (!n) return;
        u32 s = slotop(n, n->slot, abs);
        if (r->type == mn_setvarint) {
            put(a, word(abs ? opc_setg : opc_setr, s));
            // The value has a word to itself, so a full 32-bit integer fits, and a real is stored
            // below as its bits in the same place.
            put(a + 1, r->operand);
            listline(e, abs ? "%6x: setg %d %d          //set %s %d\n"
                            : "%6x: setr %d %d          //set %s %d\n",
                     a, (int)s, (int)r->operand, n->qname, (int)r->operand);
        } else if (r->type == mn_setvarreal) {
            put(a, word(abs ? opc_setgr : opc_setrr, s));
            put(a + 1, r->operand);
            listline(e, abs ? "%6x: setgr %d %f          //set %s %f\n"
                            : "%6x: setrr %d %f          //set %s %f\n",
                     a, (int)s, vm_bitsfloat((i32)r->operand), n->qname, vm_bitsfloat((i32)r->operand));
        } else {
            put(a, word(abs ? opc_setsg : opc_setsr, s));
            // The same value that pushs carries in its opcode word, here in the second word
            // because the slot occupies the first.
            put(a + 1, r->value2);
            const char* lit = r->text;
            // Shortens the literal for the listing only: 80 characters, three dots and the zero
            // make the 84 bytes taken from the pool. The record's own text stays untouched.
            if (strlen(lit) > 80) {
                char* cut = (char*)e.cpool.getmem(84);
                memcpy(cut, lit, 80);
                cut[80] = '.', cut[81] = '.', cut[82] = '.', cut[83] = 0;
                lit = cut;
            }
            listline(e, abs ? "%6x: setsg %d %x          //sets %s %s\n"
                            : "%6x: setsr %d %x          //sets %s %s\n",
                     a, (int)s, r->value2, n->qname, lit);
        }
    }

    void incdec(asmstruct* r) {
        u32 a = r->address;
        u32 abs;
        compstruct* n = e.asm_findnode(r->text);
        if (!n) return;
        u32 s = slotop(n, n->slot, abs);
        bool inc = r->type == mn_inc;
        // One word is enough, as the step is part of the opcode. Direction and scope together
        // choose among the four.
        put(a, word(inc ? (abs ? opc_incg : opc_incr) : (abs ? opc_decg : opc_decr), s));
        listline(e, "%6x: %s %d           //%s %s\n", a,
                 inc ? (abs ? "incg" : "incr") : (abs ? "decg" : "decr"), (int)s,
                 inc ? "inc" : "dec", n->qname);
    }

    void sleep(asmstruct* r) {
        u32 a = r->address;
        // The duration shares the opcode's word, so it is limited to 24 bits.
        put(a, word(opc_sleep, r->operand));
        if (e.outpin.peer) {
            char line[100];
            vprinter(line, 90, "%6x: sleep %d\n", a, (int)r->operand);
            e.asm_listout(line);
        }
    }

    void pooltext(asmstruct* r) {
        u32 a = r->address;
        const u16* u = (const u16*)r->data;
        u16* dst = (u16*)(image + a);
        // Text is written two units to a word and not through put, so it needs its own bound. An
        // image of 100 words with the text at 98 has room for 4 units, and an address past the end
        // gives 0.
        u32 room = a < words ? (words - a) * 2 : 0;
        // The operand is the length without the terminator, so the loop runs up to and including
        // it to copy the closing zero.
        for (u32 k = 0; k <= r->operand && k < room; k++) dst[k] = u[k];
        listline(e, "%6x: str %s\n", a, r->text);
    }

    void constarray(asmstruct* r) {
        u32 a = r->address;
        const u32* v = (const u32*)r->data;
        // The operand counts elements, one word each, and put drops whatever would pass the end of
        // the image.
        for (u32 k = 0; k < r->operand; k++) put(a + k, v[k]);
        if (e.outpin.peer) {
            char line[400];
            u32 n = vprinter(line, 100, "%6x: const[%d]={", a, r->operand);
            // At most 8 elements are listed. Each takes up to 11 characters, as in 0xffffffff,
            // with its comma, so with the limits on the other parts the line stays within 400.
            for (u32 k = 0; k < r->operand && k < 8; k++) n += vprinter(line + n, 20, "0x%x,", v[k]);
            if (r->operand > 8) n += vprinter(line + n, 10, "...");
            vprinter(line + n, 150, "} //%s\n", r->text);
            e.asm_listout(line);
        }
    }

    void unknown(asmstruct* r) {
        // A record type without a case marks the assembly as failed, but emission goes on with the
        // next record.
        e.error = 1;
        char line[100];
        u32 n = vprinter(line, 90, "asm error code %d\n", r->type);
        e.outpin.call(cmd_write, (int)n, 0, line);
    }
};

}  // namespace

void tw8pl::asm_emit(u32* image, u32 words, u32 instructions) {
    // Addresses, asmend and the label and array names must be settled before this runs. Code ahead
    // of the first function label belongs to the root with base 0, so its slots are counted from
    // 0.
    emitter em = {*this, image, words, instructions, root, 0};
    // Walks instructions and pool items alike. The instruction count is passed on only so that
    // pushn does not take a pool item for the next instruction.
    for (u32 i = 0; i < asmcount; i++) em.emit(asmrecords[i], i);
}

}  // namespace tw8
