@ Self-checking Thumb-state instruction tests, one group per Thumb instruction format.
@ Every expected value was worked out by hand from the ARMv4T Thumb semantics (ARM7TDMI
@ behaviour where the architecture leaves a choice). Flags: N=8 Z=4 C=2 V=1 in bits 31-28.
@ Ids: 1xx move shifted register, 2xx add/subtract, 3xx immediate ops, 4xx ALU operations,
@ 5xx hi registers and BX, 6xx PC-relative load, 7xx register-offset transfers, 8xx
@ sign-extended and halfword register-offset transfers, 9xx immediate-offset transfers,
@ 10xx halfword immediate transfers, 11xx SP-relative transfers, 12xx load address,
@ 13xx SP adjust, 14xx push/pop, 15xx multiple transfers, 16xx conditional branches,
@ 17xx unconditional branch, 18xx long branch with link.

    .include "vt_macros.inc"
    .syntax divided
    .thumb

    .macro POOL
    b       1f
    .align  2
    .ltorg
1:
    .endm

    @ r0 = 1 when the conditional branch is taken under the given flags.
    .macro BCOND id, cond, flags, exp
    mov     r0, #0
    TFLAGS  \flags
    b\cond  1f
    b       2f
1:  mov     r0, #1
2:  TCHECK  \id, r0, \exp
    .endm

    .section .ewram_bss, "aw", %nobits
    .align  4
tbuf:
    .space  256

    .text
    .align  2
    .global main
    .type main, %function
    .thumb_func
main:
    push    {r4-r7, lr}
    mov     r4, r8
    mov     r5, r9
    mov     r6, r10
    mov     r7, r11
    push    {r4-r7}

@ ---------------------------------------------------------------- 1: move shifted register
    ldr     r1, =0x80000001
    TFLAGS  0x00000000
    lsl     r0, r1, #1
    TCHECK  100, r0, 2
    TCHECKF 101, 0x20000000
    TFLAGS  0x20000000
    .hword  0x0008                  @ lsl r0, r1, #0: value kept, C kept, N Z set
    TCHECK  102, r0, 0x80000001
    TCHECKF 103, 0xA0000000
    TFLAGS  0x00000000
    lsr     r0, r1, #1
    TCHECK  104, r0, 0x40000000
    TCHECKF 105, 0x20000000
    TFLAGS  0x00000000
    .hword  0x0808                  @ lsr r0, r1, #32 (offset field 0)
    TCHECK  106, r0, 0
    TCHECKF 107, 0x60000000
    TFLAGS  0x00000000
    asr     r0, r1, #1
    TCHECK  108, r0, 0xC0000000
    TCHECKF 109, 0xA0000000
    TFLAGS  0x00000000
    .hword  0x1008                  @ asr r0, r1, #32 (offset field 0)
    TCHECK  110, r0, 0xFFFFFFFF
    TCHECKF 111, 0xA0000000
    TFLAGS  0x10000000
    lsl     r0, r1, #31             @ carry = bit 1; V kept
    TCHECK  112, r0, 0x80000000
    TCHECKF 113, 0x90000000
    TFLAGS  0x20000000
    lsr     r0, r1, #31             @ carry = bit 30
    TCHECK  114, r0, 1
    TCHECKF 115, 0x00000000
    POOL

@ ---------------------------------------------------------------- 2: add/subtract
    ldr     r1, =0x7FFFFFFF
    mov     r2, #1
    TFLAGS  0x00000000
    add     r0, r1, r2
    TCHECK  200, r0, 0x80000000
    TCHECKF 201, 0x90000000
    mov     r1, #0
    sub     r1, r1, #1              @ 0 - 1
    TCHECKF 202, 0x80000000
    TCHECK  203, r1, 0xFFFFFFFF
    add     r0, r1, #1
    TCHECK  204, r0, 0
    TCHECKF 205, 0x60000000
    mov     r1, #5
    mov     r2, #3
    sub     r0, r1, r2
    TCHECK  206, r0, 2
    TCHECKF 207, 0x20000000
    sub     r0, r2, r1
    TCHECK  208, r0, 0xFFFFFFFE
    TCHECKF 209, 0x80000000
    add     r0, r1, #7
    TCHECK  210, r0, 12
    TCHECKF 211, 0x00000000
    ldr     r1, =0x80000000
    sub     r0, r1, #1
    TCHECK  212, r0, 0x7FFFFFFF
    TCHECKF 213, 0x30000000
    POOL

@ ---------------------------------------------------------------- 3: move/compare/add/subtract immediate
    TFLAGS  0xF0000000
    mov     r0, #0                  @ N cleared, Z set, C and V kept
    TCHECKF 300, 0x70000000
    mov     r0, #255
    TCHECK  301, r0, 255
    TCHECKF 302, 0x30000000
    cmp     r0, #255
    TCHECKF 303, 0x60000000
    cmp     r0, #254
    TCHECKF 304, 0x20000000
    mov     r1, #1
    cmp     r1, #2
    TCHECKF 305, 0x80000000
    ldr     r1, =0xFFFFFFFF
    add     r1, #1
    TCHECK  306, r1, 0
    TCHECKF 307, 0x60000000
    mov     r1, #0
    sub     r1, #1
    TCHECK  308, r1, 0xFFFFFFFF
    TCHECKF 309, 0x80000000
    ldr     r1, =0x7FFFFF80
    add     r1, #0x80
    TCHECK  310, r1, 0x80000000
    TCHECKF 311, 0x90000000
    POOL

@ ---------------------------------------------------------------- 4: ALU operations
    ldr     r0, =0xF0F0F0F0
    ldr     r1, =0xFF00FF00
    TFLAGS  0x30000000
    and     r0, r1                  @ 0xF000F000: N set, C and V kept
    TCHECK  400, r0, 0xF000F000
    TCHECKF 401, 0xB0000000
    ldr     r0, =0xF0F0F0F0
    eor     r0, r1
    TCHECK  402, r0, 0x0FF00FF0
    TCHECKF 403, 0x30000000
    ldr     r0, =0xF0F0F0F0
    orr     r0, r1
    TCHECK  404, r0, 0xFFF0FFF0
    ldr     r0, =0xF0F0F0F0
    bic     r0, r1
    TCHECK  405, r0, 0x00F000F0
    mvn     r0, r1
    TCHECK  406, r0, 0x00FF00FF
    TCHECKF 407, 0x30000000
    @ shifts by register: only the low byte counts; 0 keeps value and C
    ldr     r1, =0x80000001
    mov     r0, r1
    mov     r2, #0
    TFLAGS  0x20000000
    lsl     r0, r2
    TCHECK  408, r0, 0x80000001
    TCHECKF 409, 0xA0000000
    mov     r0, r1
    mov     r2, #32
    TFLAGS  0x00000000
    lsl     r0, r2                  @ 0, carry = bit 0
    TCHECK  410, r0, 0
    TCHECKF 411, 0x60000000
    mov     r0, r1
    mov     r2, #33
    TFLAGS  0x20000000
    lsl     r0, r2
    TCHECK  412, r0, 0
    TCHECKF 413, 0x40000000
    mov     r0, r1
    mov     r2, #32
    TFLAGS  0x00000000
    lsr     r0, r2                  @ 0, carry = bit 31
    TCHECK  414, r0, 0
    TCHECKF 415, 0x60000000
    mov     r0, r1
    mov     r2, #1
    lsr     r0, r2
    TCHECK  416, r0, 0x40000000
    TCHECKF 417, 0x20000000
    mov     r0, r1
    mov     r2, #100
    TFLAGS  0x00000000
    asr     r0, r2
    TCHECK  418, r0, 0xFFFFFFFF
    TCHECKF 419, 0xA0000000
    mov     r0, r1
    ldr     r2, =0x101              @ amount 1
    asr     r0, r2
    TCHECK  420, r0, 0xC0000000
    mov     r0, r1
    mov     r2, #4
    TFLAGS  0x20000000
    ror     r0, r2
    TCHECK  421, r0, 0x18000000
    TCHECKF 422, 0x00000000
    mov     r0, r1
    mov     r2, #32                 @ value kept, carry = bit 31
    TFLAGS  0x00000000
    ror     r0, r2
    TCHECK  423, r0, 0x80000001
    TCHECKF 424, 0xA0000000
    mov     r0, r1
    mov     r2, #0
    TFLAGS  0x00000000
    ror     r0, r2
    TCHECKF 425, 0x80000000
    POOL
    @ adc / sbc / neg / cmp / cmn / tst
    ldr     r0, =0xFFFFFFFF
    mov     r2, #0
    TFLAGS  0x20000000
    adc     r0, r2
    TCHECK  426, r0, 0
    TCHECKF 427, 0x60000000
    mov     r0, #5
    mov     r2, #3
    TFLAGS  0x00000000
    sbc     r0, r2                  @ 5 - 3 - 1
    TCHECK  428, r0, 1
    TCHECKF 429, 0x20000000
    mov     r0, #3
    TFLAGS  0x00000000
    sbc     r0, r2                  @ 3 - 3 - 1
    TCHECK  430, r0, 0xFFFFFFFF
    TCHECKF 431, 0x80000000
    mov     r2, #1
    neg     r0, r2
    TCHECK  432, r0, 0xFFFFFFFF
    TCHECKF 433, 0x80000000
    mov     r2, #0
    neg     r0, r2
    TCHECK  434, r0, 0
    TCHECKF 435, 0x60000000
    ldr     r2, =0x80000000
    neg     r0, r2
    TCHECK  436, r0, 0x80000000
    TCHECKF 437, 0x90000000
    mov     r0, #1
    mov     r2, #2
    cmp     r0, r2
    TCHECKF 438, 0x80000000
    TCHECK  439, r0, 1
    ldr     r0, =0xFFFFFFFF
    mov     r2, #1
    cmn     r0, r2
    TCHECKF 440, 0x60000000
    ldr     r0, =0x7FFFFFFF
    cmn     r0, r2
    TCHECKF 441, 0x90000000
    mov     r0, #1
    mov     r2, #2
    TFLAGS  0x30000000
    tst     r0, r2                  @ Z set, C and V kept
    TCHECKF 442, 0x70000000
    @ mul: N and Z from the product (C is not architecturally defined, V kept)
    mov     r0, #7
    mov     r2, #6
    mul     r0, r2
    TCHECK  443, r0, 42
    ldr     r0, =0x10000
    mov     r2, r0
    TFLAGS  0x10000000
    mul     r0, r2
    TCHECK  444, r0, 0
    push    {r0-r3}
    bl      read_nzv
    mov     r12, r0
    pop     {r0-r3}
    TCHECK  445, r12, 0x50000000
    ldr     r0, =0xFFFFFFFF
    mov     r2, #3
    mul     r0, r2
    TCHECK  446, r0, 0xFFFFFFFD
    POOL

@ ---------------------------------------------------------------- 5: hi-register operations and BX
    mov     r0, #0x20
    mov     r8, r0
    mov     r0, #0x03
    TFLAGS  0xF0000000
    add     r0, r8                  @ no flags
    TCHECK  500, r0, 0x23
    TCHECKF 501, 0xF0000000
    add     r8, r0
    mov     r1, r8
    TCHECK  502, r1, 0x43
    mov     r9, r8
    mov     r2, r9
    TCHECK  503, r2, 0x43
    TFLAGS  0x00000000
    cmp     r0, r8                  @ 0x23 - 0x43
    TCHECKF 504, 0x80000000
    cmp     r8, r1
    TCHECKF 505, 0x60000000
    .align  2
pc_here:
    mov     r0, pc                  @ r15 reads the instruction address + 4
    TCHECK  506, r0, pc_here + 4
    .align  2
    nop
pc_here2:
    mov     r0, pc                  @ also at an address that is not word aligned
    TCHECK  507, r0, pc_here2 + 4
    @ mov pc: a branch within Thumb state (bit 0 of the target ignored)
    ldr     r1, =hi_target
    mov     r0, #0
    mov     pc, r1
    mov     r0, #1
hi_target:
    TCHECK  508, r0, 0
    @ bx into ARM state and back
    ldr     r1, =arm_part
    mov     r2, #0
    bx      r1
    .align  2
back_from_arm:
    TCHECK  509, r2, 0x77
    @ bx with a hi register
    ldr     r1, =hi_bx_target + 1
    mov     r10, r1
    mov     r0, #0
    bx      r10
    mov     r0, #1
    .align  2
hi_bx_target:
    TCHECK  510, r0, 0
    @ add pc, hi register form: add pc, r1 jumps to pc + 4 + r1
    mov     r0, #0
    mov     r1, #2
    add     pc, r1                  @ to pc + 4 + 2: skips two instructions
    mov     r0, #1
    mov     r0, #2
    mov     r0, #3
    TCHECK  511, r0, 3
    b       format6
    POOL

    .arm
    .align  2
arm_part:
    mov     r2, #0x77
    ldr     r1, =back_from_arm + 1
    bx      r1
    .ltorg
    .thumb

@ ---------------------------------------------------------------- 6: PC-relative load
format6:
    .align  2
    ldr     r0, lit_a               @ at a word-aligned address
    ldr     r1, lit_b               @ at address 2 mod 4: base is (pc + 4) & ~3
    TCHECK  600, r0, 0x11111111
    TCHECK  601, r1, 0x22222222
    b       1f
    .align  2
lit_a:
    .word   0x11111111
lit_b:
    .word   0x22222222
1:

@ ---------------------------------------------------------------- 7: register-offset transfers
    ldr     r7, =tbuf
    ldr     r1, =0x11223344
    mov     r2, #0
    str     r1, [r7, r2]
    mov     r2, #4
    ldr     r0, =0xAABBCCDD
    str     r0, [r7, r2]
    mov     r2, #0
    ldr     r0, [r7, r2]
    TCHECK  700, r0, 0x11223344
    mov     r2, #2
    ldr     r0, [r7, r2]            @ rotated right by 16
    TCHECK  701, r0, 0x33441122
    mov     r2, #5
    ldrb    r0, [r7, r2]
    TCHECK  702, r0, 0xCC
    mov     r0, #0x99
    mov     r2, #6
    strb    r0, [r7, r2]
    mov     r2, #4
    ldr     r0, [r7, r2]
    TCHECK  703, r0, 0xAA99CCDD
    POOL

@ ---------------------------------------------------------------- 8: halfword and sign-extended, register offset
    ldr     r7, =tbuf
    ldr     r1, =0x80017F80
    mov     r2, #8
    str     r1, [r7, r2]
    ldrh    r0, [r7, r2]
    TCHECK  800, r0, 0x7F80
    mov     r2, #9
    ldrh    r0, [r7, r2]            @ odd: halfword at the even address rotated by 8
    TCHECK  801, r0, 0x8000007F
    mov     r2, #8
    ldsb    r0, [r7, r2]
    TCHECK  802, r0, 0xFFFFFF80
    mov     r2, #9
    ldsb    r0, [r7, r2]
    TCHECK  803, r0, 0x7F
    mov     r2, #10
    ldsh    r0, [r7, r2]
    TCHECK  804, r0, 0xFFFF8001
    mov     r2, #11
    ldsh    r0, [r7, r2]            @ odd: the byte there, sign-extended
    TCHECK  805, r0, 0xFFFFFF80
    ldr     r0, =0x12345678
    mov     r2, #10
    strh    r0, [r7, r2]
    mov     r2, #8
    ldr     r0, [r7, r2]
    TCHECK  806, r0, 0x56787F80
    POOL

@ ---------------------------------------------------------------- 9: immediate-offset transfers
    ldr     r7, =tbuf
    ldr     r1, =0xCAFEF00D
    str     r1, [r7, #16]
    ldr     r0, [r7, #16]
    TCHECK  900, r0, 0xCAFEF00D
    ldrb    r0, [r7, #17]
    TCHECK  901, r0, 0xF0
    mov     r1, #0xAB
    strb    r1, [r7, #19]
    ldr     r0, [r7, #16]
    TCHECK  902, r0, 0xABFEF00D
    ldr     r0, [r7, #124]          @ the largest word offset
    str     r1, [r7, #124]
    ldr     r0, [r7, #124]
    TCHECK  903, r0, 0xAB
    ldrb    r0, [r7, #31]
    strb    r1, [r7, #31]
    ldrb    r0, [r7, #31]
    TCHECK  904, r0, 0xAB

@ ---------------------------------------------------------------- 10: halfword immediate transfers
    ldr     r1, =0x8765
    strh    r1, [r7, #20]
    ldrh    r0, [r7, #20]
    TCHECK  1000, r0, 0x8765
    ldr     r1, =0x4321
    strh    r1, [r7, #62]
    ldrh    r0, [r7, #62]
    TCHECK  1001, r0, 0x4321
    POOL

@ ---------------------------------------------------------------- 11: SP-relative transfers
    sub     sp, #16
    ldr     r1, =0x5A5A0001
    str     r1, [sp, #4]
    ldr     r0, [sp, #4]
    TCHECK  1100, r0, 0x5A5A0001
    str     r1, [sp, #12]
    mov     r2, sp
    ldr     r0, [r2, #12]
    TCHECK  1101, r0, 0x5A5A0001
    add     sp, #16

@ ---------------------------------------------------------------- 12: load address
    .align  2
la_here:
    add     r0, pc, #8              @ (pc + 4) & ~3 + 8, pc word aligned here
    TCHECK  1200, r0, la_here + 12
    .align  2
    nop
la_here2:
    add     r0, pc, #4              @ at 2 mod 4: ((la_here2 + 4) & ~3) + 4
    TCHECK  1201, r0, la_here2 + 6
    mov     r1, sp
    add     r0, sp, #20
    sub     r0, r0, r1
    TCHECK  1202, r0, 20
    POOL

@ ---------------------------------------------------------------- 13: add offset to SP
    mov     r1, sp
    add     sp, #124
    mov     r0, sp
    sub     r0, r0, r1
    TCHECK  1300, r0, 124
    add     sp, #-124
    mov     r0, sp
    sub     r0, r0, r1
    TCHECK  1301, r0, 0
    TFLAGS  0xF0000000
    add     sp, #8                  @ no flags
    add     sp, #-8
    TCHECKF 1302, 0xF0000000

@ ---------------------------------------------------------------- 14: push and pop
    mov     r1, sp
    mov     r2, #0x12
    mov     r3, #0x34
    push    {r2, r3}
    mov     r0, sp
    sub     r0, r1, r0
    TCHECK  1400, r0, 8
    ldr     r0, [sp]                @ the lowest register at the lowest address
    TCHECK  1401, r0, 0x12
    pop     {r4, r5}
    TCHECK  1402, r4, 0x12
    TCHECK  1403, r5, 0x34
    mov     r0, sp
    sub     r0, r1, r0
    TCHECK  1404, r0, 0
    mov     r0, #0
    bl      sub_push_lr
after_push_call:
    mov     r1, sp
    sub     r1, #4
    ldr     r2, [r1]                @ the return address pushed with lr (bit 0 set)
    TCHECK  1405, r0, 0x66
    TCHECK  1406, r2, after_push_call + 1
    POOL

@ ---------------------------------------------------------------- 15: multiple load/store
    ldr     r7, =tbuf
    add     r7, #64
    mov     r6, r7
    mov     r0, #1
    mov     r1, #2
    mov     r2, #3
    stmia   r6!, {r0-r2}
    sub     r3, r6, r7
    TCHECK  1500, r3, 12
    mov     r6, r7
    ldmia   r6!, {r3-r5}
    TCHECK  1501, r3, 1
    TCHECK  1502, r4, 2
    TCHECK  1503, r5, 3
    sub     r3, r6, r7
    TCHECK  1504, r3, 12
    mov     r1, r7
    mov     r0, #9
    .hword  0xC103                  @ stmia r1!, {r0, r1}: base not first, the final base is stored
    ldr     r3, [r7, #4]
    sub     r3, r3, r7
    TCHECK  1505, r3, 8
    mov     r0, r7
    .hword  0xC003                  @ stmia r0!, {r0, r1}: base first, the original base is stored
    ldr     r3, [r7]
    sub     r3, r3, r7
    TCHECK  1506, r3, 0
    mov     r0, #0x51
    mov     r1, #0x52
    str     r0, [r7]
    str     r1, [r7, #4]
    mov     r1, r7
    .hword  0xC903                  @ ldmia r1!, {r0, r1}: the loaded value wins over the write-back
    TCHECK  1507, r1, 0x52
    TCHECK  1508, r0, 0x51
    @ empty list: r15 is loaded and the base moves by 64
    ldr     r0, =empty_target
    str     r0, [r7]
    mov     r6, r7
    mov     r0, #0
    .hword  0xCE00                  @ ldmia r6!, {}
    mov     r0, #1
    .align  2
empty_target:
    TCHECK  1509, r0, 0
    sub     r3, r6, r7
    TCHECK  1510, r3, 64
    mov     r6, r7
    .hword  0xC600                  @ stmia r6!, {}
    sub     r3, r6, r7
    TCHECK  1511, r3, 64
    POOL

@ ---------------------------------------------------------------- 16: conditional branches
    BCOND   1600, eq, 0x40000000, 1
    BCOND   1601, eq, 0xB0000000, 0
    BCOND   1602, ne, 0xB0000000, 1
    BCOND   1603, ne, 0x40000000, 0
    BCOND   1604, cs, 0x20000000, 1
    BCOND   1605, cs, 0xD0000000, 0
    BCOND   1606, cc, 0xD0000000, 1
    BCOND   1607, cc, 0x20000000, 0
    BCOND   1608, mi, 0x80000000, 1
    BCOND   1609, mi, 0x70000000, 0
    BCOND   1610, pl, 0x70000000, 1
    BCOND   1611, pl, 0x80000000, 0
    BCOND   1612, vs, 0x10000000, 1
    BCOND   1613, vs, 0xE0000000, 0
    BCOND   1614, vc, 0xE0000000, 1
    BCOND   1615, vc, 0x10000000, 0
    BCOND   1616, hi, 0x20000000, 1
    BCOND   1617, hi, 0x60000000, 0
    BCOND   1618, hi, 0x00000000, 0
    BCOND   1619, ls, 0x00000000, 1
    BCOND   1620, ls, 0x60000000, 1
    BCOND   1621, ls, 0x20000000, 0
    BCOND   1622, ge, 0x00000000, 1
    BCOND   1623, ge, 0x90000000, 1
    BCOND   1624, ge, 0x80000000, 0
    BCOND   1625, ge, 0x10000000, 0
    BCOND   1626, lt, 0x80000000, 1
    BCOND   1627, lt, 0x10000000, 1
    BCOND   1628, lt, 0x00000000, 0
    BCOND   1629, lt, 0x90000000, 0
    BCOND   1630, gt, 0x00000000, 1
    BCOND   1631, gt, 0x90000000, 1
    BCOND   1632, gt, 0x40000000, 0
    BCOND   1633, gt, 0x80000000, 0
    BCOND   1634, le, 0x40000000, 1
    BCOND   1635, le, 0x10000000, 1
    BCOND   1636, le, 0x00000000, 0
    BCOND   1637, le, 0x90000000, 0
    @ a backward conditional branch closing a loop
    mov     r0, #0
    mov     r1, #10
3:  add     r0, r0, r1
    sub     r1, #1
    bne     3b
    TCHECK  1638, r0, 55
    POOL

@ ---------------------------------------------------------------- 17: unconditional branch
    mov     r0, #0
    b       4f
5:  mov     r0, #2
    b       6f
4:  b       5b                      @ backward
    mov     r0, #1
6:  TCHECK  1700, r0, 2

@ ---------------------------------------------------------------- 18: long branch with link
    mov     r0, #0
    bl      far_sub
after_far:
    TCHECK  1800, r0, 0x42
    TCHECK  1801, r1, after_far + 1 @ lr = the next instruction with bit 0 set
    bl      near_sub_back
    TCHECK  1802, r0, 0x43

    pop     {r4-r7}
    mov     r8, r4
    mov     r9, r5
    mov     r10, r6
    mov     r11, r7
    pop     {r4-r7}
    pop     {r0}
    bx      r0
    POOL

    .thumb_func
near_sub_back:
    mov     r0, #0x43
    bx      lr

    .thumb_func
sub_push_lr:
    push    {r4, lr}
    mov     r4, #0x66
    mov     r0, r4
    pop     {r4, pc}

    @ Reads N, Z and V into r0 (ARM helper, entered with bx from Thumb).
    .thumb_func
read_nzv:
    bx      pc
    nop
    .arm
    mrs     r0, cpsr
    and     r0, r0, #0xD0000000
    bx      lr
    .thumb

    .align  2
    .space  8192                    @ far enough that the high half's offset is not 0
    .thumb_func
far_sub:
    mov     r0, #0x42
    mov     r1, lr
    bx      lr
