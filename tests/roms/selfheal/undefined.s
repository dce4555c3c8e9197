@ A routine that starts with a permanently undefined ARM instruction.
    .syntax unified
    .text
    .arm
    .global sh_undefined
    .type   sh_undefined, %function
sh_undefined:
    .word   0xE7F000F0
    bx      lr
