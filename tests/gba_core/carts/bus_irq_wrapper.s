@ Interrupt handler called by the BIOS in IRQ mode (ARM, from 0x03007FFC): acknowledges the
@ requests in IE & IF (also in the BIOS flag word), then calls irq_dispatch(flags) in System
@ mode with interrupts enabled, so that a higher request can nest.
    .syntax unified
    .arm
    .section .iwram_code, "ax", %progbits
    .global bus_irq_wrapper
bus_irq_wrapper:
    mov     r2, #0x04000000
    add     r2, r2, #0x200
    ldr     r1, [r2]                @ IE | IF << 16
    and     r0, r1, r1, lsr #16
    strh    r0, [r2, #2]            @ acknowledge
    ldr     r3, =0x03007FF8
    ldrh    r1, [r3]
    orr     r1, r1, r0
    strh    r1, [r3]
    mrs     r3, spsr
    stmfd   sp!, {r3, lr}
    mov     r3, #0x1F               @ System mode, IRQs enabled
    msr     cpsr_c, r3
    stmfd   sp!, {r4, lr}
    ldr     r1, =irq_dispatch
    mov     lr, pc
    bx      r1
    ldmfd   sp!, {r4, lr}
    mov     r3, #0x92               @ back to IRQ mode, masked
    msr     cpsr_c, r3
    ldmfd   sp!, {r3, lr}
    msr     spsr_cf, r3
    bx      lr
    .ltorg
