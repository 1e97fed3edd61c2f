// The system-call stubs of the 32-bit ARM (EABI) build: the call number goes
// to r7, the fifth and sixth arguments from the stack to r4 and r5.
    .syntax unified
    .arm
.macro STUB name, number
    .globl \name
    .type \name, %function
    .align 2
\name:
    push {r4, r5, r7, lr}
    ldr r4, [sp, #16]
    ldr r5, [sp, #20]
    mov r7, #\number
    svc #0
    pop {r4, r5, r7, pc}
    .size \name, . - \name
.endm

    .text
STUB sys_exit, 1
STUB sys_read, 3
STUB sys_write, 4
STUB sys_open, 5
STUB sys_close, 6
STUB sys_unlink, 10
STUB sys_getpid, 20
STUB sys_kill, 37
STUB sys_ioctl, 54
STUB sys_fcntl, 55
STUB sys_gettimeofday, 78
STUB sys_readlink, 85
STUB sys_munmap, 91
STUB sys_stat, 106
STUB sys_lstat, 107
STUB sys_llseek, 140
STUB sys_flock, 143
STUB sys_nanosleep, 162
STUB sys_rt_sigaction, 174
STUB sys_getcwd, 183
STUB sys_mmap2, 192
STUB sys_stat64, 195
STUB sys_lstat64, 196
STUB sys_fstat64, 197
STUB sys_getdents64, 217

// Entered by the handler's return with the kernel's signal frame on the
// stack, which it must not touch.
    .globl sys_sigrestorer
    .type sys_sigrestorer, %function
    .align 2
sys_sigrestorer:
    mov r7, #173
    svc #0
    .size sys_sigrestorer, . - sys_sigrestorer

    .section .note.GNU-stack, "", %progbits
