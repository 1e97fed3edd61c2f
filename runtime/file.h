// The file module: joins a chain of modules to a file on disk (or to an entry
// of the built-in resource table), as a source of lines, bytes and records and
// as a sink whose partial writes a 10 ms scheduler tick completes.
#pragma once
#include "module.h"

namespace tw8 {

u32 file_concb(void* m, unsigned command, int a, int b, const void* ptr);

// The write call the module makes; null stands for os_write. Tests put a
// descriptor that accepts part of a write in its place.
typedef int (*filewritefunction)(int fd, const void* buf, unsigned n);

struct file : module {
    enum : u8 { readable = 0x01, writable = 0x02 };  // bits of u.bytes.access
    enum : u8 {                                      // bits of readstate
        exhausted = 0x01,   // the source reported its end
        inputended = 0x02,  // the input peer ended while bytes were still pending
        closerequested = 0x04,
    };
    enum : u8 {  // bits of writefailure
        writeerror = 0x01,    // a write failed
        writedropped = 0x02,  // bytes were still pending when the file was let go
    };

    u8 readstate;
    u32 readblock;   // bytes asked for per refill
    u32 writelimit;  // most bytes held in buffered mode; 0: no limit
    u32 readcap;
    u32 readfill;    // bytes in the read buffer from its start
    u32 readpos;     // offset of the next unread byte
    u32 unread;      // readfill - readpos
    u32 writecap;
    u32 writeend;    // end of the data in the write buffer
    u32 writestart;  // first byte not yet written
    u32 pending;     // writeend - writestart
    u32 writemode;   // 0 direct, 3 buffered
    u32 pendinglineend;  // 0 none, 1 CR, 2 LF, 3 NUL: what ended the last line
    char lineend[3];     // appended by 'M'
    unsigned char* readbuf;
    unsigned char* writebuf;
    u8 resourcemode;
    i32 fd;
    const unsigned char* resourcedata;
    u32 linescan;     // bytes of the unfinished line already searched for its end
    u8 writefailure;  // survives the module's own re-initialisations; cleared by open/create
    i32 oserror;      // os_lasterror of the last failed open, create, read or write; kept like writefailure
    filewritefunction writefn;

    file() { init(nullptr); }
    explicit file(const char* path) {
        init(nullptr);
        open(path);
    }
    ~file() { exit(true); }
    void init(mem* m);
    void exit(bool final);

    bool open(const char* path);
    bool openres(const char* name);
    bool create(const char* path);
    // create for a file in a shared directory: see os_fcreateprivate.
    bool createprivate(const char* path);
    // create for a name that must not exist yet (os_createnew).
    bool createnew(const char* path);

    unsigned getline(char** line);
    unsigned read(unsigned char** p, unsigned n);
    unsigned getbyte();
    unsigned giveback(int n);
    unsigned write(const void* src, unsigned n);
    unsigned writeline(const char* text);
    void setbuffering(bool on);
    u32 restart();
    void setposition(unsigned long long pos);
    void close();
    void cyclic();
    u32 step(unsigned max);
    u32 run(unsigned budget_us, unsigned max);

    // True when not every byte handed to the file reached it: a write failed,
    // bytes were dropped unwritten, bytes are still waiting, or the module is
    // in error. Meant for after run or close.
    bool failed() const { return (flags & flag_error) || writefailure || pending; }

    unsigned mread(unsigned char* dst, unsigned n);
    unsigned mwrite(const void* src, unsigned n);
    unsigned char* readbufreserve(unsigned n);
    unsigned char* writebufget(unsigned n);
    void checkwrite();
    void checkclosed();
    void clearbuffers();

private:
    bool createwith(const char* path, unsigned mode);
    unsigned refill(unsigned n);
    void reinitkeepingpeers();
    void startticks();
};
TW8_MODULE_LAYOUT(file)

}  // namespace tw8
