/* Picture-mode cartridge: shows one still scene per video mode in turn, sixteen frames each,
   for headless runs that dump the picture. It needs no BIOS and no interrupts: it counts frames
   by watching VCOUNT reach 160 and redraws only when the scene changes.
     scene 0: mode 4, page 0 all entry 1 (red), page 1 all entry 2 (green), page 1 shown
     scene 1: mode 5, page 0 a 160x128 blue picture, page 1 yellow, page 0 shown; backdrop grey
     scene 2: mode 1, BG2 affine 128x128 map of 8x8 checker tiles, zoomed 2x, wrapping
     scene 3: mode 2, BG3 affine 128x128 map, unscaled, reference X = -16, no wrap-around
   The scene number sits at 0x02000000 for tools. */
#include "vt.h"

#define PAGE1 ((volatile u16*)0x0600A000)

VT_EWRAM_DATA volatile u32 shown_scene = 0xFFFFFFFFu;

static inline u16 rgb(u32 r, u32 g, u32 b) { return (u16)((r & 31) | ((g & 31) << 5) | ((b & 31) << 10)); }

/* Fills `words` words at dest with one value by DMA 3 (fixed source, 32-bit units). */
static void fill32(volatile void* dest, u32 value, u32 words) {
  volatile u32 src = value;
  REG_DMASAD(3) = (u32)&src;
  REG_DMADAD(3) = (u32)dest;
  REG_DMACNT_L(3) = (u16)words;
  REG_DMACNT_H(3) = 0x8000 | (1 << 10) | (2 << 7);
}

static void palette_setup(void) {
  PALETTE[0] = rgb(12, 12, 12); /* backdrop */
  PALETTE[1] = rgb(31, 0, 0);
  PALETTE[2] = rgb(0, 31, 0);
  PALETTE[3] = rgb(31, 31, 31);
  PALETTE[4] = rgb(0, 0, 20);
}

static void identity_affine(u32 bg, s32 ref_x, u16 scale) {
  const u32 base = 0x04000020 + 0x10 * (bg - 2);
  REG16(base + 0) = scale;
  REG16(base + 2) = 0;
  REG16(base + 4) = 0;
  REG16(base + 6) = scale;
  REG32(base + 8) = (u32)ref_x;
  REG32(base + 12) = 0;
}

/* Affine map at screen block 8 (0x4000), tiles at character block 0: tile 1 solid entry 3,
   tile 2 solid entry 4, the map a checkerboard of the two. */
static void affine_map(void) {
  volatile u16* tiles = VRAM;
  for (u32 i = 0; i < 32; ++i) tiles[i] = 0;
  for (u32 i = 0; i < 32; ++i) tiles[32 + i] = 0x0303;
  for (u32 i = 0; i < 32; ++i) tiles[64 + i] = 0x0404;
  volatile u16* map = (volatile u16*)0x06004000;
  for (u32 ty = 0; ty < 16; ++ty)
    for (u32 tx = 0; tx < 16; tx += 2) map[(ty * 16 + tx) / 2] = ((tx + ty) & 1) ? 0x0102 : 0x0201;
}

static void draw(u32 scene) {
  REG_DISPCNT = 0x0080;
  palette_setup();
  switch (scene) {
    case 0:
      fill32(VRAM, 0x01010101u, 240 * 160 / 4);
      fill32(PAGE1, 0x02020202u, 240 * 160 / 4);
      identity_affine(2, 0, 0x100);
      REG_DISPCNT = 4 | (1 << 4) | (1 << 10);
      break;
    case 1:
      fill32(VRAM, rgb(0, 0, 31) * 0x10001u, 160 * 128 / 2);
      fill32(PAGE1, rgb(31, 31, 0) * 0x10001u, 160 * 128 / 2);
      identity_affine(2, 0, 0x100);
      REG_DISPCNT = 5 | (1 << 10);
      break;
    case 2:
      affine_map();
      REG16(0x0400000C) = (u16)((8 << 8) | (1 << 13)); /* BG2: screen block 8, wrap, 128x128 */
      identity_affine(2, 0, 0x80);
      REG_DISPCNT = 1 | (1 << 10);
      break;
    default:
      affine_map();
      REG16(0x0400000E) = (u16)(8 << 8); /* BG3: screen block 8, no wrap, 128x128 */
      identity_affine(3, -16 * 256, 0x100);
      REG_DISPCNT = 2 | (1 << 11);
      break;
  }
}

int main(void) {
  REG_WAITCNT = 0x4317; /* cartridge waits 3/1 with the prefetch buffer on */
  u32 frame = 0;
  for (;;) {
    const u32 scene = (frame >> 4) & 3;
    if (scene != shown_scene) {
      draw(scene);
      shown_scene = scene;
    }
    while (REG_VCOUNT != 160) {
    }
    while (REG_VCOUNT == 160) {
    }
    ++frame;
  }
}
