// The line-filter skeleton: the module protocol shared by every filter that
// turns a stream of text lines into another one. A class adds its own state
// and one step, proc(), which makes at most one output line per call; the
// skeleton serves it to consumers that pull ('B', 'C', 'D', 'E') and pushes
// its lines on when the filter is fed ('I', 'J', 'K', 'M', 'N').
#pragma once
#include "runtime/module.h"

namespace tw8 {

// The skeleton's fields and the part of its work that does not depend on the
// class.
struct linefilterbase : module {
    enum : u8 {                // bits of lineflags
        lineready = 0x01,      // the current line is made and not yet taken
        lineinplace = 0x02,    // it lies in a buffer of the filter's own with
                               // three writable bytes behind it
    };
    enum : u32 { pullinput = 0, bytesinput = 1, lineinput = 2 };  // inmode

    u8 lineflags;
    u32 inmode;
    u32 outcap;            // bytes of outbuf
    i32 inremaining;       // fed bytes not yet split into lines
    u32 linecap;           // bytes of linebuf
    u32 pendinglineend;    // 0 none, 1 the last split line ended with CR, 2 with LF
    char lineend[3];       // what readpacket appends
    char* curline;         // the line proc() made last
    char* outbuf;          // readpacket's copy of a line with its line end
    const char* inptr;     // next unread fed byte, or the fed line
    char* linebuf;         // a line split from fed bytes
    u32 heldtail;          // bytes of an unfinished fed line kept in linebuf

    // The skeleton's part of init: the head, the pins' owner and the line end.
    // The class clears its whole record before.
    void lfinit(mem* m, const char* modulename, concbfunction cb);
    // The skeleton's part of exit: scheduler and the skeleton's buffers.
    void lfexit();

    // Makes line the current line, ready to be taken. inplace says that it
    // lies in a buffer of the filter's own with room for the line end.
    void setline(char* line, bool inplace) {
        curline = line;
        lineflags = (u8)(lineready | (inplace ? lineinplace : 0));
    }
    // A constant text as the current line: never written to.
    void setline(const char* text) { setline((char*)text, false); }

    char* getindataline();
    // The unfinished fed line, ended by what follows it.
    char* taketail();
    char* pullline();
    data* packet(char* line);
    void setlineend(const char* p);
    // Whether the input has ended: the source reported its end when a pull
    // failed, or the fed input was closed.
    bool inputended() const { return (flags & flag_end) != 0; }

    // Sets the end-of-data flag and passes 'N' on; the end of a module that
    // has no further lines to push.
    static u32 endinput(module* m);

private:
    char* linebufreserve(u32 n, bool keep);
};

// The skeleton's methods over a class T that provides proc(), init(mem*) and
// exit(bool).
template <class T>
struct linefilter : linefilterbase {
    T* self() { return static_cast<T*>(this); }

    // init of a class whose record holds its own state only: the whole
    // record cleared, then the skeleton's part.
    void clearinit(mem* m, const char* modulename, concbfunction cb) {
        memset0(self(), sizeof(T));
        lfinit(m, modulename, cb);
    }

    u32 getline(char** out);
    data* readpacket();
    u32 restart();
    char* ingetline();
    u32 write(data* packet, data** out);
    u32 putline(const char* line);
    u32 close();

private:
    void pushlines();
};

template <class T>
u32 linefilter<T>::getline(char** out) {
    while (!(lineflags & lineready)) {
        if (!self()->proc()) break;
    }
    if (!(lineflags & lineready)) return 0;
    *out = curline;
    lineflags &= (u8)~lineready;
    return 1;
}

template <class T>
data* linefilter<T>::readpacket() {
    char* line;
    if (!getline(&line)) {
        len = 0;
        return nullptr;
    }
    return packet(line);
}

template <class T>
u32 linefilter<T>::restart() {
    pin* in = inpin.peer;
    pin* out = outpin.peer;
    u32 mode = inmode;
    const char* ptr = inptr;
    i32 remaining = inremaining;
    self()->exit(false);
    inpin.peer = in;
    outpin.peer = out;
    inmode = mode == pullinput ? pullinput : bytesinput;
    inptr = ptr;
    inremaining = remaining;
    return 1;
}

template <class T>
char* linefilter<T>::ingetline() {
    if (inmode == lineinput) {
        // An unfinished fed line ends where a whole line is fed after it.
        if (heldtail) return taketail();
        char* line = (char*)inptr;
        inptr = nullptr;
        return line;
    }
    if (inmode == bytesinput) return getindataline();
    return pullline();
}

// Pushes the lines that proc() makes from the fed input to the output peer.
template <class T>
void linefilter<T>::pushlines() {
    for (;;) {
        if (lineflags & lineready) {
            if (outpin.peer) outpin.call(cmd_writeline, 0, 0, curline);
            lineflags &= (u8)~lineready;
        }
        if (!self()->proc()) break;
    }
    if (lineflags & lineready) {
        if (outpin.peer) outpin.call(cmd_writeline, 0, 0, curline);
        lineflags &= (u8)~lineready;
    }
}

template <class T>
u32 linefilter<T>::write(data* pk, data** out) {
    if (out) *out = this;
    if (!pk || pk->type != type_bytestream) return 0;
    inmode = bytesinput;
    inptr = (const char*)pk->payload;
    inremaining = pk->payload ? (i32)pk->len : 0;
    pushlines();
    inmode = pullinput;
    return pk->len;
}

template <class T>
u32 linefilter<T>::putline(const char* line) {
    inmode = lineinput;
    inptr = line;
    pushlines();
    inptr = nullptr;
    inmode = pullinput;
    return 1;
}

template <class T>
u32 linefilter<T>::close() {
    // The end lets the class finish what it holds back for the next line
    // (an unfinished fed line, a line it looks ahead from), and those lines
    // are pushed before the end is passed on.
    flags |= flag_end;
    inmode = bytesinput;
    inremaining = 0;
    pushlines();
    inmode = pullinput;
    if (outpin.peer) outpin.call(cmd_endofinput);
    return 1;
}

// The skeleton's command callback.
template <class T>
u32 linefilter_concb(void* m, unsigned command, int a, int, const void* ptr) {
    T* f = (T*)m;
    switch (command) {
    case cmd_getline:
        return ptr ? f->getline((char**)ptr) : 0;
    case cmd_read: {
        data* d = f->readpacket();
        if (ptr) *(unsigned char**)ptr = d ? (unsigned char*)d->payload : nullptr;
        return d ? d->len : 0;
    }
    case cmd_readdata: {
        if (ptr) *(data**)ptr = f;
        data* d = f->readpacket();
        return d ? d->len : 0;
    }
    case cmd_readpacket: {
        data* d = f->readpacket();
        if (ptr) *(data**)ptr = d;
        return d ? 1 : 0;
    }
    case cmd_readbyte:
        return nobyte;
    case cmd_giveback:
        if (f->curline) f->lineflags |= linefilterbase::lineready;
        return 1;
    case cmd_restart:
        return f->restart();
    case cmd_writestring:
    case cmd_write: {
        data d;
        memset0(&d, sizeof d);
        d.type = type_bytestream;
        d.payload = (void*)ptr;
        if (command == cmd_writestring) {
            d.len = 0;
            if (ptr)
                while (((const char*)ptr)[d.len]) d.len++;
        } else {
            d.len = a > 0 && ptr ? (u32)a : 0;
        }
        return f->write(&d, nullptr);
    }
    case cmd_writedata:
        return f->write((data*)ptr, nullptr);
    case cmd_writeline:
        return ptr ? f->putline((const char*)ptr) : 1;
    case cmd_endofinput:
        return f->close();
    case cmd_reset:
        f->exit(false);
        return 1;
    case cmd_lineend:
        f->setlineend((const char*)ptr);
        return 1;
    default:
        return 0;
    }
}

}  // namespace tw8
