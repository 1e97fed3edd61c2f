// The system-call stubs of the x86-64 build, one per row of syscalls.def:
// each loads its call number and moves the fourth argument from rcx to r10,
// where the kernel expects it.
.macro STUB name, number
.if \number >= 0
    .globl \name
    .type \name, @function
\name:
    mov $\number, %eax
    mov %rcx, %r10
    syscall
    ret
    .size \name, . - \name
.endif
.endm

    .text
#define CALL(name, x86_64, arm, i386) STUB name, x86_64
#include "platform/linux/syscalls.def"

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
