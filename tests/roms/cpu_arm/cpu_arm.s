@ Self-checking ARM-state instruction tests. Every expected value below was worked out by
@ hand from the ARMv4T instruction semantics (ARM7TDMI behaviour where the architecture
@ leaves a choice). Flags are written as the top nibble of the CPSR: N=8 Z=4 C=2 V=1.
@ Ids: 1xx immediates, 2xx immediate shifts, 3xx register shifts, 4xx arithmetic and logical
@ flags, 5xx multiplies, 6xx single loads/stores, 7xx block transfers, 8xx swaps,
@ 9xx status registers and banks, 10xx branches, 11xx conditions, 12xx user mode (last).

    .include "vt_macros.inc"
    .syntax unified
    .arm

    .macro FLAGS v
    msr     cpsr_f, #\v
    .endm

    .macro POOL
    b       1f
    .ltorg
1:
    .endm

    @ Condition table entry: r0 = 1 only when the condition passes under the given flags.
    .macro COND id, cond, flags, exp
    mov     r0, #0
    FLAGS   \flags
    mov\cond r0, #1
    CHECK   \id, r0, \exp
    .endm

    .section .ewram_bss, "aw", %nobits
    .align  4
    .space  128
buf:
    .space  256

    .text
    .align  2
    .global main
    .type main, %function
main:
    stmfd   sp!, {r4-r11, lr}

@ ---------------------------------------------------------------- immediates
    FLAGS   0x10000000
    movs    r0, #0xFF000000         @ 0xFF ror 8: carry = bit 31 = 1
    CHECK   100, r0, 0xFF000000
    CHECKF  101, 0xB0000000
    FLAGS   0x20000000
    movs    r0, #1                  @ no rotation: C kept
    CHECKF  102, 0x20000000
    FLAGS   0x00000000
    movs    r0, #1
    CHECKF  103, 0x00000000
    FLAGS   0x20000000
    movs    r0, #0x3F0              @ rotated, bit 31 clear: C cleared
    CHECK   104, r0, 0x3F0
    CHECKF  105, 0x00000000
    FLAGS   0x00000000
    movs    r0, #0x80000000
    CHECKF  106, 0xA0000000
    FLAGS   0x20000000
    .word   0xE3B00104              @ movs r0, #4 ror 2 (= 1, rotated: C = bit 31 = 0)
    CHECK   107, r0, 1
    CHECKF  108, 0x00000000
    ldr     r1, =0x0F000000
    FLAGS   0x00000000
    ands    r0, r1, #0xF0000000
    CHECKF  109, 0x60000000
    mov     r1, #7
    add     r0, r1, #0xC0000003
    CHECK   110, r0, 0xC000000A
    mvn     r0, #0xFF
    CHECK   111, r0, 0xFFFFFF00
    POOL

@ ---------------------------------------------------------------- shifts by immediate
    ldr     r1, =0x80000001
    ldr     r2, =0x40000000
    FLAGS   0x00000000
    movs    r0, r1, lsl #1
    CHECK   200, r0, 2
    CHECKF  201, 0x20000000
    FLAGS   0x00000000
    movs    r0, r1, lsl #0          @ C kept
    CHECK   202, r0, 0x80000001
    CHECKF  203, 0x80000000
    FLAGS   0x20000000
    movs    r0, r1, lsl #0
    CHECKF  204, 0xA0000000
    FLAGS   0x00000000
    movs    r0, r1, lsr #1
    CHECK   205, r0, 0x40000000
    CHECKF  206, 0x20000000
    FLAGS   0x00000000
    movs    r0, r1, lsr #32         @ encoded as lsr #0
    CHECK   207, r0, 0
    CHECKF  208, 0x60000000
    FLAGS   0x00000000
    movs    r0, r1, asr #1
    CHECK   209, r0, 0xC0000000
    CHECKF  210, 0xA0000000
    FLAGS   0x00000000
    movs    r0, r1, asr #32
    CHECK   211, r0, 0xFFFFFFFF
    CHECKF  212, 0xA0000000
    FLAGS   0x20000000
    movs    r0, r2, asr #32
    CHECK   213, r0, 0
    CHECKF  214, 0x40000000
    FLAGS   0x20000000
    movs    r0, r1, ror #4
    CHECK   215, r0, 0x18000000
    CHECKF  216, 0x00000000
    FLAGS   0x00000000
    movs    r0, r1, ror #1
    CHECK   217, r0, 0xC0000000
    CHECKF  218, 0xA0000000
    FLAGS   0x00000000
    movs    r0, r1, rrx
    CHECK   219, r0, 0x40000000
    CHECKF  220, 0x20000000
    FLAGS   0x20000000
    movs    r0, r1, rrx
    CHECK   221, r0, 0xC0000000
    CHECKF  222, 0xA0000000
    FLAGS   0x20000000
    movs    r0, r2, rrx
    CHECK   223, r0, 0xA0000000
    CHECKF  224, 0x80000000
    FLAGS   0x00000000
    movs    r0, r1, lsr #31
    CHECK   225, r0, 1
    CHECKF  226, 0x00000000
    mov     r3, #3
    add     r0, r3, r3, lsl #4      @ 3 + 48
    CHECK   227, r0, 51
    rsb     r0, r3, r3, lsl #3      @ 24 - 3
    CHECK   228, r0, 21
    POOL

@ ---------------------------------------------------------------- shifts by register
    ldr     r1, =0x80000001
    mov     r3, #0
    FLAGS   0x20000000
    movs    r0, r1, lsl r3          @ amount 0: value and C kept
    CHECK   300, r0, 0x80000001
    CHECKF  301, 0xA0000000
    mov     r3, #1
    FLAGS   0x00000000
    movs    r0, r1, lsl r3
    CHECK   302, r0, 2
    CHECKF  303, 0x20000000
    mov     r3, #31
    FLAGS   0x20000000
    movs    r0, r1, lsl r3
    CHECK   304, r0, 0x80000000
    CHECKF  305, 0x80000000
    mov     r3, #32
    FLAGS   0x00000000
    movs    r0, r1, lsl r3          @ 0, carry = bit 0
    CHECK   306, r0, 0
    CHECKF  307, 0x60000000
    mov     r3, #33
    FLAGS   0x20000000
    movs    r0, r1, lsl r3          @ 0, carry 0
    CHECK   308, r0, 0
    CHECKF  309, 0x40000000
    mov     r3, #0x100              @ only the low byte counts: amount 0
    FLAGS   0x00000000
    movs    r0, r1, lsl r3
    CHECK   310, r0, 0x80000001
    CHECKF  311, 0x80000000
    ldr     r3, =0x121              @ amount 33
    FLAGS   0x20000000
    movs    r0, r1, lsl r3
    CHECK   312, r0, 0
    CHECKF  313, 0x40000000
    mov     r3, #0
    FLAGS   0x00000000
    movs    r0, r1, lsr r3
    CHECK   314, r0, 0x80000001
    CHECKF  315, 0x80000000
    mov     r3, #31
    FLAGS   0x20000000
    movs    r0, r1, lsr r3
    CHECK   316, r0, 1
    CHECKF  317, 0x00000000
    mov     r3, #32
    FLAGS   0x00000000
    movs    r0, r1, lsr r3          @ 0, carry = bit 31
    CHECK   318, r0, 0
    CHECKF  319, 0x60000000
    mov     r3, #33
    FLAGS   0x20000000
    movs    r0, r1, lsr r3
    CHECK   320, r0, 0
    CHECKF  321, 0x40000000
    mov     r3, #0
    FLAGS   0x20000000
    movs    r0, r1, asr r3
    CHECK   322, r0, 0x80000001
    CHECKF  323, 0xA0000000
    mov     r3, #31
    FLAGS   0x20000000
    movs    r0, r1, asr r3          @ carry = bit 30 = 0
    CHECK   324, r0, 0xFFFFFFFF
    CHECKF  325, 0x80000000
    mov     r3, #32
    FLAGS   0x00000000
    movs    r0, r1, asr r3
    CHECK   326, r0, 0xFFFFFFFF
    CHECKF  327, 0xA0000000
    mov     r3, #200
    FLAGS   0x00000000
    movs    r0, r1, asr r3
    CHECK   328, r0, 0xFFFFFFFF
    CHECKF  329, 0xA0000000
    ldr     r2, =0x40000000
    mov     r3, #40
    FLAGS   0x20000000
    movs    r0, r2, asr r3
    CHECK   330, r0, 0
    CHECKF  331, 0x40000000
    mov     r3, #0
    FLAGS   0x00000000
    movs    r0, r1, ror r3
    CHECK   332, r0, 0x80000001
    CHECKF  333, 0x80000000
    mov     r3, #1
    FLAGS   0x00000000
    movs    r0, r1, ror r3
    CHECK   334, r0, 0xC0000000
    CHECKF  335, 0xA0000000
    mov     r3, #32                 @ value kept, carry = bit 31
    FLAGS   0x00000000
    movs    r0, r1, ror r3
    CHECK   336, r0, 0x80000001
    CHECKF  337, 0xA0000000
    mov     r3, #36                 @ as ror 4
    FLAGS   0x20000000
    movs    r0, r1, ror r3
    CHECK   338, r0, 0x18000000
    CHECKF  339, 0x00000000
    ldr     r2, =0x7FFFFFFF
    mov     r3, #64
    FLAGS   0x20000000
    movs    r0, r2, ror r3
    CHECK   340, r0, 0x7FFFFFFF
    CHECKF  341, 0x00000000
    @ r15 read as an operand next to a register-specified shift reads 12 ahead.
    mov     r3, #0
    mov     r4, #0
    adr     r5, 2f
    add     r5, r5, #12
2:  .word   0xE08F0314              @ add r0, pc, r4, lsl r3
    CHECKR  342, r0, r5
    adr     r5, 3f
    add     r5, r5, #12
3:  .word   0xE1A0031F              @ mov r0, pc, lsl r3
    CHECKR  343, r0, r5
    adr     r5, 4f
    add     r5, r5, #8
4:  add     r0, pc, r4, lsl #2
    CHECKR  344, r0, r5
    @ a register-specified shift also shifts non-flag-setting operands
    mov     r3, #4
    mov     r4, #0x11
    add     r0, r4, r4, lsl r3      @ 0x11 + 0x110
    CHECK   345, r0, 0x121
    POOL

@ ---------------------------------------------------------------- arithmetic flags
    ldr     r1, =0x7FFFFFFF
    mov     r2, #1
    FLAGS   0x00000000
    adds    r0, r1, r2
    CHECK   400, r0, 0x80000000
    CHECKF  401, 0x90000000
    mvn     r1, #0
    FLAGS   0x00000000
    adds    r0, r1, r2
    CHECK   402, r0, 0
    CHECKF  403, 0x60000000
    mov     r1, #0x80000000
    FLAGS   0x00000000
    adds    r0, r1, r1
    CHECK   404, r0, 0
    CHECKF  405, 0x70000000
    mov     r1, #1
    mov     r2, #2
    FLAGS   0xF0000000
    adds    r0, r1, r2
    CHECK   406, r0, 3
    CHECKF  407, 0x00000000
    FLAGS   0xF0000000
    add     r0, r1, r2              @ no S: flags untouched
    CHECKF  408, 0xF0000000
    @ ADC
    mvn     r1, #0
    mov     r2, #0
    FLAGS   0x20000000
    adcs    r0, r1, r2
    CHECK   409, r0, 0
    CHECKF  410, 0x60000000
    ldr     r1, =0x7FFFFFFF
    FLAGS   0x20000000
    adcs    r0, r1, r2
    CHECK   411, r0, 0x80000000
    CHECKF  412, 0x90000000
    mov     r1, #5
    mov     r2, #6
    FLAGS   0x00000000
    adcs    r0, r1, r2
    CHECK   413, r0, 11
    CHECKF  414, 0x00000000
    mvn     r1, #0
    FLAGS   0x20000000
    adcs    r0, r1, r1              @ 0xFFFFFFFF + 0xFFFFFFFF + 1
    CHECK   415, r0, 0xFFFFFFFF
    CHECKF  416, 0xA0000000
    mov     r1, #5
    FLAGS   0x20000000
    adc     r0, r1, #10             @ no S: carry added, flags untouched
    CHECK   417, r0, 16
    CHECKF  418, 0x20000000
    @ SUB
    mov     r1, #5
    mov     r2, #3
    FLAGS   0x00000000
    subs    r0, r1, r2
    CHECK   419, r0, 2
    CHECKF  420, 0x20000000
    FLAGS   0x00000000
    subs    r0, r2, r1
    CHECK   421, r0, 0xFFFFFFFE
    CHECKF  422, 0x80000000
    FLAGS   0x00000000
    subs    r0, r1, r1
    CHECKF  423, 0x60000000
    mov     r1, #0x80000000
    FLAGS   0x00000000
    subs    r0, r1, #1
    CHECK   424, r0, 0x7FFFFFFF
    CHECKF  425, 0x30000000
    ldr     r1, =0x7FFFFFFF
    mvn     r2, #0
    FLAGS   0x00000000
    subs    r0, r1, r2
    CHECK   426, r0, 0x80000000
    CHECKF  427, 0x90000000
    @ SBC: Rn - op2 - (1 - C)
    mov     r1, #5
    mov     r2, #3
    FLAGS   0x00000000
    sbcs    r0, r1, r2
    CHECK   428, r0, 1
    CHECKF  429, 0x20000000
    FLAGS   0x00000000
    sbcs    r0, r2, r2
    CHECK   430, r0, 0xFFFFFFFF
    CHECKF  431, 0x80000000
    FLAGS   0x20000000
    sbcs    r0, r2, r2
    CHECK   432, r0, 0
    CHECKF  433, 0x60000000
    mov     r1, #0x80000000
    mov     r2, #0
    FLAGS   0x00000000
    sbcs    r0, r1, r2
    CHECK   434, r0, 0x7FFFFFFF
    CHECKF  435, 0x30000000
    FLAGS   0x00000000
    sbcs    r0, r2, r2
    CHECK   436, r0, 0xFFFFFFFF
    CHECKF  437, 0x80000000
    @ RSB
    mov     r1, #1
    FLAGS   0x00000000
    rsbs    r0, r1, #0
    CHECK   438, r0, 0xFFFFFFFF
    CHECKF  439, 0x80000000
    mov     r1, #0
    FLAGS   0x00000000
    rsbs    r0, r1, #0
    CHECK   440, r0, 0
    CHECKF  441, 0x60000000
    mov     r1, #0x80000000
    FLAGS   0x00000000
    rsbs    r0, r1, #0
    CHECK   442, r0, 0x80000000
    CHECKF  443, 0x90000000
    mov     r1, #3
    rsb     r0, r1, #10
    CHECK   444, r0, 7
    @ RSC: op2 - Rn - (1 - C)
    mov     r1, #2
    FLAGS   0x00000000
    rscs    r0, r1, #5
    CHECK   445, r0, 2
    CHECKF  446, 0x20000000
    mov     r1, #5
    FLAGS   0x20000000
    rscs    r0, r1, #5
    CHECK   447, r0, 0
    CHECKF  448, 0x60000000
    FLAGS   0x00000000
    rscs    r0, r1, #5
    CHECK   449, r0, 0xFFFFFFFF
    CHECKF  450, 0x80000000
    @ CMP / CMN
    mov     r1, #1
    mov     r2, #2
    FLAGS   0x00000000
    cmp     r1, r2
    CHECKF  451, 0x80000000
    CHECK   452, r1, 1
    FLAGS   0x00000000
    cmp     r2, r1
    CHECKF  453, 0x20000000
    mov     r1, #0x80000000
    FLAGS   0x00000000
    cmp     r1, #1
    CHECKF  454, 0x30000000
    FLAGS   0x00000000
    cmp     r2, #2
    CHECKF  455, 0x60000000
    mvn     r1, #0
    mov     r2, #1
    FLAGS   0x00000000
    cmn     r1, r2
    CHECKF  456, 0x60000000
    ldr     r1, =0x7FFFFFFF
    FLAGS   0x00000000
    cmn     r1, r2
    CHECKF  457, 0x90000000
    FLAGS   0xF0000000
    cmn     r2, r2
    CHECKF  458, 0x00000000
    @ TST / TEQ: C from the shifter, V kept
    mov     r1, #0x80000000
    FLAGS   0x10000000
    tst     r1, #0x80000000
    CHECKF  459, 0xB0000000
    mov     r1, #1
    mov     r2, #2
    FLAGS   0x20000000
    tst     r1, r2
    CHECKF  460, 0x60000000
    mov     r2, #1
    FLAGS   0x00000000
    tst     r1, r2, lsr #1          @ op2 0, shifter carry 1
    CHECKF  461, 0x60000000
    FLAGS   0x10000000
    teq     r1, r1
    CHECKF  462, 0x50000000
    mov     r1, #0x80000000
    mov     r2, #0
    FLAGS   0x00000000
    teq     r1, r2
    CHECKF  463, 0x80000000
    @ logical S forms take C from the shifter
    mvn     r1, #0
    mov     r2, #0x80000000
    FLAGS   0x10000000
    ands    r0, r1, r2, lsl #1
    CHECK   464, r0, 0
    CHECKF  465, 0x70000000
    mov     r1, #0
    FLAGS   0x00000000
    orrs    r0, r1, r2, lsr #32
    CHECK   466, r0, 0
    CHECKF  467, 0x60000000
    mov     r2, #1
    FLAGS   0x00000000
    eors    r0, r1, r2, ror #1
    CHECK   468, r0, 0x80000000
    CHECKF  469, 0xA0000000
    mvn     r1, #0
    mov     r2, #0x80000000
    FLAGS   0x00000000
    bics    r0, r1, r2, asr #32
    CHECK   470, r0, 0
    CHECKF  471, 0x60000000
    mov     r1, #0
    FLAGS   0x20000000
    mvns    r0, r1, rrx             @ op2 0x80000000, carry out 0
    CHECK   472, r0, 0x7FFFFFFF
    CHECKF  473, 0x00000000
    FLAGS   0xF0000000
    movs    r0, #0                  @ N cleared, Z set, C and V kept
    CHECKF  474, 0x70000000
    ldr     r1, =0xF0F0F0F0
    ldr     r2, =0xFF00FF00
    and     r0, r1, r2
    CHECK   475, r0, 0xF000F000
    eor     r0, r1, r2
    CHECK   476, r0, 0x0FF00FF0
    orr     r0, r1, r2
    CHECK   477, r0, 0xFFF0FFF0
    bic     r0, r1, r2
    CHECK   478, r0, 0x00F000F0
    mvn     r0, r1
    CHECK   479, r0, 0x0F0F0F0F
    POOL

@ ---------------------------------------------------------------- multiplies
    mov     r1, #7
    mov     r2, #6
    mul     r0, r1, r2
    CHECK   500, r0, 42
    mvn     r1, #0
    mvn     r2, #0
    mul     r0, r1, r2
    CHECK   501, r0, 1
    mov     r1, #0x10000
    FLAGS   0x10000000
    muls    r0, r1, r1              @ 2^32 truncates to 0; V kept (C is not architecturally defined)
    mrs     r4, cpsr
    and     r4, r4, #0xD0000000
    CHECK   502, r4, 0x50000000
    mvn     r1, #0
    mov     r2, #2
    FLAGS   0x00000000
    muls    r0, r1, r2
    CHECK   503, r0, 0xFFFFFFFE
    mrs     r4, cpsr
    and     r4, r4, #0xD0000000
    CHECK   504, r4, 0x80000000
    mov     r1, #3
    mov     r2, #4
    mov     r3, #5
    mla     r0, r1, r2, r3
    CHECK   505, r0, 17
    mvn     r1, #0
    mov     r2, #1
    mov     r3, #1
    FLAGS   0x00000000
    mlas    r0, r1, r2, r3
    CHECK   506, r0, 0
    mrs     r4, cpsr
    and     r4, r4, #0xD0000000
    CHECK   507, r4, 0x40000000
    mvn     r2, #0
    mvn     r3, #0
    umull   r0, r1, r2, r3          @ 0xFFFFFFFE_00000001
    CHECK   508, r0, 1
    CHECK   509, r1, 0xFFFFFFFE
    mov     r2, #0x80000000
    mov     r3, #2
    FLAGS   0x00000000
    umulls  r0, r1, r2, r3          @ 0x1_00000000: Z only when all 64 bits are 0
    CHECK   510, r0, 0
    CHECK   511, r1, 1
    mrs     r4, cpsr
    and     r4, r4, #0xC0000000
    CHECK   512, r4, 0
    mov     r2, #0
    FLAGS   0x80000000
    umulls  r0, r1, r2, r3
    mrs     r4, cpsr
    and     r4, r4, #0xC0000000
    CHECK   513, r4, 0x40000000
    mvn     r0, #0                  @ accumulator 0x00000001_FFFFFFFF
    mov     r1, #1
    mov     r2, #1
    mov     r3, #1
    umlal   r0, r1, r2, r3
    CHECK   514, r0, 0
    CHECK   515, r1, 2
    mvn     r2, #0
    mvn     r3, #0
    smull   r0, r1, r2, r3          @ -1 * -1
    CHECK   516, r0, 1
    CHECK   517, r1, 0
    mvn     r2, #1                  @ -2
    mov     r3, #3
    FLAGS   0x00000000
    smulls  r0, r1, r2, r3          @ -6
    CHECK   518, r0, 0xFFFFFFFA
    CHECK   519, r1, 0xFFFFFFFF
    mrs     r4, cpsr
    and     r4, r4, #0xC0000000
    CHECK   520, r4, 0x80000000
    mov     r2, #0x80000000
    mov     r3, #0x80000000
    smull   r0, r1, r2, r3          @ 2^62
    CHECK   521, r0, 0
    CHECK   522, r1, 0x40000000
    mov     r0, #5                  @ accumulator 5
    mov     r1, #0
    mvn     r2, #0
    mov     r3, #6
    smlal   r0, r1, r2, r3          @ 5 - 6 = -1
    CHECK   523, r0, 0xFFFFFFFF
    CHECK   524, r1, 0xFFFFFFFF
    mov     r0, #6                  @ accumulator 6 + (-1 * 6) = 0
    mov     r1, #0
    FLAGS   0x80000000
    smlals  r0, r1, r2, r3
    CHECK   525, r0, 0
    CHECK   526, r1, 0
    mrs     r4, cpsr
    and     r4, r4, #0xC0000000
    CHECK   527, r4, 0x40000000
    mov     r0, #0                  @ unsigned accumulate with carry across the halves
    mov     r1, #0
    mvn     r2, #0
    mov     r3, #0x10
    umlals  r0, r1, r2, r3          @ 0xF_FFFFFFF0
    CHECK   528, r0, 0xFFFFFFF0
    CHECK   529, r1, 0xF
    POOL

@ ---------------------------------------------------------------- single loads and stores
    ldr     r8, =buf
    ldr     r1, =0x11223344
    str     r1, [r8]
    ldr     r0, [r8]
    CHECK   600, r0, 0x11223344
    ldr     r0, [r8, #1]            @ rotated right by 8
    CHECK   601, r0, 0x44112233
    ldr     r0, [r8, #2]
    CHECK   602, r0, 0x33441122
    ldr     r0, [r8, #3]
    CHECK   603, r0, 0x22334411
    ldrb    r0, [r8, #1]
    CHECK   604, r0, 0x33
    ldrb    r0, [r8, #3]
    CHECK   605, r0, 0x11
    ldrh    r0, [r8]
    CHECK   606, r0, 0x3344
    ldrh    r0, [r8, #2]
    CHECK   607, r0, 0x1122
    ldrh    r0, [r8, #1]            @ odd: halfword at the even address rotated by 8
    CHECK   608, r0, 0x44000033
    ldr     r1, =0x80017F80
    str     r1, [r8, #4]
    ldrsb   r0, [r8, #4]
    CHECK   609, r0, 0xFFFFFF80
    ldrsb   r0, [r8, #5]
    CHECK   610, r0, 0x7F
    ldrsh   r0, [r8, #6]
    CHECK   611, r0, 0xFFFF8001
    ldrsh   r0, [r8, #4]
    CHECK   612, r0, 0x7F80
    ldrsh   r0, [r8, #5]            @ odd: the byte there, sign-extended
    CHECK   613, r0, 0x7F
    ldrsh   r0, [r8, #7]
    CHECK   614, r0, 0xFFFFFF80
    @ stores
    mov     r1, #0
    str     r1, [r8, #8]
    ldr     r1, =0xDDCCBBAA
    strb    r1, [r8, #9]
    ldr     r0, [r8, #8]
    CHECK   615, r0, 0x0000AA00
    strh    r1, [r8, #10]
    ldr     r0, [r8, #8]
    CHECK   616, r0, 0xBBAAAA00
    mov     r2, #0
    str     r2, [r8, #8]
    strh    r1, [r8, #9]            @ odd: stored at the even address
    ldr     r0, [r8, #8]
    CHECK   617, r0, 0x0000BBAA
    str     r1, [r8, #13]           @ misaligned: stored at the aligned address, unrotated
    ldr     r0, [r8, #12]
    CHECK   618, r0, 0xDDCCBBAA
    @ addressing modes
    mov     r1, #0x10
    mov     r2, #0x20
    mov     r3, #0x30
    str     r1, [r8, #16]
    str     r2, [r8, #20]
    str     r3, [r8, #24]
    add     r4, r8, #16
    ldr     r0, [r4, #4]!           @ pre-indexed with write-back
    CHECK   619, r0, 0x20
    sub     r5, r4, r8
    CHECK   620, r5, 20
    ldr     r0, [r4], #4            @ post-indexed
    CHECK   621, r0, 0x20
    sub     r5, r4, r8
    CHECK   622, r5, 24
    ldr     r0, [r4, #-8]
    CHECK   623, r0, 0x10
    sub     r5, r4, r8
    CHECK   624, r5, 24
    mov     r6, #2
    ldr     r0, [r8, r6, lsl #3]    @ buf + 16
    CHECK   625, r0, 0x10
    mov     r6, #4
    ldr     r0, [r4, -r6]           @ buf + 20
    CHECK   626, r0, 0x20
    mov     r6, #0x80000000
    add     r4, r8, #25
    ldr     r0, [r4, r6, asr #32]   @ offset -1: buf + 24
    CHECK   627, r0, 0x30
    mov     r6, #3
    ldr     r0, [r8, r6, lsr #32]   @ offset 0
    CHECK   628, r0, 0x11223344
    add     r4, r8, #24
    ldr     r0, [r4], -r6, lsl #2   @ post-indexed, register down
    CHECK   629, r0, 0x30
    sub     r5, r4, r8
    CHECK   630, r5, 12
    add     r4, r8, #16
    ldrb    r0, [r4, #4]!
    CHECK   631, r0, 0x20
    sub     r5, r4, r8
    CHECK   632, r5, 20
    strb    r3, [r4], #-1
    ldr     r0, [r8, #20]
    CHECK   633, r0, 0x30
    sub     r5, r4, r8
    CHECK   634, r5, 19
    add     r4, r8, #16
    ldrh    r0, [r4, #4]!
    CHECK   635, r0, 0x30
    sub     r5, r4, r8
    CHECK   636, r5, 20
    mov     r6, #4
    ldrh    r0, [r4], -r6
    CHECK   637, r0, 0x30
    sub     r5, r4, r8
    CHECK   638, r5, 16
    ldr     r1, =0x1234
    strh    r1, [r4, r6]!
    sub     r5, r4, r8
    CHECK   639, r5, 20
    ldr     r0, [r8, #20]
    CHECK   640, r0, 0x1234
    ldrsh   r0, [r4], #2
    CHECK   641, r0, 0x1234
    sub     r5, r4, r8
    CHECK   642, r5, 22
    add     r4, r8, #16
    ldrt    r0, [r4], #4            @ no memory protection here: same as a plain load
    CHECK   643, r0, 0x10
    sub     r5, r4, r8
    CHECK   644, r5, 20
    @ r15 as the stored register and as the base; a load into r15
    adr     r5, 5f
    add     r5, r5, #12
5:  str     pc, [r8, #28]
    ldr     r0, [r8, #28]
    CHECKR  645, r0, r5
    ldr     r0, 6f
    b       7f
6:  .word   0xCAFEBABE
7:  CHECK   646, r0, 0xCAFEBABE
    adr     r1, 8f
    str     r1, [r8, #32]
    mov     r0, #0
    ldr     pc, [r8, #32]
    mov     r0, #1
8:  CHECK   647, r0, 0
    @ a failed condition does not store
    mov     r1, #0x55
    str     r1, [r8, #36]
    mov     r1, #0x66
    FLAGS   0x00000000
    streq   r1, [r8, #36]
    ldreq   r1, [r8, #40]
    ldr     r0, [r8, #36]
    CHECK   648, r0, 0x55
    CHECK   649, r1, 0x66
    POOL

@ ---------------------------------------------------------------- block transfers
    ldr     r8, =buf
    mov     r0, #1
    mov     r1, #2
    mov     r2, #3
    mov     r3, #4
    stmia   r8, {r0-r3}
    ldmia   r8, {r4-r7}
    CHECK   700, r4, 1
    CHECK   701, r5, 2
    CHECK   702, r6, 3
    CHECK   703, r7, 4
    mov     r9, r8
    stmia   r9!, {r0, r1}
    sub     r5, r9, r8
    CHECK   704, r5, 8
    add     r9, r8, #16
    stmib   r9, {r2, r3}            @ first address base + 4
    ldr     r4, [r8, #20]
    CHECK   705, r4, 3
    ldr     r4, [r8, #24]
    CHECK   706, r4, 4
    add     r9, r8, #40
    stmda   r9!, {r0, r1}           @ r0 at base - 4, r1 at base
    ldr     r4, [r8, #36]
    CHECK   707, r4, 1
    ldr     r4, [r8, #40]
    CHECK   708, r4, 2
    sub     r5, r9, r8
    CHECK   709, r5, 32
    add     r9, r8, #56
    stmdb   r9!, {r2, r3}           @ r2 at base - 8, r3 at base - 4
    ldr     r4, [r8, #48]
    CHECK   710, r4, 3
    ldr     r4, [r8, #52]
    CHECK   711, r4, 4
    sub     r5, r9, r8
    CHECK   712, r5, 48
    add     r9, r8, #16
    ldmib   r9!, {r4, r5}           @ buf + 20, + 24
    CHECK   713, r4, 3
    CHECK   714, r5, 4
    sub     r6, r9, r8
    CHECK   715, r6, 24
    add     r9, r8, #40
    ldmda   r9!, {r4, r5}           @ buf + 36, + 40
    CHECK   716, r4, 1
    CHECK   717, r5, 2
    sub     r6, r9, r8
    CHECK   718, r6, 32
    add     r9, r8, #56
    ldmdb   r9, {r4, r5}            @ buf + 48, + 52, no write-back
    CHECK   719, r4, 3
    CHECK   720, r5, 4
    sub     r6, r9, r8
    CHECK   721, r6, 56
    @ base in the list
    add     r1, r8, #64
    mov     r0, #7
    .word   0xE8A10003              @ stmia r1!, {r0, r1}: base not first, the final base is stored
    ldr     r4, [r8, #68]
    add     r5, r8, #72
    CHECKR  722, r4, r5
    add     r1, r8, #80
    mov     r2, #9
    stmia   r1!, {r1, r2}           @ base first: the original base is stored
    ldr     r4, [r8, #80]
    add     r5, r8, #80
    CHECKR  723, r4, r5
    mov     r4, #0x71
    mov     r5, #0x72
    add     r6, r8, #96
    stmia   r6, {r4, r5}
    mov     r1, r6
    .word   0xE8B10006              @ ldmia r1!, {r1, r2}: the loaded value wins over the write-back
    CHECK   724, r1, 0x71
    CHECK   725, r2, 0x72
    mov     r2, r6
    .word   0xE8B20006              @ ldmia r2!, {r1, r2}
    CHECK   726, r2, 0x72
    @ r15 in a store list is stored 12 ahead
    adr     r5, 1f
    add     r5, r5, #12
1:  stmia   r6, {r0, pc}
    ldr     r4, [r6, #4]
    CHECKR  727, r4, r5
    @ empty lists: r15 is transferred and the base moves by 64
    add     r9, r8, #0
    adr     r5, 2f
    add     r5, r5, #12
2:  .word   0xE8A90000              @ stmia r9!, {}
    ldr     r4, [r8]
    CHECKR  728, r4, r5
    sub     r6, r9, r8
    CHECK   729, r6, 64
    adr     r5, 3f
    add     r5, r5, #12
3:  .word   0xE9290000              @ stmdb r9!, {} : stored at base - 64
    ldr     r4, [r8]
    CHECKR  730, r4, r5
    CHECKR  731, r9, r8
    add     r9, r8, #64
    adr     r5, 9f
    add     r5, r5, #12
9:  .word   0xE8290000              @ stmda r9!, {} : stored at base - 60
    ldr     r4, [r8, #4]
    CHECKR  732, r9, r8
    CHECKR  743, r4, r5
    mov     r9, r8
    adr     r1, 4f
    str     r1, [r8]
    mov     r0, #0
    .word   0xE8B90000              @ ldmia r9!, {} : jumps to the loaded word
    mov     r0, #1
4:  CHECK   733, r0, 0
    sub     r6, r9, r8
    CHECK   734, r6, 64
    @ user-bank transfers from a privileged mode
    mov     r10, sp
    ldr     lr, =0x1234
    msr     cpsr_c, #0xD3           @ Supervisor
    mov     lr, #0x77
    stmia   r8, {r13, r14}^         @ the System/User r13 and r14
    nop
    msr     cpsr_c, #0xDF
    ldr     r4, [r8]
    CHECKR  735, r4, r10
    ldr     r4, [r8, #4]
    CHECK   736, r4, 0x1234
    ldr     r1, =0x4321
    str     r10, [r8]
    str     r1, [r8, #4]
    msr     cpsr_c, #0xD3
    mov     r4, lr
    ldmia   r8, {r13, r14}^         @ loads the User registers, not the Supervisor ones
    nop
    mov     r5, lr
    msr     cpsr_c, #0xDF
    CHECK   737, lr, 0x4321
    CHECK   738, r4, 0x77
    CHECK   739, r5, 0x77
    @ LDM with r15 and the S bit: an exception return (CPSR from SPSR)
    adr     r1, 5f
    str     r1, [r8, #4]
    mov     r1, #0x5A
    str     r1, [r8]
    msr     cpsr_c, #0xD3
    ldr     r1, =0x6000001F         @ System mode, Z and C
    msr     spsr_fsxc, r1
    mov     r0, #0
    ldmia   r8, {r0, pc}^
    mov     r0, #0
5:  mrs     r4, cpsr
    CHECK   740, r4, 0x6000001F
    CHECK   741, r0, 0x5A
    mov     r4, sp
    CHECKR  742, r4, r10
    POOL

@ ---------------------------------------------------------------- swaps
    ldr     r8, =buf
    ldr     r1, =0x11223344
    str     r1, [r8]
    ldr     r1, =0xAABBCCDD
    swp     r0, r1, [r8]
    CHECK   800, r0, 0x11223344
    ldr     r4, [r8]
    CHECK   801, r4, 0xAABBCCDD
    add     r9, r8, #1
    ldr     r1, =0x55667788
    swp     r0, r1, [r9]            @ misaligned: rotated read, aligned write
    CHECK   802, r0, 0xDDAABBCC
    ldr     r4, [r8]
    CHECK   803, r4, 0x55667788
    ldr     r1, =0x1FF
    swpb    r0, r1, [r9]
    CHECK   804, r0, 0x77
    ldr     r4, [r8]
    CHECK   805, r4, 0x5566FF88
    ldr     r0, =0x0BADF00D
    swp     r0, r0, [r8]            @ same register: memory gets the old value
    CHECK   806, r0, 0x5566FF88
    ldr     r4, [r8]
    CHECK   807, r4, 0x0BADF00D
    POOL

@ ---------------------------------------------------------------- status registers, banks
    FLAGS   0x50000000
    mrs     r0, cpsr
    CHECK   900, r0, 0x5000001F
    ldr     r1, =0xA00000FF
    msr     cpsr_f, r1              @ only the flags field
    mrs     r0, cpsr
    CHECK   901, r0, 0xA000001F
    msr     cpsr_f, #0
    mov     r10, sp
    ldr     lr, =0x1111
    msr     cpsr_c, #0xD2           @ IRQ
    mov     r4, sp
    CHECK   902, r4, 0x03007FA0
    ldr     lr, =0x2222
    ldr     r1, =0x9000001F
    msr     spsr_fsxc, r1
    mrs     r0, spsr
    CHECK   903, r0, 0x9000001F
    mrs     r0, cpsr
    CHECK   904, r0, 0x000000D2
    msr     cpsr_c, #0xD3           @ Supervisor
    mov     r4, sp
    CHECK   905, r4, 0x03007FE0
    ldr     lr, =0x3333
    ldr     r1, =0x000000D2
    msr     spsr_fsxc, r1
    msr     cpsr_c, #0xDF           @ System
    CHECK   906, lr, 0x1111
    mov     r4, sp
    CHECKR  907, r4, r10
    msr     cpsr_c, #0xD2
    CHECK   908, lr, 0x2222
    mrs     r0, spsr
    CHECK   909, r0, 0x9000001F
    msr     cpsr_c, #0xD3
    CHECK   910, lr, 0x3333
    mrs     r0, spsr
    CHECK   911, r0, 0x000000D2
    msr     cpsr_c, #0x1F           @ back to System with interrupts unmasked
    mrs     r0, cpsr
    CHECK   912, r0, 0x0000001F
    @ System mode has no SPSR: MRS SPSR reads the CPSR, MSR SPSR changes nothing
    FLAGS   0x60000000
    ldr     r1, =0x9000001F
    msr     spsr_fsxc, r1
    mrs     r0, spsr
    CHECK   1300, r0, 0x6000001F
    mrs     r0, cpsr
    CHECK   1301, r0, 0x6000001F
    FLAGS   0x00000000
    @ write-back into r15 branches to the changed base (r15 reads as the address + 8)
    mov     r0, #0
    mov     r1, #0
    mov     r3, #0
    .word   0xE5BF0004              @ ldr r0, [pc, #4]!: loads the word at +12, goes on there
    mov     r1, #1
    mov     r1, #2
    mov     r3, #5
    CHECK   1302, r0, 0xE3A03005
    CHECK   1303, r1, 0
    CHECK   1304, r3, 5
    .word   0xE49F2004              @ ldr r2, [pc], #4: loads the word at +8, goes on at +12
    mov     r3, #1
    .word   0x12345678
    CHECK   1305, r2, 0x12345678
    CHECK   1306, r3, 5
    @ bx ignores bits 5, 6 and 21
    mov     r6, #0
    adr     r5, 1f
    .word   0xE12FFF75              @ bx r5 with bits 5 and 6 set
    mov     r6, #1
1:  adr     r5, 2f
    .word   0xE10FFF15              @ bx r5 with bit 21 clear
    mov     r6, #2
2:  CHECK   1307, r6, 0
    @ FIQ banks r8-r14; no stack there, so values are checked after returning
    mov     r8, #0x88
    mov     r9, #0x99
    mov     r12, #0xCC
    mov     r0, #0
    msr     cpsr_c, #0xD1           @ FIQ
    mov     r0, r8                  @ FIQ r8 as left by reset (unknown): not checked
    mov     r8, #0x18
    mov     r12, #0x1C
    mov     r1, r12
    msr     cpsr_c, #0xDF
    CHECK   913, r8, 0x88
    CHECK   914, r9, 0x99
    CHECK   915, r12, 0xCC
    CHECK   916, r1, 0x1C
    msr     cpsr_c, #0xD1
    mov     r2, r8
    mov     r3, r9                  @ FIQ r9 (never written here): not checked
    mov     r4, r12
    msr     cpsr_c, #0xDF
    CHECK   917, r2, 0x18
    CHECK   918, r4, 0x1C
    @ MSR with an immediate, SPSR field masks
    msr     cpsr_f, #0xF0000000
    mrs     r0, cpsr
    CHECK   919, r0, 0xF00000DF
    msr     cpsr_f, #0
    msr     cpsr_c, #0xD3
    ldr     r1, =0xF00000D3
    msr     spsr_fsxc, r1
    mov     r1, #0x1F
    msr     spsr_c, r1              @ control field only
    mrs     r0, spsr
    msr     cpsr_c, #0xDF
    CHECK   920, r0, 0xF000001F
    @ MOVS pc, lr from an exception mode returns to the SPSR's mode and state
    msr     cpsr_c, #0xD3
    ldr     r1, =0x8000001F
    msr     spsr_fsxc, r1
    adr     lr, 6f
    mov     r0, #0
    movs    pc, lr
    mov     r0, #1
6:  mrs     r4, cpsr
    CHECK   921, r4, 0x8000001F
    CHECK   922, r0, 0
    mov     r4, sp
    CHECKR  923, r4, r10
    @ SUBS pc, lr, #4 into Thumb state
    msr     cpsr_c, #0xD2
    ldr     r1, =0x0000003F         @ System, Thumb
    msr     spsr_fsxc, r1
    adrl    lr, 7f
    add     lr, lr, #4
    subs    pc, lr, #4
    .thumb
7:  movs    r0, #0x5A
    nop
    bx      pc
    nop
    .arm
    mrs     r4, cpsr
    CHECK   924, r4, 0x0000001F
    CHECK   925, r0, 0x5A
    @ A comparison with an rd field of 15 (tstp/teqp/cmpp/cmnp) in a mode with an SPSR writes
    @ the flags and then copies the SPSR into the CPSR: the mode and the register banks
    @ change, r15 is not written, and the next instruction runs in the restored mode.
    ldr     lr, =0x4444             @ System lr
    msr     cpsr_c, #0xD3           @ Supervisor
    ldr     lr, =0x5555             @ Supervisor lr
    ldr     r1, =0x6000001F         @ System, Z C
    msr     spsr_fsxc, r1
    mov     r0, #0
    mov     r2, #0
    .word   0xE350F001              @ cmp r0, #1 with rd 15: N (borrow), then CPSR = SPSR
    mov     r2, #0x77               @ the next instruction runs, in System mode
    mrs     r4, cpsr
    CHECK   926, r4, 0x6000001F
    CHECK   927, r2, 0x77
    CHECK   928, lr, 0x4444         @ System lr visible again
    mov     r4, sp
    CHECKR  929, r4, r10            @ System sp visible again
    msr     cpsr_c, #0xD3
    mov     r5, lr                  @ the Supervisor lr stayed in its bank
    msr     cpsr_c, #0xDF
    CHECK   930, r5, 0x5555
    msr     cpsr_c, #0xD2           @ IRQ
    ldr     lr, =0x6666
    ldr     r1, =0x900000DF         @ System, N V, interrupts masked
    msr     spsr_fsxc, r1
    mov     r1, #5
    mov     r2, #5
    mov     r3, #0
    .word   0xE131F002              @ teq r1, r2 with rd 15: Z, then CPSR = SPSR
    mov     r3, #0x88
    mrs     r4, cpsr
    msr     cpsr_fc, #0x1F          @ System, flags clear, interrupts unmasked
    CHECK   931, r4, 0x900000DF
    CHECK   932, r3, 0x88
    CHECK   933, lr, 0x4444
    mov     r4, sp
    CHECKR  934, r4, r10
    POOL

@ ---------------------------------------------------------------- branches
    mov     r0, #0
    b       1f
    mov     r0, #1
1:  CHECK   1000, r0, 0
    adr     r5, 2f
    bl      vt_arm_leaf
2:  CHECKR  1001, r6, r5
    mov     r0, #1
    add     pc, pc, #0              @ skips the next instruction
    mov     r0, #2
    CHECK   1002, r0, 1
    adr     r1, 3f
    mov     r0, #0
    mov     pc, r1
    mov     r0, #1
3:  CHECK   1003, r0, 0
    @ BX into Thumb and back
    adrl    r1, thumb_part + 1
    adr     lr, 4f
    mov     r2, #0
    bx      r1
4:  CHECK   1004, r2, 0x55
    mrs     r4, cpsr
    and     r4, r4, #0x20
    CHECK   1005, r4, 0
    adr     r1, 5f
    mov     r0, #0
    bx      r1                      @ bit 0 clear: stays ARM
    mov     r0, #1
5:  CHECK   1006, r0, 0
    @ conditional branches and a backward branch with link
    mov     r0, #0
    FLAGS   0x00000000
    beq     6f
    mov     r0, #1
6:  CHECK   1007, r0, 1
    FLAGS   0x40000000
    mov     r0, #0
    bleq    vt_arm_leaf_r0
    CHECK   1008, r0, 0x99
    FLAGS   0x00000000
    mov     r0, #0
    bleq    vt_arm_leaf_r0
    CHECK   1009, r0, 0
    @ a counted loop
    mov     r0, #0
    mov     r1, #10
7:  add     r0, r0, r1
    subs    r1, r1, #1
    bne     7b
    CHECK   1010, r0, 55
    b       conditions

    .thumb
    .align  2
thumb_part:
    movs    r2, #0x55
    bx      lr
    .arm
    .align  2

    .type vt_arm_leaf, %function
vt_arm_leaf:
    mov     r6, lr
    bx      lr
vt_arm_leaf_r0:
    mov     r0, #0x99
    mov     pc, lr
    POOL

@ ---------------------------------------------------------------- conditions
conditions:
    COND    1100, eq, 0x40000000, 1
    COND    1101, eq, 0xB0000000, 0
    COND    1102, ne, 0xB0000000, 1
    COND    1103, ne, 0x40000000, 0
    COND    1104, cs, 0x20000000, 1
    COND    1105, cs, 0xD0000000, 0
    COND    1106, cc, 0xD0000000, 1
    COND    1107, cc, 0x20000000, 0
    COND    1108, mi, 0x80000000, 1
    COND    1109, mi, 0x70000000, 0
    COND    1110, pl, 0x70000000, 1
    COND    1111, pl, 0x80000000, 0
    COND    1112, vs, 0x10000000, 1
    COND    1113, vs, 0xE0000000, 0
    COND    1114, vc, 0xE0000000, 1
    COND    1115, vc, 0x10000000, 0
    COND    1116, hi, 0x20000000, 1
    COND    1117, hi, 0x60000000, 0
    COND    1118, hi, 0x00000000, 0
    COND    1119, ls, 0x00000000, 1
    COND    1120, ls, 0x60000000, 1
    COND    1121, ls, 0x20000000, 0
    COND    1122, ge, 0x00000000, 1
    COND    1123, ge, 0x90000000, 1
    COND    1124, ge, 0x80000000, 0
    COND    1125, ge, 0x10000000, 0
    COND    1126, lt, 0x80000000, 1
    COND    1127, lt, 0x10000000, 1
    COND    1128, lt, 0x00000000, 0
    COND    1129, lt, 0x90000000, 0
    COND    1130, gt, 0x00000000, 1
    COND    1131, gt, 0x90000000, 1
    COND    1132, gt, 0x40000000, 0
    COND    1133, gt, 0x80000000, 0
    COND    1134, gt, 0xD0000000, 0
    COND    1135, le, 0x40000000, 1
    COND    1136, le, 0x10000000, 1
    COND    1137, le, 0x00000000, 0
    COND    1138, le, 0x90000000, 0
    COND    1139, al, 0x00000000, 1
    mov     r0, #0
    FLAGS   0xF0000000
    .word   0xF3A00001              @ condition 15 (never): mov r0, #1 is not executed
    CHECK   1140, r0, 0
    @ a failed condition on a flag-setting instruction leaves the flags alone
    FLAGS   0x00000000
    mov     r1, #0
    cmpeq   r1, #0
    CHECKF  1141, 0x00000000
    POOL

@ ---------------------------------------------------------------- User mode (last: no way back)
    FLAGS   0x00000000
    msr     cpsr_c, #0x10           @ User
    mrs     r0, cpsr
    CHECK   1200, r0, 0x00000010
    mov     r4, sp
    CHECKR  1201, r4, r10
    ldr     r1, =0x600000DF
    msr     cpsr_fc, r1             @ only the flags change in User mode
    mrs     r0, cpsr
    CHECK   1202, r0, 0x60000010
    msr     cpsr_c, #0xD3
    mrs     r0, cpsr
    CHECK   1203, r0, 0x60000010

    ldmfd   sp!, {r4-r11, lr}
    bx      lr
    .ltorg
