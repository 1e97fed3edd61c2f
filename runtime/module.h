// The module framework: the `data` record that every packet and every module
// head is, the module head with its command callback and pins, the command
// letters and flag bits, calls through pins and `connect`.
#pragma once
#include "mem.h"
#include "printf.h"
#include "types.h"

namespace tw8 {

// Flag bits of data::flags.
enum : u16 {
    flag_error = 0x0001,
    flag_pause = 0x0002,
    flag_end = 0x0004,
    flag_class = 0x0008,
    flag_header = 0x0010,
    flag_closed = 0x0020,
    flag_open = 0x0040,
    flag_registered = 0x0100,
    flag_buffering = 0x0200,
    flag_partial = 0x0400,
    flag_restartafterend = 0x0800,
    flag_verbose = 0x1000,
};

// Record types.
enum : u8 {
    type_bytestream = 6,
    type_file = 7,
    type_scanline = 13,
    type_sound = 15,
    type_textobject = 215,
};

// Sources of a byte stream.
enum : u8 { source_console = 47, source_file = 48, source_udp = 49, source_tcp = 50, source_process = 51 };

// Kinds of a file-information record.
enum : u8 {
    kind_dir = '7',
    kind_file = '8',
    kind_blockdev = '9',
    kind_chardev = ':',
    kind_fifo = ';',
    kind_socket = '<',
    kind_other = '=',
};
enum : u8 { fileflag_link = 0x01, fileflag_sizeunknown = 0x02 };

enum : u8 { charset_latin1 = 209 };

// Command letters.
enum : unsigned {
    cmd_tick = '>',
    cmd_endofrun = '?',
    cmd_connected = '@',
    cmd_getline = 'B',
    cmd_read = 'C',
    cmd_readdata = 'D',
    cmd_readpacket = 'E',
    cmd_readbyte = 'F',
    cmd_giveback = 'G',
    cmd_restart = 'H',
    cmd_writestring = 'I',
    cmd_write = 'J',
    cmd_writedata = 'K',
    cmd_writebyte = 'L',
    cmd_writeline = 'M',
    cmd_endofinput = 'N',
    cmd_reset = 'O',
    cmd_reinit = 'P',
    cmd_buffering = 'Q',
    cmd_partialwrites = 'R',
    cmd_lineend = 'S',
    cmd_writelimit = 'T',
    cmd_seek = 'U',
    cmd_waiting = 'V',
    cmd_advance = 'W',
    cmd_host = 92,
    cmd_seterror = '^',
};
const u32 nobyte = 0xFFFFFFFF;  // 'F' when there is no byte

struct bytestreamfields {  // type 6
    u64 size;
    u64 pos;
    u8 access;  // 1 readable, 2 writable
    u8 mime;
    u8 source;
    u8 charset;
};
struct fileinfofields {  // type 7
    u8 perm[3];
    u8 kind;
    u8 fileflags;
    u8 devmajor;
    u8 devminor;
    u32 mtime;
    u64 size;
};
struct scanlinefields {  // type 13
    u8 scanflags;
    u8 reserved;
    u16 format;
    i32 ln;
    u32 xs;
    u32 ys;
    u32* palette;
};
struct soundfields {  // type 15
    u32 channels;
    u32 bits;
    u32 rate;
};

struct data {
    u32 len;
    u8 type;
    u16 flags;
    union {
        bytestreamfields bytes;
        fileinfofields file;
        scanlinefields scan;
        soundfields sound;
        void* object;
        u8 raw[24];
    } u;
    void* payload;

    u8 checkdefaults();
    const char* gettypestring();
    static const char* getmimestring(unsigned code);
    void printdata();
};

// The text processor hands in the printer of its raw-mode text objects.
void data_settextobjectprinter(void (*printer)(void*));

struct module;
struct pin;
typedef u32 (*concbfunction)(void* m, unsigned command, int a, int b, const void* ptr);

struct pin {
    module* owner;
    pin* peer;

    // Calls the neighbour behind this pin; 0 when unconnected.
    u32 call(unsigned command, int a = 0, int b = 0, const void* ptr = nullptr);
    template <class... A>
    u32 writef(const char* fmt, A... args);
};

// The head every module record begins with.
struct module : data {
    concbfunction callback;
    mem* mm;
    const char* name;
    pin* curpin;
    pin inpin;
    pin outpin;

    // The common part of every class's init: clears the head, binds the pool,
    // names the module and owns its pins.
    void moduleinit(mem* m, const char* name, concbfunction cb, u8 type = type_bytestream);
    u32 command(unsigned cmd, int a = 0, int b = 0, const void* ptr = nullptr) {
        return callback(this, cmd, a, b, ptr);
    }
    // Takes the module off the scheduler's tick list when it is on it; every
    // class's exit does so.
    void leavescheduler();
};

// Every module class begins with its head: checked where the class is defined.
#define TW8_MODULE_LAYOUT(cls)                                                 \
    _Pragma("GCC diagnostic push")                                             \
    _Pragma("GCC diagnostic ignored \"-Winvalid-offsetof\"")                   \
    static_assert(__builtin_offsetof(cls, len) == 0, #cls " begins with data"); \
    _Pragma("GCC diagnostic pop")

void connect(pin& x, pin& y);
void connect(pin* x, pin& y);
void connect(module* a, module* b);
void connect(module* a, module* b, module* c);
void connect(module* a, module* b, module* c, module* d, module* e, module* f);

// What a module that only serves its own calls answers the others with:
// ticks, line ends, advances and errors are taken (1), a packet read gives
// no record, a byte read no byte, and anything else 0.
u32 module_plainanswer(unsigned command, const void* ptr);

// Saves the peers of a module's input and output pins around a
// re-initialisation that must keep its connections.
struct savedpeers {
    pin* in;
    pin* out;
    explicit savedpeers(module* m) : in(m->inpin.peer), out(m->outpin.peer) {}
    void restore(module* m) {
        m->inpin.peer = in;
        m->outpin.peer = out;
    }
};

template <class... A>
u32 pin::writef(const char* fmt, A... args) {
    if (!peer) return 0;
    mem* root = rootmem();
    char* buf = root->gettmp1k();
    unsigned n = vprinter(buf, 1000, fmt, args...);
    u32 r = call(cmd_write, (int)n, 0, buf);
    root->freetmp1k();
    return r;
}

}  // namespace tw8
