// The filters that bring C-like script text into the shape the script
// compiler reads: blanks trimmed and squeezed, one statement, "{" or "}" per
// line, "}" and ";" joined, empty brace pairs gone, character constants as
// numbers. `clines` is a byte-level module; the others are line filters.
#pragma once
#include "script/linefilter.h"

namespace tw8 {

u32 removeboundary_concb(void* m, unsigned command, int a, int b, const void* ptr);
u32 removecspaces_concb(void* m, unsigned command, int a, int b, const void* ptr);
u32 ccharconstants_concb(void* m, unsigned command, int a, int b, const void* ptr);
u32 cclines1_concb(void* m, unsigned command, int a, int b, const void* ptr);
u32 cclines2_concb(void* m, unsigned command, int a, int b, const void* ptr);
u32 clines_concb(void* m, unsigned command, int a, int b, const void* ptr);

// Strips leading control characters and blanks and trailing blanks; drops
// lines that become empty.
struct removeboundary : linefilter<removeboundary> {
    u32 outlinecap;
    char* outline;

    removeboundary() { init(nullptr); }
    ~removeboundary() { exit(true); }
    void init(mem* m);
    void exit(bool final);
    bool proc();
};
TW8_MODULE_LAYOUT(removeboundary)

// Removes the blanks between tokens, keeping one where two words meet.
struct removecspaces : linefilter<removecspaces> {
    u32 outlinecap;
    char* outline;

    removecspaces() { init(nullptr); }
    ~removecspaces() { exit(true); }
    void init(mem* m);
    void exit(bool final);
    bool proc();
};
TW8_MODULE_LAYOUT(removecspaces)

// Replaces single-quoted character constants by their decimal codes.
struct ccharconstants : linefilter<ccharconstants> {
    u32 outlinecap;
    char* outline;

    ccharconstants() { init(nullptr); }
    ~ccharconstants() { exit(true); }
    void init(mem* m);
    void exit(bool final);
    bool proc();
};
TW8_MODULE_LAYOUT(ccharconstants)

// Joins a "}" line with a following ";" line into "};".
struct cclines1 : linefilter<cclines1> {
    enum : u32 { normal = 0, afterbrace = 1, holding = 2 };  // state
    u32 state;
    char* held;  // a source line read ahead, given out on the next call

    cclines1() { init(nullptr); }
    ~cclines1() { exit(true); }
    void init(mem* m);
    void exit(bool final);
    bool proc();
};
TW8_MODULE_LAYOUT(cclines1)

// Drops a "{" line that is directly followed by a "};" line, and that line.
struct cclines2 : linefilter<cclines2> {
    enum : u32 { normal = 0, afterbrace = 1, holding = 2 };  // state
    u32 state;
    char* held;

    cclines2() { init(nullptr); }
    ~cclines2() { exit(true); }
    void init(mem* m);
    void exit(bool final);
    bool proc();
};
TW8_MODULE_LAYOUT(cclines2)

// Re-breaks C-like text into one statement, brace or "#" line per line. It
// pulls bytes ('C') from its source and hands out lines ('B') or bytes ('D').
struct clines : module {
    u32 state;          // byte state of the statement being assembled
    u32 outbufcap;
    u32 outfill;        // end of the bytes written into outbuf
    u32 readoff;        // start of the unread bytes of outbuf
    u32 reserved;
    u32 pendinglineend; // 0, 1 after CR, 2 after LF
    u32 linelen;        // bytes of the line being assembled
    u32 linecap;
    u32 inremaining;    // bytes left of the current input packet
    u32 outthiscall;    // bytes flushed during the current proc call
    u32 parendepth;
    u32 bracketdepth;
    u32 prevbyte;
    char* outbuf;       // complete lines, each ended by "\n"
    char* linebuf;      // the line being assembled
    const u8* inptr;    // next byte of the current input packet
    u32 ternary;        // "?" of the line still waiting for their ":"
    u32 escaped;        // the last byte of a literal was an escaping backslash

    clines() { init(nullptr); }
    ~clines() { exit(true); }
    void init(mem* m);
    void exit(bool final);

    bool proc();
    u32 ingetbyte();
    u32 getline(char** out);
    u32 read(data** out, unsigned n);
    u32 close();
    u32 restart();
    void lnout(unsigned char c);
    void output();
    void output(const char* text);
    char* outbufget(unsigned n);
    bool isoperator(unsigned char c);

private:
    void step(unsigned char c);
    void literal(unsigned char c, unsigned char quote, u32 back);
    bool sourceended();
    void finish();
};
TW8_MODULE_LAYOUT(clines)

}  // namespace tw8
