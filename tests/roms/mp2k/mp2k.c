/* The sound driver cartridge: our own driver (mp2k_driver.c) playing two channels for 40 s: a
   looped sine at 440 Hz on channel 0 gated 12 frames on, 4 off, and a compressed triangle at
   660 Hz on channel 1 gated 20 on, 12 off. Variants (defines): MP2K_REVERSE plays channel 1 in
   reverse; MP2K_QUARTER_AFTER_FRAMES mixes at a quarter of the stated volume from that frame.
   Publishes {u32 'MP2K', u32 frame} at the start of work RAM. */
#include "mp2k_driver.h"

struct marker {
  u32 magic;
  u32 frame;
};
VT_EWRAM_DATA volatile struct marker mp2k_marker = {0x4B32504Du, 0};

#ifndef MP2K_REVERSE
#define MP2K_REVERSE 0
#endif

static void wait_vblank_start(void) {
  while (REG_VCOUNT == 160) {
  }
  while (REG_VCOUNT != 160) {
  }
}

int main(void) {
  REG_WAITCNT = 0x4317;
  REG_IME = 0;
  const struct mp2k_wave* tri = mp2k_compressed_triangle();
  mp2k_init(2);
  for (u32 f = 0; f < 60 * 40; ++f) {
    wait_vblank_start();
    if (f % 16 == 0) mp2k_note_on(0, &mp2k_sine, 440u * 64u, 110, 0);
    if (f % 16 == 12) mp2k_note_off(0);
    if (f % 32 == 0) mp2k_note_on(1, tri, 660u * 16u, 90, (u8)(0x20 | (MP2K_REVERSE ? 0x10 : 0)));
    if (f % 32 == 20) mp2k_note_off(1);
    mp2k_frame();
    mp2k_marker.frame = f;
  }
  vt_finish();
}
