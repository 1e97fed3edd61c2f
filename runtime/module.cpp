// Calls through pins, connect, and the common module set-up.
#include "module.h"

#include "processfields.h"

namespace tw8 {

// Carries commands between modules joined by pins: a call on a pin goes to the callback of the
// module that owns the peer pin, and curpin tells that callback which of its pins was used.
// moduleinit must run before connect, since it clears both peers. An unconnected pin answers 0.
u32 pin::call(unsigned command, int a, int b, const void* ptr) {
    pin* p = peer;
    if (!p) return 0;
    module* m = p->owner;
    m->curpin = p;
    u32 r = m->callback(m, command, a, b, ptr);
    // The peer pin may have been handed to another owner during the call.
    if (p->owner) p->owner->curpin = nullptr;
    return r;
}

void module::moduleinit(mem* m, const char* nm, concbfunction cb, u8 tp) {
    // Only the head is cleared here, its peers included; savedpeers carries the connections over a
    // second initialisation.
    memset0(this, sizeof(module));
    mm = usemem(m);
    name = nm;
    callback = cb;
    inpin.owner = this;
    outpin.owner = this;
    type = tp;
}

void module::leavescheduler() {
    if (!(flags & flag_registered)) return;
    unregisterthread(this);
    flags &= (u16)~flag_registered;
}

// The owner of x is told before y.peer is set, so during that callback it can call through x, but
// y does not yet lead back to x.
void connect(pin& x, pin& y) {
    x.peer = &y;
    module* a = x.owner;
    a->curpin = &x;
    a->callback(a, cmd_connected, 0, 0, &y);
    a->curpin = nullptr;
    y.peer = &x;
    module* b = y.owner;
    b->curpin = &y;
    b->callback(b, cmd_connected, 0, 0, &x);
    b->curpin = nullptr;
}

void connect(pin* x, pin& y) { connect(*x, y); }

void connect(module* a, module* b) { connect(a->outpin, b->inpin); }

u32 module_plainanswer(unsigned command, const void* ptr) {
    switch (command) {
    case cmd_tick:
    case cmd_lineend:
    case cmd_advance:
    case cmd_seterror:
        return 1;
    case cmd_readpacket:
        if (ptr) *(data**)ptr = nullptr;
        return 0;
    case cmd_readbyte:
        return nobyte;
    default:
        return 0;
    }
}

void connect(module* a, module* b, module* c) {
    connect(a, b);
    connect(b, c);
}

void connect(module* a, module* b, module* c, module* d, module* e, module* f) {
    connect(a, b);
    connect(b, c);
    connect(c, d);
    connect(d, e);
    connect(e, f);
}

u8 data::checkdefaults() {
    if (type == type_file) {
        u.file.perm[0] = u.file.perm[1] = u.file.perm[2] = 7;
        u.file.kind = kind_file;
    } else if (type == type_sound) {
        // Only zero fields are filled: 1 channel with bits and rate 0 becomes 1, 16 and 44100.
        if (!u.sound.channels) u.sound.channels = 2;
        if (!u.sound.bits) u.sound.bits = 16;
        if (!u.sound.rate) u.sound.rate = 44100;
    }
    return type;
}

}  // namespace tw8
