@ Check helpers for hand-written assembler tests. Both keep the condition flags and every
@ register the CHECK macros save; see vt_macros.inc.

    .text
    .syntax unified

@ ARM: r12 = value, lr -> { .word id, .word expected }. Returns past the two words.
    .arm
    .align 2
    .global vt_arm_check
    .type vt_arm_check, %function
vt_arm_check:
    mrs     r3, cpsr
    stmfd   sp!, {r3, lr}
    ldr     r0, [lr]
    ldr     r2, [lr, #4]
    mov     r1, r12
    bl      vt_check
    ldmfd   sp!, {r3, lr}
    msr     cpsr_f, r3
    add     lr, lr, #8
    bx      lr

@ Thumb: r12 = value, lr -> the halfword after the BL; the two words follow at the next
@ word boundary. Returns in Thumb state past them.
    .thumb
    .align 2
    .global vt_thumb_check
    .type vt_thumb_check, %function
    .thumb_func
vt_thumb_check:
    bx      pc
    nop
    .arm
vt_thumb_check_arm:
    mrs     r3, cpsr
    bic     lr, lr, #1
    add     lr, lr, #3
    bic     lr, lr, #3
    stmfd   sp!, {r3, lr}
    ldr     r0, [lr]
    ldr     r2, [lr, #4]
    mov     r1, r12
    bl      vt_check
    ldmfd   sp!, {r3, lr}
    msr     cpsr_f, r3
    add     lr, lr, #9
    bx      lr

@ Thumb: compares NZCV (CPSR bits 31-28) with the expected word; same layout as above.
    .thumb
    .align 2
    .global vt_thumb_flags
    .type vt_thumb_flags, %function
    .thumb_func
vt_thumb_flags:
    bx      pc
    nop
    .arm
    mrs     r3, cpsr
    and     r12, r3, #0xF0000000
    b       vt_thumb_check_arm + 4  @ past its mrs: r3 already holds the CPSR

@ ARM: r12 = value, r2 = expected, lr -> { .word id }. Returns past the word.
    .arm
    .align 2
    .global vt_arm_checkr
    .type vt_arm_checkr, %function
vt_arm_checkr:
    mrs     r3, cpsr
    stmfd   sp!, {r3, lr}
    ldr     r0, [lr]
    mov     r1, r12
    bl      vt_check
    ldmfd   sp!, {r3, lr}
    msr     cpsr_f, r3
    add     lr, lr, #4
    bx      lr

@ Thumb: sets NZCV to the word that follows the BL (at the next word boundary); keeps
@ every register but lr.
    .thumb
    .align 2
    .global vt_thumb_setflags
    .type vt_thumb_setflags, %function
    .thumb_func
vt_thumb_setflags:
    bx      pc
    nop
    .arm
    stmfd   sp!, {r0}
    bic     lr, lr, #1
    add     lr, lr, #3
    bic     lr, lr, #3
    ldr     r0, [lr]
    msr     cpsr_f, r0
    ldmfd   sp!, {r0}
    add     lr, lr, #5
    bx      lr
