// Directory listing and file filter modules, and the free helpers for paths
// and whole files.
#pragma once
#include "mem.h"
#include "module.h"

namespace tw8 {

u32 dir_concb(void* m, unsigned command, int a, int b, const void* ptr);
u32 filefilter_concb(void* m, unsigned command, int a, int b, const void* ptr);

// The sorted entries of one directory, handed out as path lines ("dir/name")
// or as file-information records.
struct dir : module {
    enum : u32 { linesize = 1024 };

    u32 count;    // entries listed
    u32 next;     // index of the next entry to hand out
    char** names; // sorted, in the arena
    char* path;   // the directory, in the arena
    char* line;   // linesize bytes in the arena: the line or record handed out
    smem arena;   // released as a whole on exit

    dir() { init(nullptr); }
    ~dir() { exit(true); }
    void init(mem* m);
    void exit(bool final);

    bool open(const char* path);
    unsigned getline(char** line);
    unsigned read(unsigned char** p);
    data* readpacket();
    void restart();
};
TW8_MODULE_LAYOUT(dir)

// Passes on the lines of its source whose last path component matches a
// wildcard pattern and, optionally, whose kind is right.
struct filefilter : module {
    enum : u8 { ready = 0x01 };                                   // bits of state
    enum : u8 { want_dir = 0x01, want_file = 0x02, want_nolink = 0x04 };  // bits of kinds

    u8 state;
    u8 kinds;
    char lineend[3];
    char* readyline;  // the accepted line; it lives in the source's buffer
    char* pattern;    // registered piece of mm

    filefilter() { init(nullptr); }
    ~filefilter() { exit(true); }
    void init(mem* m);
    void exit(bool final);

    bool open(const char* text);
    unsigned getline(char** line);
    data* readpacket();
    char* ingetline();
    bool proc();

private:
    u32 recordsize(const char* line);
};
TW8_MODULE_LAYOUT(filefilter)

// A file that is not a directory, or an entry of the built-in resources.
bool fileexists(const char* path);
// The first bytes of a file in one read: min(file size, max) bytes into buf,
// their count when all of them came, else 0. No terminator is added.
unsigned loadfile_complete(const char* path, void* buf, unsigned max);
// A whole file, or its first max - 1 bytes, into buf (max bytes) followed by a
// NUL; the count of bytes read, 0 when nothing could be read.
unsigned loadfile(const char* path, void* buf, unsigned max);

// The path helpers write into out (size bytes) and return false, leaving an
// empty out (cleanpath: the path unchanged), when the result does not fit.
// ".." is resolved as a whole component only, and never climbs above the root
// of an absolute path; a relative path keeps the ".." it cannot resolve.
bool combinepath(char* out, unsigned size, const char* directory, const char* name);
bool getabsolutepath(const char* path, char* out, unsigned size);
bool cleanpath(char* path, unsigned size);

// Hex and character dump of n bytes to the console, perline bytes a line.
void dumpmem(const void* p, int n, unsigned perline);

}  // namespace tw8
