/* Mapped cartridge layout (the kit layout plus 4 KiB of data at image offset 0x2000000,
   beyond what the cartridge windows reach directly). Cartridge layout: code and constants in ROM at 0x08000000; data, code that runs from RAM
   and zero-initialised data in internal (0x03000000, 32 KB) or external (0x02000000, 256 KB)
   work RAM. The top of internal RAM holds the stacks and the handler slots; the top 256 bytes
   of external RAM hold the test result record. */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(_entry)

MEMORY
{
  rom   (rx)  : ORIGIN = 0x08000000, LENGTH = 64M
  iwram (rwx) : ORIGIN = 0x03000000, LENGTH = 0x7000
  ewram (rwx) : ORIGIN = 0x02000000, LENGTH = 0x3FF00
}

SECTIONS
{
  .text : {
    KEEP(*(.crt0))
    *(.text .text.* .gnu.linkonce.t.*)
    *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
    *(.rodata .rodata.* .gnu.linkonce.r.*)
    . = ALIGN(4);
  } > rom

  .ARM.exidx : { *(.ARM.exidx* .gnu.linkonce.armexidx.*) } > rom

  .iwram : {
    . = ALIGN(4);
    __iwram_start = .;
    *(.iwram .iwram.* .iwram_code .iwram_code.*)
    *(.data .data.* .gnu.linkonce.d.*)
    . = ALIGN(4);
    __iwram_end = .;
  } > iwram AT > rom
  __iwram_lma = LOADADDR(.iwram);

  .bss (NOLOAD) : {
    . = ALIGN(4);
    __bss_start = .;
    *(.bss .bss.* .gnu.linkonce.b.* COMMON)
    . = ALIGN(4);
    __bss_end = .;
  } > iwram

  .ewram : {
    . = ALIGN(4);
    __ewram_start = .;
    *(.ewram .ewram.* .ewram_code .ewram_code.*)
    . = ALIGN(4);
    __ewram_end = .;
  } > ewram AT > rom
  __ewram_lma = LOADADDR(.ewram);

  .ewram_bss (NOLOAD) : {
    . = ALIGN(4);
    __ewram_bss_start = .;
    *(.sbss .sbss.* .ewram_bss .ewram_bss.*)
    . = ALIGN(4);
    __ewram_bss_end = .;
  } > ewram

  __rom_end = LOADADDR(.ewram) + SIZEOF(.ewram);
  /* Everything the program runs or copies stays below the aperture's remapped half. */
  ASSERT(__rom_end <= 0x08001000, "the mapper cartridge must fit in its first 4 KiB")

  .far 0x0A000000 : { KEEP(*(.far)) } > rom

  /DISCARD/ : { *(.note.* .comment) }
}
