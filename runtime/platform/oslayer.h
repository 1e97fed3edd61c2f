// What the platform layers share behind the os_ interface: the fields of a
// file-information record from a status word, the target buffer of a link,
// the name list of a directory listing, and the stop on a signal.
#pragma once
#include "runtime/types.h"

namespace tw8 {

struct data;
struct smem;

// The file-type bits of a status word, the same on every system the program
// runs on.
enum : u32 {
    mode_type = 0170000,
    mode_socket = 0140000,
    mode_link = 0120000,
    mode_regular = 0100000,
    mode_blockdev = 0060000,
    mode_dir = 0040000,
    mode_chardev = 0020000,
    mode_fifo = 0010000,
};

// Kind, size (of a regular file only), local modification time and
// permission digits of a file-information record, from the status word,
// the size and the UTC modification time.
void os_setfileinfo(data& record, u32 mode, u64 size, i64 mtime);

// Where a link's target goes: behind the path's NUL in the record's buffer,
// room bytes at most (512 or what the buffer leaves, the target's NUL
// aside); null when the buffer has no room even for the NUL.
char* os_linktarget(data& record, unsigned& room);

// The names of a directory as a listing collects them: a temporary list in
// the root pool, grown by 64; "." and ".." are left out and every name is
// copied into the arena. finish gives the list, null-terminated, as a piece
// of the arena and frees the temporary one.
struct os_namelist {
    char** names;
    u32 cap;
    unsigned count;

    void init();
    void add(smem& arena, const char* name);
    char** finish(smem& arena);
};

// SIGHUP, SIGINT, SIGQUIT and SIGTERM stop the run with their message and
// the exit status 128 + the signal; other signals change nothing.
void os_signalstop(int sig);

}  // namespace tw8
