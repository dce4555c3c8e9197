/* Self-checking battery-backed SRAM (32 KB): blank bytes read 0xFF, bytes written read
   back, the part repeats through the backup region, and 16- and 32-bit reads see the byte
   repeated (the SRAM sits on an 8-bit bus). */
#include "vt.h"

/* Padded so that the scan for the marker, which needs 16 bytes after it, finds it even at
   the end of the image. */
__attribute__((used, aligned(4))) static const char save_marker[32] = "SRAM_V113";

#define SRAM ((volatile u8*)0x0E000000)

int main(void) {
  vt_check(1, save_marker[0], 'S');
  vt_check(2, SRAM[0], 0xFF);
  vt_check(3, SRAM[0x7FFF], 0xFF);
  for (u32 i = 0; i < 256; ++i) SRAM[i] = (u8)(i * 7 + 3);
  u32 bad = 0;
  for (u32 i = 0; i < 256; ++i) bad += SRAM[i] != (u8)(i * 7 + 3);
  vt_check(4, bad, 0);
  SRAM[0x7FFF] = 0x5A;
  vt_check(5, SRAM[0x7FFF], 0x5A);
  /* 32 KB repeat through the region */
  vt_check(6, SRAM[0x8000], 3);
  vt_check(7, SRAM[0xFFFF], 0x5A);
  vt_check(8, REG8(0x0F000000), 3);
  SRAM[0x8001] = 0x99; /* the same byte as offset 1 */
  vt_check(9, SRAM[1], 0x99);
  /* wider reads repeat the byte */
  SRAM[0x20] = 0xA5;
  vt_check(10, REG16(0x0E000020), 0xA5A5);
  vt_check(11, REG32(0x0E000020), 0xA5A5A5A5);
  vt_finish();
}
