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

// A line filter that makes the lines it changes in an output buffer of its
// own; T adds init (its name) and proc().
template <class T>
struct bufferedfilter : linefilter<T> {
    u32 outlinecap;
    char* outline;

    void exit(bool final);
};

// Strips leading control characters and blanks and trailing blanks; drops
// lines that become empty.
struct removeboundary : bufferedfilter<removeboundary> {
    removeboundary() { init(nullptr); }
    ~removeboundary() { exit(true); }
    void init(mem* m);
    bool proc();
};
TW8_MODULE_LAYOUT(removeboundary)

// Removes the blanks between tokens, keeping one where two words meet.
struct removecspaces : bufferedfilter<removecspaces> {
    removecspaces() { init(nullptr); }
    ~removecspaces() { exit(true); }
    void init(mem* m);
    bool proc();
};
TW8_MODULE_LAYOUT(removecspaces)

// Replaces single-quoted character constants by their decimal codes.
struct ccharconstants : bufferedfilter<ccharconstants> {
    ccharconstants() { init(nullptr); }
    ~ccharconstants() { exit(true); }
    void init(mem* m);
    bool proc();
};
TW8_MODULE_LAYOUT(ccharconstants)

// The two filters that look one line ahead differ only in the pair of lines
// they join; which is 1 or 2.
template <u32 which>
struct cclookahead : linefilter<cclookahead<which>> {
    enum : u32 { normal = 0, afterbrace = 1, holding = 2 };  // state
    u32 state;
    char* held;  // a source line read ahead, given out on the next call

    cclookahead() { init(nullptr); }
    ~cclookahead() { exit(true); }
    void init(mem* m);
    void exit(bool final);
    bool proc();
};
typedef cclookahead<1> cclines1;  // joins a "}" line with a following ";" line into "};"
typedef cclookahead<2> cclines2;  // drops a "{" line directly followed by a "};" line, and that line
TW8_MODULE_LAYOUT(cclines1)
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
    bool handle(unsigned char c);
    void endstatement(unsigned char c);
    void openblock();
    bool statementstart(unsigned char c);
    bool hashline(unsigned char c);
    bool word(unsigned char c);
    bool afterword(unsigned char c);
    bool afterclose(unsigned char c);
    bool afteroperator(unsigned char c);
    bool operatorstring(unsigned char c);
    bool afterstring(unsigned char c);
    bool nested(unsigned char c, unsigned char open, unsigned char close, u32& depth, u32 instring,
                u32 inchar, u32 back);
    bool plainliteral(unsigned char c, unsigned char quote, bool backslash, u32 back);
    bool literal(unsigned char c, unsigned char quote, u32 back);
    bool sourceended();
    void finish();
};
TW8_MODULE_LAYOUT(clines)

}  // namespace tw8
