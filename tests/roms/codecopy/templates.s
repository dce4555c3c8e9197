@ Routines kept in ROM as bytes and copied to work RAM before they run. Each has a start
@ and an end label; the program copies the bytes between them.

    .syntax unified
    .section .rodata.templates, "a", %progbits

    .align  2
    .arm
    .global tpl_arm_add, tpl_arm_add_end
tpl_arm_add:                        @ r0 = r0 + r1
    add     r0, r0, r1
    bx      lr
tpl_arm_add_end:

    .global tpl_arm_sub, tpl_arm_sub_end
tpl_arm_sub:                        @ r0 = r0 - r1 (same size as tpl_arm_add)
    sub     r0, r0, r1
    bx      lr
tpl_arm_sub_end:

    .global tpl_arm_imm, tpl_arm_imm_end
tpl_arm_imm:                        @ r0 = the immediate in the first word's low byte
    mov     r0, #0x12
    bx      lr
tpl_arm_imm_end:

    .global tpl_arm_sum, tpl_arm_sum_end
tpl_arm_sum:                        @ r0 = 1 + 2 + ... + r0, with a backward branch
    mov     r1, #0
1:  add     r1, r1, r0
    subs    r0, r0, #1
    bne     1b
    mov     r0, r1
    bx      lr
tpl_arm_sum_end:

    .align  2
    .thumb
    .global tpl_thumb_mul, tpl_thumb_mul_end
tpl_thumb_mul:                      @ r0 = r0 * r1
    muls    r0, r1
    bx      lr
tpl_thumb_mul_end:

    .align  2
    .global tpl_thumb_fib, tpl_thumb_fib_end
tpl_thumb_fib:                      @ r0 = fib(r0), iterative, with a pc-relative literal
    push    {r4, lr}
    movs    r1, #0
    movs    r2, #1
    cmp     r0, #0
    beq     3f
2:  adds    r3, r1, r2
    adds    r1, r2, #0
    adds    r2, r3, #0
    subs    r0, #1
    bne     2b
3:  ldr     r4, 4f
    adds    r0, r1, r4
    pop     {r4}
    pop     {r3}
    bx      r3
    .align  2
4:  .word   0x10000                 @ added to the result
tpl_thumb_fib_end:
