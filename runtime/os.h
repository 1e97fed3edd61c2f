// The platform interface: every contact with the operating system goes through
// these functions. One implementation per platform (POSIX over the C library,
// Linux over raw system calls).
#pragma once
#include "types.h"

namespace tw8 {

struct data;
struct smem;
struct module;

// The longest path the system hands out, its terminator included.
const unsigned os_maxpath = 4096;

// The platform layer's flags in the process record (platformflags).
enum : u8 {
    platform_tzknown = 0x01,        // time-zone offset read
    platform_terminalsaved = 0x02,  // terminal settings saved, to be put back at the end
    platform_escapemode = 0x04,     // the terminal was sent escape sequences
    platform_stdoutdead = 0x08,     // standard output gone for good (broken pipe, closed)
    platform_stderrdead = 0x10,     // standard error gone for good
};

// Clocks and time.
u32 os_getms32();
u32 os_getus32();
u32 os_getms32_sec1970(int& seconds);
int os_getlocaltimeoffset();
void os_sleep(unsigned ms);

// Files. Descriptors are plain ints; 0 means "no file".
enum : unsigned {  // os_fopen modes
    os_openread = 1,
    os_openwrite = 2,
    os_opencreate = 3,     // read and write, created or truncated
    os_openlocked = 4,     // read and write, with a lock
    os_openreadwrite = 5,  // read and write, an existing file
    os_createnew = 7,      // read and write, created new: fails when the name exists, a link included
};
int os_fopen(const char* path, unsigned mode);
// Opens a regular file for reading; 0 for anything else (a FIFO or a device is
// refused without waiting for a writer or touching the device).
int os_fopenregular(const char* path);
// Creates or truncates a file for writing that only its owner may read
// (mode 0600), in a directory others may write to: a symbolic link is not
// followed, and an existing file is taken only when it is a regular file of
// the current user. 0 on refusal or failure.
int os_fcreateprivate(const char* path);
void os_close(int fd);
int os_read(int fd, void* buf, unsigned n);
int os_write(int fd, const void* buf, unsigned n);
void os_fseek(int fd, unsigned long long pos);
void os_setfilenonblock(int fd);
bool os_unlink(const char* path);
// Gives the file from its new name, replacing what has that name (a link
// itself, not what it points to); false when it could not.
bool os_rename(const char* from, const char* to);
// 0 when a new file may take the name path by os_rename: nothing of that
// name, a link, or a file the process may write; else the cause (EISDIR for a
// directory, EACCES for a file it may not write), as os_lasterror gives it.
int os_canreplace(const char* path);
// Gives the file open at fd the permission bits (0777) of the regular file
// at path, and its group where the process may set it; where it may not, the
// group keeps no right that the new file's own group did not have. Nothing
// when path names no regular file (nothing there, a link).
void os_fcopymode(int fd, const char* path);
bool os_fileexists(const char* path);
unsigned long long os_fsize(const char* path);
unsigned long long os_fsize(int fd);
u32 os_ftime(const char* path);
bool os_fileinfo(data& record);
char** os_getdirentries(const char* path, smem& arena, unsigned& count);
// The current directory into buf (os_maxpath bytes); buf keeps "/" and the
// result is null when the system cannot tell.
const char* os_getwd(char* buf);
// Device and inode of a path or descriptor; false when it cannot be examined.
bool os_fileid(const char* path, u64& device, u64& inode);
bool os_fileid(int fd, u64& device, u64& inode);
// The cause of the last file operation above that failed: the system's error
// number, os_error_notregular for a path that names no regular file, 0 none.
int os_lasterror();
enum : int { os_error_notregular = -1, os_error_exists = -2 };
// A short text for an error number of os_lasterror ("No such file or
// directory"); never null.
const char* os_errortext(int code);

// Memory blocks straight from the system; os_getmem gives null on failure.
void* os_getmem(u64 n);
void os_freemem(void* p, u64 n);
// A block of os_getmem to newsize bytes, its contents kept (moved by the
// system where it can, without a copy); null, the block unchanged, on
// failure.
void* os_resizemem(void* p, u64 oldsize, u64 newsize);

// Console. Standard output is collected in a buffer of the runtime
// (console.cpp) and handed to the platform's os_consolewrite when the buffer
// fills, when the scheduler waits (sysprocess::sleep, sysprocess::loop),
// before anything goes to standard error, and when the process ends (tw8main,
// out of memory); consoleflush writes it at once.
// os_consolewrite writes all n bytes to descriptor fd (1 or 2), retrying a
// full or interrupted output, giving up after 100 failed calls in a row, and
// at once and for good when the output is gone.
void os_consolewrite(int fd, const char* text, unsigned n);
void consoleflush();
unsigned os_stdout(const char* text);
unsigned os_stdout(const char* text, unsigned n);
void os_puts(const char* text);
void puts(const char* text);
void puts(const char* text, unsigned n);
void print(const char* text);
// Writes text to standard error (diagnostics for the user, not the report).
unsigned os_stderr(const char* text, unsigned n);
// Standard output is dropped for the life of the object, so that a second
// read of the same data does not repeat what the first one printed; the
// output hook in place before comes back at its end.
struct consolemute {
    module* saved;
    bool on;
    consolemute();
    ~consolemute();
};

// Process.
void os_init();
void os_exit();
u32 os_getpid();
void os_getprogramnameandargs();
void os_getworkdir();
// Ends the process at once with the given status (used when memory runs out);
// consoleterminate writes the console buffer first.
[[noreturn]] void os_terminate(int code);
[[noreturn]] void consoleterminate(int code);
bool resourceexists(const char* name);
// Finds an entry of the built-in resource table by its exact name.
bool resourcefind(const char* name, const unsigned char*& bytes, u32& size);
// Puts a table of the same layout in place of the built-in one (null: the
// built-in one again); for tests, which keep files in memory.
void resourcesettable(const unsigned char* blob);

}  // namespace tw8
