// The system-call stubs of the 32-bit ARM (EABI) build, one per row of
// syscalls.def: the call number goes to r7, the fifth and sixth arguments
// from the stack to r4 and r5.
    .syntax unified
    .arm
.macro STUB name, number
.if \number >= 0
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
.endif
.endm

    .text
#define CALL(name, x86_64, arm, i386) STUB name, arm
#include "platform/linux/syscalls.def"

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
