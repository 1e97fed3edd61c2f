// The script virtual machine: loading a code image, frames and the
// cooperative task passes, and the instruction loop. Every slot and stack
// access is bounds-checked; a violation ends the task with the "vm error"
// line.
#include "runtime/printf.h"
#include "runtime/str.h"
#include "runtime/sysprocess.h"
#include "script/tw8pl_vm.h"

namespace tw8 {

namespace {

// Reads the same 32 bits as a float without converting the number: 0x3F800000 becomes 1.0. Stack
// entries and slots hold reals in this form in their int value.
inline float asfloat(i32 v) {
    union {
        i32 i;
        float f;
    } b;
    b.i = v;
    return b.f;
}

inline i32 asbits(float f) {
    union {
        i32 i;
        float f;
    } b;
    b.f = f;
    return b.i;
}

// Lets the operators mix types: a real entry is read by its bits, any other is converted from its
// int value, so 1 + 0.5 gives 1.5.
inline float entryfloat(const tw8pl::stackentry& e) {
    return e.type == vt_real ? asfloat(e.value) : (float)e.value;
}

// Reverses the bytes of each word, 0x11223344 to 0x44332211. A second pass restores the original,
// so one routine serves both directions.
void swap32(u32* w, u32 n) {
    for (u32 i = 0; i < n; i++) {
        u32 v = w[i];
        w[i] = v >> 24 | (v >> 8 & 0xFF00) | (v << 8 & 0xFF0000) | v << 24;
    }
}

void swap16(u16* u, u32 n) {
    for (u32 i = 0; i < n; i++) u[i] = (u16)(u[i] >> 8 | u[i] << 8);
}

}  // namespace

i32 vm_floattoint(float f) {
    // Not a number is the one value unequal to itself and gives 0. The cast below is undefined
    // outside the int range, so both ends are clamped first.
    if (!(f == f)) return 0;
    if (f >= 2147483648.0f) return 0x7FFFFFFF;
    if (f <= -2147483648.0f) return (i32)0x80000000u;
    return (i32)f;
}

float vm_bitsfloat(i32 v) { return asfloat(v); }
i32 vm_floatbits(float f) { return asbits(f); }

// ---------------------------------------------------------------- frames and tasks

bool tw8pl::vm_returnfrom(taskstruct* t, const stackentry* result, u32 at) {
    if (t->sp <= t->stack) {
        vmfault = 1;
        return false;
    }
    // The frame entry must be on top here. A value the function left behind is taken for a frame
    // and ends in the default case.
    stackentry f = *--t->sp;
    switch (f.type) {
    // The mark that vm_newtask puts at the bottom of the stack: returning from the outermost
    // function ends the task.
    case fr_end: t->state = task_ended; return true;
    case fr_callg:
    case fr_callr:
    case fr_callgf:
    case fr_callrf:
    case fr_endcall:
    case fr_oidx:
    case fr_oidxf:
        // Undoes vm_pushframe: value holds the return address and aux the frame base.
        t->pc = (u32)f.value;
        t->framebase = (i32)f.aux;
        t->locals = f.locals;
        t->localsn = f.localsn;
        // These kinds want a result. It takes the place of the frame entry just popped, so there
        // is room without a test.
        if (f.type == fr_callgf || f.type == fr_callrf || f.type == fr_oidxf) {
            // A function that returned no value gives int 0.
            stackentry* r = t->sp++;
            if (result)
                *r = *result;
            else
                vm_setentry(r, vt_int, 0);
            // The entry held frame data until now, and an ordinary value carries none.
            r->locals = nullptr;
            r->localsn = 0;
        }
        // The caller's frame is restored first, then the task ends.
        if (f.type == fr_endcall) t->state = task_ended;
        return true;
    default:
        printf("vm error returntype %d at %x stk %x\n", f.type, at, (u32)(t->sp - t->stack));
        vmerrors++;
        t->state = task_ended;
        return false;
    }
}

void tw8pl::vm_return(taskstruct* t) {
    if (t) vm_returnfrom(t, nullptr, t->pc);
}

// Saves where to go on and which frame to restore; the kind decides whether the return leaves a
// value. It must run before the call changes pc, locals or framebase. A full stack gives false and
// changes nothing.
bool tw8pl::vm_pushframe(taskstruct* t, u32 kind) {
    if (t->sp >= t->stack + vm_stacksize) return false;
    stackentry* e = t->sp++;
    vm_setentry(e, kind, (i32)t->pc);
    e->aux = (u32)t->framebase;
    e->locals = t->locals;
    e->localsn = t->localsn;
    return true;
}

tw8pl::taskstruct* tw8pl::vm_newtask() {
    // Takes the first entry that is empty or whose task has ended, so task memory is reused.
    u32 i = 0;
    while (i < taskcap && tasks[i] && tasks[i]->state != task_ended) i++;
    if (i == taskcap) {
        if (taskcap + 8 > vm_maxtasks) return nullptr;
        // Grows by 8 entries up to vm_maxtasks. Reaching that limit gives null without setting
        // vmfault, so the caller decides how serious it is.
        taskstruct** nt = (taskstruct**)vm_alloc((taskcap + 8) * (u32)sizeof(taskstruct*));
        if (!nt) return nullptr;
        for (u32 k = 0; k < taskcap; k++) nt[k] = tasks[k];
        // Only the table moves; the task structures stay in place, so a pointer to the running
        // task remains valid.
        vm_free(tasks);
        tasks = nt;
        taskcap += 8;
    }
    taskstruct* t = tasks[i];
    if (t)
        memset0(t, sizeof(taskstruct));
    else
        t = tasks[i] = (taskstruct*)vm_alloc(sizeof(taskstruct));
    if (!t) return nullptr;
    t->pc = img_codestart;
    t->state = task_ready;
    t->number = i + 1;
    // A new task begins with the globals as its frame.
    t->locals = globals;
    t->localsn = globalcount;
    vm_setentry(&t->stack[0], fr_end, 0);
    t->sp = t->stack + 1;
    taskcount++;
    return t;
}

// Splits off a task: the new one carries on at the caller's pc with the same frame base in the
// globals, while the caller returns as if its function were done. The new stack holds just the end
// mark, so the function's own return ends the new task.
void tw8pl::vm_startthread(taskstruct* t) {
    taskstruct* nt = vm_newtask();
    if (!nt) {
        vmfault = 1;
        return;
    }
    nt->pc = t->pc;
    nt->framebase = t->framebase;
    // The caller leaves the current function at once.
    vm_returnfrom(t, nullptr, t->pc);
}

// Only asks for a stop. It takes effect when run or the instruction loop next tests the bit, and
// the bit stays set until load clears it.
void tw8pl::stop() { stopbits |= 1; }

// ---------------------------------------------------------------- loading

void tw8pl::convertcode(bool tonative) {
    if (!code || codelen < 32) return;
    u32 words = codelen / 4;
    // A zero in the byte order word means native order. An image already in the wanted order is
    // left alone, so a repeated call does no harm.
    if (tonative ? code[img_byteorder] == 0 : code[img_byteorder] != 0) return;
    u32 pool = code[img_pool];
    // Without a pool index the whole rest of the image counts as code.
    if (!pool || pool > words) pool = words;
    if (pool > img_codestart) swap32(code + img_codestart, pool - img_codestart);
    // Code is made of 32-bit words but the pool of 16-bit text units, so they need different
    // swaps. With 100 words and the pool at 80 this swaps 40 units.
    if (pool < words) swap16((u16*)(code + pool), (words - pool) * 2);
    code[img_byteorder] = tonative ? 0 : 0xFFFFFFFFu;
}

// Replaces the whole machine: copies the image, drops the old pool, resets the state, checks the
// header and builds anew. The old machine goes even when the new image is refused; then tasks
// stays null and run gives false.
void tw8pl::load(const unsigned* image, unsigned bytes) {
    // The image may live in the pool that is about to go.
    mem* m = usemem(mm);
    // Rounds down to whole words, 103 bytes to 100.
    u32 len = bytes & ~3u;
    u32* copy = nullptr;
    if (image && len >= 32) {
        // The length in the image can shorten the given size but not extend it past the caller's
        // buffer. The minimum of 32 bytes is then tested again.
        if (image[img_length] < len) len = image[img_length] & ~3u;
        if (len >= 32) {
            copy = (u32*)m->getmem(len);
            memcpy(copy, image, len);
        }
    }
    // The pool takes its contents with it, so the pointers into it are just cleared below and not
    // freed one by one.
    if (vmpoolinuse) vmpool.exit();
    vmpoolinuse = 0;
    globals = nullptr;
    globalcount = 0;
    tasks = nullptr;
    taskcap = taskcount = 0;
    curtask = nullptr;
    code = nullptr;
    codelen = 0;
    codewords = 0;
    callbacks = nullptr;
    callbackcap = callbackcounter = 0;
    slotchunk = nullptr;
    slotchunkleft = 0;
    stopbits = 0;
    vmfault = 0;
    vmerrors = 0;
    vmerroropen = 0;
    emptystring = 0;

    // Holds the index of the header word that failed, which the error line prints as its position;
    // all bits set means none did.
    u32 bad = 0xFFFFFFFFu;
    if (!copy)
        bad = img_length;
    else if (copy[img_pool] && (copy[img_pool] < img_codestart || copy[img_pool] > len / 4))
        bad = img_pool;
    else if (copy[img_slots] > vm_maxslots)
        bad = img_slots;
    if (bad != 0xFFFFFFFFu) {
        printf("vm error %d at %x\n", 0, bad);
        vmerrors++;
        // The copy came from m, not from the pool, so it has to be freed on this path as well.
        if (copy) m->freemem(copy);
        return;
    }

    vmpool.init(0x10000, 0x10000, m);
    vmpoolinuse = 1;
    u32 words = len / 4;
    // One word more than the image, for the zero guard that stops a text running past the end of
    // the pool.
    code = (u32*)vmpool.getmem(len + 4);
    memcpy(code, copy, len);
    code[words] = 0;
    codelen = len;
    codewords = words;
    m->freemem(copy);
    // Runs after the header checks, which have made sure that the pool index lies inside the
    // image.
    convertcode(true);

    // Adds spare slots beyond those the image asks for: 20 gives 16 + 128 = 144. The lowest margin
    // is 113 slots, as for 31.
    globalcount = (code[img_slots] & ~15u) + 128;
    globals = (varstruct*)vmpool.getmem0(checkedsize(globalcount, sizeof(varstruct)));
    // The entries start out null, so vm_newtask below takes the first and gives it number 1.
    tasks = (taskstruct**)vmpool.getmem0(8 * (u32)sizeof(taskstruct*));
    taskcap = 8;
    vm_newtask();
}

// ---------------------------------------------------------------- passes

bool tw8pl::run(unsigned, unsigned) {
    if (!tasks) return false;
    bool alive = false;
    // The bound is read anew each round, because a task started during the pass can enlarge the
    // table.
    for (u32 i = 0; i < taskcap; i++) {
        if (stopbits & 1) break;
        taskstruct* t = tasks[i];
        if (!t) continue;
        switch (t->state) {
        case task_ready:
            // Counts as alive even if the task ends in this very run; a pass that finds no live
            // task gives false.
            alive = true;
            runtask(t);
            break;
        case task_sleeping:
            alive = true;
            // Sleep is counted in passes. A task that asks for 3 sits out the next two and runs
            // again in the third.
            if (--t->sleepcount <= 0) {
                t->state = task_ready;
                runtask(t);
            }
            break;
        // A waiting task is not run here but keeps the machine alive.
        case task_waiting: alive = true; break;
        default: break;
        }
    }
    return alive;
}

namespace {

// A slot used as an int array becomes one, cleared, unless it is one.
void makeintarray(tw8pl& e, tw8pl::varstruct* x) {
    // A reference to an int array is left alone, since clearing it would cut the slot off from the
    // array it names.
    if (x->type == vt_intarray || x->type == vt_intarrayref) return;
    // No buffer is made here; vm_intarray provides one when an element is first used.
    x->type = vt_intarray;
    if (x->buffer) memset0(x->buffer, x->capacity);
    e.vm_charge(x->capacity / 2);
}

// What an element push of a slot of that type pushes.
u32 elementmode(u32 type, bool relative) {
    switch (type) {
    case vt_pool:
    case vt_own:
    case vt_shared: return vt_char;
    // The relative form serves parameters, which may hold a reference to an array or a constant
    // table. The absolute form treats such a slot as a slot array.
    case vt_intarrayref: return relative ? vt_intarrayref : vt_slotarray;
    case vt_const: return relative ? vt_const : vt_slotarray;
    default: return vt_slotarray;
    }
}

// The code address a switch goes to: the label of the first of the count
// case pairs at base that matches the value a, else the instruction after
// them. The pairs lie within the code.
u32 switchtarget(tw8pl& e, tw8pl::stackentry a, u32 base, u32 count) {
    const u32* c = e.code;
    const u32 cw = e.codewords;
    tw8pl::varstruct* textslot = a.slot;
    // A reference is compared by what its slot holds now. The entry was passed by value, so
    // changing it here does not touch the stack.
    if (a.type == vt_ref) {
        tw8pl::varstruct* f = e.vm_resolve(a.slot);
        a.type = f ? f->type : vt_int;
        a.value = f ? f->value : 0;
        textslot = f;
    }
    for (u32 k = 0; k < count; k++) {
        // Each pair is a word with the kind in its low 8 bits and the label in the upper 24,
        // followed by the value to compare.
        u32 cw1 = c[base + 2 * k], cv = c[base + 2 * k + 1];
        bool match = false;
        if ((cw1 & 0xFF) == opc_case) {
            if (a.type != vt_int)
                printf("case t=%d\n", a.type);
            else
                match = (u32)a.value == cv;
        } else if ((cw1 & 0xFF) == opc_cases) {
            if (a.type == vt_own || a.type == vt_shared) {
                if (cv < cw && textslot) {
                    tw8pl::vmtext v = e.vm_text(textslot);
                    const u16* p = (const u16*)(c + cv);
                    // The units left up to and including the guard word, which bounds the
                    // comparison for a text without a terminator.
                    u32 room = (cw + 1 - cv) * 2;
                    u32 i = 0;
                    while (i < v.cap && i < room && v.p[i] && v.p[i] == p[i]) i++;
                    e.vm_charge(i);
                    // The texts match when both end at the same place. For "abc" against "ab" the
                    // loop stops at 2, where c differs from the terminator. A buffer used up to
                    // its capacity counts as ended.
                    match = i < room && (i < v.cap ? v.p[i] : 0) == p[i];
                }
            } else if (a.type == vt_pool) {
                // Two pool texts are compared by word index, without reading their characters.
                match = (u32)a.value == cv;
            } else {
                printf("check case str t=%d\n", a.type);
            }
        }
        if (match) return cw1 >> 8;
    }
    // With the pairs at 50 and a count of 3 execution goes on at 56.
    return base + 2 * count;
}

// inc and dec: the slot becomes an int one more or one less.
inline void stepint(tw8pl::varstruct* x, u32 delta) {
    x->type = vt_int;
    // The unsigned sum wraps where a signed one would be undefined: 0x7FFFFFFF plus one becomes
    // 0x80000000. A delta with all bits set subtracts one.
    x->value = (i32)((u32)x->value + delta);
    x->source = nullptr;
}

}  // namespace

// ---------------------------------------------------------------- instructions

namespace {

// The instructions of the dispatch loop that take more than a few steps.
// They work on the task's own pc and sp and answer false for a fault.

// The slot an instruction names: global slot g in its absolute form, slot l
// of the task's frame in its relative one; null when there is none.
tw8pl::varstruct* slotof(tw8pl& e, tw8pl::taskstruct* t, bool absolute, u32 g, i32 l) {
    if (absolute) return g < e.globalcount ? &e.globals[g] : nullptr;
    // Frame offsets may be negative, so the sum is done in 64 bits and both ends are tested. Frame
    // base 10 with offset -3 is slot 7.
    i64 k = (i64)t->framebase + l;
    if (k < 0 || k >= (i64)t->localsn || !t->locals) return nullptr;
    return &t->locals[k];
}

// The top entry again; each copy of a new string owns its text.
bool duplicate(tw8pl& e, tw8pl::taskstruct* t) {
    // Needs an entry to copy and a free one to hold the copy.
    if (t->sp <= t->stack || t->sp >= t->stack + vm_stacksize) return false;
    tw8pl::stackentry* top = t->sp++;
    *top = top[-1];
    // A new string's buffer passes to the slot that pops it. With one buffer in two entries, two
    // slots would end up owning and freeing the same block.
    if (top->type == vt_newstring) {
        void* p = e.vm_alloc((u32)top->value);
        if (!p) return false;
        memcpy(p, top->buffer, (u32)top->value);
        e.vm_charge((u32)top->value / 2);
        top->buffer = p;
    }
    return true;
}

// pop[] and popi[]: the value goes into the element whose index lies below
// it; both leave the stack.
inline bool popelement(tw8pl& e, tw8pl::taskstruct* t, u32 op, u32 n, i32 s) {
    tw8pl::varstruct* x = slotof(e, t, op == opc_popg_idx || op == opc_popig_idx, n, s);
    if (!x || t->sp - t->stack < 2) return false;
    // The value is on top and the index beneath it. The index is read first, while both entries
    // are still in place.
    i32 idx = t->sp[-2].value;
    if (idx < 0) return false;
    if (op == opc_popig_idx || op == opc_popir_idx) {
        x = e.vm_resolve(x);
        // The type is settled before the store, so that vm_popindexed takes the int path. A char
        // array keeps its type in the global form.
        if (!(op == opc_popig_idx && x->type == vt_chararray)) makeintarray(e, x);
    }
    e.vm_pop(t, x, true, (u32)idx);
    // vm_pop has removed the value; this drops the index.
    t->sp--;
    return true;
}

// push[]: the element whose index is on the stack.
inline bool pushelement(tw8pl& e, tw8pl::taskstruct* t, bool relative, u32 n, i32 s) {
    if (t->sp <= t->stack) return false;
    // The index leaves first, so the element takes over its stack entry.
    tw8pl::stackentry a = *--t->sp;
    if (a.value < 0) return false;
    tw8pl::varstruct* x = slotof(e, t, !relative, n, s);
    if (!x) return false;
    if (relative) {
        x = e.vm_resolve(x);
        // An array passed as an argument sits in the frame as a reference, and its elements belong
        // to the slot it names.
        if (x->type == vt_slotarrayref && x->target) x = x->target;
    }
    e.vm_push(t, elementmode(x->type, relative), (u32)a.value, 0, x);
    return true;
}

// set, setr and sets: a constant of the instruction's type into the slot.
bool setconstant(tw8pl& e, tw8pl::taskstruct* t, u32 op, u32 n, i32 s, u32 value) {
    tw8pl::varstruct* x = slotof(e, t, op == opc_setg || op == opc_setgr || op == opc_setsg, n, s);
    if (!x) return false;
    x = e.vm_resolve(x);
    bool ints = op == opc_setg || op == opc_setr, texts = op == opc_setsg || op == opc_setsr;
    // The constant word is stored unchanged, and the type gives it its meaning: a number, a word
    // index into the code, or the bits of a real.
    x->type = ints ? vt_int : texts ? vt_pool : vt_real;
    x->value = (i32)value;
    x->source = nullptr;
    return true;
}

// A built-in with its arguments from global slot args on; its result, an
// int 0 unless it gives one, stays on the stack when the call wants it.
bool callbuiltin(tw8pl& e, tw8pl::taskstruct* t, bool withresult, u32 n, u32 args) {
    // The built-in receives a bare pointer to its arguments, so vm_maxargs slots must exist from
    // there on. The stack needs one free entry for the result.
    if ((u64)args + vm_maxargs > e.globalcount || t->sp >= t->stack + vm_stacksize) return false;
    // The result goes into the entry just above the stack, with sp not yet raised, and starts as
    // int 0.
    tw8pl::stackentry* r = t->sp;
    vm_setentry(r, vt_int, 0);
    e.vm_callb(t, n, &e.globals[args]);
    // The result is kept only if the task is still ready, nothing faulted and sp is where it was.
    // A built-in that put the task to sleep or returned from its frame has changed that state
    // itself.
    if (withresult && t->state == task_ready && t->sp == r && !e.vmfault) t->sp++;
    return true;
}

// A root-level function, whose frame is the globals from framebase on.
bool callglobal(tw8pl& e, tw8pl::taskstruct* t, u32 kind, u32 address, u32 framebase) {
    // The frame is saved before the task's fields change. Address and frame base are not tested
    // here: the next fetch checks pc, and slot accesses check their bounds.
    if (!e.vm_pushframe(t, kind)) return false;
    t->locals = e.globals;
    t->localsn = e.globalcount;
    t->framebase = (i32)framebase;
    t->pc = address;
    return true;
}

// A function whose frame begins at a slot of the current frame.
bool callrelative(tw8pl& e, tw8pl::taskstruct* t, u32 kind, u32 address, u32 frameslot) {
    tw8pl::varstruct* x = slotof(e, t, false, 0, (i32)frameslot);
    if (!x) return false;
    x = e.vm_resolve(x);
    // The frame base is an index into locals, so a slot reached through a reference outside that
    // array cannot start a frame.
    if (x < t->locals || x >= t->locals + t->localsn) return false;
    if (!e.vm_pushframe(t, kind)) return false;
    t->framebase = (i32)(x - t->locals);
    t->pc = address;
    return true;
}

// A host function n, with its arguments from the named slot on; the host
// answers through vm_return.
bool callhost(tw8pl& e, tw8pl::taskstruct* t, u32 op, u32 n, u32 args) {
    tw8pl::varstruct* x = slotof(e, t, op == opc_callgx || op == opc_callgxf, args, (i32)args);
    if (!x) return false;
    x = e.vm_resolve(x);
    // The host gets only a pointer, so a full set of vm_maxargs slots has to be there.
    if (!e.vm_slotrange(t, x, vm_maxargs)) return false;
    if (e.outpin.peer) e.outpin.call(cmd_host, (int)n, 0, x);
    if (op == opc_callgxf || op == opc_callrxf) {
        if (t->sp >= t->stack + vm_stacksize) return false;
        // The result is read from the machine's two result fields after the call. With no peer
        // connected no call is made, and they are pushed as they stand.
        vm_setentry(t->sp++, e.hostresulttype, e.hostresult);
    }
    return true;
}

// A method of an element of an object array: its frame is the element's
// block. w holds the object register and the slot of the array.
bool callelement(tw8pl& e, tw8pl::taskstruct* t, u32 op, u32 address, u32 w) {
    u32 k = w & 0xFFFF;
    tw8pl::varstruct* x = slotof(e, t, op == opc_callg_oidx || op == opc_callgf_oidx, k, (i32)k);
    if (!x) return false;
    x = e.vm_resolve(x);
    u32 r = w >> 16;
    // Creates the element if it does not exist yet, which makes the table access below valid. Its
    // failure shows only in vmfault.
    e.vmcheckarrmem(t, r, x);
    if (e.vmfault) return false;
    bool f = op == opc_callgf_oidx || op == opc_callrf_oidx;
    if (!e.vm_pushframe(t, f ? fr_oidxf : fr_oidx)) return false;
    // The element's block becomes the whole frame, so slot checks in the method are limited to its
    // members. The saved frame entry brings the caller's locals back.
    t->locals = x->table[t->oidx[r]];
    t->localsn = x->elemsize;
    t->framebase = 0;
    t->pc = address;
    return true;
}

// push_o and pop_o: a member of the element an object register selects.
bool membervalue(tw8pl& e, tw8pl::taskstruct* t, u32 op, u32 n, i32 s, u32 w) {
    tw8pl::varstruct* x = slotof(e, t, op == opc_pushg_oidx || op == opc_popg_oidx, n, s);
    if (!x) return false;
    x = e.vm_member(t, x, w);
    if (!x) return false;
    if (op == opc_pushg_oidx || op == opc_pushr_oidx)
        e.vm_push(t, vt_int, 0, 0, x);
    else
        e.vm_pop(t, x, false, 0);
    return true;
}

// push_o[], pushi_o[], pop_o[] and popi_o[]: an element of a member, its
// index on the stack.
bool memberelement(tw8pl& e, tw8pl::taskstruct* t, u32 op, u32 n, i32 s, u32 w) {
    if (t->sp <= t->stack) return false;
    // The index is on top here, for pushes and pops alike. A value to be stored lies beneath it,
    // the opposite order from popelement.
    tw8pl::stackentry a = *--t->sp;
    if (a.value < 0) return false;
    bool push = op == opc_pushg_oidx_idx || op == opc_pushr_oidx_idx || op == opc_pushg_oidx_iidx ||
                op == opc_pushr_oidx_iidx;
    bool absolute = op == opc_pushg_oidx_idx || op == opc_pushg_oidx_iidx || op == opc_popg_oidx_idx ||
                    op == opc_popg_oidx_iidx;
    bool ints = op == opc_pushg_oidx_iidx || op == opc_pushr_oidx_iidx || op == opc_popg_oidx_iidx ||
                op == opc_popr_oidx_iidx;
    tw8pl::varstruct* x = slotof(e, t, absolute, n, s);
    if (!x) return false;
    x = e.vm_member(t, x, w);
    if (!x) return false;
    if (push) {
        // Without the int form the member counts as a slot array; with it, a reference to an int
        // array is followed and anything else is used as an int array.
        u32 mode = !ints ? vt_slotarray : x->type == vt_intarrayref ? vt_intarrayref : vt_intarray;
        e.vm_push(t, mode, (u32)a.value, 0, x);
        return true;
    }
    if (ints) makeintarray(e, x);
    e.vm_pop(t, x, true, (u32)a.value);
    return true;
}

}  // namespace

// Runs one task until it ends, sleeps, faults, or is stopped. There is no time slice, so other
// tasks wait until this one gives up control.
void tw8pl::runtask(taskstruct* t) {
    curtask = t;
    if (!t || t->state != task_ready || !code) return;
    // The code pointer and its size are cached for the whole run, so load must not be called from
    // within it.
    const u32* const c = code;
    const u32 cw = codewords;
    stackentry* const lo = t->stack;
    stackentry* const hi = t->stack + vm_stacksize;
    // The stop flag can change from outside the loop; volatile makes every test read memory again.
    volatile u8* const processstop = &process->stop;
    // pc and sp live in locals; helpers that use the task see them through
    // OUT() before the call and hand changes back through IN() after it.
    u32 pc = t->pc;
    stackentry* sp = t->sp;
    u32 steps = 0;
    const u32 limit = steplimit;
    // The working variables are declared ahead of the labels, because C++ does not let a goto
    // enter the scope of an initialised variable by skipping its declaration.
    u32 w = 0, op = 0, at = 0, n = 0, w2 = 0;
    i32 s = 0;
    varstruct* x = nullptr;
    stackentry* e = nullptr;
    stackentry a;
    stackentry* pa = nullptr;
    stackentry* pb = nullptr;
    bool real = false;
    // A fault or work left over from outside this run must not be charged to the task.
    vmfault = 0;
    vmwork = 0;

#define OUT() (t->pc = pc, t->sp = sp)
#define IN() (pc = t->pc, sp = t->sp)
// Does not look at vmfault itself, so code that uses it has to continue at next, where the fault
// is seen.
#define CALL(expr) \
    do {           \
        OUT();     \
        expr;      \
        IN();      \
    } while (0)
// An instruction's helper, which answers false for a fault.
#define CHECKED(expr)         \
    do {                      \
        OUT();                \
        bool ok_ = (expr);    \
        IN();                 \
        if (!ok_) goto fault; \
    } while (0)
// Reads the instruction's second word. An instruction cut off by the end of the code is a fault.
#define WORD2()                   \
    do {                          \
        if (pc >= cw) goto fault; \
        w2 = c[pc++];             \
    } while (0)
#define GSLOT(k)                           \
    do {                                   \
        u32 k_ = (k);                      \
        if (k_ >= globalcount) goto fault; \
        x = &globals[k_];                  \
    } while (0)
// Reads the frame from the task every time, because calls and returns change it there.
#define LSLOT(k)                                                        \
    do {                                                                \
        i64 k_ = (i64)t->framebase + (i32)(k);                          \
        if (k_ < 0 || k_ >= (i64)t->localsn || !t->locals) goto fault; \
        x = &t->locals[k_];                                             \
    } while (0)
// The absolute form of a pair takes global slot g, the relative one frame
// slot l.
#define SLOT(absolute, g, l) \
    do {                     \
        if (absolute)        \
            GSLOT(g);        \
        else                 \
            LSLOT(l);        \
    } while (0)
// Hands out the entry unfilled; the handler must set it before the next instruction.
#define PUSH()                    \
    do {                          \
        if (sp >= hi) goto fault; \
        e = sp++;                 \
    } while (0)
#define POP(v)                    \
    do {                          \
        if (sp <= lo) goto fault; \
        v = *--sp;                \
    } while (0)

    // Threaded dispatch: one table jump per instruction. The common
    // instructions below fetch the next one themselves; they call no helper,
    // so only the process stop flag and the bound need checking there. All
    // other instructions go through the switch and back to next, which also
    // looks at what a helper may have changed.
    void* jt[256];
    // Every entry is filled first, so any 8-bit opcode has a target and the jump needs no range
    // test. Unknown ones end in the default case of the switch.
    for (u32 k = 0; k < 256; k++) jt[k] = &&l_other;
    jt[opc_pushn] = &&l_pushn;
    jt[opc_pushn24] = &&l_pushn24;
    jt[opc_pushnr] = &&l_pushnr;
    jt[opc_pushs] = &&l_pushs;
    jt[opc_pushg] = &&l_pushg;
    jt[opc_pushr] = &&l_pushr;
    jt[opc_pushvng] = &&l_pushvng;
    jt[opc_pushvnr] = &&l_pushvnr;
    jt[opc_popg] = &&l_popg;
    jt[opc_popr] = &&l_popr;
    jt[opc_incg] = &&l_incg;
    jt[opc_incr] = &&l_incr;
    jt[opc_jmp] = &&l_jmp;
    jt[opc_jz] = &&l_jz;
    jt[opc_add] = &&l_add;
    jt[opc_sub] = &&l_sub;
    jt[opc_mul] = &&l_mul;
    jt[opc_div] = &&l_div;
    jt[opc_mod] = &&l_mod;
    jt[opc_lt] = &&l_lt;
    jt[opc_gt] = &&l_gt;
    jt[opc_le] = &&l_le;
    jt[opc_ge] = &&l_ge;
    jt[opc_eq] = &&l_eq;
    jt[opc_ne] = &&l_ne;
    jt[opc_andand] = &&l_andand;
    jt[opc_oror] = &&l_oror;
    jt[opc_and] = &&l_and;
    jt[opc_or] = &&l_or;
    jt[opc_shl] = &&l_shl;
    jt[opc_shr] = &&l_shr;
    jt[opc_lsr] = &&l_lsr;
    jt[opc_jzeq] = &&l_jzeq;
    jt[opc_jzneq] = &&l_jzneq;
    jt[opc_jzandand] = &&l_jzandand;
    jt[opc_jzoror] = &&l_jzoror;
    jt[opc_jzsm] = &&l_jzsm;
    jt[opc_jzgr] = &&l_jzgr;
    jt[opc_jzgreq] = &&l_jzgreq;
    jt[opc_jzsmeq] = &&l_jzsmeq;

// Each handler fetches and dispatches the next instruction itself, so that
// every handler has its own table jump to predict.
#define FETCH()                                           \
    do {                                                  \
        if (*processstop || steps >= limit) goto done;    \
        at = pc;                                          \
        if (at >= cw) {                                   \
            op = 0;                                       \
            goto fault;                                   \
        }                                                 \
        w = c[at];                                        \
        pc = at + 1;                                      \
        steps++;                                          \
        op = w & 0xFF;                                    \
        n = w >> 8;                                       \
        s = (i32)w >> 8;                                  \
        goto* jt[op];                                     \
    } while (0)

next:
    // Helpers report trouble through vmfault, and it has to be seen before another instruction
    // runs.
    if (vmfault) goto fault;
    if (vmwork) {
        // Work done inside helpers counts as steps, so a loop over long texts or arrays reaches
        // the limit as well.
        steps += vmwork;
        vmwork = 0;
    }
    // A return, a sleep or a built-in may have taken the task out of the ready state.
    if (t->state != task_ready || (stopbits & 1)) goto done;
    // The low 8 bits are the opcode and the rest is the operand, both unsigned in n and signed in
    // s. The word 0xFFFFFE05 gives op 5, n 0xFFFFFE and s -2.
    FETCH();

l_pushn:
    WORD2();
    PUSH();
    vm_setentry(e, vt_int, (i32)w2);
    FETCH();
l_pushn24:
    PUSH();
    // The operand is unsigned, so this short form covers 0 to 16777215; other numbers need the
    // two-word form above.
    vm_setentry(e, vt_int, (i32)n);
    FETCH();
l_pushnr:
    WORD2();
    PUSH();
    vm_setentry(e, vt_real, (i32)w2);
    FETCH();
l_pushs:
    PUSH();
    vm_setentry(e, vt_pool, (i32)n);
    FETCH();
l_pushg:
    GSLOT(n);
    goto pushslot;
l_pushr:
    LSLOT(s);
pushslot:
    if (x->type == vt_int) {
        PUSH();
        // The entry remembers the slot it came from, which a later pop stores along with the
        // value.
        vm_setentry(e, vt_int, x->value, x, x);
        FETCH();
    }
    CALL(vm_push(t, vt_int, 0, 0, x));
    goto next;
l_pushvng:
    GSLOT(n);
    goto pushvalue;
l_pushvnr:
    LSLOT(s);
pushvalue:
    // Pushes the plain number behind a reference, without a link to the slot.
    x = vm_resolve(x);
    if (x->type == vt_int || x->type == vt_real) {
        PUSH();
        vm_setentry(e, x->type, x->value);
        FETCH();
    }
    // Strings and arrays are pushed as slots, so that a[i]=s; stores the
    // string.
    CALL(vm_push(t, vt_int, 0, 0, x));
    goto next;
l_popg:
    GSLOT(n);
    goto popslot;
l_popr:
    LSLOT(s);
popslot:
    // The frequent case of an int replacing an int does here what vm_popinto would do, without
    // leaving the loop. It needs a plain int slot, as a reference would have to be resolved first.
    if (sp > lo && sp[-1].type == vt_int && x->type == vt_int) {
        --sp;
        x->value = sp->value;
        x->target = sp->slot;
        x->source = sp->source;
        FETCH();
    }
    CALL(vm_pop(t, x, false, 0));
    goto next;
l_incg:
    GSLOT(n);
    goto incslot;
l_incr:
    LSLOT(s);
incslot:
    stepint(vm_resolve(x), 1u);
    FETCH();
l_jmp:
    // The target is not checked here; the fetch that follows faults if it lies past the code.
    pc = n;
    FETCH();
l_jz:
    if (sp <= lo) goto fault;
    // The condition leaves the stack whether or not the jump is taken, so both paths go on at the
    // same depth.
    if (!(--sp)->value) pc = n;
    FETCH();

    // Operators and fused jumps: both operands are read in place; the
    // result takes the first operand's entry.
#define OPERANDS()               \
    if (sp - lo < 2) goto fault; \
    pb = sp - 1;                 \
    pa = sp - 2;                 \
    sp -= 2;                     \
    real = pa->type == vt_real || pb->type == vt_real
// The value is worked out before the entry is written, because that entry is the first operand's
// own.
#define RESULT(type, v)        \
    do {                       \
        i32 v_ = (v);          \
        e = sp++;              \
        vm_setentry(e, type, v_); \
    } while (0)
#define FA entryfloat(*pa)
#define FB entryfloat(*pb)
#define IA pa->value
#define IB pb->value
// Sums, products and left shifts use the unsigned view, so overflow wraps instead of being
// undefined.
#define UA ((u32)pa->value)
#define UB ((u32)pb->value)
l_add:
    OPERANDS();
    if (real) RESULT(vt_real, asbits(FA + FB));
    else RESULT(vt_int, (i32)(UA + UB));
    FETCH();
l_sub:
    OPERANDS();
    if (real) RESULT(vt_real, asbits(FA - FB));
    else RESULT(vt_int, (i32)(UA - UB));
    FETCH();
l_mul:
    OPERANDS();
    if (real) RESULT(vt_real, asbits(FA * FB));
    else RESULT(vt_int, (i32)(UA * UB));
    FETCH();
l_div:
    OPERANDS();
    // An int divided by zero gives 0. Division by -1 is done as a negation, because the lowest int
    // has no positive counterpart and the machine division would trap on it.
    if (real) RESULT(vt_real, asbits(FA / FB));
    else RESULT(vt_int, !IB ? 0 : IB == -1 ? (i32)(0u - UA) : IA / IB);
    FETCH();
l_mod:
    OPERANDS();
    // The same two divisors are kept away from the % operator; a remainder by -1 is 0 anyway.
    RESULT(vt_int, !IB || IB == -1 ? 0 : IA % IB);
    FETCH();
l_lt:
    OPERANDS();
    RESULT(vt_int, real ? FA < FB : IA < IB);
    FETCH();
l_gt:
    OPERANDS();
    RESULT(vt_int, real ? FA > FB : IA > IB);
    FETCH();
l_le:
    OPERANDS();
    RESULT(vt_int, real ? FA <= FB : IA <= IB);
    FETCH();
l_ge:
    OPERANDS();
    RESULT(vt_int, real ? FA >= FB : IA >= IB);
    FETCH();
l_eq:
    OPERANDS();
    RESULT(vt_int, IA == IB);
    FETCH();
l_ne:
    OPERANDS();
    RESULT(vt_int, IA != IB);
    FETCH();
l_andand:
    OPERANDS();
    // Both operands have been evaluated and pushed already, so nothing is skipped when the first
    // is zero.
    RESULT(vt_int, IA && IB);
    FETCH();
l_oror:
    OPERANDS();
    RESULT(vt_int, IA || IB);
    FETCH();
l_and:
    OPERANDS();
    RESULT(vt_int, (i32)(UA & UB));
    FETCH();
l_or:
    OPERANDS();
    RESULT(vt_int, (i32)(UA | UB));
    FETCH();
l_shl:
    OPERANDS();
    // Only the low 5 bits of the count are used, so a shift by 33 shifts by 1. C++ leaves shifts
    // by 32 or more undefined.
    RESULT(vt_int, (i32)(UA << (UB & 31)));
    FETCH();
l_shr:
    OPERANDS();
    // Keeps the sign, so -8 shifted by 1 is -4; the next handler shifts in zeros and gives
    // 0x7FFFFFFC.
    RESULT(vt_int, IA >> (UB & 31));
    FETCH();
l_lsr:
    OPERANDS();
    RESULT(vt_int, (i32)(UA >> (UB & 31)));
    FETCH();
l_jzeq:
    OPERANDS();
    // A comparison and a jump-if-zero in one: it jumps when the comparison its name gives is
    // false, here when the operands differ.
    if (IA != IB) pc = n;
    FETCH();
l_jzneq:
    OPERANDS();
    if (IA == IB) pc = n;
    FETCH();
l_jzandand:
    OPERANDS();
    if (!(IA && IB)) pc = n;
    FETCH();
l_jzoror:
    OPERANDS();
    if (!IA && !IB) pc = n;
    FETCH();
l_jzsm:
    OPERANDS();
    // Written as a negated comparison on purpose of the result: if one operand is not a number the
    // test is false and the jump is taken, which >= would not do.
    if (!(real ? FA < FB : IA < IB)) pc = n;
    FETCH();
l_jzgr:
    OPERANDS();
    if (!(real ? FA > FB : IA > IB)) pc = n;
    FETCH();
l_jzgreq:
    OPERANDS();
    if (!(real ? FA >= FB : IA >= IB)) pc = n;
    FETCH();
l_jzsmeq:
    OPERANDS();
    if (!(real ? FA <= FB : IA <= IB)) pc = n;
    FETCH();
#undef OPERANDS
#undef RESULT
#undef FA
#undef FB
#undef IA
#undef IB
#undef UA
#undef UB

l_other:
    {
        switch (op) {
        case opc_pushcar:
            WORD2();
            PUSH();
            vm_setentry(e, vt_const, (i32)w2);
            break;
        case opc_pushig:
        case opc_pushir:
            SLOT(op == opc_pushig, n, s);
            x = vm_resolve(x);
            makeintarray(*this, x);
            PUSH();
            // The entry leads to the array itself, through an existing reference if there is one,
            // and keeps the slot as its source.
            vm_setentry(e, vt_intarrayref, 0, x->type == vt_intarrayref ? x->target : x, x);
            break;
        case opc_pushog:
            WORD2();
            // The sum is 64 bits wide, so a large slot count cannot wrap and pass.
            if ((u64)n + w2 > globalcount) goto fault;
            PUSH();
            vm_setentry(e, vt_block, (i32)w2, &globals[n]);
            break;
        case opc_pushor:
            WORD2();
            LSLOT(s);
            x = vm_resolve(x);
            if (w2 > vm_maxslots || !vm_slotrange(t, x, w2)) goto fault;
            PUSH();
            vm_setentry(e, vt_block, (i32)w2, x);
            break;
        case opc_pushfr:
        case opc_pushfg:
            WORD2();
            PUSH();
            vm_setentry(e, vt_function, (i32)n);
            // The global form stores its frame relative to the current one: w2 50 with frame base
            // 20 gives 30.
            e->aux = op == opc_pushfr ? w2 : w2 - (u32)t->framebase;
            break;
        case opc_dup: CHECKED(duplicate(*this, t)); break;
        case opc_popgref:
            GSLOT(n);
            if (x->type == vt_ref && x->target) x = x->target;
            // The mark makes vm_popinto store the block's start and count in this one slot instead
            // of rebinding a row of slots.
            x->type = vt_block;
            CALL(vm_pop(t, x, false, 0));
            break;
        case opc_poprref:
            LSLOT(s);
            x->type = vt_block;
            CALL(vm_pop(t, x, false, 0));
            break;
        case opc_popg_idx:
        case opc_popr_idx:
        case opc_popig_idx:
        case opc_popir_idx: CHECKED(popelement(*this, t, op, n, s)); break;
        case opc_pushr_idx:
        case opc_pushg_idx: CHECKED(pushelement(*this, t, op == opc_pushr_idx, n, s)); break;
        case opc_pushig_idx:
        case opc_pushir_idx:
            POP(a);
            if (a.value < 0) goto fault;
            SLOT(op == opc_pushig_idx, n, s);
            x = vm_resolve(x);
            CALL(vm_push(t, x->type == vt_intarrayref ? vt_intarrayref : vt_intarray, (u32)a.value, 0, x));
            break;
        case opc_pushic_idx: {
            if (sp <= lo) goto fault;
            // The entry is replaced in place, so the stack depth stays the same. With n 100 and
            // index 3 it becomes c[103]. A negative index turns into a huge k and reads as 0.
            u64 k = (u64)n + (u32)sp[-1].value;
            sp[-1].value = k < cw ? (i32)c[k] : 0;
            break;
        }
        case opc_setg:
        case opc_setr:
        case opc_setgr:
        case opc_setrr:
        case opc_setsg:
        case opc_setsr:
            WORD2();
            CHECKED(setconstant(*this, t, op, n, s, w2));
            break;
        case opc_decg:
        case opc_decr:
            SLOT(op == opc_decg, n, s);
            stepint(vm_resolve(x), 0u - 1u);
            break;
        case opc_switch:
            POP(a);
            // The case pairs directly follow the instruction. This test lets switchtarget read
            // them without checks of its own.
            if ((u64)pc + 2 * (u64)n > cw) goto fault;
            pc = switchtarget(*this, a, pc, n);
            break;
        case opc_callb:
        case opc_callbf:
            WORD2();
            CHECKED(callbuiltin(*this, t, op == opc_callbf, n, w2));
            break;
        case opc_callg:
        case opc_callgf:
            WORD2();
            CHECKED(callglobal(*this, t, op == opc_callg ? fr_callg : fr_callgf, n, w2));
            break;
        case opc_callr:
        case opc_callrf:
            WORD2();
            CHECKED(callrelative(*this, t, op == opc_callr ? fr_callr : fr_callrf, n, w2));
            break;
        case opc_callgx:
        case opc_callgxf:
        case opc_callrx:
        case opc_callrxf:
            WORD2();
            CHECKED(callhost(*this, t, op, n, w2));
            break;
        case opc_callg_oidx:
        case opc_callgf_oidx:
        case opc_callr_oidx:
        case opc_callrf_oidx:
            WORD2();
            CHECKED(callelement(*this, t, op, n, w2));
            break;
        case opc_popoidx:
            WORD2();
            POP(a);
            if (w2 >= vm_objregs) goto fault;
            // Only remembers the index and the block size n for later instructions that use this
            // register. Their ranges are tested by vmcheckarrmem at the time of use.
            t->oidx[w2] = (u32)a.value;
            t->osize[w2] = n;
            break;
        case opc_pushg_oidx:
        case opc_pushr_oidx:
        case opc_popg_oidx:
        case opc_popr_oidx:
            WORD2();
            CHECKED(membervalue(*this, t, op, n, s, w2));
            break;
        case opc_pushg_oidx_idx:
        case opc_pushr_oidx_idx:
        case opc_pushg_oidx_iidx:
        case opc_pushr_oidx_iidx:
        case opc_popg_oidx_idx:
        case opc_popr_oidx_idx:
        case opc_popg_oidx_iidx:
        case opc_popr_oidx_iidx:
            WORD2();
            CHECKED(memberelement(*this, t, op, n, s, w2));
            break;
        case opc_return: CALL(vm_returnfrom(t, nullptr, at)); break;
        case opc_popret:
            // The result must come off first, since vm_returnfrom expects the frame entry on top.
            // It is passed as a local copy because its place on the stack may be written again.
            POP(a);
            t->result = sp;
            CALL(vm_returnfrom(t, &a, at));
            break;
        case opc_retz:
            POP(a);
            // Returns without a value when the popped number is zero, and otherwise goes on with
            // the next instruction.
            if (!a.value) CALL(vm_returnfrom(t, nullptr, at));
            break;
        case opc_sleep:
            t->state = task_sleeping;
            // A sleep of zero is raised to one, so the task does wait for the next pass.
            t->sleepcount = n ? (i32)n : 1;
            break;
        default: goto fault;
        }
        goto next;
    }
fault:
    // Reports the opcode and the address of the instruction's first word, not the pc, which may
    // have moved on.
    printf("vm error %d at %x\n", op, at);
    vmerrors++;
    t->state = task_ended;
    // The fault ends this task alone; cleared, it does not carry over to the next one.
    vmfault = 0;
done:
    // Every way out passes here, so a sleeping task finds its pc and stack in place when it is
    // resumed.
    OUT();
#undef FETCH
#undef OUT
#undef IN
#undef CALL
#undef CHECKED
#undef WORD2
#undef GSLOT
#undef LSLOT
#undef SLOT
#undef PUSH
#undef POP
    // The limit ends the whole machine and not just this task: the stop bit keeps run from
    // starting any task until load resets it.
    if (steps >= limit) {
        printf("vm error! endless loop? vm stopped!");
        vmerrors++;
        vmerroropen = 1;
        stopbits |= 1;
    }
}

}  // namespace tw8
