/* Still-picture cartridge: one fixed bitmap in video mode 3 for checking presentation pixel by
   pixel. A one-pixel white frame with red inner columns (single-pixel edges), every level of
   each channel (rows 1-10 red, 11-20 green, 21-31 blue, 4 columns per level), a single-pixel
   checkerboard (rows 32-63) and a colour field below. The window tests build the same picture
   from tests/host/still_picture.h. Drawn once; "STILL" and the frame count reached before the
   halt are written to the first bytes of its SRAM, then the CPU halts with interrupts masked. */
#include "vt.h"

__attribute__((used, aligned(4))) static const char save_marker[32] = "SRAM_V113";
#define SRAM ((volatile u8*)0x0E000000)

static u16 still_colour(s32 x, s32 y) {
  if (x == 0 || y == 0 || x == 239 || y == 159) return 0x7FFF;
  if (x == 1 || x == 238) return 0x001F;
  if (y < 32) {
    const u32 level = (u32)((x - 2) / 4) & 31;
    if (y <= 10) return (u16)level;
    if (y <= 20) return (u16)(level << 5);
    return (u16)(level << 10);
  }
  if (y < 64) return (u16)(((x + y) & 1) ? 0x7FFF : 0);
  return (u16)(((u32)x & 31) | (((u32)y & 31) << 5) | ((((u32)(x + y) >> 3) & 31) << 10));
}

int main(void) {
  REG_DISPCNT = 0x0080; /* forced blank while drawing */
  for (s32 y = 0; y < 160; ++y)
    for (s32 x = 0; x < 240; ++x) VRAM[y * 240 + x] = still_colour(x, y);
  REG16(0x04000020) = 0x100; /* background 2 unscaled */
  REG16(0x04000022) = 0;
  REG16(0x04000024) = 0;
  REG16(0x04000026) = 0x100;
  REG32(0x04000028) = 0;
  REG32(0x0400002C) = 0;
  REG_DISPCNT = 3 | (1 << 10); /* mode 3, background 2 */
  static const char tag[5] = {'S', 'T', 'I', 'L', 'L'};
  for (u32 i = 0; i < 5; ++i) SRAM[i] = (u8)tag[i];
  vt_finish();
}
