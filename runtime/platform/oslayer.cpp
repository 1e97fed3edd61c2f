// The parts of the os_ operations that are the same on every platform.
#include "runtime/platform/oslayer.h"

#include "runtime/mem.h"
#include "runtime/module.h"
#include "runtime/str.h"
#include "runtime/sysprocess.h"

namespace tw8 {

// Does the work that follows a platform's own system calls: a status word becomes the fields of a
// file record, a link's target gets its place behind the path, directory names gather in a list,
// and a signal ends the run. The list goes through init, add and finish in that order. The file
// times and the signal stop use the global process record, which must exist by then.
void os_setfileinfo(data& record, u32 mode, u64 size, i64 mtime) {
    u8 kind;
    switch (mode & mode_type) {
    case mode_fifo: kind = kind_fifo; break;
    case mode_chardev: kind = kind_chardev; break;
    case mode_dir: kind = kind_dir; break;
    case mode_blockdev: kind = kind_blockdev; break;
    case mode_regular: kind = kind_file; break;
    case mode_socket: kind = kind_socket; break;
    default: kind = kind_other; break;
    }
    record.u.file.kind = kind;
    if (kind == kind_file) record.u.file.size = size;
    record.u.file.mtime = (u32)(mtime + process->localtimeoffset);
    // Mode 0100644 gives the digits 6, 4 and 4.
    record.u.file.perm[0] = (u8)((mode >> 6) & 7);
    record.u.file.perm[1] = (u8)((mode >> 3) & 7);
    record.u.file.perm[2] = (u8)(mode & 7);
}

char* os_linktarget(data& record, unsigned& room) {
    u32 plen = strlen((const char*)record.payload);
    // Signed 64-bit arithmetic lets a short buffer give a negative number instead of wrapping.
    // With len 100 and a path of 4 bytes, left is 94: the target starts at offset 5 and its NUL
    // still fits at 99.
    i64 left = (i64)record.len - plen - 2;
    if (left < 0) return nullptr;
    room = (unsigned)(left > 512 ? 512 : left);
    return (char*)record.payload + plen + 1;
}

void os_namelist::init() {
    cap = 64;
    count = 0;
    names = (char**)rootmem()->getmem(checkedsize(cap, sizeof(char*)));
}

void os_namelist::add(smem& arena, const char* name) {
    if (name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2]))) return;
    // One slot stays free for the null that finish writes: at 63 names the list of 64 grows to
    // 128.
    if (count >= cap - 1) {
        names = (char**)rootmem()->resize(names, checkedsize((u64)cap + 64, sizeof(char*)));
        cap += 64;
    }
    names[count++] = arena.setstr(name);
}

char** os_namelist::finish(smem& arena) {
    names[count] = nullptr;
    char** out = (char**)arena.getmem(checkedsize((u64)count + 1, sizeof(char*)));
    memcpy(out, names, (count + 1) * (u32)sizeof(char*));
    rootmem()->freemem(names);
    names = nullptr;
    return out;
}

namespace {

// The numbers of SIGHUP, SIGINT, SIGQUIT and SIGTERM on every system the
// program runs on.
enum : int { signal_hangup = 1, signal_interrupt = 2, signal_quit = 3, signal_terminate = 15 };

}  // namespace

void os_signalstop(int sig) {
    const char* msg = nullptr;
    switch (sig) {
    case signal_interrupt: msg = "CTRL-C"; break;
    case signal_quit: msg = "quit"; break;
    case signal_terminate:
    case signal_hangup: msg = "terminated"; break;  // a closed terminal stops the run too
    default: return;
    }
    // Set before exit is called; an interrupt, signal 2, gives 130.
    process->exitcode = 128 + sig;
    process->exit(msg);
}

}  // namespace tw8
