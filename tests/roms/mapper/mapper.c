/* Self-checking ROM page mapper. The first 8 KiB of each cartridge window (the aperture)
   shows 16 pages of 512 bytes, each mapped to any 512-byte-aligned part of the image by
   32-bit writes: physical offset to 0x08800104, aperture offset to 0x08800108, length in
   512-byte units to 0x0880010C, then the command 1 (or 17) to 0x08800100. At power-on pages
   0-7 show image offsets 0-0xFFF and pages 8-15 image offsets 0x200-0x11FF. */
#include "vt.h"

#define MAP_COMMAND REG32(0x08800100)
#define MAP_PHYSICAL REG32(0x08800104)
#define MAP_VIRTUAL REG32(0x08800108)
#define MAP_SIZE REG32(0x0880010C)

static void map(u32 physical, u32 virt, u32 pages, u32 command) {
  MAP_PHYSICAL = physical;
  MAP_VIRTUAL = virt;
  MAP_SIZE = pages;
  MAP_COMMAND = command;
}

int main(void) {
  /* power-on mapping */
  vt_check(1, REG32(0x08000000), 0xEA00002E);
  vt_check(2, REG32(0x08001000), REG32(0x08000200));
  vt_check(3, REG32(0x08001204), REG32(0x08000404));

  /* the data beyond 32 MiB into the upper half of the aperture */
  map(0x2000000, 0x1000, 8, 1);
  vt_check(10, REG32(0x08001000), 0xFA000000);
  vt_check(11, REG32(0x08001204), 0xFA000204);
  vt_check(12, REG32(0x08001FFC), 0xFA000FFC);
  vt_check(13, REG16(0x08001402), 0xFA00); /* upper half of the word 0xFA000400 */
  vt_check(14, REG8(0x08001001), 0x00);
  vt_check(15, REG32(0x08000000), 0xEA00002E); /* the lower half is untouched */
  /* every cartridge window has the aperture at its start */
  vt_check(16, REG32(0x0A001000), 0xFA000000);
  vt_check(17, REG32(0x0C001004), 0xFA000004);

  /* one page, command 17 */
  map(0x2000800, 0x1E00, 1, 17);
  vt_check(20, REG32(0x08001E00), 0xFA000800);
  vt_check(21, REG32(0x08001C00), 0xFA000C00);

  /* refused: an aperture offset that is not a page boundary */
  map(0x2000000, 0x1F00, 1, 1);
  vt_check(30, REG32(0x08001E00), 0xFA000800);
  /* refused: past the end of the aperture */
  map(0x2000000, 0x1400, 8, 1);
  vt_check(31, REG32(0x08001400), 0xFA000400);
  /* a size of 0 is not taken: the previous size (8 pages) stays */
  map(0x2000000, 0x1000, 1, 1);
  map(0x2000200, 0x1000, 0, 1);
  vt_check(32, REG32(0x08001000), 0xFA000200);
  vt_check(33, REG32(0x08001200), 0xFA000200);
  vt_check(34, REG32(0x08001E00), 0xFA000800);
  vt_finish();
}
