@ Timed blocks: each routine starts timer 0 at one cycle per tick, runs its block, stops the
@ timer and returns the count. A routine with an empty block gives the overhead of the
@ start and stop themselves.

    .syntax unified

    .macro TIMED name, count, setup, body
    .global \name
    .type \name, %function
\name:
    push    {r4-r11, lr}
    ldr     r4, =0x04000100
    mov     r5, #0
    strh    r5, [r4, #2]            @ stop
    strh    r5, [r4]                @ reload 0
    mov     r6, #0x80               @ start, 1 cycle per tick
    ldr     r7, =scratch
    mov     r1, #3
    mov     r2, #5
    \setup
    strh    r6, [r4, #2]
    .rept   \count
    \body
    .endr
    strh    r5, [r4, #2]
    ldrh    r0, [r4]
    pop     {r4-r11, lr}
    bx      lr
    .ltorg
    .endm

    .macro TTIMED name, count, body
    .global \name
    .type \name, %function
    .thumb_func
\name:
    push    {r4-r7, lr}
    ldr     r4, =0x04000100
    movs    r5, #0
    strh    r5, [r4, #2]
    strh    r5, [r4]
    movs    r6, #0x80
    ldr     r7, =scratch
    strh    r6, [r4, #2]
    .rept   \count
    \body
    .endr
    strh    r5, [r4, #2]
    ldrh    r0, [r4]
    pop     {r4-r7}
    pop     {r1}
    bx      r1
    .align  2
    .ltorg
    .endm

    .section .bss, "aw", %nobits
    .align  4
scratch:
    .space  64

@ ---------------------------------------------------------------- ARM blocks in IWRAM
    .section .iwram_code, "ax", %progbits
    .arm
    .align  2
    TIMED   iw_empty, 0, nop, nop
    TIMED   iw_mov16, 16, nop, "mov r0, r0"
    TIMED   iw_ldr8, 8, nop, "ldr r0, [r7]"
    TIMED   iw_str8, 8, nop, "str r0, [r7]"
    TIMED   iw_mul8, 8, nop, "mul r0, r1, r2"
    TIMED   iw_mul_big8, 8, "ldr r2, =0x12345678", "mul r0, r1, r2"
    TIMED   iw_branch8, 8, nop, "b 1f; 1:"
    TIMED   iw_ldm4x4, 4, nop, "ldmia r7, {r0-r3}"
    TIMED   iw_stm4x4, 4, nop, "stmia r7, {r0-r3}"
    TIMED   iw_shift_reg8, 8, nop, "add r0, r1, r2, lsl r1"
    TIMED   iw_ewram_ldr8, 8, "ldr r7, =0x02030000", "ldr r0, [r7]"
@ Data accesses at the address passed in r0 (a cartridge wait state region or SRAM).
    TIMED   iw_at_empty, 0, "mov r7, r0", nop
    TIMED   iw_at_ldrh8, 8, "mov r7, r0", "ldrh r0, [r7]"
    TIMED   iw_at_ldr8, 8, "mov r7, r0", "ldr r0, [r7]"
    TIMED   iw_at_ldm4x4, 4, "mov r7, r0", "ldmia r7, {r0-r3}"
    TIMED   iw_at_ldrb8, 8, "mov r7, r0", "ldrb r0, [r7]"

@ ---------------------------------------------------------------- blocks in ROM
    .text
    .arm
    .align  2
    TIMED   rom_empty, 0, nop, nop
    TIMED   rom_mov16, 16, nop, "mov r0, r0"
    TIMED   rom_ldr8, 8, nop, "ldr r0, [r7]"
    .thumb
    .align  2
    TTIMED  rom_thumb_empty, 0, nop
    TTIMED  rom_thumb_mov16, 16, "mov r8, r8"
    TTIMED  rom_thumb_ldr8, 8, "ldr r0, [r7]"
