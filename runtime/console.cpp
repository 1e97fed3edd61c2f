// Console helpers over the platform's standard output, and the built-in
// resource table.
#include "os.h"
#include "str.h"

namespace tw8 {

void puts(const char* text) {
    if (text) os_puts(text);
}

void puts(const char* text, unsigned n) {
    os_stdout(text, n);
    os_stdout("\n", 1);
}

void print(const char* text) {
    if (text) os_stdout(text);
}

namespace {

// The resource table linked into the program: a header whose offset 8 holds
// the entry count and offset 12 the table offset; entries are {name offset,
// data offset, size}. This program carries no resources.
const u32 resourcetable[4] = {0, 0, 0, 16};

u32 word(const u8* p) { return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }

}  // namespace

bool resourceexists(const char* name) {
    const u8* blob = (const u8*)resourcetable;
    u32 count = resourcetable[2];
    u32 table = resourcetable[3] & ~3u;
    for (u32 i = 0; i < count; i++) {
        const u8* e = blob + table + 12 * i;
        if (streq((const char*)blob + word(e), name)) return true;
    }
    return false;
}

bool resourcefind(const char* name, const unsigned char*& bytes, u32& size) {
    const u8* blob = (const u8*)resourcetable;
    u32 count = resourcetable[2];
    u32 table = resourcetable[3] & ~3u;
    for (u32 i = 0; i < count; i++) {
        const u8* e = blob + table + 12 * i;
        if (streq((const char*)blob + word(e), name)) {
            bytes = blob + word(e + 4);
            size = word(e + 8);
            return true;
        }
    }
    return false;
}

}  // namespace tw8
