// Console output over the platform's standard output, collected in one buffer
// and written when it fills, when the scheduler waits and when the process
// ends; the console helpers; and the built-in resource table.
#include "module.h"
#include "os.h"
#include "str.h"
#include "sysprocess.h"

namespace tw8 {

namespace {

// Output of many small prints (a line per laid-out line) goes out in few
// system calls. The buffer is static, so that it serves before the process
// record exists and when memory has run out.
const u32 consolebuffersize = 8192;
char consolebuffer[consolebuffersize];
u32 consolelength = 0;

module* outputhook() { return process ? process->outputhook : nullptr; }

void consoleappend(const char* text, unsigned n) {
    if (n > consolebuffersize - consolelength) {
        consoleflush();
        if (n >= consolebuffersize) {
            os_consolewrite(1, text, n);
            return;
        }
    }
    memcpy(consolebuffer + consolelength, text, n);
    consolelength += n;
}

}  // namespace

void consoleflush() {
    u32 n = consolelength;
    if (!n) return;
    consolelength = 0;
    os_consolewrite(1, consolebuffer, n);
}

unsigned os_stdout(const char* text, unsigned n) {
    if (module* h = outputhook()) {
        consoleflush();  // what was printed before the hook came first
        h->callback(h, cmd_write, (int)n, 0, text);
        return n;
    }
    consoleappend(text, n);
    return n;
}

unsigned os_stdout(const char* text) { return os_stdout(text, strlen(text)); }

void os_puts(const char* text) {
    unsigned n = strlen(text);
    if (module* h = outputhook()) {
        consoleflush();
        h->callback(h, cmd_write, (int)n, 0, text);
        h->callback(h, cmd_write, 1, 0, "\n");
        return;
    }
    consoleappend(text, n);
    if (!n || (text[n - 1] != '\n' && text[n - 1] != '\r')) consoleappend("\n", 1);
}

namespace {

u32 drop_concb(void*, unsigned command, int a, int, const void*) { return command == cmd_write && a > 0 ? (u32)a : 1; }

}  // namespace

consolemute::consolemute() : saved(nullptr), on(process != nullptr) {
    static module drop;
    if (!on) return;
    if (!drop.callback) drop.moduleinit(nullptr, "consolemute", drop_concb);
    saved = process->outputhook;
    process->outputhook = &drop;
}

consolemute::~consolemute() {
    if (on) process->outputhook = saved;
}

// Unbuffered, after what standard output holds, so that the two keep their
// order on a shared terminal.
unsigned os_stderr(const char* text, unsigned n) {
    consoleflush();
    os_consolewrite(2, text, n);
    return n;
}

[[noreturn]] void consoleterminate(int code) {
    consoleflush();
    os_terminate(code);
}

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
const u8* resourceblob = (const u8*)resourcetable;

u32 word(const u8* p) { return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }

}  // namespace

void resourcesettable(const unsigned char* blob) { resourceblob = blob ? blob : (const u8*)resourcetable; }

bool resourceexists(const char* name) {
    const u8* blob = resourceblob;
    u32 count = word(blob + 8);
    u32 table = word(blob + 12) & ~3u;
    for (u32 i = 0; i < count; i++) {
        const u8* e = blob + table + 12 * i;
        if (streq((const char*)blob + word(e), name)) return true;
    }
    return false;
}

bool resourcefind(const char* name, const unsigned char*& bytes, u32& size) {
    const u8* blob = resourceblob;
    u32 count = word(blob + 8);
    u32 table = word(blob + 12) & ~3u;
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
