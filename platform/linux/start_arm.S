// Process entry of the 32-bit ARM build: hands the initial stack (argc, the
// argument vector, the environment, the auxiliary vector) to the start-up.
    .syntax unified
    .arm
    .text
    .globl _start
    .type _start, %function
    .align 2
_start:
    mov fp, #0
    mov lr, #0
    mov r0, sp
    bic sp, sp, #7
    bl tw8linuxstart
    .size _start, . - _start

    .section .note.GNU-stack, "", %progbits
