// The system-call stubs of the i386 build: each loads its call number and
// joins the common part, which moves up to six arguments from the stack into
// ebx, ecx, edx, esi, edi and ebp.
.macro STUB name, number
    .globl \name
    .type \name, @function
\name:
    mov $\number, %eax
    jmp syscall_common
    .size \name, . - \name
.endm

    .text
    .type syscall_common, @function
syscall_common:
    push %ebx
    push %esi
    push %edi
    push %ebp
    mov 20(%esp), %ebx
    mov 24(%esp), %ecx
    mov 28(%esp), %edx
    mov 32(%esp), %esi
    mov 36(%esp), %edi
    mov 40(%esp), %ebp
    int $0x80
    pop %ebp
    pop %edi
    pop %esi
    pop %ebx
    ret
    .size syscall_common, . - syscall_common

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
STUB sys_llseek, 140
STUB sys_flock, 143
STUB sys_nanosleep, 162
STUB sys_rt_sigaction, 174
STUB sys_getcwd, 183
STUB sys_mmap2, 192
STUB sys_stat64, 195
STUB sys_lstat64, 196
STUB sys_fstat64, 197
STUB sys_getdents64, 220
STUB sys_set_thread_area, 243

// Entered by the handler's return with the kernel's signal frame on the
// stack, which it must not touch.
    .globl sys_sigrestorer
    .type sys_sigrestorer, @function
sys_sigrestorer:
    mov $173, %eax
    int $0x80
    hlt
    .size sys_sigrestorer, . - sys_sigrestorer

    .section .note.GNU-stack, "", @progbits
