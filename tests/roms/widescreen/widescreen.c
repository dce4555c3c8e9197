/* Widescreen diagnostics cartridge: a small field drawn the way a tile-based game draws its
   overworld. A metatile routine (draw_metatile: r0 map layout, r1 top-left slot, r2/r3 world x/y
   in metatiles) writes the 2 x 2 tiles of one metatile into three background tilemap buffers
   reached through three pointers in internal work RAM, the main record's second word is the
   frame callback and the player's coordinates are two halfwords. The tests take every address
   from the map file.

   The field: metatiles x 0..15, y 0..10 drawn at slots ((2y) & 31) * 32 + ((2x) & 31), BG1
   scrolled to 0/0, the player at metatile (7, 5). Tile entry of world tile (wx, wy) on
   background b (1..3): layout base | b << 10 | (wy & 31) << 5 | (wx & 31). The main callback
   becomes the overworld's only after the field is complete; then the cartridge halts. */
#include "vt.h"

typedef struct {
  u16 base;
  u16 width;
} MapLayout;

typedef struct {
  const MapLayout* layout;
} MapHeader;

typedef struct {
  void (*callback1)(void);
  void (*callback2)(void);
} MainRecord;

static const MapLayout field_layout = {0x8000, 16};

/* The three tilemap buffers and the pointers the routine draws through (internal work RAM). */
u16 bg_buffers[3][1024];
u16* bg_tilemap_ptrs[3];
/* The same pointers once more in external work RAM: where no redirection can reach. */
VT_EWRAM_DATA u16* ewram_tilemap_ptrs[3] = {0, 0, 0};
MapHeader map_header;
MainRecord main_record;
s16 player_coords[2];
volatile u32 frames_waited;

__attribute__((noinline)) void cb2_overworld(void) { ++frames_waited; }
__attribute__((noinline)) void cb2_title(void) { frames_waited += 2; }

__attribute__((noinline)) void draw_metatile(const MapLayout* layout, u32 slot, s32 x, s32 y) {
  static const u8 dx[4] = {0, 1, 0, 1}, dy[4] = {0, 0, 1, 1};
  static const u16 off[4] = {0, 1, 32, 33};
  for (u32 b = 0; b < 3; ++b) {
    u16* buffer = bg_tilemap_ptrs[b];
    for (u32 k = 0; k < 4; ++k) {
      const s32 wx = 2 * x + dx[k], wy = 2 * y + dy[k];
      buffer[(slot + off[k]) & 1023] =
          (u16)(layout->base | ((b + 1) << 10) | (((u32)wy & 31) << 5) | ((u32)wx & 31));
    }
  }
}

int main(void) {
  main_record.callback2 = cb2_title;
  for (u32 b = 0; b < 3; ++b) {
    bg_tilemap_ptrs[b] = bg_buffers[b];
    ewram_tilemap_ptrs[b] = bg_buffers[b];
  }
  REG16(0x0400000A) = 0x1C00; /* BG1: screen block 28 */
  REG16(0x04000014) = 0;      /* BG1HOFS */
  REG16(0x04000016) = 0;      /* BG1VOFS */
  REG_DISPCNT = 0x0200;       /* mode 0, BG1 on */
  for (s32 y = 0; y <= 10; ++y)
    for (s32 x = 0; x <= 15; ++x) draw_metatile(&field_layout, (((u32)(2 * y) & 31) * 32) + ((u32)(2 * x) & 31), x, y);
  /* The drawn buffer shown on BG1. */
  for (u32 i = 0; i < 1024; ++i) VRAM[0xE000 / 2 + i] = bg_buffers[0][i];
  player_coords[0] = 7;
  player_coords[1] = 5;
  map_header.layout = &field_layout;
  main_record.callback2 = cb2_overworld;
  main_record.callback2();
  vt_finish();
}
