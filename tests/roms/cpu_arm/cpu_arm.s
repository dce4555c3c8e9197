    .include "vt_macros.inc"
    .syntax unified
    .arm
    .text
    .global main
main:
    stmfd sp!, {r4-r11, lr}
    mov r0, #5
    CHECK 1, r0, 5
    ldmfd sp!, {r4-r11, lr}
    bx lr
