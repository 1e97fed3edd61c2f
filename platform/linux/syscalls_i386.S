// The system-call stubs of the i386 build, one per row of syscalls.def: each
// loads its call number and joins the common part, which moves up to six
// arguments from the stack into ebx, ecx, edx, esi, edi and ebp.
.macro STUB name, number
.if \number >= 0
    .globl \name
    .type \name, @function
\name:
    mov $\number, %eax
    jmp syscall_common
    .size \name, . - \name
.endif
.endm

    .text
#define CALL(name, x86_64, arm, i386) STUB name, i386
#include "platform/linux/syscalls.def"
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
