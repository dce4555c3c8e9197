@ Test BIOS: exception vectors, reset, the interrupt and software-interrupt entries, and
@ the services that need exact register control. The other services are in bios_services.c.
@
@ Services are called in System mode with the caller's IRQ mask, on the caller's stack,
@ with r0 = a frame holding the caller's r0-r3; r0, r1 and r3 come back from that frame,
@ r2 is restored as the caller had it.

    .syntax unified
    .arm
    .section .vectors, "ax", %progbits
    .global _bios_vectors
_bios_vectors:
    b       bios_reset              @ 0x00 reset
    b       bios_hang               @ 0x04 undefined instruction
    b       bios_swi                @ 0x08 software interrupt
    b       bios_hang               @ 0x0C prefetch abort
    b       bios_hang               @ 0x10 data abort
    b       bios_hang               @ 0x14 reserved
    b       bios_irq                @ 0x18 IRQ
    b       bios_hang               @ 0x1C FIQ

    .text
bios_hang:
    b       bios_hang

@ ---------------------------------------------------------------- IRQ
@ Saves r0-r3, r12 and lr on the IRQ stack, calls the handler whose address the program
@ keeps at 0x03007FFC (read through its 0x03FFFFFC mirror) in ARM state, then returns to
@ the interrupted instruction.
bios_irq:
    stmfd   sp!, {r0-r3, r12, lr}
    mov     r0, #0x04000000
    add     lr, pc, #0              @ lr = bios_irq_return
    ldr     pc, [r0, #-4]
bios_irq_return:
    ldmfd   sp!, {r0-r3, r12, lr}
    subs    pc, lr, #4

@ ---------------------------------------------------------------- SWI
@ The number is the byte at lr - 2: the comment byte of a Thumb SWI, bits 16-23 of an ARM
@ SWI. Numbers without a service return at once with every register unchanged.
bios_swi:
    stmfd   sp!, {r11, r12, lr}
    ldrb    r12, [lr, #-2]
    cmp     r12, #SWI_TABLE_SIZE
    movhs   r12, #SWI_TABLE_SIZE    @ the last entry: no service
    adr     r11, swi_table
    ldr     r12, [r11, r12, lsl #2]
    mrs     r11, spsr
    stmfd   sp!, {r11}
    and     r11, r11, #0x80
    orr     r11, r11, #0x1F         @ System mode, the caller's IRQ mask, FIQ unmasked
    msr     cpsr_fc, r11
    stmfd   sp!, {r2, lr}
    stmfd   sp!, {r0-r3}
    mov     r0, sp
    adr     lr, bios_swi_return
    bx      r12
bios_swi_return:
    ldmfd   sp!, {r0-r3}
    ldmfd   sp!, {r2, lr}
    mov     r12, #0xD3
    msr     cpsr_fc, r12
    ldmfd   sp!, {r11}
    msr     spsr_fc, r11
    ldmfd   sp!, {r11, r12, lr}
    movs    pc, lr

    .equ    SWI_TABLE_SIZE, 26
    .align  2
swi_table:
    .word   svc_soft_reset          @ 0x00
    .word   svc_register_ram_reset  @ 0x01
    .word   svc_halt                @ 0x02
    .word   svc_stop                @ 0x03
    .word   svc_intr_wait           @ 0x04
    .word   svc_vblank_intr_wait    @ 0x05
    .word   svc_div                 @ 0x06
    .word   svc_div_arm             @ 0x07
    .word   svc_sqrt                @ 0x08
    .word   svc_arctan              @ 0x09
    .word   svc_arctan2             @ 0x0A
    .word   svc_cpu_set             @ 0x0B
    .word   svc_cpu_fast_set        @ 0x0C
    .word   svc_none                @ 0x0D (no checksum service)
    .word   svc_bg_affine_set       @ 0x0E
    .word   svc_obj_affine_set      @ 0x0F
    .word   svc_bit_unpack          @ 0x10
    .word   svc_lz77_wram           @ 0x11
    .word   svc_lz77_vram           @ 0x12
    .word   svc_huff                @ 0x13
    .word   svc_rl_wram             @ 0x14
    .word   svc_rl_vram             @ 0x15
    .word   svc_diff8_wram          @ 0x16
    .word   svc_diff8_vram          @ 0x17
    .word   svc_diff16              @ 0x18
    .word   svc_sound_bias          @ 0x19
    .word   svc_none                @ beyond the table

    .global svc_none
svc_none:
    bx      lr

@ ---------------------------------------------------------------- reset and SoftReset
@ Power-on reset: start the cartridge. SoftReset: start the cartridge, or external work
@ RAM when the byte at 0x03007FFA is non-zero. Both leave the stacks where the handheld's
@ start-up leaves them, clear 0x03007E00-0x03007FFF, set the affine backgrounds' PA and PD
@ to 1.0 (0x100), zero r0-r12 and enter System mode.
bios_reset:
    mov     r2, #0
    b       bios_boot
svc_soft_reset:
    mov     r4, #0x04000000
    ldrb    r2, [r4, #-6]           @ 0x03FFFFFA: 0x03007FFA through the mirror
bios_boot:
    mov     r0, #0xD3               @ Supervisor
    msr     cpsr_fc, r0
    ldr     sp, =0x03007FE0
    mov     r0, #0
    msr     spsr_fsxc, r0
    mov     lr, #0
    mov     r0, #0xD2               @ IRQ
    msr     cpsr_fc, r0
    ldr     sp, =0x03007FA0
    mov     r0, #0
    msr     spsr_fsxc, r0
    mov     lr, #0
    mov     r0, #0xDF               @ System
    msr     cpsr_fc, r0
    ldr     sp, =0x03007F00
    ldr     r0, =0x03007E00
    ldr     r1, =0x03008000
    mov     r3, #0
1:  str     r3, [r0], #4
    cmp     r0, r1
    blo     1b
    mov     r3, #0x04000000         @ affine backgrounds 2 and 3 at scale 1.0
    mov     r1, #0x100
    strh    r1, [r3, #0x20]
    strh    r1, [r3, #0x26]
    strh    r1, [r3, #0x30]
    strh    r1, [r3, #0x36]
    cmp     r2, #0
    moveq   lr, #0x08000000
    movne   lr, #0x02000000
    mov     r0, #0
    mov     r1, #0
    mov     r2, #0
    mov     r3, #0
    mov     r4, #0
    mov     r5, #0
    mov     r6, #0
    mov     r7, #0
    mov     r8, #0
    mov     r9, #0
    mov     r10, #0
    mov     r11, #0
    mov     r12, #0
    msr     cpsr_fc, #0x1F          @ System mode, interrupts unmasked
    bx      lr
    .ltorg

@ ---------------------------------------------------------------- Halt, Stop
svc_halt:
    mov     r12, #0x04000000
    mov     r1, #0
    strb    r1, [r12, #0x301]
    bx      lr

svc_stop:
    mov     r12, #0x04000000
    mov     r1, #0x80
    strb    r1, [r12, #0x301]
    bx      lr
