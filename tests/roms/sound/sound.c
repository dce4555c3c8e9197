/* Scripted sound cartridge: plays one sound-unit feature per segment, each starting on a frame
   boundary after the unit was silenced (master off, then on again), and never checks anything
   itself: the tests drain the samples and compare them with the handheld's facts.

   Segment ids are published at 0x02000000 = {u32 'SND0', u32 segment} at every segment start
   (before the segment's first register write); the last segment id is 0xFF. No BIOS needed.

   Segments (frames), 65536 Hz unless noted, master volume 7 both sides, PSG at full volume:
    1 tone 1 at 1750 (439.8 Hz), duty 2, volume 15, both sides        (20)
    2-5 tone 2 at 1750, duties 0 to 3                                   (10 each)
    6 tone 1 at 1500 with sweep time 1, shift 1, increase: overflow     (10)
    7 tone 1 envelope from 15 down, one step every 1/64 s               (20)
    8-11 wave sawtooth at 1984 (1024 Hz), volume codes 1, 2, 3, 75 %    (10 each)
    12 noise, 15-bit, one step per sample (divisor 16, shift 2)         (10)
    13 noise, 7-bit, the same period                                    (10)
    14 FIFO A by DMA 1 on timer 0 (16384 Hz), full volume, both sides   (20)
    15 FIFO B by DMA 2 on timer 1 (8192 Hz), half volume, both sides    (20)
    16 tone 1 at resolution 0 (32768 Hz)                                (10)
    17 tone 1 at resolution 3 (262144 Hz)                               (10)
    18 master off at 65536 Hz                                           (10) */
#include "vt.h"

#define SND(o) REG8(0x04000000 + (o))
#define SND16(o) REG16(0x04000000 + (o))

struct sound_marker {
  u32 magic;
  u32 segment;
};
VT_EWRAM_DATA volatile struct sound_marker marker = {0x30444E53u, 0};

#define TABLE_A ((volatile s8*)0x02010000)
#define TABLE_B ((volatile s8*)0x02014000)
#define TABLE_LEN 8192

static void wait_frames(u32 n) {
  while (n--) {
    while (REG_VCOUNT == 160) {
    }
    while (REG_VCOUNT != 160) {
    }
  }
}

/* Silence: every channel stops when the master enable is cleared; then on again. */
static void begin(u32 segment, u16 bias) {
  wait_frames(1);
  marker.segment = segment;
  SND(0x84) = 0x00;
  SND16(0x88) = bias;
  SND(0x84) = 0x80;
  SND(0x80) = 0x77;
  SND16(0x82) = 0x0002;
  SND(0x81) = 0x00;
}

static void tone1(u16 freq, u8 duty, u8 env) {
  SND(0x60) = 0x00;
  SND(0x62) = (u8)(duty << 6);
  SND(0x63) = env;
  SND16(0x64) = (u16)(0x8000 | freq);
}

int main(void) {
  REG_WAITCNT = 0x4317;
  REG_IME = 0;
  for (u32 i = 0; i < TABLE_LEN; ++i) {
    TABLE_A[i] = (s8)((i * 37u + 11u) & 0xFF);
    TABLE_B[i] = (s8)((i * 13u + 5u) & 0xFF);
  }

  begin(1, 0x4200);
  SND(0x81) = 0x11;
  tone1(1750, 2, 0xF0);
  wait_frames(20);

  for (u32 d = 0; d < 4; ++d) {
    begin(2 + d, 0x4200);
    SND(0x81) = 0x22;
    SND(0x68) = (u8)(d << 6);
    SND(0x69) = 0xF0;
    SND16(0x6C) = (u16)(0x8000 | 1750);
    wait_frames(10);
  }

  begin(6, 0x4200);
  SND(0x81) = 0x11;
  SND(0x62) = 0x80;
  SND(0x63) = 0xF0;
  SND(0x60) = 0x11;
  SND16(0x64) = (u16)(0x8000 | 1500);
  wait_frames(10);

  begin(7, 0x4200);
  SND(0x81) = 0x11;
  tone1(1750, 2, 0xF1);
  wait_frames(20);

  static const u8 codes[4] = {0x20, 0x40, 0x60, 0x80};
  for (u32 c = 0; c < 4; ++c) {
    begin(8 + c, 0x4200);
    SND(0x81) = 0x44;
    SND(0x70) = 0x80; /* bank 0 played: the writes below fill bank 1 */
    for (u32 i = 0; i < 16; ++i) SND(0x90 + i) = (u8)(i * 0x11);
    SND(0x70) = 0xC0; /* play bank 1 */
    SND(0x73) = codes[c];
    SND16(0x74) = (u16)(0x8000 | 1984);
    wait_frames(10);
  }

  for (u32 w = 0; w < 2; ++w) {
    begin(12 + w, 0x4200);
    SND(0x81) = 0x88;
    SND(0x79) = 0xF0;
    SND(0x7C) = w ? 0x29 : 0x21;
    SND(0x7D) = 0x80;
    wait_frames(10);
  }

  begin(14, 0x4200);
  SND16(0x82) = 0x0B06; /* PSG full, A full volume, A right and left, timer 0, reset A */
  REG_DMASAD(1) = (u32)TABLE_A;
  REG_DMADAD(1) = 0x040000A0u;
  REG_DMACNT_H(1) = 0xB640;
  REG_TMCNT_L(0) = 0xFC00;
  REG_TMCNT_H(0) = 0x0080;
  wait_frames(20);
  REG_TMCNT_H(0) = 0;
  REG_DMACNT_H(1) = 0;

  begin(15, 0x4200);
  SND16(0x82) = 0xF002; /* B half volume, right and left, timer 1, reset B */
  REG_DMASAD(2) = (u32)TABLE_B;
  REG_DMADAD(2) = 0x040000A4u;
  REG_DMACNT_H(2) = 0xB640;
  REG_TMCNT_L(1) = 0xF800;
  REG_TMCNT_H(1) = 0x0080;
  wait_frames(20);
  REG_TMCNT_H(1) = 0;
  REG_DMACNT_H(2) = 0;

  begin(16, 0x0200);
  SND(0x81) = 0x11;
  tone1(1750, 2, 0xF0);
  wait_frames(10);

  begin(17, 0xC200);
  SND(0x81) = 0x11;
  tone1(1750, 2, 0xF0);
  wait_frames(10);

  begin(18, 0x4200);
  SND(0x81) = 0x11;
  tone1(1750, 2, 0xF0);
  SND(0x84) = 0x00;
  wait_frames(10);

  wait_frames(1);
  marker.segment = 0xFF;
  vt_finish();
}
