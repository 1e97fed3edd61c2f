// A growing, NUL-terminated text in memory that is also a module: appended to
// directly, read back line by line or as bytes through its pins, or filled by
// pulling lines from its own source.
#pragma once
#include "module.h"
#include "printf.h"

namespace tw8 {

u32 textbuffer_concb(void* m, unsigned command, int a, int b, const void* ptr);

struct textbuffer : module {
    u32 textcap;
    u32 textend;
    u32 readpos;
    u32 linestate;  // 0 none, 1 last line ended with LF, 2 with CR
    char lineend[3];
    char* text;     // public; changes when the block grows
    u32 textlen;    // public; always equal to textend

    textbuffer() { init(nullptr); }
    ~textbuffer() { exit(true); }
    void init(mem* m);
    void exit(bool final);

    char* textbufreserve(unsigned n);
    void textbufsetwritten(unsigned n);
    unsigned write(const void* bytes, unsigned n);
    unsigned puts(const char* s, unsigned n);
    unsigned putline(const char* s);
    void addchar(unsigned short c);
    u32 getline(char** out);
    void clear();
    void removealllinebreaks();
    unsigned removelast(unsigned n);
    u32 step(unsigned unused = 0);
    u32 run(unsigned budget, unsigned unused = 0);

    template <class... A>
    unsigned printf(const char* fmt, A... args) {
        char* out = textbufreserve(2048);
        unsigned n = vprinter(out, 2000, fmt, args...);
        textbufsetwritten(n);
        return n;
    }
};
TW8_MODULE_LAYOUT(textbuffer)

}  // namespace tw8
