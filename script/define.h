// The macro table `define`: "#define NAME value" and "#undef NAME" lines
// change a table of object-like macros, and every other line is passed on with
// the macro names outside double-quoted literals replaced by their values.
#pragma once
#include "runtime/mem.h"
#include "script/linefilter.h"

namespace tw8 {

u32 define_concb(void* m, unsigned command, int a, int b, const void* ptr);

struct definerecord {  // one macro, in the arena
    u16 namelen;       // 0: removed, the record may be reused
    u16 valuelen;
    char* name;
    char* value;
};

struct define : linefilter<define> {
    enum : u32 { slotstep = 64, maxtext = 999, maxchain = 128, chunklimit = 16384 };
    enum : u32 { indexremoved = 0xFFFFFFFF };
    // Substitution stops in a line that has grown past linelimit bytes, and
    // for good once all lines together have grown by documentlimit.
    enum : u32 { linelimit = 1u << 20, documentlimit = 8u << 20 };

    u32 slotcount;           // entries of slots, a multiple of 64
    u32 outlinecap;          // bytes of outline
    definerecord** slots;    // from mm; null entries are free
    char* outline;           // the substituted line, in the arena
    smem arena;              // macro records, their texts and the output buffers
    u32 recordcount;         // slots holding a record: the first ones
    u32 removedcount;        // records removed by "#undef" and not reused
    // An index of the live records by name, so that a lookup does not walk
    // the slot table. Names of live records are unique, so it finds the same
    // record as the walk in slot order would.
    u32 indexcap;            // entries of nameindex, a power of two; 0 before the first macro
    u32 indexfill;           // entries in use or removed
    u32* nameindex;          // slot number + 1; 0 free, indexremoved for a removed entry
    u64 grown;               // bytes that substitution has added to the lines so far
    u64 growthlimit;         // documentlimit; lowered by the tests

    define() { init(nullptr); }
    ~define() { exit(true); }
    void init(mem* m);
    void exit(bool final);
    bool proc();

    void setdef(char* rest);
    void deldef(char* rest);
    void checkline(char* line, bool keep);
    unsigned findrecdef(unsigned index);

private:
    i32 lookup(const char* name, u32 n);
    void indexadd(u32 slot);
    void indexremove(u32 slot);
    char* reserveoutline(u64 need, u32 used);
    char* copytext(const char* s, u32 n);
};
TW8_MODULE_LAYOUT(define)

}  // namespace tw8
