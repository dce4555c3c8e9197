@ Busy-wait loops of the shapes games use, in ARM and Thumb state: spinning on a RAM flag
@ that the interrupt handler sets, polling the display line (VCOUNT's low byte) until a
@ given line, and, for contrast, a loop that writes memory on every iteration (never idle)
@ and counts its iterations.

    .syntax unified
    .text

    .arm
    .align  2
@ void spin_flag_arm(volatile u8* flag): until *flag != 0.
    .global spin_flag_arm
    .type spin_flag_arm, %function
spin_flag_arm:
1:  ldrb    r1, [r0]
    cmp     r1, #0
    beq     1b
    bx      lr

@ void spin_line_arm(u32 line): until the display line equals `line`.
    .global spin_line_arm
    .type spin_line_arm, %function
spin_line_arm:
    mov     r2, #0x04000000
1:  ldrb    r1, [r2, #6]
    cmp     r1, r0
    bne     1b
    bx      lr

@ u32 count_until_flag_arm(volatile u8* flag, u32* counter): iterations until *flag != 0,
@ each one stored to *counter.
    .global count_until_flag_arm
    .type count_until_flag_arm, %function
count_until_flag_arm:
    mov     r2, #0
1:  add     r2, r2, #1
    str     r2, [r1]
    ldrb    r3, [r0]
    cmp     r3, #0
    beq     1b
    mov     r0, r2
    bx      lr

    .thumb
    .align  2
    .global spin_flag_thumb
    .type spin_flag_thumb, %function
    .thumb_func
spin_flag_thumb:
1:  ldrb    r1, [r0]
    cmp     r1, #0
    beq     1b
    bx      lr

    .global spin_line_thumb
    .type spin_line_thumb, %function
    .thumb_func
spin_line_thumb:
    movs    r2, #0x04
    lsls    r2, r2, #24
1:  ldrb    r1, [r2, #6]
    cmp     r1, r0
    bne     1b
    bx      lr

    .global count_until_flag_thumb
    .type count_until_flag_thumb, %function
    .thumb_func
count_until_flag_thumb:
    movs    r2, #0
1:  adds    r2, #1
    str     r2, [r1]
    ldrb    r3, [r0]
    cmp     r3, #0
    beq     1b
    movs    r0, r2
    bx      lr
