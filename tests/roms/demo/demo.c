/* Demo cartridge: a small real program for the handheld. It shows a bitmap scene in video
   mode 3, moves a square with the direction keys (A changes its colour), bounces a ball on
   its own, and paces itself on the vertical blank: a VBlank interrupt handler installed at
   0x03007FFC flags the interrupt for the BIOS, and every frame waits in VBlankIntrWait. It
   needs a BIOS.

   Its state sits at the start of external work RAM (0x02000000) for tools and tests:
   {u32 'DEMO', u32 frames drawn, u32 vblank interrupts, s32 x, s32 y, u32 keys held}. */
#include "vt.h"

#define SCREEN_W 240
#define SCREEN_H 160
#define SQUARE 8
#define BALL 4

#define KEY_A 0x001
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
};

VT_EWRAM_DATA volatile struct demo_state demo = {0x4F4D4544u, 0, 0, 116, 76, 0};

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

/* Called by the BIOS in ARM state on every interrupt. */
VT_IWRAM_CODE VT_ARM static void on_interrupt(void) {
  const u16 flags = REG_IF & REG_IE;
  REG_IF = flags;
  BIOS_IRQ_FLAGS |= flags;
  if (flags & IRQ_VBLANK) demo.vblanks++;
}

static void vblank_wait(void) { __asm__ volatile("swi 5" ::: "r0", "r1", "r2", "r3", "memory", "cc"); }

static s32 clamp(s32 v, s32 lo, s32 hi) { return v < lo ? lo : (v > hi ? hi : v); }

int main(void) {
  REG_IME = 0;
  REG_WAITCNT = 0x4317; /* cartridge waits 3/1 with the prefetch buffer on */
  REG_DISPCNT = 3 | (1 << 10); /* mode 3, background 2 */
  REG16(0x04000020) = 0x100;   /* background 2 unscaled: PA = PD = 1.0, PB = PC = 0 */
  REG16(0x04000022) = 0;
  REG16(0x04000024) = 0;
  REG16(0x04000026) = 0x100;
  REG32(0x04000028) = 0;       /* reference point (0, 0) */
  REG32(0x0400002C) = 0;
  for (s32 y = 0; y < SCREEN_H; ++y)
    for (s32 x = 0; x < SCREEN_W; ++x) VRAM[y * SCREEN_W + x] = scene(x, y);

  IRQ_HANDLER_SLOT = on_interrupt;
  REG_DISPSTAT = 1 << 3; /* VBlank interrupt request */
  REG_IE = IRQ_VBLANK;
  REG_IF = 0xFFFF;
  REG_IME = 1;

  s32 bx = 20, by = 20, dx = 2, dy = 1;
  u32 colour = 0;
  static const u16 colours[4] = {0x03FF, 0x7C1F, 0x7FE0, 0x7FFF};
  u32 held_before = 0;
  for (;;) {
    vblank_wait();
    const u32 keys = ~REG_KEYINPUT & 0x3FF;
    demo.keys = keys;
    if ((keys & KEY_A) && !(held_before & KEY_A)) colour = (colour + 1) & 3;
    held_before = keys;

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
