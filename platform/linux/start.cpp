// The start-up of the freestanding Linux builds, behind the processor's
// _start: stack canary and thread pointer, constructors, the start record,
// tw8main and the exit call; and the few C entry points that the compiler
// and zlib call (memory copies, malloc and free, the stack protector's
// failure, ARM's division by zero).
#include "platform/linux/syscalls.h"
#include "runtime/os.h"
#include "runtime/sysprocess.h"

using tw8::u8;
using tw8::uptr;
using tw8::usize;

#if defined(__arm__)
extern "C" uptr __stack_chk_guard;
uptr __stack_chk_guard;  // ARM code reads the canary from this global
#endif

namespace {

const uptr at_random = 25;  // auxiliary vector: address of 16 random bytes

// The canary from the kernel's random bytes; its low byte stays zero so that
// a string copy running over it stops there.
uptr canaryfrom(char** environment) {
    char** e = environment;
    while (*e) e++;
    uptr value = 0;
    for (uptr* aux = (uptr*)(e + 1); aux[0]; aux += 2) {
        if (aux[0] != at_random) continue;
        const u8* bytes = (const u8*)aux[1];
        for (unsigned i = 0; i < sizeof(uptr); i++) value = value << 8 | bytes[i];
        break;
    }
    if (!value) {
        tw8::ktimeval tv;
        sys_gettimeofday(&tv, nullptr);
        value = (uptr)tv.microseconds * 2654435761u ^ (uptr)tv.seconds ^ (uptr)environment;
    }
    return value & ~(uptr)0xFF;
}

bool wordaligned(const void* a, const void* b) { return (((uptr)a | (uptr)b) & (sizeof(uptr) - 1)) == 0; }

#if defined(__x86_64__) || defined(__i386__)
// The thread control block that the thread pointer (%fs on x86-64, %gs on
// i386) addresses: a pointer to itself first, the canary five words in
// (0x28 and 0x14), where compiled code reads it.
struct alignas(64) threadblock {
    threadblock* self;
    uptr reserved[4];
    uptr canary;
    uptr spare[2];
};
static_assert(__builtin_offsetof(threadblock, canary) == (sizeof(uptr) == 8 ? 0x28 : 0x14), "canary slot");
threadblock mainthread;
#endif

#if defined(__i386__)
// The kernel's segment descriptor of set_thread_area.
struct userdesc {
    tw8::u32 entry;
    tw8::u32 base;
    tw8::u32 limit;
    tw8::u32 flags;
};
const tw8::u32 userdesc_flat = 0x51;  // 32-bit segment, limit in pages, usable
#endif

void setcanary(uptr canary) {
#if defined(__x86_64__)
    const int arch_set_fs = 0x1002;
    mainthread.self = &mainthread;
    mainthread.canary = canary;
    sys_arch_prctl(arch_set_fs, (unsigned long)&mainthread);
#elif defined(__i386__)
    mainthread.self = &mainthread;
    mainthread.canary = canary;
    userdesc d = {0xFFFFFFFFu, (tw8::u32)(uptr)&mainthread, 0xFFFFF, userdesc_flat};
    if (sys_set_thread_area(&d) < 0) return;
    tw8::u32 selector = d.entry * 8 + 3;
    __asm__ volatile("movw %w0, %%gs" : : "q"(selector));
#else
    __stack_chk_guard = canary;
#endif
}

}  // namespace

extern "C" {

typedef void (*initfunction)();
extern initfunction __init_array_start[] __attribute__((weak, visibility("hidden")));
extern initfunction __init_array_end[] __attribute__((weak, visibility("hidden")));

[[noreturn]] void tw8linuxstart(uptr* stack) {
    tw8::i32 argc = (tw8::i32)stack[0];
    char** argv = (char**)(stack + 1);
    setcanary(canaryfrom(argv + argc + 1));
    for (initfunction* f = __init_array_start; f < __init_array_end; f++) (*f)();
    tw8::startrecord start;
    start.argc = argc;
    start.argv = argv;
    sys_exit(tw8::tw8main(&start));
}


// The copies run a machine word at a time where both ends allow it (the
// whole program runs as fast as over the C library's); none may be written
// as a loop that the compiler could turn back into a call of itself (the
// file is built without that transformation).
void* memcpy(void* dst, const void* src, usize n) {
    u8* d = (u8*)dst;
    const u8* s = (const u8*)src;
    if (wordaligned(d, s)) {
        for (; n >= sizeof(uptr); n -= sizeof(uptr), d += sizeof(uptr), s += sizeof(uptr))
            *(uptr*)d = *(const uptr*)s;
    }
    while (n--) *d++ = *s++;
    return dst;
}

void* memmove(void* dst, const void* src, usize n) {
    u8* d = (u8*)dst;
    const u8* s = (const u8*)src;
    if (d <= s || d >= s + n) return memcpy(dst, src, n);
    d += n;
    s += n;
    if (wordaligned(d, s)) {
        for (; n >= sizeof(uptr); n -= sizeof(uptr)) {
            d -= sizeof(uptr);
            s -= sizeof(uptr);
            *(uptr*)d = *(const uptr*)s;
        }
    }
    while (n--) *--d = *--s;
    return dst;
}

void* memset(void* dst, int c, usize n) {
    u8* d = (u8*)dst;
    for (; n && ((uptr)d & (sizeof(uptr) - 1)); n--) *d++ = (u8)c;
    uptr word = (u8)c;
    for (unsigned i = 8; i < 8 * sizeof(uptr); i *= 2) word |= word << i;
    for (; n >= sizeof(uptr); n -= sizeof(uptr), d += sizeof(uptr)) *(uptr*)d = word;
    while (n--) *d++ = (u8)c;
    return dst;
}

int memcmp(const void* a, const void* b, usize n) {
    const u8* x = (const u8*)a;
    const u8* y = (const u8*)b;
    for (; n; n--, x++, y++)
        if (*x != *y) return *x < *y ? -1 : 1;
    return 0;
}

// zlib's default allocator, which the compressor replaces with its own; kept
// whole so that the library links: each block is its own mapping, its size
// in front.
void* malloc(usize n) {
    const usize head = 16;
    if (n > ~(usize)0 - head) return nullptr;
    u8* p = (u8*)tw8::os_getmem((tw8::u64)n + head);
    if (!p) return nullptr;
    *(usize*)p = n + head;
    return p + head;
}

void free(void* p) {
    if (!p) return;
    u8* block = (u8*)p - 16;
    tw8::os_freemem(block, (tw8::u64) * (usize*)block);
}

[[noreturn]] void __stack_chk_fail() {
    static const char message[] = "stack smashing detected\n";
    sys_write(2, message, sizeof message - 1);
    sys_exit(134);
}

#if defined(__i386__)
[[noreturn]] void __stack_chk_fail_local() { __stack_chk_fail(); }
#endif

#if defined(__arm__)
// Integer division by zero in the compiler's support library: the quotient
// is 0, as nothing here expects a signal.
int __aeabi_idiv0(int) { return 0; }
long long __aeabi_ldiv0(long long) { return 0; }
#endif

}  // extern "C"
