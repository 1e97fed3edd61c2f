// The script engine's built-in functions (numbers 1 to 31), their text
// formatting, and the host interface: reading argument slots, returning a
// value to the script, stopping the machine.
#include "runtime/calendar.h"
#include "runtime/os.h"
#include "runtime/printf.h"
#include "runtime/str.h"
#include "script/tw8pl_vm.h"

namespace tw8 {

namespace {

// The limit counts UTF-8 bytes of output, not script units, so a buffer given to vm_format needs
// 1001 bytes with the closing zero. The 1 KiB scratch used by printf and sprintf covers that.
const u32 formatlimit = 1000;  // characters of one formatted text
const u32 sprintfunits = 960;

// UTF-8 of at most the units that fit in max bytes; out holds max + 1.
u32 toutf8(const u16* p, u32 cap, char* out, u32 max) {
    u32 n = 0;
    char b[4];
    for (u32 i = 0; i < cap && p[i]; i++) {
        u32 k = str_unicode2utf81byte(p[i], b);
        // A unit goes in whole or not at all. With max 999 and 998 bytes written, a two-byte unit
        // ends the copy at 998, so the output never stops inside a character.
        if (n + k > max) break;
        for (u32 j = 0; j < k; j++) out[n++] = b[j];
    }
    out[n] = 0;
    return n;
}

// The result of a built-in: the entry the call reserved on the stack.
void setresult(tw8pl::taskstruct* t, u32 type, i32 value) {
    if (t && t->sp < t->stack + vm_stacksize) vm_setentry(t->sp, type, value);
}

// Also answers the units compared, for the work charged.
bool textequal(const tw8pl::vmtext& a, const tw8pl::vmtext& b, bool prefix, u32& compared) {
    // A text ends at a zero unit or at its capacity, and both read as 0 here, so the loop stops at
    // the end of b at the latest. For "abc" against "ab" the end of b comes at i = 2: a match as a
    // prefix, a mismatch otherwise.
    for (u32 i = 0;; i++) {
        compared = i;
        u16 ca = i < a.cap ? a.p[i] : 0;
        u16 cb = i < b.cap ? b.p[i] : 0;
        if (!cb) return prefix || !ca;
        if (ca != cb) return false;
    }
}

}  // namespace

// ---------------------------------------------------------------- host interface

int tw8pl::vm_getint(varstruct* slot) {
    slot = vm_resolve(slot);
    if (!slot) return 0;
    // Reals are kept as their bit pattern and have to be converted. Every other type answers its
    // raw value field.
    return slot->type == vt_real ? vm_floattoint(vm_bitsfloat(slot->value)) : slot->value;
}

// An index outside the globals, or a machine without globals, reads as 0.
int tw8pl::vm_getint(unsigned n) { return globals && n < globalcount ? vm_getint(&globals[n]) : 0; }

float tw8pl::vm_getreal(varstruct* slot) {
    slot = vm_resolve(slot);
    if (!slot) return 0.0f;
    return slot->type == vt_real ? vm_bitsfloat(slot->value) : (float)slot->value;
}

// The text ends within its storage; an own buffer that somehow lost its
// terminator gets one in its last unit.
const unsigned short* tw8pl::vm_getstring(varstruct* slot) {
    vmtext x = vm_text(slot);
    u32 len = vm_textlength(x);
    vm_charge(len);
    // A length equal to the capacity means no zero unit was found. The last unit is then given up
    // for the terminator.
    if (len == x.cap) ((u16*)x.p)[x.cap - 1] = 0;
    // The pointer leads into the storage vm_text found, not to a copy; str_tolower relies on this
    // to change a text in place.
    return x.p;
}

void tw8pl::vm_getstring(varstruct* slot, char* out) {
    if (!out) return;
    vmtext x = vm_text(slot);
    // The caller's buffer must hold 1000 bytes, 999 of text and the zero, as the local buffers of
    // atoi and benchtime do.
    toutf8(x.p, x.cap, out, 999);
}

void tw8pl::vm_return(int value) {
    // Only records the type and value in the machine; nothing is put on a task's stack here.
    hostresulttype = vt_int;
    hostresult = value;
}

// ---------------------------------------------------------------- formatting

// Formats the text of args[fmt] with the arguments after it, up to the
// declared parameter count, into out (1 KiB); answers the length.
unsigned tw8pl::vm_format(varstruct* args, unsigned fmt, unsigned params, char* out) {
    vmtext f = vm_text(&args[fmt]);
    // The next argument to consume. printf passes fmt 0 and params 16, so it can use args[1] to
    // args[15]; sprintf passes 1 and 24, which gives args[2] to args[23].
    u32 next = fmt + 1;
    u32 o = 0;
    char conv[40];
    for (u32 i = 0; i < f.cap && f.p[i] && o < formatlimit;) {
        u16 u = f.p[i];
        if (u != '%') {
            char b[4];
            u32 k = u < 128 ? (b[0] = (char)u, 1u) : str_unicode2utf81byte(u, b);
            if (o + k > formatlimit) break;
            for (u32 j = 0; j < k; j++) out[o++] = b[j];
            i++;
            continue;
        }
        if (i + 1 < f.cap && f.p[i + 1] == '%') {
            // One byte always fits, because the loop condition has just checked that o is below
            // the limit.
            out[o++] = '%';
            i += 2;
            continue;
        }
        // The conversion runs to the first unit above 64, that unit included.
        u32 j = i + 1;
        while (j < f.cap && f.p[j] && f.p[j] <= 64) j++;
        // For "%5.2f" the scan passes '5', '.' and '2', then takes the 'f', so the conversion is
        // five units long.
        if (j < f.cap && f.p[j]) j++;
        // The conversion must leave one byte of conv for its zero, so 39 units is the longest
        // accepted. Any unit from 128 up also rejects it.
        bool valid = j - i < sizeof conv;
        for (u32 k = i; valid && k < j; k++) {
            if (f.p[k] >= 128) valid = false;
            conv[k - i] = (char)f.p[k];
        }
        if (valid) conv[j - i] = 0;
        i = j;
        if (next >= params) continue;  // no parameter is read beyond the declared ones
        // The argument is consumed before validity is checked, so a rejected conversion prints
        // nothing but the later ones still get their own arguments.
        varstruct* a = vm_resolve(&args[next++]);
        if (!valid || !a) continue;
        // Each conversion is formatted from an argument cut to the limit
        // into a scratch of its own, then cut to the room that is left.
        char piece[4096];
        u32 k = 0;
        // The type of the argument, not the conversion letter, decides what is passed to vprinter.
        // Types without a case leave k at 0 and print nothing.
        switch (a->type) {
        case vt_int: k = vprinter(piece, 4000, conv, (int)a->value); break;
        case vt_real: k = vprinter(piece, 4000, conv, vm_bitsfloat(a->value)); break;
        case vt_pool:
        case vt_own:
        case vt_shared: {
            vmtext x = vm_text(a);
            // The text may fill its storage without a zero unit, so it is copied to a local buffer
            // that is sure to have one.
            u16 units[formatlimit + 1];
            u32 n = 0;
            while (n < x.cap && n < formatlimit && x.p[n]) {
                units[n] = x.p[n];
                n++;
            }
            units[n] = 0;
            k = vprinter(piece, 4000, conv, (const unsigned short*)units);
            break;
        }
        default: break;
        }
        u32 room = formatlimit - o;
        if (k > room) {
            // The loop below steps back while the first byte left out is a continuation byte. With
            // room 2 and the bytes of "aéé", piece[2] continues the first é, so k drops to 1 and
            // only "a" is kept.
            k = room;
            while (k && ((u8)piece[k] & 0xC0) == 0x80) k--;  // not inside a character
        }
        for (u32 q = 0; q < k; q++) out[o++] = piece[q];
    }
    vm_charge(f.cap < formatlimit ? f.cap : formatlimit);
    out[o] = 0;
    return o;
}

// ---------------------------------------------------------------- built-ins

namespace {

// The slot a built-in writes a text into: the variable the argument came
// from; a constant argument has none.
tw8pl::varstruct* outslot(tw8pl& e, tw8pl::varstruct* arg) {
    // The source is resolved again because it may itself refer to another slot. Callers test for
    // null and then skip the store, while the rest of the built-in still runs.
    return arg->source ? e.vm_resolve(arg->source) : nullptr;
}

}  // namespace

void tw8pl::vm_callback(taskstruct* t, varstruct* args, bool remove) {
    varstruct* f = vm_resolve(&args[0]);
    // Must be read first: the same value field is overwritten with the callback's number further
    // down.
    u32 address = (u32)f->value;
    u32 base = t->framebase == 0 ? f->aux : (u32)t->framebase;
    // The address of the frame's first local tells apart the same function registered from
    // different frames. It is null when the frame base lies outside the task's locals.
    varstruct* frameslot = t->locals && t->framebase >= 0 && (u32)t->framebase < t->localsn
                               ? t->locals + t->framebase
                               : nullptr;
    u32 id = 0;
    // Numbers start at 1 so that 0 can mean "not found"; entry 0 of the table stays unused. An
    // entry matches on function address and frame slot together.
    for (u32 i = 1; i <= callbackcounter && i < callbackcap; i++) {
        if (callbacks[i].address == address && callbacks[i].frameslot == frameslot) {
            id = i;
            break;
        }
    }
    if (!id) {
        // Numbers stay below vm_maxcallbacks. On this return, as on a failed allocation, args[0]
        // still holds the function address and the host is not told.
        if (callbackcounter + 1 >= vm_maxcallbacks) return;
        id = callbackcounter + 1;
        if (id >= callbackcap) {
            // The table grows by 16 entries, and the old one is freed only after its entries are
            // copied, so existing numbers keep their meaning.
            u32 ncap = callbackcap + 16;
            callbackstruct* nt = (callbackstruct*)vm_alloc(ncap * (u32)sizeof(callbackstruct));
            if (!nt) return;
            for (u32 i = 0; i < callbackcap; i++) nt[i] = callbacks[i];
            vm_free(callbacks);
            callbacks = nt;
            callbackcap = ncap;
        }
        callbackcounter = id;
        callbackstruct& c = callbacks[id];
        c.address = address;
        c.frameslot = frameslot;
        c.framebase = base;
        c.locals = t->locals;
        c.task = t;
    }
    callbackstruct& c = callbacks[id];
    // The host gets args in the calls below, so the slot has to carry the callback's number by
    // then.
    f->type = vt_int;
    f->value = (i32)id;
    if (!remove) {
        // A known callback may be set again by another task, so its task, base and locals are
        // refreshed along with the user value.
        c.task = t;
        c.framebase = base;
        c.locals = t->locals;
        c.user = (u32)vm_getint(&args[1]);
        if (outpin.peer) outpin.call(cmd_host, 11, 0, args);
    } else if (c.user) {
        // Removal clears only the user value. The entry and its number stay, so setting the
        // callback again finds the same number, and removing it twice tells the host once.
        c.user = 0;
        if (outpin.peer) outpin.call(cmd_host, 17, 0, args);
    }
}

namespace {

typedef tw8pl::varstruct varstruct;
typedef tw8pl::taskstruct taskstruct;
typedef tw8pl::vmtext vmtext;

// printf, puts, benchtime and printtimestamp: text to the print pin, or to
// standard output when it is not connected.
void printbuiltin(tw8pl& e, unsigned n, varstruct* args) {
    mem* m = usemem(e.mm);
    switch (n) {
    case 1: {  // printf
        char* buf = m->gettmp1k();
        e.vm_format(args, 0, 16, buf);
        if (e.printpin.peer)
            e.printpin.call(cmd_writestring, 0, 0, buf);
        else
            print(buf);
        m->freetmp1k();
        break;
    }
    case 2: {  // puts
        vmtext x = e.vm_text(&args[0]);
        u32 len = vm_textlength(x);
        e.vm_charge((u64)len * 2);
        char* buf;
        u32 k;
        // From 800 units up, a buffer of three bytes a unit is allocated; 800 units get 3424
        // bytes. Shorter texts share the 1 KiB scratch and are cut at 999 bytes.
        bool big = len >= 800;
        if (big) {
            buf = (char*)e.vm_alloc(len * 3 + 1024);
            if (!buf) return;
            k = toutf8(x.p, x.cap, buf, len * 3);
        } else {
            buf = m->gettmp1k();
            k = toutf8(x.p, x.cap, buf, 999);
        }
        if (e.printpin.peer) {
            // The pin gets the line break added by hand, while puts adds its own. Both buffers
            // have room for it: in the scratch k is at most 999, so the last byte written is
            // number 1000 of 1024.
            buf[k] = '\n';
            buf[k + 1] = 0;
            e.printpin.call(cmd_writestring, 0, 0, buf);
        } else {
            puts(buf);
        }
        if (big)
            e.vm_free(buf);
        else
            m->freetmp1k();
        break;
    }
    case 18:    // benchtime
    case 19: {  // printtimestamp
        char buf[1000];
        e.vm_getstring(&args[0], buf);
        u32 now = os_getms32();
        if (n == 19) {
            if (e.printpin.peer)
                e.printpin.writef("%s %u\n", buf, now);
            else
                printf("%s %u\n", buf, now);
        } else {
            // An empty text prints nothing and just restarts the measurement. Each call stores the
            // current time, so the next one reports the time since this one.
            if (buf[0]) {
                if (e.printpin.peer)
                    e.printpin.writef("%s %ums\n", buf, now - e.benchmark);
                else
                    printf("%s %ums\n", buf, now - e.benchmark);
            }
            e.benchmark = now;
        }
        break;
    }
    default: break;
    }
}

// The built-ins that write a text into the variable an argument came from
// (sprintf, asprintf, strcpy, strcat, getline, getcomma, str_tolower) or hand
// a new one back (substring).
void textbuiltin(tw8pl& e, taskstruct* t, unsigned n, varstruct* args) {
    mem* m = usemem(e.mm);
    switch (n) {
    case 3:    // sprintf
    case 4: {  // asprintf
        varstruct* o = outslot(e, &args[0]);
        char* buf = m->gettmp1k();
        // The text is complete in the scratch before the target is written, so the target variable
        // may also be one of the arguments.
        e.vm_format(args, 1, 24, buf);
        // Up to 1000 bytes of UTF-8 give at most 1000 units, plus one for the terminator.
        u16* units = (u16*)e.vm_alloc((formatlimit + 1) * 2);
        if (units) {
            u32 k = str_utf82unicode(buf, units, n == 3 ? sprintfunits : formatlimit);
            if (o && n == 3) {
                e.vm_settext(o, units, k, nullptr, 0, sprintfunits + 1);
            } else if (o) {
                vmtext cur = e.vm_text(o);
                u32 len = vm_textlength(cur);
                // asprintf appends: the current text and the new units are passed as two parts, so
                // "ab" followed by a formatted "12" becomes "ab12".
                e.vm_settext(o, cur.p, len, units, k, len + 512 + 1);
            }
            e.vm_free(units);
        }
        m->freetmp1k();
        break;
    }
    case 6: {  // strcpy
        varstruct* o = outslot(e, &args[0]);
        vmtext x = e.vm_text(&args[1]);
        if (o) e.vm_settext(o, x.p, vm_textlength(x), nullptr, 0, 0);
        break;
    }
    case 7: {  // strcat
        varstruct* o = outslot(e, &args[0]);
        // The first argument is both the front part of the result and the way to the target.
        vmtext x = e.vm_text(&args[0]);
        vmtext y = e.vm_text(&args[1]);
        if (o) e.vm_settext(o, x.p, vm_textlength(x), y.p, vm_textlength(y), 0);
        break;
    }
    case 13:    // getline
    case 14: {  // getcomma
        bool lines = n == 13;
        vmtext x = e.vm_text(&args[0]);
        // Lines and items have separate positions in the task, so a getcomma loop can run inside a
        // getline loop without disturbing it.
        const u16*& text = lines ? t->linetext : t->itemtext;
        u32& pos = lines ? t->linepos : t->itempos;
        // A text is recognised by its address. Another address, or a position outside the storage,
        // starts again from the beginning.
        if (x.p != text || pos >= x.cap) {
            text = x.p;
            pos = 0;
        }
        u32 p = pos;
        auto at = [&](u32 k) -> u16 { return k < x.cap ? x.p[k] : 0; };
        if (lines) {
            // The separator that ended the previous piece is skipped now. For "a,b" the first call
            // stops at 1, the second skips the comma and takes "b" from 2 to 3, and the third
            // finds the end.
            if (at(p) == 13) p++;
            if (at(p) == 10) p++;
        } else if (at(p) == ',') {
            p++;
        }
        // Forgetting the text lets the next call on it start over. An empty piece in the middle
        // still counts, as in "a,,b", but nothing is returned after a final separator.
        if (!at(p)) {
            text = nullptr;
            pos = 0;
            setresult(t, vt_int, 0);
            break;
        }
        u32 q = p;
        if (lines)
            while (at(q) && at(q) != 13 && at(q) != 10) q++;
        else
            while (at(q) && at(q) != ',') q++;
        pos = q;
        e.vm_charge(q - p);
        varstruct* o = outslot(e, &args[1]);
        if (o) e.vm_settext(o, x.p + p, q - p, nullptr, 0, 0);
        setresult(t, vt_int, 1);
        break;
    }
    case 16: {  // substring
        vmtext x = e.vm_text(&args[0]);
        // 64-bit arithmetic keeps len - start from overflowing, even for the lowest start value.
        i64 len = vm_textlength(x);
        e.vm_charge((u64)len * 2);
        i64 start = e.vm_getint(&args[1]);
        i64 count = e.vm_getint(&args[2]);
        // A count of 0 means the rest of the text: length 5 and start 2 give 3. Start 7 gives -2,
        // and the script gets the number 0 instead of a text.
        if (!count) count = len - start;
        if (count <= 0) {
            setresult(t, vt_int, 0);
            break;
        }
        if (start < 0) start = 0;
        // A start past the end with a positive count gives an empty text: for length 5, start 7
        // and count 2, start becomes 5 and count 0.
        if (start > len) start = len;
        if (count > len - start) count = len - start;
        // Rounding down to a multiple of 16 loses at most 15, so at least 49 units stay free after
        // the text. A count of 5 gives 64 units.
        u32 units = ((u32)count + 64) & ~15u;
        u16* buf = (u16*)e.vm_alloc(units * 2);
        if (!buf) return;
        for (i64 k = 0; k < count; k++) buf[k] = x.p[start + k];
        buf[count] = 0;
        setresult(t, vt_newstring, (i32)(units * 2));
        // The buffer goes in after setresult, which clears that field, and under the same check
        // for a full stack.
        if (t->sp < t->stack + vm_stacksize) t->sp->buffer = buf;
        break;
    }
    case 31: {  // str_tolower
        const u16* p = e.vm_getstring(&args[0]);
        // The text is lowered in its own storage. The engine's emptystring is left alone, since it
        // belongs to no variable.
        if (p != &e.emptystring) str_tolower((unsigned short*)p);
        break;
    }
    default: break;
    }
}

// The built-ins that read texts and answer a number: streq, streqbegin,
// strlen, atoi, stringpos, charpos.
void searchbuiltin(tw8pl& e, taskstruct* t, unsigned n, varstruct* args) {
    switch (n) {
    case 5:     // streq
    case 23: {  // streqbegin
        u32 compared;
        setresult(t, vt_int, textequal(e.vm_text(&args[0]), e.vm_text(&args[1]), n == 23, compared));
        // Charges only the units that were walked: "abc" against "abd" costs 2, however long the
        // texts are.
        e.vm_charge(compared);
        break;
    }
    case 12: {  // strlen
        u32 len = vm_textlength(e.vm_text(&args[0]));
        e.vm_charge(len);
        setresult(t, vt_int, (i32)len);
        break;
    }
    case 15: {  // atoi
        char buf[1000];
        e.vm_getstring(&args[0], buf);
        setresult(t, vt_int, atoi(buf));
        break;
    }
    case 25: {  // stringpos
        vmtext h = e.vm_text(&args[0]);
        vmtext nd = e.vm_text(&args[1]);
        u32 hl = vm_textlength(h), nl = vm_textlength(nd);
        e.vm_charge((u64)hl * 2 + nl * 2);
        i32 found = -1;
        // An empty needle is found at 0, even in an empty text. One longer than the text leaves -1
        // without building a table.
        if (!nl) {
            found = 0;
        } else if (nl <= hl) {
            // Knuth-Morris-Pratt: linear however the texts repeat.
            u32 small[64];
            u32* fail = nl <= 64 ? small : (u32*)e.vm_alloc(nl * 4);
            if (!fail) return;
            // fail[i] is the length of the longest proper prefix of the needle that also ends at
            // i. For "aab" the table is 0, 1, 0.
            fail[0] = 0;
            for (u32 i = 1, k = 0; i < nl; i++) {
                while (k && nd.p[i] != nd.p[k]) k = fail[k - 1];
                if (nd.p[i] == nd.p[k]) k++;
                fail[i] = k;
            }
            for (u32 i = 0, k = 0; i < hl; i++) {
                while (k && h.p[i] != nd.p[k]) k = fail[k - 1];
                if (h.p[i] == nd.p[k]) k++;
                if (k == nl) {
                    // Finding "aab" in "aaab": at i = 2 the mismatch falls back to k = 1 and goes
                    // on to 2, and at i = 3 k reaches 3, so the answer is 3 + 1 - 3 = 1.
                    found = (i32)(i + 1 - nl);
                    break;
                }
            }
            if (fail != small) e.vm_free(fail);
        }
        setresult(t, vt_int, found);
        break;
    }
    case 26: {  // charpos
        vmtext h = e.vm_text(&args[0]);
        // Only the low byte counts, so 321 searches for 65, which is 'A'. After the mask, 0 and
        // values from 128 up find nothing.
        u32 ch = (u32)e.vm_getint(&args[1]) & 0xFF;
        i32 found = -1;
        u32 i = 0;
        if (ch && ch < 128)
            for (; i < h.cap && h.p[i]; i++)
                if (h.p[i] == ch) {
                    found = (i32)i;
                    break;
                }
        e.vm_charge(i);
        setresult(t, vt_int, found);
        break;
    }
    default: break;
    }
}

// The built-ins that act on the machine's tasks: sleep, exit, startthread,
// setcallback, delcallback.
void taskbuiltin(tw8pl& e, taskstruct* t, unsigned n, varstruct* args) {
    switch (n) {
    case 8: {  // sleep
        i32 v = e.vm_getint(&args[0]);
        t->state = task_sleeping;
        // Everything below 2, negative values included, sleeps for a count of 1.
        t->sleepcount = v < 2 ? 1 : v;
        break;
    }
    case 9:  // exit: the script's e.tasks end, the program goes on
        // Tasks, the calling one included, are only marked as ended and not freed here, so
        // pointers to them remain usable after the call.
        for (u32 i = 0; i < e.taskcap; i++)
            if (e.tasks[i]) e.tasks[i]->state = task_ended;
        e.stopbits |= 1;
        break;
    case 10: e.vm_startthread(t); break;
    case 11: e.vm_callback(t, args, false); break;
    case 17: e.vm_callback(t, args, true); break;
    default: break;
    }
}

// Numbers and arrays: abs, set0, random, tw8plinfo, sin, cos, floor, real.
void numberbuiltin(tw8pl& e, taskstruct* t, unsigned n, varstruct* args) {
    switch (n) {
    case 20: {  // abs
        varstruct* a = e.vm_resolve(&args[0]);
        // A real loses its sign bit: 0xC0200000 (-2.5) becomes 0x40200000. An integer is negated
        // as unsigned, so the lowest value wraps to itself without signed overflow.
        if (a->type == vt_real)
            setresult(t, vt_real, a->value & 0x7FFFFFFF);
        else
            setresult(t, vt_int, a->value < 0 ? (i32)(0u - (u32)a->value) : a->value);
        break;
    }
    case 21: {  // set0
        varstruct* a = e.vm_resolve(&args[0]);
        // Accepts the array itself or a reference to it; for a reference, the target is changed.
        varstruct* arr = a->type == vt_intarrayref ? a->target : a->type == vt_intarray ? a : nullptr;
        i32 count = e.vm_getint(&args[1]);
        if (!arr || count <= 0) break;
        if ((u32)count > vm_maxindex) {
            e.vmfault = 1;
            break;
        }
        u32 bytes = (u32)count * 4;
        if (arr->capacity < bytes) {
            // Leaves at least 193 bytes to grow: 100 elements need 400 bytes and get 384 + 256 =
            // 640.
            u32 nbytes = (bytes & ~63u) + 256;
            void* nb = e.vm_alloc(nbytes);
            if (!nb) break;
            // The old buffer goes only once the new one exists, so a failed allocation leaves the
            // array as it was. No copy is needed, as every old element lies in the range cleared
            // below.
            e.vm_free(arr->buffer);
            arr->buffer = nb;
            arr->capacity = nbytes;
        }
        arr->type = vt_intarray;
        memset0(arr->buffer, bytes);
        e.vm_charge(count);
        break;
    }
    case 22:  // random
        if (!e.randomseeded) {
            randominit(os_getms32());
            e.randomseeded = 1;
        }
        setresult(t, vt_int, (i32)random((u32)e.vm_getint(&args[0])));
        break;
    case 24: {  // tw8plinfo
        i32 sel = e.vm_getint(&args[0]);
        // Selector 4 dumps the pool and sets no result. Unknown selectors, or a machine without a
        // pool in use, answer 0.
        if (sel == 4) {
            if (e.vmpoolinuse) e.vmpool.debugdump(16);
            break;
        }
        u64 v = !e.vmpoolinuse ? 0 : sel == 1 ? e.vmpool.getused() : sel == 2 ? e.vmpool.gettotal() : sel == 3 ? e.vmpool.getdynused() : 0;
        setresult(t, vt_int, (i32)v);
        break;
    }
    case 27:
    case 28: {  // sin, cos
        float sn, cs;
        fsincos(e.vm_getreal(&args[0]), sn, cs);
        setresult(t, vt_real, vm_floatbits(n == 27 ? sn : cs));
        break;
    }
    case 29: {  // floor
        varstruct* a = e.vm_resolve(&args[0]);
        if (a->type != vt_real) {
            setresult(t, vt_int, a->value);
            break;
        }
        float f = vm_bitsfloat(a->value);
        i32 i = vm_floattoint(f);
        // Where the conversion gives -2 for -2.5, the result lies above the real and one is taken
        // off, giving -3. The lowest integer is left out because it cannot be decremented.
        if ((float)i > f && i != (i32)0x80000000u) i--;
        setresult(t, vt_int, i);
        break;
    }
    case 30: setresult(t, vt_real, vm_floatbits(e.vm_getreal(&args[0]))); break;
    default: break;
    }
}

}  // namespace

// Built-in n of a script's call, by family.
void tw8pl::vm_callb(taskstruct* t, unsigned n, varstruct* args) {
    if (!t || !args) return;
    // These lists must agree with the switches inside the family functions. A number routed to a
    // family without a case for it does nothing and sets no result.
    switch (n) {
    case 1: case 2: case 18: case 19:
        printbuiltin(*this, n, args);
        break;
    case 3: case 4: case 6: case 7: case 13: case 14: case 16: case 31:
        textbuiltin(*this, t, n, args);
        break;
    case 5: case 23: case 12: case 15: case 25: case 26:
        searchbuiltin(*this, t, n, args);
        break;
    case 8: case 9: case 10: case 11: case 17:
        taskbuiltin(*this, t, n, args);
        break;
    case 20: case 21: case 22: case 24: case 27: case 28: case 29: case 30:
        numberbuiltin(*this, t, n, args);
        break;
    default: printf("callb %d\n", n); break;
    }
}

}  // namespace tw8
