// The brace normaliser `cblocks`: turns C-like script text in any brace
// style into one statement, control head, "{" or "}" per line, with every
// control head followed by a brace block, "else if" as "else" and a block
// holding the "if", and no redundant brace pairs. It chains eleven stages:
// clines -> cclines1 -> l1 ... l7 -> cclines2 -> ll.
#pragma once
#include "script/cfilters.h"
#include "script/linefilter.h"

namespace tw8 {

u32 cblocks_l1_concb(void* m, unsigned command, int a, int b, const void* ptr);
u32 cblocks_l2_concb(void* m, unsigned command, int a, int b, const void* ptr);
u32 cblocks_l3_concb(void* m, unsigned command, int a, int b, const void* ptr);
u32 cblocks_l4_concb(void* m, unsigned command, int a, int b, const void* ptr);
u32 cblocks_l5_concb(void* m, unsigned command, int a, int b, const void* ptr);
u32 cblocks_l6_concb(void* m, unsigned command, int a, int b, const void* ptr);
u32 cblocks_l7_concb(void* m, unsigned command, int a, int b, const void* ptr);
u32 cblocks_ll_concb(void* m, unsigned command, int a, int b, const void* ptr);
u32 cblocks_concb(void* m, unsigned command, int a, int b, const void* ptr);

// Line types of the levels.
enum : u32 {
    cbline_other = 0,      // a control head or any other line
    cbline_open = 1,       // "{"
    cbline_close = 2,      // "}"
    cbline_statement = 3,  // ends with ";"
    cbline_elseif = 4,     // begins with "elseif"
    cbline_else = 5,       // "else"
    cbline_marker = 6,     // the end marker of cblocks_l2
    cbline_label = 7,      // ends with ":" (cblocks_l3 only)
    cbline_hash = 8,       // begins with "#" (cblocks_l3 only)
};

// Entries of the level stacks.
enum : u32 {
    cbstack_inserted = 0,  // a brace inserted by cblocks_l3
    cbstack_present = 1,   // a brace present in the text
    cbstack_elseif = 4,    // a brace inserted by cblocks_l4 for an "elseif"
    cbstack_dropped = 9,   // a brace dropped by cblocks_l5, l6 or l7
    cbstack_none = 0xFFFFFFFF,  // the top of an empty stack
};

extern const char cblocks_marker[];  // "___CB2_EOF___"

// The type of a line for the levels; full adds the label and "#" types.
u32 cblocks_linetype(const char* line, bool full);

// The record and the parts of the levels that keep a brace stack and make
// their lines in an output buffer of their own (cblocks_l3 to cblocks_ll);
// T adds its state, init and proc().
template <class T>
struct cblockslevel : linefilter<T> {
    u32 heldflag;
    u32 outlinecap;
    u32 stackcap;
    u32 stackcount;
    char* taken;  // the held line (cblocks_l4: also the "elseif" line being split)
    char* outline;
    u32* stack;

    void exit(bool final);
    // The next line: the one held back, else a new one.
    char* nextline();
    void hold(char* line);
    void output(const char* line);
    void inclevel(u32 entry);
    // A line passed on; a brace opens or closes an entry of the text's own.
    void pass(const char* line, u32 type);
    u32 pop() { return stackcount ? stack[--stackcount] : (u32)cbstack_none; }
    u32 top() const { return stackcount ? stack[stackcount - 1] : (u32)cbstack_none; }
    u32 gettype(const char* line) const { return cblocks_linetype(line, false); }
};

// Joins "return", "case" and "else" with the line after them and gives every
// statement its own brace pair.
struct cblocks_l1 : linefilter<cblocks_l1> {
    enum : u32 { normal = 0, bracesent = 1, linesent = 2 };  // state
    enum : u32 { maxjoin = 999 };
    u32 state;
    u32 heldflag;
    u32 joincap;
    char* taken;     // the statement whose "{" was sent
    char* joinbuf;   // the joined line
    char* lastline;  // the line read ahead after "else"
    u32 waitword;    // a "return", "case" or "else" in joinbuf waits for its line

    cblocks_l1() { init(nullptr); }
    ~cblocks_l1() { exit(true); }
    void init(mem* m);
    void exit(bool final);
    bool proc();
    u32 gettype(const char* line) { return cblocks_linetype(line, false); }
    void output(const char* line) { setline(line); }
    char* inln();
    void setiln(const char* text);
    void addiln(const char* text);
};
TW8_MODULE_LAYOUT(cblocks_l1)

// Passes every line and ends each stretch of input with the end marker.
struct cblocks_l2 : linefilter<cblocks_l2> {
    char* lastline;

    cblocks_l2() { init(nullptr); }
    ~cblocks_l2() { exit(true); }
    void init(mem* m);
    void exit(bool final);
    bool proc();
    void output(const char* line) { setline(line); }
};
TW8_MODULE_LAYOUT(cblocks_l2)

// Inserts the braces that a control head without a block implies.
struct cblocks_l3 : cblockslevel<cblocks_l3> {
    enum : u32 { normal = 0, afterhead = 1, closing = 2 };  // state
    u32 state;

    cblocks_l3() { init(nullptr); }
    ~cblocks_l3() { exit(true); }
    void init(mem* m);
    bool proc();
    u32 gettype(const char* line) const { return cblocks_linetype(line, true); }
};
TW8_MODULE_LAYOUT(cblocks_l3)

// Turns "elseif(...)" into "else", a block and the "if(...)" in it.
struct cblocks_l4 : cblockslevel<cblocks_l4> {
    enum : u32 { normal = 0, elsesent = 1, bracesent = 2, afterclose = 10, closing = 11 };
    u32 state;

    cblocks_l4() { init(nullptr); }
    ~cblocks_l4() { exit(true); }
    void init(mem* m);
    bool proc();
};
TW8_MODULE_LAYOUT(cblocks_l4)

// The three redundant-brace levels differ only in the line before a "{" that
// makes it redundant and in the type a dropped "}" leaves behind; level is 5,
// 6 or 7.
template <u32 level>
struct cblocks_droplevel : cblockslevel<cblocks_droplevel<level>> {
    u32 prevtype;

    cblocks_droplevel() { init(nullptr); }
    ~cblocks_droplevel() { this->exit(true); }
    void init(mem* m);
    bool proc();
};
typedef cblocks_droplevel<5> cblocks_l5;  // a "{" after a "{"
typedef cblocks_droplevel<6> cblocks_l6;  // a "{" after a statement
typedef cblocks_droplevel<7> cblocks_l7;  // a "{" after a "}"
TW8_MODULE_LAYOUT(cblocks_l5)
TW8_MODULE_LAYOUT(cblocks_l6)
TW8_MODULE_LAYOUT(cblocks_l7)

// The last level: drops the end marker.
struct cblocks_ll : cblockslevel<cblocks_ll> {
    cblocks_ll() { init(nullptr); }
    ~cblocks_ll() { exit(true); }
    void init(mem* m);
    bool proc();
};
TW8_MODULE_LAYOUT(cblocks_ll)

struct cblocks : linefilter<cblocks> {
    u32 connected;   // the stages are joined to each other and to the feeder
    clines lines;
    cclines1 joiner;
    cclines2 pairs;
    cblocks_l1 l1;
    cblocks_l2 l2;
    cblocks_l3 l3;
    cblocks_l4 l4;
    cblocks_l5 l5;
    cblocks_l6 l6;
    cblocks_l7 l7;
    cblocks_ll ll;

    cblocks() { init(nullptr); }
    ~cblocks() { exit(true); }
    void init(mem* m);
    void exit(bool final);
    bool proc();
    void minit();
    void mexit();
    u32 mrestart();
};
TW8_MODULE_LAYOUT(cblocks)

}  // namespace tw8
