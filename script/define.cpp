// The macro table filter.
#include "script/define.h"

#include "runtime/printf.h"
#include "runtime/str.h"

namespace tw8 {

namespace {

// The directive word may run into further characters ("#defineX"); they and
// the blanks after them are skipped.
const char* skipword(const char* p) {
    while ((u8)*p > 32) p++;
    while (*p && (u8)*p <= 32) p++;
    // Text that ends here leaves p on the terminator, so the name read from it is empty and setdef
    // stores nothing.
    return p;
}

}  // namespace

void define::init(mem* m) {
    clearinit(m, "define", define_concb);
    growthlimit = documentlimit;
    arena.init(mm);
    arena.maxchunksize = chunklimit;
}

void define::exit(bool final) {
    lfexit();
    if (slots) mm->freemem(slots);
    slots = nullptr;
    slotcount = 0;
    if (nameindex) mm->freemem(nameindex);
    nameindex = nullptr;
    indexcap = indexfill = recordcount = removedcount = 0;
    // Frees records, names, values and the output buffer together, so outline is only set to null
    // and not freed.
    arena.exit(true);
    outline = nullptr;
    outlinecap = 0;
    if (!final) init(mm);
}

bool define::proc() {
    char* line = ingetline();
    if (!line) return false;
    // A directive makes no output line: proc returns true without a ready line, and the callers
    // call it again.
    if (streqbegin(line, "#define")) setdef(line + 7);
    else if (streqbegin(line, "#undef")) deldef(line + 6);
    else checkline(line, false);
    return true;
}

char* define::copytext(const char* s, u32 n) {
    char* p = (char*)arena.getmem(checkedsize((u64)n + 1));
    memcpy(p, s, n);
    p[n] = 0;
    return p;
}

namespace {

// 32-bit FNV-1a; the product wraps, and callers mask the result down to the index size.
u32 namehash(const char* s, u32 n) {
    u32 h = 2166136261u;
    for (u32 i = 0; i < n; i++) h = (h ^ (u8)s[i]) * 16777619u;
    return h;
}

}  // namespace

// Linear probing from the hash. indexadd keeps at least half the entries zero, so an unknown name
// meets a zero and the loop ends. Removed entries are stepped over, since a name further on may
// have been placed past them.
i32 define::lookup(const char* name, u32 n) {
    if (!n || !indexcap) return -1;
    u32 mask = indexcap - 1;
    for (u32 h = namehash(name, n) & mask;; h = (h + 1) & mask) {
        u32 e = nameindex[h];
        if (!e) return -1;
        if (e == indexremoved) continue;
        definerecord* r = slots[e - 1];
        if (r->namelen == n && memeq(r->name, name, n)) return (i32)(e - 1);
    }
}

void define::indexadd(u32 slot) {
    if ((u64)(indexfill + 1) * 2 > indexcap) {
        // Rebuilt from the live records at four times their number.
        u64 live = (u64)recordcount - removedcount + 1;
        u64 cap = 128;
        while (cap < (u64)live * 4) cap *= 2;
        if (nameindex) mm->freemem(nameindex);
        nameindex = (u32*)mm->getmem0(checkedsize(cap, sizeof(u32)));
        indexcap = (u32)cap;
        indexfill = 0;
        for (u32 i = 0; i < slotcount; i++) {
            if (slots[i] && slots[i]->namelen && i != slot) indexadd(i);
        }
    }
    definerecord* r = slots[slot];
    u32 mask = indexcap - 1;
    u32 h = namehash(r->name, r->namelen) & mask;
    while (nameindex[h] && nameindex[h] != indexremoved) h = (h + 1) & mask;
    if (!nameindex[h]) indexfill++;
    nameindex[h] = slot + 1;
}

void define::indexremove(u32 slot) {
    definerecord* r = slots[slot];
    u32 mask = indexcap - 1;
    for (u32 h = namehash(r->name, r->namelen) & mask; nameindex[h]; h = (h + 1) & mask) {
        if (nameindex[h] == slot + 1) {
            // Zero here would cut the probe path to names stored behind this entry.
            nameindex[h] = indexremoved;
            return;
        }
    }
}

// Follows values that are themselves exactly a macro name. After "#define A B" and then "#define B
// 5", A still holds "B", so the walk goes on to B's record and yields 5. maxchain bounds it
// whatever the values hold.
unsigned define::findrecdef(unsigned index) {
    u32 at = index;
    for (u32 step = 0; step < maxchain; step++) {
        definerecord* r = slots[at];
        // A removed record has no name, so an empty value leads nowhere; a
        // value that names the record itself neither.
        i32 next = lookup(r->value, r->valuelen);
        if (next < 0 || (u32)next == at) break;
        at = (u32)next;
    }
    return at;
}

void define::setdef(char* rest) {
    const char* p = skipword(rest);
    char* name = mm->gettmp1k();
    char* value = mm->gettmp1k();
    u32 n = 0;
    while ((u8)p[n] > 32) n++;
    strcpy(name, p, n < maxtext ? n : maxtext);
    p += n;
    while (*p && (u8)*p <= 32) p++;
    strcpy(value, p, maxtext);
    str_removetrailing(value);
    // The value keeps what the macros in it stand for now.
    checkline(value, true);
    strcpy(value, outline, maxtext);
    u32 nl = strlen(name);
    u32 vl = strlen(value);
    if (nl) {
        i32 found = lookup(name, nl);
        if (found >= 0) {
            definerecord* r = slots[found];
            if (r->valuelen != vl || !memeq(r->value, value, vl)) r->value = copytext(value, vl);
            r->valuelen = (u16)vl;
        } else {
            // The first removed record is reused, else the first free slot
            // gets a new one; slots fill from the front and never empty.
            definerecord* r;
            u32 at = 0;
            if (removedcount) {
                while (!slots[at] || slots[at]->namelen) at++;
                r = slots[at];
                removedcount--;
            } else {
                at = recordcount;
                if (at == slotcount) {
                    u32 count = slotcount + slotstep;
                    slots = (definerecord**)mm->resize0(slots, slotcount * (u32)sizeof(definerecord*),
                                                        checkedsize(count, sizeof(definerecord*)));
                    slotcount = count;
                }
                // The arena keeps 4-byte alignment only; records hold pointers.
                uptr raw = (uptr)arena.getmem((int)(sizeof(definerecord) + 7));
                r = (definerecord*)((raw + 7) & ~(uptr)7);
                slots[at] = r;
                recordcount++;
            }
            r->namelen = (u16)nl;
            r->valuelen = (u16)vl;
            r->name = copytext(name, nl);
            r->value = copytext(value, vl);
            indexadd(at);
        }
    }
    mm->freetmp1k();
    mm->freetmp1k();
}

void define::deldef(char* rest) {
    const char* p = skipword(rest);
    char* name = mm->gettmp1k();
    strcpy(name, p, maxtext);
    str_removetrailing(name);
    i32 found = lookup(name, strlen(name));
    if (found >= 0) {
        // Must come before the lengths are cleared, since indexremove finds the entry by hashing
        // the name.
        indexremove((u32)found);
        slots[found]->namelen = slots[found]->valuelen = 0;
        removedcount++;
    }
    mm->freetmp1k();
}

// Room for need bytes in the output buffer, of which the first used bytes are
// kept. Buffers come from the arena and are never freed one by one, so a new
// one is at least twice the old.
char* define::reserveoutline(u64 need, u32 used) {
    if (need <= outlinecap) return outline;
    u64 cap = (need & ~(u64)255) + 512;
    if (cap < 2 * (u64)outlinecap) cap = 2 * (u64)outlinecap;
    char* p = (char*)arena.getmem(checkedsize(cap));
    if (used) memcpy(p, outline, used);
    outline = p;
    outlinecap = (u32)cap;
    return p;
}

void define::checkline(char* line, bool keep) {
    u32 n = strlen(line);
    char* out = reserveoutline((u64)n + 1024, 0);
    u32 o = 0;
    bool literal = false;
    u32 i = 0;
    while (i < n) {
        char c = line[i];
        if (literal || !isidentstart(c)) {
            if (literal) {
                // literal is set only after an opening quote, so line[i - 1] exists.
                if (c == '"' && line[i - 1] != '\\') literal = false;
            } else if (c == '"') {
                literal = true;
            }
            // The 4 leaves room for the terminator and the line end that packet() writes in place
            // behind the line.
            if ((u64)o + 4 > outlinecap) out = reserveoutline((u64)o + 4 + (n - i), o);
            out[o++] = c;
            i++;
            continue;
        }
        u32 j = i + 1;
        while (j < n && isidentchar(line[j])) j++;
        const char* text = line + i;
        u32 k = j - i;
        i32 found = lookup(text, k);
        if (found >= 0) {
            definerecord* r = slots[findrecdef((unsigned)found)];
            // Text that multiplies itself through macros is bounded: past a
            // limit the names stay as they are written.
            u64 growth = r->valuelen > k ? r->valuelen - k : 0;
            if (!keep && growth && (grown + growth > growthlimit || (u64)o + r->valuelen + (n - j) > linelimit)) {
                if (grown <= growthlimit) {
                    printf(grown + growth > growthlimit ? "define: macros stopped, the document grew by more than 8 MiB\n"
                                                        : "define: macros stopped in a line longer than 1 MiB\n");
                }
                // Puts grown past the limit for good, so a later, smaller growth can't slip under
                // it and the message is not repeated. The line limit leaves grown alone and
                // affects this line only.
                if (grown + growth > growthlimit) grown = growthlimit + 1;
                out = reserveoutline((u64)o + (n - i) + 4, o);
                // The rest of the line, including the current name, goes out as written.
                memcpy(out + o, line + i, n - i);
                o += n - i;
                break;
            }
            if (!keep) grown += growth;
            text = r->value;
            k = r->valuelen;
        }
        if ((u64)o + k + 4 > outlinecap) out = reserveoutline((u64)o + k + 4 + (n - j), o);
        memcpy(out + o, text, k);
        o += k;
        // Goes on behind the name in the source line, so inserted text is not scanned again.
        i = j;
    }
    out[o] = 0;
    if (!keep) setline(out, true);
}

u32 define_concb(void* m, unsigned command, int a, int b, const void* ptr) {
    return linefilter_concb<define>(m, command, a, b, ptr);
}

}  // namespace tw8
