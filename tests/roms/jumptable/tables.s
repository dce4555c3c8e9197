@ Hand-written computed jumps: an ARM table with a bound check, an ARM table whose index
@ is only masked (no bound), a Thumb table of halfword offsets, and a Thumb table of
@ addresses loaded into pc.

    .syntax unified
    .text

@ u32 arm_bounded(u32 i): i < 4 selects 10, 20, 30, 40; anything else gives 99.
    .arm
    .align  2
    .global arm_bounded
    .type arm_bounded, %function
arm_bounded:
    cmp     r0, #3
    ldrls   pc, [pc, r0, lsl #2]
    b       .Lab_default
    .word   .Lab0, .Lab1, .Lab2, .Lab3
.Lab0: mov  r0, #10
    bx      lr
.Lab1: mov  r0, #20
    bx      lr
.Lab2: mov  r0, #30
    bx      lr
.Lab3: mov  r0, #40
    bx      lr
.Lab_default:
    mov     r0, #99
    bx      lr

@ u32 arm_masked(u32 i): the low two bits select r0 = i * 3 + case (no bound check).
    .global arm_masked
    .type arm_masked, %function
arm_masked:
    and     r1, r0, #3
    add     pc, pc, r1, lsl #3      @ 8 bytes per case, from pc + 8
    nop
.Lam0: add  r0, r0, r0, lsl #1
    bx      lr
.Lam1: add  r0, r0, r0, lsl #1
    b       .Lam_plus1
.Lam2: add  r0, r0, r0, lsl #1
    b       .Lam_plus2
.Lam3: add  r0, r0, r0, lsl #1
    b       .Lam_plus3
.Lam_plus3:
    add     r0, r0, #1
.Lam_plus2:
    add     r0, r0, #1
.Lam_plus1:
    add     r0, r0, #1
    bx      lr

@ u32 thumb_offsets(u32 i): i < 5 via a table of halfword offsets from the table start;
@ otherwise 0xEE.
    .thumb
    .align  2
    .global thumb_offsets
    .type thumb_offsets, %function
    .thumb_func
thumb_offsets:
    cmp     r0, #4
    bhi     .Lto_default
    adr     r1, .Lto_table
    lsls    r2, r0, #1
    ldrh    r2, [r1, r2]
    adds    r1, r1, r2
    adds    r1, #1
    bx      r1
    .align  2
.Lto_table:
    .hword  .Lto0 - .Lto_table, .Lto1 - .Lto_table, .Lto2 - .Lto_table
    .hword  .Lto3 - .Lto_table, .Lto4 - .Lto_table
    .align  1
.Lto0: movs r0, #0x50
    bx      lr
.Lto1: movs r0, #0x51
    bx      lr
.Lto2: movs r0, #0x52
    bx      lr
.Lto3: movs r0, #0x53
    bx      lr
.Lto4: movs r0, #0x54
    bx      lr
.Lto_default:
    movs    r0, #0xEE
    bx      lr

@ u32 thumb_addresses(u32 i): i & 1 selects one of two targets loaded into pc with mov.
    .align  2
    .global thumb_addresses
    .type thumb_addresses, %function
    .thumb_func
thumb_addresses:
    movs    r1, #1
    ands    r1, r0
    lsls    r1, r1, #2
    adr     r2, .Lta_table
    ldr     r1, [r2, r1]
    mov     pc, r1
    .align  2
.Lta_table:
    .word   .Lta0, .Lta1
.Lta0: movs r0, #0x60
    bx      lr
.Lta1: movs r0, #0x61
    bx      lr
