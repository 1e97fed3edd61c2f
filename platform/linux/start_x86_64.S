// Process entry of the x86-64 build: hands the initial stack (argc, the
// argument vector, the environment, the auxiliary vector) to the start-up.
    .text
    .globl _start
    .type _start, @function
_start:
    xor %ebp, %ebp
    mov %rsp, %rdi
    and $-16, %rsp
    call tw8linuxstart
    hlt
    .size _start, . - _start

    .section .note.GNU-stack, "", @progbits
