// The first filters of every text road: `removeccomments` strips C comments
// and "#if 0" blocks while leaving <pre> regions alone, and `preprocessor`
// replaces "#include" lines by the lines of the named file and
// "#includestring" lines by a string constant holding the file.
#pragma once
#include "runtime/file.h"
#include "runtime/mem.h"
#include "script/linefilter.h"

namespace tw8 {

u32 removeccomments_concb(void* m, unsigned command, int a, int b, const void* ptr);
u32 preprocessor_concb(void* m, unsigned command, int a, int b, const void* ptr);

struct removeccomments : linefilter<removeccomments> {
    enum : u8 { inpre = 0x01, keepcomments = 0x02 };            // bits of modeflags
    enum : u32 { normallines = 0, inifzero = 1, inblockcomment = 2 };  // linestate

    u8 modeflags;
    u32 linestate;
    u32 outlinecap;   // bytes of outline
    u32 outlinelen;   // bytes of the output line gathered so far
    char* outline;    // the output line; always 4 bytes larger than its text

    removeccomments() { init(nullptr); }
    ~removeccomments() { exit(true); }
    void init(mem* m);
    void exit(bool final);
    bool proc();

    void procline(char* line);
    void writeout(const char* text, unsigned n, bool partial);
};
TW8_MODULE_LAYOUT(removeccomments)

struct preprocessor : linefilter<preprocessor> {
    enum : u32 { ownlines = 0, includelines = 1, stringlines = 2 };  // state
    enum : u32 { maxdirs = 16, maxdepth = 32 };
    // What the includes of one document may read: their files' bytes, each
    // include also counted at includecost, at most includebudget in all.
    static const u64 includebudget = 64ull << 20;
    static const u64 includecost = 1024;

    u32 state;
    u32 strlinecap;          // bytes of strline
    char* strline;           // the generated lines of "#includestring"
    preprocessor* child;     // reads the included file; from the arena, reused
    file infile;             // the file given to open
    removeccomments remover; // every line of the own input passes it
    smem arena;              // the child and the include directory strings
    char* dirs[maxdirs];     // include directories; the first free slot is null
    u32 depth;               // include level: 0 for the preprocessor of a chain
    preprocessor* parent;    // the preprocessor whose include this one reads; null at the top
    u64 fileid[2];           // device and inode (or resource) of the file read here
    u8 hasfileid;
    u64 includebytes;        // at the top: what the includes have taken of the budget

    preprocessor() { init(nullptr); }
    ~preprocessor() { exit(true); }
    void init(mem* m);
    void exit(bool final);
    bool proc();

    bool open(const char* path);
    bool open_nocomments(const char* path);
    // The file that a chain member reads through its input: an include of
    // it is a cycle.
    void notesource(const file& f);
    void includedir(const char* dir);
    void checkinclude(char* rest, bool asstring);
    // 'H': back to the first line of the opened file.
    u32 rewind();

private:
    char* nextownline();
    void adddir(const char* dir, u32 n);
    char* reservestrline(u64 need);
    void makestringline(const char* line);
};
TW8_MODULE_LAYOUT(preprocessor)

}  // namespace tw8
