@ A Thumb routine whose address appears nowhere in the image: the caller forms it at run time
@ (the literal is offset by 0x40000000, outside every guest region) and keeps it in RAM before
@ calling through it, as games do with callbacks.
    .syntax unified
    .text
    .arm
    .global sh_call_hidden
    .type   sh_call_hidden, %function
@ u32 sh_call_hidden(u32 x): x * 3, computed by the hidden routine.
sh_call_hidden:
    push    {r4, lr}
    ldr     r1, =sh_hidden + 0x40000000
    sub     r1, r1, #0x40000000
    ldr     r2, =0x02000400
    str     r1, [r2]
    ldr     r1, [r2]
    mov     lr, pc
    bx      r1
    pop     {r4, lr}
    bx      lr
    .ltorg

    .thumb
    .thumb_func
    .type   sh_hidden, %function
sh_hidden:
    movs    r1, #3
    muls    r0, r1, r0
    bx      lr
