/* Tile-and-sprite bench cartridge: the title and play screens of a small shooter. It needs a
   BIOS and runs without input, the same picture every run.

   Mode 0 with four 4-bit text backgrounds, each scrolling at its own speed: BG0 a status line
   and marquee (priority 0), BG1 clouds blended over what lies behind them (first target of the
   alpha blend, 10/16 over 6/16), BG2 near stars, BG3 a far backdrop whose scroll is split at
   line 80 by a VCOUNT interrupt. Window 0 frames the play field: inside it everything shows and
   blends; outside only BG0 and BG3 show. Objects: 64 on the title screen, 112 in play (the
   screens swap every 256 frames), 8x8 bullets, 16x16 ships and 32x32 affine rocks (rotating,
   some double size) on four matrices set by ObjAffineSet. The object table is built in work
   RAM and copied to OAM by DMA 3 in the vertical blank.

   Direct sound A plays a mixed square melody at 18157 Hz: timer 0 paces the FIFO (DMA 1 in
   FIFO mode), timer 1 cascades on it and overflows after exactly 304 samples (one frame's
   worth), and its interrupt swaps the two sample buffers. Timer 2 runs free for the frame
   meter. The main loop waits in VBlankIntrWait; the interrupt handler runs from IWRAM.

   Its state sits at the start of external work RAM (0x02000000) for tools and tests:
   {u32 'SHMP', u32 frames, u32 vblanks, u32 vcount irqs, u32 sound swaps, u32 screen,
    u32 objects shown, u32 meter}. */
#include "vt.h"

#define REG_DISPCNT_ADDR 0x04000000
#define REG_BGCNT(n) REG16(0x04000008 + 2 * (n))
#define REG_BGHOFS(n) REG16(0x04000010 + 4 * (n))
#define REG_BGVOFS(n) REG16(0x04000012 + 4 * (n))
#define REG_WIN0H REG16(0x04000040)
#define REG_WIN0V REG16(0x04000044)
#define REG_WININ REG16(0x04000048)
#define REG_WINOUT REG16(0x0400004A)
#define REG_BLDCNT REG16(0x04000050)
#define REG_BLDALPHA REG16(0x04000052)
#define REG_SOUNDCNT_L REG16(0x04000080)
#define REG_SOUNDCNT_H REG16(0x04000082)
#define REG_SOUNDCNT_X REG16(0x04000084)
#define FIFO_A_ADDR 0x040000A0u

#define OBJ_PALETTE ((volatile u16*)0x05000200)
#define CHARBLOCK(n) ((volatile u16*)(0x06000000 + 0x4000 * (n)))
#define SCREENBLOCK(n) ((volatile u16*)(0x06000000 + 0x800 * (n)))
#define OBJ_TILES ((volatile u16*)0x06010000)

#define SAMPLES_PER_FRAME 304 /* 280896 cycles a frame / 924 cycles a sample */
#define TIMER0_RELOAD (65536 - 924)
#define SPLIT_LINE 80
#define TITLE_OBJECTS 64
#define PLAY_OBJECTS 112

struct shooter_state {
  u32 magic;
  u32 frames;
  u32 vblanks;
  u32 vcounts;
  u32 swaps;
  u32 screen;
  u32 objects;
  u32 meter;
};

VT_EWRAM_DATA volatile struct shooter_state shooter = {0x504D4853u, 0, 0, 0, 0, 0, 0, 0};

/* The object table as it will be copied to OAM (128 entries of four halfwords; the affine
   parameters share it). */
VT_IWRAM_DATA static u16 oam_shadow[512] __attribute__((aligned(4)));
/* Two buffers of one frame of signed 8-bit samples: the FIFO plays one while the other fills. */
VT_EWRAM_DATA static s8 sample_buffers[2][SAMPLES_PER_FRAME] __attribute__((aligned(4)));
VT_IWRAM_DATA static volatile u32 playing_buffer = 0;
VT_IWRAM_DATA static volatile u16 far_scroll_top = 0, far_scroll_bottom = 0;

static inline u16 rgb(u32 r, u32 g, u32 b) { return (u16)((r & 31) | ((g & 31) << 5) | ((b & 31) << 10)); }

/* ---------------------------------------------------------------- interrupts */

static inline void restart_fifo_dma(const s8* samples) {
  REG_DMACNT_H(1) = 0;
  REG_DMASAD(1) = (u32)samples;
  REG_DMADAD(1) = FIFO_A_ADDR;
  /* enabled, FIFO timing, 32-bit, repeat, destination fixed */
  REG_DMACNT_H(1) = 0xB640;
}

/* Called by the BIOS in ARM state on every interrupt. */
VT_IWRAM_CODE VT_ARM static void on_interrupt(void) {
  const u16 flags = REG_IF & REG_IE;
  REG_IF = flags;
  BIOS_IRQ_FLAGS |= flags;
  if (flags & IRQ_VBLANK) {
    shooter.vblanks++;
    /* object table to OAM: 256 words by DMA 3 */
    REG_DMASAD(3) = (u32)oam_shadow;
    REG_DMADAD(3) = 0x07000000;
    REG32(0x040000DC) = 256u | (0x8400u << 16);
    REG_BGVOFS(3) = far_scroll_top;
  }
  if (flags & IRQ_VCOUNT) {
    shooter.vcounts++;
    REG_BGVOFS(3) = far_scroll_bottom;
  }
  if (flags & IRQ_TIMER(1)) {
    shooter.swaps++;
    const u32 next = playing_buffer ^ 1;
    playing_buffer = next;
    restart_fifo_dma(sample_buffers[next]);
  }
}

/* ---------------------------------------------------------------- graphics */

/* A 4-bit tile row (8 pixels) from eight colour indices. */
static void put_row4(volatile u16* tile, u32 row, const u8 px[8]) {
  tile[2 * row] = (u16)(px[0] | px[1] << 4 | px[2] << 8 | px[3] << 12);
  tile[2 * row + 1] = (u16)(px[4] | px[5] << 4 | px[6] << 8 | px[7] << 12);
}

/* Glyph tiles 1-16 of charblock 0: blocky letters from a 3x5 pattern per glyph, colour 1 with a
   colour 2 shadow. */
static const u16 glyphs[16] = {0x7B6F, 0x2C97, 0x73E7, 0x79E7, 0x49ED, 0x79CF, 0x7BCF, 0x4927,
                               0x7BEF, 0x79EF, 0x5BEF, 0x3AEB, 0x724F, 0x3B6B, 0x73CF, 0x13CF};

static void make_tiles(void) {
  volatile u16* c0 = CHARBLOCK(0);
  for (u32 i = 0; i < 16; ++i) c0[i] = 0;
  for (u32 g = 0; g < 16; ++g)
    for (u32 row = 0; row < 8; ++row) {
      u8 px[8] = {0, 0, 0, 0, 0, 0, 0, 0};
      if (row >= 1 && row <= 5)
        for (u32 col = 0; col < 3; ++col)
          if (glyphs[g] >> ((row - 1) * 3 + col) & 1) {
            px[1 + 2 * col] = 1;
            px[2 + 2 * col] = 2;
          }
      put_row4(c0 + 16 * (1 + g), row, px);
    }
  /* charblock 1: cloud tiles 1-4 (round puffs, partly transparent) */
  volatile u16* c1 = CHARBLOCK(1);
  for (u32 i = 0; i < 16; ++i) c1[i] = 0;
  for (u32 t = 0; t < 4; ++t)
    for (u32 row = 0; row < 8; ++row) {
      u8 px[8];
      for (u32 x = 0; x < 8; ++x) {
        const s32 dx = (s32)(2 * x) - 7 + (s32)(t & 1) * 4, dy = (s32)(2 * row) - 7 + (s32)(t >> 1) * 4;
        const s32 d = dx * dx + dy * dy;
        px[x] = (u8)(d < 30 ? 3 : (d < 60 ? 2 : (d < 80 ? 1 : 0)));
      }
      put_row4(c1 + 16 * (1 + t), row, px);
    }
  /* charblock 2: star tiles 1-3 (single bright pixels) for BG2, opaque backdrop tiles 4-7 */
  volatile u16* c2 = CHARBLOCK(2);
  for (u32 i = 0; i < 16; ++i) c2[i] = 0;
  for (u32 t = 0; t < 3; ++t)
    for (u32 row = 0; row < 8; ++row) {
      u8 px[8] = {0, 0, 0, 0, 0, 0, 0, 0};
      if (row == 2 + t) px[(t * 3 + 1) & 7] = (u8)(1 + t);
      if (t == 2 && row == 5) px[2] = 3;
      put_row4(c2 + 16 * (1 + t), row, px);
    }
  for (u32 t = 0; t < 4; ++t)
    for (u32 row = 0; row < 8; ++row) {
      u8 px[8];
      for (u32 x = 0; x < 8; ++x) px[x] = (u8)(4 + ((x + row + 2 * t) >> 1) % 6);
      put_row4(c2 + 16 * (4 + t), row, px);
    }
}

static void make_maps(void) {
  volatile u16* hud = SCREENBLOCK(28);
  volatile u16* clouds = SCREENBLOCK(29);
  volatile u16* stars = SCREENBLOCK(30);
  volatile u16* backdrop = SCREENBLOCK(31);
  u32 seed = 0x1234567u;
  for (u32 y = 0; y < 32; ++y)
    for (u32 x = 0; x < 32; ++x) {
      seed = seed * 1103515245u + 12345u;
      const u32 r = seed >> 16;
      const u32 i = 32 * y + x;
      /* status line on rows 0-1 and a marquee on row 18; palette bank 0 */
      hud[i] = (u16)((y < 2 || y == 18) && ((x + y) % 7) ? 1 + (x * 5 + y) % 16 : 0);
      /* cloud banks on some rows, palette bank 1 */
      clouds[i] = (u16)(((y % 8) < 3 && (r & 3) != 0) ? (1 + (r >> 2) % 4) | (1 << 12) : 0);
      /* a star in one cell of three, palette bank 2 */
      stars[i] = (u16)((r % 3 == 0) ? (1 + (r >> 3) % 3) | (2 << 12) : 0);
      /* backdrop: opaque bands, palette bank 3, some flipped */
      backdrop[i] = (u16)((4 + ((x >> 2) + y) % 4) | (3 << 12) | ((r & 1) << 10));
    }
}

static void make_palettes(void) {
  PALETTE[0] = rgb(0, 0, 4);
  PALETTE[1] = rgb(31, 31, 24);
  PALETTE[2] = rgb(10, 6, 2);
  for (u32 i = 1; i < 4; ++i) PALETTE[16 + i] = rgb(18 + 4 * i, 20 + 3 * i, 24 + 2 * i);
  for (u32 i = 1; i < 4; ++i) PALETTE[32 + i] = rgb(12 + 6 * i, 12 + 6 * i, 31);
  for (u32 i = 4; i < 10; ++i) PALETTE[48 + i] = rgb(2 + i, 1 + i / 2, 8 + 2 * i);
  for (u32 bank = 0; bank < 4; ++bank)
    for (u32 i = 1; i < 16; ++i) OBJ_PALETTE[16 * bank + i] = rgb(8 * bank + i, 31 - 2 * i, 4 * bank + 2 * i);
}

/* Object tiles (1-D layout): 0 an 8x8 bullet, 4-7 a 16x16 ship, 16-31 a 32x32 rock. */
static void make_object_tiles(void) {
  for (u32 row = 0; row < 8; ++row) {
    u8 px[8];
    for (u32 x = 0; x < 8; ++x) {
      const s32 dx = 2 * (s32)x - 7, dy = 2 * (s32)row - 7;
      px[x] = (u8)(dx * dx + dy * dy < 20 ? 3 : 0);
    }
    put_row4(OBJ_TILES, row, px);
  }
  for (u32 t = 0; t < 4; ++t)
    for (u32 row = 0; row < 8; ++row) {
      u8 px[8];
      const s32 y = (s32)(8 * (t >> 1) + row);
      for (u32 x = 0; x < 8; ++x) {
        const s32 xx = (s32)(8 * (t & 1) + x);
        const s32 half = y / 2;
        const s32 mid = xx < 8 ? 7 - xx : xx - 8;
        px[x] = (u8)(mid <= half ? (y > 12 ? 5 : 1 + (u32)(mid + y) % 4) : 0);
      }
      put_row4(OBJ_TILES + 16 * (4 + t), row, px);
    }
  for (u32 t = 0; t < 16; ++t)
    for (u32 row = 0; row < 8; ++row) {
      u8 px[8];
      const s32 y = (s32)(8 * (t >> 2) + row);
      for (u32 x = 0; x < 8; ++x) {
        const s32 xx = (s32)(8 * (t & 3) + x);
        const s32 dx = 2 * xx - 31, dy = 2 * y - 31;
        const s32 d = dx * dx + dy * dy + ((xx * 7 + y * 3) & 63);
        px[x] = (u8)(d < 700 ? 6 + (u32)(xx ^ y) % 6 : (d < 900 ? 12 : 0));
      }
      put_row4(OBJ_TILES + 16 * (16 + t), row, px);
    }
}

/* ---------------------------------------------------------------- motion */

/* sin(2*pi*a/256) in 1.8 fixed point, by a parabola per half-turn. */
static s32 sine(u32 a) {
  a &= 255;
  const s32 x = (s32)(a & 127);
  const s32 v = (x * (128 - x)) >> 4; /* peak 256 at x = 64 */
  return a < 128 ? v : -v;
}

static void set_object(u32 i, s32 x, s32 y, u32 attr0, u32 attr1, u32 attr2) {
  oam_shadow[4 * i] = (u16)(((u32)y & 0xFF) | attr0);
  oam_shadow[4 * i + 1] = (u16)(((u32)x & 0x1FF) | attr1);
  oam_shadow[4 * i + 2] = (u16)attr2;
}

/* Rotation and scale for matrices 0-3 through the BIOS, written straight into the table. */
static void set_matrices(u32 frame) {
  static struct {
    s16 sx, sy;
    u16 angle, pad;
  } params[4];
  for (u32 m = 0; m < 4; ++m) {
    params[m].sx = (s16)(0x100 + (sine(frame + 64 * m) >> 2));
    params[m].sy = (s16)(0x100 - (sine(frame * 2 + 32 * m) >> 3));
    params[m].angle = (u16)((frame * (m + 1) * 97) << 2);
  }
  register u32 r0 __asm__("r0") = (u32)params;
  register u32 r1 __asm__("r1") = (u32)&oam_shadow[3];
  register u32 r2 __asm__("r2") = 4;
  register u32 r3 __asm__("r3") = 8;
  __asm__ volatile("swi 0x0F" : "+r"(r0), "+r"(r1), "+r"(r2), "+r"(r3) : : "memory", "cc");
}

#define SIZE_8 0
#define SIZE_16 (1u << 14)
#define SIZE_32 (2u << 14)
#define AFFINE (1u << 8)
#define DOUBLE (1u << 9)
#define HIDDEN (1u << 9)
#define HFLIP (1u << 12)
#define PRIORITY(p) ((u32)(p) << 10)
#define PALBANK(b) ((u32)(b) << 12)

/* Title screen: a ring of ships around a rocking logo of rocks, and a stream of bullets. */
static u32 place_title(u32 frame) {
  u32 n = 0;
  for (u32 i = 0; i < 4; ++i) {
    const s32 x = 56 + 32 * (s32)i + (sine(frame * 2 + 40 * i) >> 6);
    set_object(n++, x, 40, AFFINE | (i & 1 ? DOUBLE : 0), SIZE_32 | (i << 9), 16 | PRIORITY(1) | PALBANK(i));
  }
  for (u32 i = 0; i < 28; ++i) {
    const u32 a = frame + i * 9;
    set_object(n++, 112 + (sine(a) * 90 >> 8), 72 + (sine(a + 64) * 50 >> 8), 0, SIZE_16 | (i & 1 ? HFLIP : 0),
               4 | PRIORITY(i & 1) | PALBANK(i & 3));
  }
  while (n < TITLE_OBJECTS) {
    const u32 k = n;
    set_object(n++, (s32)((k * 37 + frame * 3) % 256) - 8, (s32)((k * 23) % 160), 0, SIZE_8, 0 | PRIORITY(2) | PALBANK(3));
  }
  return n;
}

/* Play screen: a formation of ships, rocks tumbling down, the player's and the enemies'
   bullets. */
static u32 place_play(u32 frame) {
  u32 n = 0;
  for (u32 i = 0; i < 8; ++i) {
    const s32 y = (s32)((frame + i * 37) % 200) - 32;
    const s32 x = 16 + 26 * (s32)i + (sine(frame + i * 29) >> 5);
    set_object(n++, x, y, AFFINE | (i % 3 == 0 ? DOUBLE : 0), SIZE_32 | ((i & 3) << 9), 16 | PRIORITY(2) | PALBANK(i & 3));
  }
  for (u32 row = 0; row < 4; ++row)
    for (u32 col = 0; col < 8; ++col) {
      const s32 x = 24 + 24 * (s32)col + (sine(frame * 2 + row * 32) >> 5);
      const s32 y = 24 + 18 * (s32)row + (sine(frame + col * 32) >> 6);
      set_object(n++, x, y, 0, SIZE_16 | (row & 1 ? HFLIP : 0), 4 | PRIORITY(1) | PALBANK(row));
    }
  /* the player near the bottom */
  set_object(n++, 112 + (sine(frame) >> 3), 132, 0, SIZE_16, 4 | PRIORITY(0) | PALBANK(0));
  while (n < PLAY_OBJECTS) {
    const u32 k = n;
    const s32 y = k & 1 ? 128 - (s32)((frame * 4 + k * 11) % 140) : (s32)((frame * 2 + k * 13) % 160);
    set_object(n++, (s32)((k * 53) % 232), y, 0, SIZE_8, 0 | PRIORITY(k & 1) | PALBANK(k & 3));
  }
  return n;
}

static void place_objects(u32 frame, u32 screen) {
  const u32 shown = screen ? place_play(frame) : place_title(frame);
  for (u32 i = shown; i < 128; ++i) oam_shadow[4 * i] = HIDDEN;
  set_matrices(frame);
  shooter.objects = shown;
}

/* ---------------------------------------------------------------- sound */

static const u16 melody[16] = {262, 330, 392, 523, 392, 330, 294, 349, 440, 349, 294, 247, 262, 0, 262, 0};
static u32 phase_lead, phase_bass, noise = 0xACE1u;

/* One frame of samples: a square lead, a square bass an octave and a fifth down, and a soft
   noise hiss. */
static void mix_frame(s8* out, u32 frame) {
  const u32 note = melody[(frame / 16) % 16];
  const u32 lead_step = note * 65536u / 18157u; /* phase step in 1/65536 of a turn */
  const u32 bass_step = lead_step / 3;
  for (u32 i = 0; i < SAMPLES_PER_FRAME; ++i) {
    phase_lead += lead_step;
    phase_bass += bass_step;
    noise = (noise >> 1) ^ (-(noise & 1u) & 0xB400u);
    s32 v = note ? ((phase_lead & 0x8000) ? 40 : -40) : 0;
    v += (phase_bass & 0x8000) ? 24 : -24;
    v += (s32)(noise & 15) - 8;
    out[i] = (s8)v;
  }
}

static void start_sound(void) {
  REG_SOUNDCNT_X = 0x0080;           /* sound on */
  REG_SOUNDCNT_L = 0;                /* tone channels silent */
  REG_SOUNDCNT_H = 0x0B06;           /* tone 100%, FIFO A 100% both sides on timer 0, reset */
  mix_frame(sample_buffers[0], 0);
  mix_frame(sample_buffers[1], 1);
  playing_buffer = 0;
  restart_fifo_dma(sample_buffers[0]);
  REG_TMCNT_L(1) = (u16)(65536 - SAMPLES_PER_FRAME);
  REG_TMCNT_H(1) = 0x00C4;           /* cascade, interrupt, on */
  REG_TMCNT_L(0) = (u16)TIMER0_RELOAD;
  REG_TMCNT_H(0) = 0x0080;           /* every cycle, on */
  REG_TMCNT_L(2) = 0;
  REG_TMCNT_H(2) = 0x0081;           /* the meter: every 64 cycles, free running */
}

/* ---------------------------------------------------------------- the loop */

static void set_screen(u32 screen) {
  /* both screens: four backgrounds, objects, window 0, 1-D objects */
  REG_BGCNT(0) = (u16)(0 | (0 << 2) | (28 << 8));
  REG_BGCNT(1) = (u16)(1 | (1 << 2) | (29 << 8));
  REG_BGCNT(2) = (u16)(2 | (2 << 2) | (30 << 8));
  REG_BGCNT(3) = (u16)(3 | (2 << 2) | (31 << 8));
  if (screen) {
    REG_WIN0H = (u16)((8 << 8) | 232);
    REG_WIN0V = (u16)((16 << 8) | 152);
  } else {
    REG_WIN0H = (u16)((24 << 8) | 216);
    REG_WIN0V = (u16)((24 << 8) | 136);
  }
  REG_WININ = 0x003F;  /* inside: every layer, blending */
  REG_WINOUT = 0x0009; /* outside: BG0 and BG3, no blending */
  REG_BLDCNT = (u16)((1 << 1) | (1 << 6) | (0x3C << 8)); /* BG1 alpha over BG2, BG3, OBJ, backdrop */
  REG_BLDALPHA = (u16)(10 | (6 << 8));
  REG_DISPCNT = (u16)(0 | (1 << 6) | (0xF << 8) | (1 << 12) | (1 << 13));
}

int main(void) {
  REG_IME = 0;
  REG_WAITCNT = 0x4317;
  REG_DISPCNT = 0x0080; /* forced blank while the pictures are built */
  make_palettes();
  make_tiles();
  make_maps();
  make_object_tiles();
  for (u32 i = 0; i < 128; ++i) oam_shadow[4 * i] = HIDDEN;
  place_objects(0, 0);
  set_screen(0);

  IRQ_HANDLER_SLOT = on_interrupt;
  REG_DISPSTAT = (u16)((1 << 3) | (1 << 5) | (SPLIT_LINE << 8)); /* VBlank and VCOUNT requests */
  REG_IE = IRQ_VBLANK | IRQ_VCOUNT | IRQ_TIMER(1);
  REG_IF = 0xFFFF;
  REG_IME = 1;
  start_sound();

  u32 screen = 0;
  for (;;) {
    vt_vblank_wait();
    const u32 frame = ++shooter.frames;
    const u32 want = (frame >> 8) & 1;
    if (want != screen) {
      screen = want;
      set_screen(screen);
      shooter.screen = screen;
    }
    /* scrolls for the next frame: marquee, clouds, stars, the far backdrop in two bands */
    REG_BGHOFS(0) = (u16)(screen ? 0 : frame);
    REG_BGHOFS(1) = (u16)(frame * 3 >> 1);
    REG_BGVOFS(1) = (u16)(sine(frame) >> 5);
    REG_BGVOFS(2) = (u16)(-(s32)frame * 2);
    REG_BGHOFS(2) = (u16)(frame >> 2);
    REG_BGHOFS(3) = (u16)(frame >> 1);
    far_scroll_top = (u16)(-(s32)frame / 4);
    far_scroll_bottom = (u16)(-(s32)frame);
    place_objects(frame, screen);
    mix_frame(sample_buffers[playing_buffer ^ 1], frame);
    shooter.meter = REG_TMCNT_L(2);
  }
}
