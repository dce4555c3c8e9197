@ Cartridge start-up: runs from 0x08000000 in ARM state, with or without a BIOS.
@ The header tool fills 0x04-0xBF; the entry branch jumps over it to _start at 0x080000C0.

    .section .crt0, "ax", %progbits
    .arm
    .global _entry
_entry:
    b       _start
    .space  0xC0 - 4            @ header, written by gbahdr

    .global _start
_start:
    @ Stacks where the handheld's BIOS leaves them, set here so no BIOS is needed.
    mov     r0, #0xD2           @ IRQ mode, interrupts masked
    msr     cpsr_fc, r0
    ldr     sp, =0x03007FA0
    mov     r0, #0xD3           @ Supervisor mode
    msr     cpsr_fc, r0
    ldr     sp, =0x03007FE0
    mov     r0, #0xDF           @ System mode, still masked while memory is set up
    msr     cpsr_fc, r0
    ldr     sp, =0x03007F00

    @ Copy the initialised RAM sections (data and code that runs from RAM).
    ldr     r0, =__iwram_lma
    ldr     r1, =__iwram_start
    ldr     r2, =__iwram_end
    bl      vt_copy_words
    ldr     r0, =__ewram_lma
    ldr     r1, =__ewram_start
    ldr     r2, =__ewram_end
    bl      vt_copy_words

    @ Clear the zero-initialised sections.
    ldr     r1, =__bss_start
    ldr     r2, =__bss_end
    bl      vt_zero_words
    ldr     r1, =__ewram_bss_start
    ldr     r2, =__ewram_bss_end
    bl      vt_zero_words

    mov     r0, #0x1F           @ System mode with interrupts unmasked (IME still 0)
    msr     cpsr_fc, r0
    mov     r0, #0
    mov     r1, #0
    ldr     r3, =main
    mov     lr, pc
    bx      r3
    @ main returned: report whatever the checks counted.
    ldr     r3, =vt_finish
    bx      r3

@ r0 = source, r1 = destination, r2 = destination end (word aligned).
vt_copy_words:
    cmp     r1, r2
    ldrlo   r3, [r0], #4
    strlo   r3, [r1], #4
    blo     vt_copy_words
    bx      lr

@ r1 = start, r2 = end (word aligned).
vt_zero_words:
    mov     r3, #0
1:  cmp     r1, r2
    strlo   r3, [r1], #4
    blo     1b
    bx      lr

    .ltorg
