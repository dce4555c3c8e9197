/* Adaptive-view cartridge: a text background in mode 0 and the game state that this game's
   adaptive extended view reads from work RAM, as a level of two screens seen from camera x 10:
     0x030079F8 = 1, 0x03002BC6 = 0x24 (a level scene), 0x03003F98 = P = 0x03004000,
     P + 0x1E = 0 (no bars), P + 0x1175 = 2 (screens), 0x03002C04 = 10 (camera x).
   The background is a 512-pixel map of vertical stripes, one colour per tile column, so the
   columns the wide view samples can be told apart. Then it halts. */
#include "vt.h"

#define LEVEL ((volatile u8*)0x03004000)

int main(void) {
  REG_DISPCNT = 0x0080;
  for (int c = 0; c < 16; ++c) PALETTE[c] = (u16)((c * 2) | ((31 - c * 2) << 10));
  /* Tile t (t = 1..15) is filled with colour t: 4 bits per pixel, 8 words per tile. */
  volatile u32* tiles = (volatile u32*)0x06000000;
  for (int t = 0; t < 16; ++t)
    for (int w = 0; w < 8; ++w) tiles[t * 8 + w] = 0x11111111u * (u32)t;
  volatile u16* map = (volatile u16*)0x0600F000; /* screen base blocks 30 and 31 */
  for (int block = 0; block < 2; ++block)
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) map[block * 1024 + y * 32 + x] = (u16)(1 + (block * 32 + x) % 15);
  /* A 512 x 256 map: the wide view shows its real content in the margins, through the
     adaptive view's margin callback (a 256-pixel map would repeat its edge columns instead). */
  REG_BG0CNT = (u16)(0x4000 | (30 << 8));
  REG_BG0HOFS = 0;
  REG_BG0VOFS = 0;

  REG8(0x030079F8) = 1;
  REG8(0x03002BC6) = 0x24;
  REG32(0x03003F98) = 0x03004000u;
  LEVEL[0x1E] = 0;
  LEVEL[0x1175] = 2;
  REG16(0x03002C04) = 10;

  REG_DISPCNT = 0x0100; /* mode 0, background 0 */
  vt_finish(); /* halts with interrupts off; the picture stays */
}
