// The system-call stubs of the x86-64 build: each loads its call number and
// moves the fourth argument from rcx to r10, where the kernel expects it.
.macro STUB name, number
    .globl \name
    .type \name, @function
\name:
    mov $\number, %eax
    mov %rcx, %r10
    syscall
    ret
    .size \name, . - \name
.endm

    .text
STUB sys_read, 0
STUB sys_write, 1
STUB sys_open, 2
STUB sys_close, 3
STUB sys_stat, 4
STUB sys_fstat, 5
STUB sys_lstat, 6
STUB sys_lseek, 8
STUB sys_mmap, 9
STUB sys_munmap, 11
STUB sys_rt_sigaction, 13
STUB sys_ioctl, 16
STUB sys_nanosleep, 35
STUB sys_getpid, 39
STUB sys_exit, 60
STUB sys_kill, 62
STUB sys_fcntl, 72
STUB sys_flock, 73
STUB sys_getcwd, 79
STUB sys_unlink, 87
STUB sys_readlink, 89
STUB sys_gettimeofday, 96
STUB sys_arch_prctl, 158
STUB sys_getdents64, 217

// Entered by the handler's return with the kernel's signal frame on the
// stack, which it must not touch.
    .globl sys_sigrestorer
    .type sys_sigrestorer, @function
sys_sigrestorer:
    mov $15, %eax
    syscall
    hlt
    .size sys_sigrestorer, . - sys_sigrestorer

    .section .note.GNU-stack, "", @progbits
