/* Test BIOS layout: 16 KB of code and constants at 0x00000000. The BIOS owns no RAM
   variables: everything lives in registers or on the caller's stacks. */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(_bios_vectors)

MEMORY
{
  bios (rx) : ORIGIN = 0x00000000, LENGTH = 0x4000
}

SECTIONS
{
  .text : {
    KEEP(*(.vectors))
    *(.text .text.*)
    *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
    *(.rodata .rodata.*)
    . = ALIGN(4);
  } > bios
  .ARM.exidx : { *(.ARM.exidx*) } > bios
  .data : { *(.data .data.*) } > bios
  .bss (NOLOAD) : { *(.bss .bss.* COMMON) } > bios
  ASSERT(SIZEOF(.data) == 0 && SIZEOF(.bss) == 0, "the test BIOS must not have RAM variables")
  /DISCARD/ : { *(.note.* .comment) }
}
