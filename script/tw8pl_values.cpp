// The script machine's values: its memory, texts, arrays and object arrays,
// and the rules by which values move between slots and the value stack.
// Every text and array access is bounds-checked; a violation marks the
// running instruction as failed.
#include "runtime/printf.h"
#include "runtime/str.h"
#include "script/tw8pl_vm.h"

namespace tw8 {

// ---------------------------------------------------------------- memory

void* tw8pl::vm_alloc(u32 bytes) {
    // Refuses a request before load has set up the pool, or one that would take the pool's total
    // past vm_maxpool. Both cases set vmfault and give null, so a caller can simply return and let
    // the instruction loop end the task.
    if (!vmpoolinuse || vmpool.gettotal() + bytes > vm_maxpool) {
        vmfault = 1;
        return nullptr;
    }
    // A zero-byte request is raised to 16 bytes. The memory arrives cleared, and the growth code
    // below relies on that: it copies the old part and leaves the rest alone.
    return vmpool.getmem0(bytes ? bytes : 16);
}

void tw8pl::vm_free(void* p) {
    if (p && vmpoolinuse) vmpool.freemem(p);
}

// Resizes a slot's buffer to bytes, keeping its contents, zeroing the rest.
bool tw8pl::vm_growbuffer(varstruct* s, u64 bytes) {
    // A request that already fits changes nothing, so this function never shrinks a buffer.
    if (bytes <= s->capacity) return true;
    // One function serves texts and int arrays, so a size is refused only when it exceeds both
    // limits, that is, the larger of the two.
    if (bytes > (u64)vm_maxunits * 2 + 1024 && bytes > (u64)vm_maxindex * 4) {
        vmfault = 1;
        return false;
    }
    // The new block is taken before the slot is touched; on failure the slot keeps its old buffer
    // and capacity.
    void* nb = vm_alloc((u32)bytes);
    if (!nb) return false;
    vm_charge(bytes / 2);
    if (s->buffer) {
        // The old capacity is smaller than bytes at this point, so the copy fits the new block.
        memcpy(nb, s->buffer, s->capacity);
        vm_free(s->buffer);
    }
    s->buffer = nb;
    s->capacity = (u32)bytes;
    return true;
}

// The slot range [s, s + count) lies in the global slots or in the locals
// base array; a single slot is always valid.
bool tw8pl::vm_slotrange(taskstruct* t, varstruct* s, u32 count) {
    // A count of zero passes here too.
    if (count <= 1) return true;
    // The start is checked before the subtraction, and the sum is 64 bits wide so that a huge
    // count cannot wrap. With 128 globals and s at index 120, a count of 8 reaches 128 and passes,
    // while 9 is refused.
    if (globals && s >= globals && s < globals + globalcount && (u64)(s - globals) + count <= globalcount)
        return true;
    // The range has to lie wholly in this array or wholly in the globals; it may not run from one
    // into the other.
    if (t && t->locals && s >= t->locals && s < t->locals + t->localsn &&
        (u64)(s - t->locals) + count <= t->localsn)
        return true;
    return false;
}

// ---------------------------------------------------------------- texts

tw8pl::vmtext tw8pl::vm_text(varstruct* s) {
    // The fallback has one readable unit, so a caller may look at p[0] without a null test.
    vmtext empty = {&emptystring, 1};
    s = vm_resolve(s);
    if (!s) return empty;
    switch (s->type) {
    case vt_int: return empty;
    case vt_pool: {
        // The value is a word index into the code image. A negative one turns into a large
        // unsigned number and fails the test below.
        u32 idx = (u32)s->value;
        if (!code || idx >= codewords) return empty;
        // The copy of the image ends with a zero guard word.
        return {(const u16*)(code + idx), (codewords + 1 - idx) * 2};
    }
    case vt_own:
        if (!s->buffer || s->capacity < 2) return empty;
        return {(const u16*)s->buffer, s->capacity / 2};
    case vt_shared: {
        // The owner's buffer is looked up at each call, so a later change of the owner's text
        // shows through the sharing slot.
        varstruct* o = s->target;
        if (!o || !o->buffer || o->capacity < 2) return empty;
        return {(const u16*)o->buffer, o->capacity / 2};
    }
    default:
        printf("vm_getstring t=%d\n", s->type);
        return empty;
    }
}

// Counts units up to the first zero or the capacity, whichever comes first, so a buffer with no
// terminator still gives a finite length.
u32 vm_textlength(const tw8pl::vmtext& x) {
    u32 n = 0;
    while (n < x.cap && x.p[n]) n++;
    return n;
}

// Makes dst (resolved) an own string holding a followed by b, with room for
// at least minunits units. Parts may lie in dst's own buffer.
bool tw8pl::vm_settext(varstruct* dst, const u16* a, u32 na, const u16* b, u32 nb, u32 minunits) {
    dst = vm_resolve(dst);
    if (!dst) return false;
    u64 total = (u64)na + nb;
    // The extra unit is the terminator. Oversized texts are refused before dst is touched, so it
    // keeps its old text.
    if (total + 1 > vm_maxunits || minunits > vm_maxunits) {
        vmfault = 1;
        return false;
    }
    // For na 3, nb 2 and minunits 4 the total is 5 and need becomes 6, terminator included.
    u64 need = total + 1 > minunits ? total + 1 : minunits;
    vm_charge(total);
    u16* buf = (u16*)dst->buffer;
    u32 cap = dst->capacity / 2;
    // True when [p, p + n) overlaps the current buffer. An empty part overlaps nothing, even if
    // its pointer lies inside.
    auto inside = [&](const u16* p, u32 n) { return n && buf && p < buf + cap && p + n > buf; };
    bool own = dst->type == vt_own && buf;
    // Writing in place needs enough room and parts that the copy cannot disturb: a may already
    // stand at the start of the buffer, which is the plain append, but b must lie outside it.
    // Otherwise the text is built in a new block.
    if (own && cap >= need && (!na || a == buf || !inside(a, na)) && !inside(b, nb)) {
        if (na && a != buf) memcpy(buf, a, na * 2);
        if (nb) memcpy(buf + na, b, nb * 2);
        buf[total] = 0;
        return true;
    }
    // Appending to itself grows geometrically.
    if (own && a == buf && na && need < (u64)cap * 2) need = (u64)cap * 2;
    // Clipping the doubled size cannot cut into the text, because total + 1 and minunits were both
    // checked against vm_maxunits above.
    if (need > vm_maxunits) need = vm_maxunits;
    // Rounds up to 32 bytes: 6 units are 12 bytes and become 32, room for 16 units.
    u64 bytes = (need * 2 + 31) & ~31ull;
    u16* nbuf = (u16*)vm_alloc((u32)bytes);
    if (!nbuf) return false;
    if (na) memcpy(nbuf, a, na * 2);
    if (nb) memcpy(nbuf + na, b, nb * 2);
    nbuf[total] = 0;
    // The old buffer may be the source of a or b, so it is released only after both copies.
    vm_free(dst->buffer);
    dst->buffer = nbuf;
    dst->capacity = (u32)bytes;
    dst->type = vt_own;
    return true;
}

// Gives the slot a buffer of its own with room for n units and a terminator, and returns it, or
// null on failure. An int becomes an empty text and its number is lost. The pointer holds until
// the slot's buffer is next replaced.
unsigned short* tw8pl::vm_getwriteablestring(varstruct* s, unsigned n) {
    s = vm_resolve(s);
    if (!s) return nullptr;
    switch (s->type) {
    case vt_int:
        if (!vm_settext(s, nullptr, 0, nullptr, 0, n + 1)) return nullptr;
        break;
    case vt_own:
        // A large enough buffer is returned as it stands; otherwise vm_settext moves the text to a
        // bigger one.
        if (!s->buffer || s->capacity / 2 < (u64)n + 1) {
            u32 len = vm_textlength(vm_text(s));
            vm_charge(len);
            if (!vm_settext(s, (const u16*)s->buffer, len, nullptr, 0, n + 1)) return nullptr;
        }
        break;
    case vt_pool:
    case vt_shared: {
        vmtext x = vm_text(s);
        u32 len = vm_textlength(x);
        vm_charge(len);
        // The text is copied out of the code image or the other owner's buffer, so writing to it
        // leaves the source unchanged. The longer of the text and the request sets the size:
        // length 10 with n 3 asks for 11 units.
        if (!vm_settext(s, x.p, len, nullptr, 0, (len > n ? len : n) + 1)) return nullptr;
        break;
    }
    default:
        printf("vm_getwriteablestring t=%d\n", s->type);
        return nullptr;
    }
    return (unsigned short*)s->buffer;
}

// Makes room for index + 4 units, turning the slot into an own string first if need be. Failure
// shows only in vmfault, which the caller has to test before writing.
void tw8pl::vm_checkstringsize(varstruct* s, unsigned index) {
    u64 need = (u64)index + 4;
    if (need > vm_maxunits) {
        vmfault = 1;
        return;
    }
    if (s->type == vt_own && s->buffer && s->capacity / 2 >= need) return;
    if (s->type != vt_own && !vm_getwriteablestring(s, 0)) return;
    if (s->capacity / 2 >= need) return;
    // Index 100 with a buffer gives 192 + 128 = 320 bytes, or 160 units. Index 15 without one
    // gives 0 + 32 bytes, only 16 of the 19 units needed, so the next line raises it to 64 bytes.
    u64 bytes = ((2 * (u64)index) & ~31ull) + (s->buffer ? 128 : 32);
    if (bytes < need * 2) bytes = (need * 2 + 31) & ~31ull;
    // At least doubling keeps a text that is written unit by unit from being copied at every step.
    // The clip below still leaves need units, since need was checked against the same limit.
    if (bytes < (u64)s->capacity * 2) bytes = (u64)s->capacity * 2;
    if (bytes > (u64)vm_maxunits * 2) bytes = (u64)vm_maxunits * 2;
    vm_growbuffer(s, bytes);
}

// ---------------------------------------------------------------- arrays

tw8pl::varstruct* tw8pl::vm_element(varstruct* s, u32 i) {
    // A table with another element size holds object blocks, so it cannot be used as a plain array
    // of single slots.
    if (i >= vm_maxindex || (s->table && s->elemsize != 1)) {
        vmfault = 1;
        return nullptr;
    }
    s->type = vt_slotarray;
    s->elemsize = 1;
    if (i >= s->tablecap) {
        // Index 20 in an empty array gives 16 + 64 = 80 entries. Index 80 would then give 144, so
        // doubling wins and the table gets 160.
        u64 ncap = (u64)(i & ~15u) + 64;
        if (ncap < (u64)s->tablecap * 2) ncap = (u64)s->tablecap * 2;
        if (ncap > vm_maxindex) ncap = vm_maxindex;
        varstruct** nt = (varstruct**)vm_alloc((u32)(ncap * sizeof(varstruct*)));
        if (!nt) return nullptr;
        vm_charge(ncap);
        // Only the pointers move. The element slots keep their addresses, so stack entries and
        // references that name them survive the growth.
        for (u32 k = 0; k < s->tablecap; k++) nt[k] = s->table[k];
        vm_free(s->table);
        s->table = nt;
        s->tablecap = (u32)ncap;
    }
    // A slot is made at the first use of its index, and a read through vm_push counts as a use.
    if (!s->table[i]) {
        // Element slots live as long as the machine: they come in chunks.
        if (!slotchunkleft) {
            const u32 chunk = 256;
            // This allocation bypasses vm_alloc, so the pool limit is tested here.
            if (vmpool.gettotal() + chunk * sizeof(varstruct) > vm_maxpool) {
                vmfault = 1;
                return nullptr;
            }
            slotchunk = (varstruct*)vmpool.sgetmem0(checkedsize(chunk, sizeof(varstruct)));
            slotchunkleft = chunk;
        }
        s->table[i] = slotchunk++;
        slotchunkleft--;
    }
    return s->table[i];
}

// Makes sure that index i exists and returns the start of the array, not the element; the caller
// adds i itself.
i32* tw8pl::vm_intarray(varstruct* a, u32 i) {
    if (i >= vm_maxindex) {
        vmfault = 1;
        return nullptr;
    }
    // The old bytes belonged to another kind of value, such as a text, and must not show up as
    // numbers.
    if (a->type != vt_intarray) {
        a->type = vt_intarray;
        if (a->buffer) memset0(a->buffer, a->capacity);
        vm_charge(a->capacity / 2);
    }
    if (i >= a->capacity / 4) {
        // Index 200 gives 192 * 4 + 512 = 1280 bytes, or 320 ints. The clip to vm_maxindex entries
        // still covers i, which was checked above.
        u64 bytes = (u64)(i & ~63u) * 4 + 512;
        if (bytes < (u64)a->capacity * 2) bytes = (u64)a->capacity * 2;
        if (bytes > (u64)vm_maxindex * 4) bytes = (u64)vm_maxindex * 4;
        if (!vm_growbuffer(a, bytes)) return nullptr;
    }
    return (i32*)a->buffer;
}

// Makes sure that the block exists for the element that object register r selects. The index and
// block size were put into the register by opc_popoidx. Nothing is returned, so callers must test
// vmfault before they use the table.
void tw8pl::vmcheckarrmem(taskstruct* t, unsigned r, varstruct* s) {
    if (r >= vm_objregs || !s) {
        vmfault = 1;
        return;
    }
    u32 idx = t->oidx[r];
    u32 size = t->osize[r] ? t->osize[r] : 1;
    // The element size is fixed once a table exists, because its blocks were cut to that size. A
    // negative script index arrives as a large unsigned number and fails the first test.
    if (idx >= vm_maxindex || size > 0xFFFF || (s->table && s->elemsize != size)) {
        vmfault = 1;
        return;
    }
    s->elemsize = size;
    if (idx >= s->tablecap) {
        // Starts at 4 and doubles up to 65536, then adds 16384 at a time. Index 10 gives 4, 8, 16.
        u64 cap = s->tablecap ? s->tablecap : 4;
        while (cap <= idx) cap = cap < 65536 ? cap * 2 : cap + 16384;
        varstruct** nt = (varstruct**)vm_alloc((u32)(cap * sizeof(varstruct*)));
        if (!nt) return;
        vm_charge(cap);
        for (u32 k = 0; k < s->tablecap; k++) nt[k] = s->table[k];
        vm_free(s->table);
        s->table = nt;
        s->tablecap = (u32)cap;
    }
    if (s->table[idx]) return;
    // Blocks for this and the following free entries, in one allocation
    // below 64 KiB less one block.
    u64 blockbytes = (u64)size * sizeof(varstruct);
    // Starts at one so that a block of any accepted size gets its allocation. With blocks of 4096
    // bytes the loop stops at 14, since a fifteenth would make 15 * 4096 + 4096 reach 65536.
    u32 nb = 1;
    while (idx + nb < s->tablecap && !s->table[idx + nb] && (nb + 1) * blockbytes + blockbytes < 65536) nb++;
    if (vmpool.gettotal() + nb * blockbytes > vm_maxpool) {
        vmfault = 1;
        return;
    }
    varstruct* chunk = (varstruct*)vmpool.sgetmem0(checkedsize(nb, blockbytes));
    vm_charge(nb * blockbytes / 2);
    // The entries share one allocation, k * size slots apart, so a single block cannot be freed by
    // itself.
    for (u32 k = 0; k < nb; k++) s->table[idx + k] = chunk + (u64)k * size;
}

// The member slot (w & 0xffff) of the object that register w >> 16 selects.
tw8pl::varstruct* tw8pl::vm_member(taskstruct* t, varstruct* holder, u32 w) {
    // For w 0x00020005 this is register 2, member 5.
    u32 r = w >> 16, m = w & 0xFFFF;
    vmcheckarrmem(t, r, holder);
    if (vmfault) return nullptr;
    // The members of neighbouring blocks follow directly in memory, so a number past the block
    // would reach another object.
    if (m >= holder->elemsize) {
        vmfault = 1;
        return nullptr;
    }
    return holder->table[t->oidx[r]] + m;
}

// ---------------------------------------------------------------- push and pop

void tw8pl::vm_pushslot(taskstruct* t, stackentry* e, varstruct* s) {
    // Fills the entry but leaves sp alone; vm_push raises it once the push has succeeded. Strings
    // and arrays are pushed as a pointer to their slot, without copying their contents.
    switch (s->type) {
    case vt_int:
    case vt_pool:
    case vt_own:
    case vt_real:
    case vt_const:
        vm_setentry(e, s->type, s->value, s, s);
        e->aux = s->aux;
        break;
    case vt_ref: vm_setentry(e, vt_ref, s->target ? s->target->value : 0, s, s); break;
    case vt_slotarray: vm_setentry(e, vt_slotarrayref, 0, s, s); break;
    // The entry names the owner rather than the sharing slot, so storing it elsewhere leads
    // straight to the owner instead of building a chain.
    case vt_shared: vm_setentry(e, vt_shared, 0, s->target, s); break;
    case vt_intarray: vm_setentry(e, vt_intarrayref, 0, s, s); break;
    case vt_intarrayref: vm_setentry(e, vt_intarrayref, 0, s->target, s); break;
    default:
        printf("push t0 t=%d pc=%x\n", s->type, t->pc);
        vm_setentry(e, vt_int, 0);
        break;
    }
}

// The type argument says how to read s: vt_int pushes the slot as it is, the others pick an
// element or a block. A failing case returns before sp is raised.
void tw8pl::vm_push(taskstruct* t, unsigned type, unsigned index, unsigned aux, varstruct* s) {
    (void)aux;
    if (!t || !s || t->sp >= t->stack + vm_stacksize) {
        vmfault = 1;
        return;
    }
    stackentry* e = t->sp;
    switch (type) {
    case vt_int: vm_pushslot(t, e, s); break;
    case vt_char: {
        vmtext x = vm_text(s);
        // An index past the capacity reads as 0 and is no fault.
        vm_setentry(e, vt_int, index < x.cap ? x.p[index] : 0);
        break;
    }
    case vt_slotarray: {
        varstruct* el = vm_element(s, index);
        if (!el) return;
        vm_pushslot(t, e, el);
        break;
    }
    case vt_intarray:
    case vt_intarrayref: {
        varstruct* a = type == vt_intarrayref ? s->target : s;
        if (!a) {
            vmfault = 1;
            return;
        }
        if (a->type == vt_chararray) {
            const u16* u = (const u16*)a->buffer;
            vm_setentry(e, vt_int, u && index < a->capacity / 2 ? u[index] : 0);
            break;
        }
        // Reading has side effects: a slot of another type becomes a cleared int array, and a
        // short array grows to hold the index.
        i32* el = vm_intarray(a, index);
        if (!el) return;
        vm_setentry(e, vt_int, el[index]);
        break;
    }
    case vt_const: {
        // The value is the word index of a constant table in the code. Value 10 with index 3 reads
        // code[13]; past the end the result is 0.
        u64 k = (u64)(u32)s->value + index;
        vm_setentry(e, vt_int, k < codewords ? (i32)code[k] : 0);
        break;
    }
    // For a block, index is the number of slots and s the first of them.
    case vt_block: vm_setentry(e, vt_block, (i32)index, s); break;
    default: vmfault = 1; return;
    }
    t->sp++;
}

// Stores a popped entry. Blocks are handled before vm_resolve because they rebind the slots
// themselves; other entries go through a reference to the slot it names.
void tw8pl::vm_popinto(taskstruct* t, varstruct* s, const stackentry& e) {
    s->source = e.source;
    if (e.type == vt_block) {
        // A slot marked vt_block beforehand, as opc_popgref and opc_poprref do, keeps the whole
        // block as one start and count.
        if (s->type == vt_block) {
            s->target = e.slot;
            s->value = e.value;
            return;
        }
        u32 count = (u32)e.value;
        // Checked before the first write, so a refused block leaves the slots as they were. A
        // count of 3 makes s[0] to s[2] refer to the three slots from e.slot on.
        if (!vm_slotrange(t, s, count)) {
            vmfault = 1;
            return;
        }
        for (u32 k = 0; k < count; k++) {
            s[k].type = vt_ref;
            s[k].target = e.slot + k;
        }
        return;
    }
    varstruct* d = vm_resolve(s);
    switch (e.type) {
    case vt_int:
    case vt_pool:
    case vt_slotarrayref:
    case vt_real:
        d->type = e.type;
        d->value = e.value;
        d->target = e.slot;
        break;
    case vt_ref: {
        // The value is taken from the named slot now, not from the copy made when the reference
        // was pushed.
        varstruct* f = vm_resolve(e.slot);
        if (f && (f->type == vt_int || f->type == vt_pool)) {
            d->type = f->type;
            d->value = f->value;
            d->target = nullptr;
        } else if (f && f->type == vt_shared) {
            d->type = vt_shared;
            d->target = f->target;
        } else {
            printf("pop v2 t=%d\n", f ? f->type : 0);
        }
        break;
    }
    case vt_function:
        d->type = vt_function;
        d->value = e.value;
        d->aux = e.aux;
        break;
    case vt_own:
    case vt_shared:
        // Assigning a string shares its owner's buffer; a string assigned
        // to its own owner stays its own.
        if (e.slot == d && d->type == vt_own) break;
        d->type = vt_shared;
        d->target = e.slot;
        break;
    case vt_newstring:
        // The entry hands its buffer over to the slot, with value as its size in bytes. The slot's
        // previous buffer is released unless it is the same one.
        if (d->buffer != e.buffer) vm_free(d->buffer);
        d->type = vt_own;
        d->buffer = e.buffer;
        d->capacity = (u32)e.value;
        break;
    case vt_intarrayref:
        d->type = vt_intarrayref;
        d->target = e.slot;
        break;
    case vt_const:
        d->type = vt_const;
        d->value = e.value;
        break;
    default: printf("pop t=%d pc %x\n", e.type, t->pc); break;
    }
}

// The type of s decides where the value goes: a unit of a text, an int of an int array, or else an
// element slot of a slot array.
void tw8pl::vm_popindexed(taskstruct* t, varstruct* s, const stackentry& e, u32 i) {
    switch (s->type) {
    case vt_own:
    case vt_pool:
        // Storing something other than an int into a text leaves the switch, and vm_element below
        // turns the slot into a slot array.
        if (e.type != vt_int) break;
        // A pool text lies in the code image, so it is copied into an own buffer before a unit is
        // changed.
        if (s->type == vt_pool && !vm_getwriteablestring(s, i + 4)) return;
        vm_checkstringsize(s, i);
        if (vmfault || !s->buffer) return;
        ((u16*)s->buffer)[i] = (u16)e.value;
        return;
    case vt_intarray:
    case vt_intarrayref: {
        varstruct* a = s->type == vt_intarrayref ? s->target : s;
        if (!a) {
            vmfault = 1;
            return;
        }
        i32* el = vm_intarray(a, i);
        if (el) el[i] = e.value;
        return;
    }
    case vt_chararray: {
        // Room for unit i and one more: index 9 asks for 22 bytes. New space is cleared, so units
        // skipped over read as 0.
        if (i >= vm_maxunits - 1 || !vm_growbuffer(s, ((u64)i + 2) * 2)) {
            vmfault = 1;
            return;
        }
        ((u16*)s->buffer)[i] = (u16)e.value;
        return;
    }
    default: break;
    }
    varstruct* el = vm_element(s, i);
    if (el) vm_popinto(t, el, e);
}

void tw8pl::vm_pop(taskstruct* t, varstruct* s, bool indexed, unsigned index) {
    if (!t || !s || t->sp <= t->stack) {
        vmfault = 1;
        return;
    }
    // The entry is copied and removed before the store, so a store that faults has still used it
    // up.
    stackentry e = *--t->sp;
    if (indexed)
        vm_popindexed(t, s, e, index);
    else
        vm_popinto(t, s, e);
}

}  // namespace tw8
