@ u32 cb_mix(u32 x, u32 k): one of eight small ARM steps chosen by k & 7 through
@ `add pc, pc, rN, lsl #3`: the index is only masked, never bounded, and the finder reaches
@ each case from the mask.
    .syntax unified
    .text
    .arm
    .align  2
    .global cb_mix
    .type   cb_mix, %function
cb_mix:
    and     r2, r1, #7
    add     pc, pc, r2, lsl #3      @ 8 bytes per case, from pc + 8
    nop
.Lm0: add   r0, r0, r1, lsl #3      @ x + (k << 3)
    bx      lr
.Lm1: eor   r0, r0, r0, lsr #7      @ x ^ (x >> 7)
    bx      lr
.Lm2: sub   r0, r0, r1              @ x - k
    bx      lr
.Lm3: mov   r0, r0, ror #11         @ x rotated right by 11
    bx      lr
.Lm4: add   r0, r0, r0, lsl #2      @ x * 5
    bx      lr
.Lm5: eor   r0, r0, r1, lsl #16     @ x ^ (k << 16)
    bx      lr
.Lm6: rsb   r0, r0, #0              @ -x
    bx      lr
.Lm7: orr   r0, r0, #0x100          @ x | 0x100
    bx      lr

@ u32 vm_threaded(const u8* code, u32 n, u32 acc): runs n byte-code operations on acc, threaded
@ the way byte-code machines of games are: the low three bits of each byte pick one of eight
@ cases through `add pc, pc, rN, lsl #3` (masked, never bounded), and every case branches back to
@ the fetch. The cases are reached only at run time.
    .global vm_threaded
    .type   vm_threaded, %function
vm_threaded:
    push    {r4, lr}
.Lv_fetch:
    subs    r1, r1, #1
    bmi     .Lv_done
    ldrb    r4, [r0], #1
    and     r3, r4, #7
    add     pc, pc, r3, lsl #3      @ 8 bytes per case, from pc + 8
    nop
.Lv0: add   r2, r2, r4              @ acc + byte
    b       .Lv_fetch
.Lv1: eor   r2, r2, r2, lsl #5      @ acc ^ (acc << 5)
    b       .Lv_fetch
.Lv2: sub   r2, r2, r4, lsl #2      @ acc - 4 * byte
    b       .Lv_fetch
.Lv3: mov   r2, r2, ror #7          @ acc rotated right by 7
    b       .Lv_fetch
.Lv4: add   r2, r2, r2, lsl #3      @ acc * 9
    b       .Lv_fetch
.Lv5: eor   r2, r2, r4, lsl #11     @ acc ^ (byte << 11)
    b       .Lv_fetch
.Lv6: bic   r2, r2, r4              @ acc & ~byte
    b       .Lv_fetch
.Lv7: orr   r2, r2, r4, lsl #24     @ acc | (byte << 24)
    b       .Lv_fetch
.Lv_done:
    mov     r0, r2
    pop     {r4, lr}
    bx      lr
