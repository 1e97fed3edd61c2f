// Process entry of the i386 build: hands the initial stack (argc, the
// argument vector, the environment, the auxiliary vector) to the start-up.
    .text
    .globl _start
    .type _start, @function
_start:
    xor %ebp, %ebp
    mov %esp, %eax
    and $-16, %esp
    sub $12, %esp
    push %eax
    call tw8linuxstart
    hlt
    .size _start, . - _start

    .section .note.GNU-stack, "", @progbits
