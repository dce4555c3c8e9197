/* Demo cartridge: a small real program for the handheld. It shows a bitmap scene in video
   mode 3, moves a square with the direction keys (A changes its colour), bounces a ball on
   its own, and paces itself on the vertical blank: a VBlank interrupt handler installed at
   0x03007FFC flags the interrupt for the BIOS, and every frame waits in VBlankIntrWait. It
   needs a BIOS.

   It plays a short tune through our sound driver (two channels: a sine melody and a triangle
   bass), so the default program is heard.

   Its state sits at the start of external work RAM (0x02000000) for tools and tests:
   {u32 'DEMO', u32 frames drawn, u32 vblank interrupts, s32 x, s32 y, u32 keys held}. */
#include "mp2k/mp2k_driver.h"
#include "vt.h"

#define SCREEN_W 240
#define SCREEN_H 160
#define SQUARE 8
#define BALL 4

#define KEY_A 0x001
#define KEY_SELECT 0x004
#define KEY_RIGHT 0x010
#define KEY_LEFT 0x020
#define KEY_UP 0x040
#define KEY_DOWN 0x080

struct demo_state {
  u32 magic;
  u32 frames;
  u32 vblanks;
  s32 x, y;
  u32 keys;
  u32 scene;
};

VT_EWRAM_DATA volatile struct demo_state demo = {0x4F4D4544u, 0, 0, 116, 76, 0, 0};

static inline u16 rgb(u32 r, u32 g, u32 b) { return (u16)((r & 31) | ((g & 31) << 5) | ((b & 31) << 10)); }

/* The scene behind the moving things: a sky gradient over a checkered floor. */
static u16 scene(s32 x, s32 y) {
  if (y < 100) return rgb(4 + (u32)y / 8, 8 + (u32)y / 7, 28 - (u32)y / 10);
  return (((x >> 4) ^ (y >> 3)) & 1) ? rgb(6, 16, 6) : rgb(3, 11, 3);
}

static void plot(s32 x, s32 y, u16 c) {
  if (x >= 0 && x < SCREEN_W && y >= 0 && y < SCREEN_H) VRAM[y * SCREEN_W + x] = c;
}

static void draw_box(s32 x0, s32 y0, s32 size, u16 c) {
  for (s32 y = y0; y < y0 + size; ++y)
    for (s32 x = x0; x < x0 + size; ++x) plot(x, y, c);
}

static void restore_box(s32 x0, s32 y0, s32 size) {
  for (s32 y = y0; y < y0 + size; ++y)
    for (s32 x = x0; x < x0 + size; ++x) plot(x, y, scene(x, y));
}

static void draw_bitmap_scene(void) {
  REG_DISPCNT = 0x0080; /* forced blank while the picture is redrawn */
  for (s32 y = 0; y < SCREEN_H; ++y)
    for (s32 x = 0; x < SCREEN_W; ++x) VRAM[y * SCREEN_W + x] = scene(x, y);
  REG16(0x04000020) = 0x100; /* background 2 unscaled: PA = PD = 1.0, PB = PC = 0 */
  REG16(0x04000022) = 0;
  REG16(0x04000024) = 0;
  REG16(0x04000026) = 0x100;
  REG32(0x04000028) = 0; /* reference point (0, 0) */
  REG32(0x0400002C) = 0;
  REG_DISPCNT = 3 | (1 << 10); /* mode 3, background 2 */
}

/* ---------------------------------------------------------------- the tiled scene */

#define OBJ_PALETTE ((volatile u16*)0x05000200)
#define CHARBLOCK(n) ((volatile u16*)(0x06000000 + 0x4000 * (n)))
#define SCREENBLOCK(n) ((volatile u16*)(0x06000000 + 0x800 * (n)))
#define OBJ_TILES ((volatile u16*)0x06010000)

/* A 4-bit tile row (8 pixels) from eight colour indices. */
static void put_row4(volatile u16* tile, u32 row, const u8 px[8]) {
  tile[2 * row] = (u16)(px[0] | px[1] << 4 | px[2] << 8 | px[3] << 12);
  tile[2 * row + 1] = (u16)(px[4] | px[5] << 4 | px[6] << 8 | px[7] << 12);
}

/* Pixel (x, y) of a 16x16 ball made of four 4-bit tiles, colour 1 inside, 2 on the rim. */
static u8 ball_pixel(s32 x, s32 y) {
  const s32 dx = 2 * x - 15, dy = 2 * y - 15, d = dx * dx + dy * dy;
  return d < 144 ? 1 : (d < 225 ? 2 : 0);
}

static void draw_tiled_scene(void) {
  REG_DISPCNT = 0x0080;
  /* background palette: bank 0 and 1 for the 4-bit layer, entries 16-31 for the 8-bit one */
  PALETTE[0] = rgb(2, 4, 10);
  PALETTE[1] = rgb(8, 14, 24);
  PALETTE[2] = rgb(6, 10, 20);
  PALETTE[3] = rgb(20, 22, 28);
  PALETTE[16 + 1] = rgb(24, 8, 8);
  PALETTE[16 + 2] = rgb(8, 24, 8);
  for (u32 i = 0; i < 16; ++i) PALETTE[32 + i] = rgb(16 + i, 8 + i, 31 - i);
  /* 4-bit tiles in charblock 0: 0 empty, 1 checkered, 2 striped */
  volatile u16* c0 = CHARBLOCK(0);
  for (u32 i = 0; i < 48; ++i) c0[i] = 0;
  for (u32 row = 0; row < 8; ++row) {
    u8 checker[8], stripes[8];
    for (u32 x = 0; x < 8; ++x) {
      checker[x] = (u8)((((x >> 2) ^ (row >> 2)) & 1) ? 1 : 2);
      stripes[x] = (u8)(((x + row) & 3) == 0 ? 3 : 2);
    }
    put_row4(c0 + 16, row, checker);
    put_row4(c0 + 32, row, stripes);
  }
  /* 8-bit tile 1 in charblock 1: a diagonal gradient over entries 32-47 */
  volatile u16* c1 = CHARBLOCK(1);
  for (u32 i = 0; i < 32; ++i) c1[i] = 0;
  for (u32 y = 0; y < 8; ++y)
    for (u32 x = 0; x < 8; x += 2)
      c1[32 + 4 * y + x / 2] = (u16)((32 + ((x + y) & 15)) | (32 + ((x + 1 + y) & 15)) << 8);
  /* maps: background 0 everywhere (palette bank by column), background 1 a band */
  volatile u16* m0 = SCREENBLOCK(31);
  volatile u16* m1 = SCREENBLOCK(30);
  for (u32 y = 0; y < 32; ++y)
    for (u32 x = 0; x < 32; ++x) {
      m0[32 * y + x] = (u16)((((x ^ y) & 1) ? 1 : 2) | (((x >> 3) & 1) << 12));
      m1[32 * y + x] = (u16)((y >= 8 && y < 12) ? 1 : 0);
    }
  REG16(0x04000008) = (u16)(1 | (0 << 2) | (31 << 8));         /* BG0: 4-bit, priority 1 */
  REG16(0x0400000A) = (u16)(0 | (1 << 2) | (1 << 7) | (30 << 8)); /* BG1: 8-bit, priority 0 */
  REG16(0x04000010) = 0;
  REG16(0x04000012) = 0;
  REG16(0x04000014) = 0;
  REG16(0x04000016) = 0;
  /* object palette: bank 0 (square), bank 1 (rotating ball), entries 16-31 (8-bit ball) */
  OBJ_PALETTE[1] = rgb(31, 31, 0);
  OBJ_PALETTE[2] = rgb(31, 16, 0);
  OBJ_PALETTE[16 + 1] = rgb(0, 31, 31);
  OBJ_PALETTE[16 + 2] = rgb(0, 16, 31);
  for (u32 i = 0; i < 16; ++i) OBJ_PALETTE[16 + i] = rgb(31, 2 * i, 31 - 2 * i);
  OBJ_PALETTE[16] = 0;
  /* object tiles 0-3: the 16x16 ball (4-bit, 1-D layout); tiles 8-9: an 8-bit 8x8 diamond */
  for (u32 t = 0; t < 4; ++t)
    for (u32 row = 0; row < 8; ++row) {
      u8 px[8];
      for (u32 x = 0; x < 8; ++x) px[x] = ball_pixel((s32)(8 * (t & 1) + x), (s32)(8 * (t >> 1) + row));
      put_row4(OBJ_TILES + 16 * t, row, px);
    }
  for (u32 y = 0; y < 8; ++y)
    for (u32 x = 0; x < 8; x += 2) {
      const s32 ax = (s32)x - 4 < 0 ? 4 - (s32)x : (s32)x - 4, bx2 = (s32)x - 3 < 0 ? 3 - (s32)x : (s32)x - 3;
      const s32 ay = (s32)y - 4 < 0 ? 4 - (s32)y : (s32)y - 4;
      const u32 lo = ax + ay < 4 ? 16 + ((x + y) & 15) : 0, hi = bx2 + ay < 4 ? 16 + ((x + 1 + y) & 15) : 0;
      OBJ_TILES[16 * 8 + 4 * y + x / 2] = (u16)(lo | hi << 8);
    }
  /* every object hidden, then the three in use */
  for (u32 i = 0; i < 128; ++i) OAM[4 * i] = 0x0200;
  REG_DISPCNT = (u16)(0 | (1 << 6) | (1 << 8) | (1 << 9) | (1 << 12)); /* mode 0, 1-D objects */
}

/* Object attributes for this frame; the rotating one gets its matrix from ObjAffineSet. */
static void place_objects(s32 sx, s32 sy, s32 bx, s32 by, u32 frame) {
  OAM[0] = (u16)((sy - 4) & 0xFF);              /* square: 4-bit 16x16 */
  OAM[1] = (u16)(((sx - 4) & 0x1FF) | (1 << 14));
  OAM[2] = 0;
  OAM[4] = (u16)((by - 2) & 0xFF) | (1 << 13); /* ball: 8-bit 8x8 */
  OAM[5] = (u16)((bx - 2) & 0x1FF);
  OAM[6] = 8;
  OAM[8] = (u16)(40 | (1 << 8) | (1 << 9));    /* affine, double size */
  OAM[9] = (u16)(180 | (0 << 9) | (1 << 14));
  OAM[10] = (u16)(0 | (1 << 12));
  static struct {
    s16 sx, sy;
    u16 angle, pad;
  } rot;
  rot.sx = 0x100;
  rot.sy = 0x100;
  rot.angle = (u16)(frame << 10);
  register u32 r0 __asm__("r0") = (u32)&rot;
  register u32 r1 __asm__("r1") = 0x07000006; /* matrix 0: pa at +6, then every 8 bytes */
  register u32 r2 __asm__("r2") = 1;
  register u32 r3 __asm__("r3") = 8;
  __asm__ volatile("swi 0x0F" : "+r"(r0), "+r"(r1), "+r"(r2), "+r"(r3) : : "memory", "cc");
}

/* Called by the BIOS in ARM state on every interrupt. */
VT_IWRAM_CODE VT_ARM static void on_interrupt(void) {
  const u16 flags = REG_IF & REG_IE;
  REG_IF = flags;
  BIOS_IRQ_FLAGS |= flags;
  if (flags & IRQ_VBLANK) demo.vblanks++;
}

static void vblank_wait(void) { __asm__ volatile("swi 5" ::: "r0", "r1", "r2", "r3", "memory", "cc"); }

/* ---------------------------------------------------------------- the tune */

/* Melody in Hz (0 = rest), one step every 16 frames: 12 sounding, 4 silent; a bass note every
   four steps. */
static const u16 melody[16] = {440, 523, 587, 659, 784, 659, 587, 523, 440, 0, 523, 659, 587, 523, 440, 0};
static const u16 bass[4] = {110, 147, 131, 110};
static const struct mp2k_wave* bass_wave;
static u32 tune_frame;

static void music_frame(void) {
  const u32 f = tune_frame++;
  const u32 step = (f / 16) % 16;
  if (f % 16 == 0 && melody[step]) mp2k_note_on(0, &mp2k_sine, melody[step] * 64u, 100, 0);
  if (f % 16 == 12) mp2k_note_off(0);
  if (f % 64 == 0) mp2k_note_on(1, bass_wave, bass[(f / 64) % 4] * 16u, 80, 0x20);
  if (f % 64 == 56) mp2k_note_off(1);
  mp2k_frame();
}

static s32 clamp(s32 v, s32 lo, s32 hi) { return v < lo ? lo : (v > hi ? hi : v); }

int main(void) {
  REG_IME = 0;
  REG_WAITCNT = 0x4317; /* cartridge waits 3/1 with the prefetch buffer on */
  draw_bitmap_scene();

  IRQ_HANDLER_SLOT = on_interrupt;
  REG_DISPSTAT = 1 << 3; /* VBlank interrupt request */
  REG_IE = IRQ_VBLANK;
  REG_IF = 0xFFFF;
  REG_IME = 1;
  bass_wave = mp2k_compressed_triangle();
  mp2k_init(2);

  s32 bx = 20, by = 20, dx = 2, dy = 1;
  u32 colour = 0;
  static const u16 colours[4] = {0x03FF, 0x7C1F, 0x7FE0, 0x7FFF};
  u32 held_before = 0, toggled = 0, shown = 0;
  for (;;) {
    vblank_wait();
    music_frame();
    const u32 keys = ~REG_KEYINPUT & 0x3FF;
    demo.keys = keys;
    if ((keys & KEY_A) && !(held_before & KEY_A)) colour = (colour + 1) & 3;
    if ((keys & KEY_SELECT) && !(held_before & KEY_SELECT)) toggled ^= 1;
    held_before = keys;
    const u32 want = ((demo.frames >> 7) ^ toggled) & 1;
    if (want != shown) {
      if (want) {
        draw_tiled_scene();
      } else {
        draw_bitmap_scene();
      }
      shown = want;
      demo.scene = want;
    }

    if (shown) {
      s32 x = demo.x, y = demo.y;
      if (keys & KEY_RIGHT) x += 2;
      if (keys & KEY_LEFT) x -= 2;
      if (keys & KEY_DOWN) y += 2;
      if (keys & KEY_UP) y -= 2;
      demo.x = clamp(x, 0, SCREEN_W - SQUARE);
      demo.y = clamp(y, 0, SCREEN_H - SQUARE);
      bx += dx;
      by += dy;
      if (bx <= 0 || bx >= SCREEN_W - BALL) dx = -dx;
      if (by <= 0 || by >= SCREEN_H - BALL) dy = -dy;
      place_objects(demo.x, demo.y, bx, by, demo.frames);
      demo.frames++;
      continue;
    }

    restore_box(demo.x, demo.y, SQUARE);
    s32 x = demo.x, y = demo.y;
    if (keys & KEY_RIGHT) x += 2;
    if (keys & KEY_LEFT) x -= 2;
    if (keys & KEY_DOWN) y += 2;
    if (keys & KEY_UP) y -= 2;
    demo.x = clamp(x, 0, SCREEN_W - SQUARE);
    demo.y = clamp(y, 0, SCREEN_H - SQUARE);

    restore_box(bx, by, BALL);
    bx += dx;
    by += dy;
    if (bx <= 0 || bx >= SCREEN_W - BALL) dx = -dx;
    if (by <= 0 || by >= SCREEN_H - BALL) dy = -dy;
    draw_box(bx, by, BALL, rgb(31, 31, 31));
    draw_box(demo.x, demo.y, SQUARE, colours[colour]);
    demo.frames++;
  }
}
