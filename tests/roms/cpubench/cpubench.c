/* CPU-heavy bench cartridge. A small byte-code machine runs a fixed program of OPS_PER_FRAME
   operations every frame, then waits for the vertical blank (VBlankIntrWait, a VBlank interrupt
   handler in internal work RAM). Its sixteen handlers and the small helpers they call in tight
   loops are reached only through a table whose entries the image keeps offset by 0x40000000
   (outside every guest region) and which is decoded into work RAM at start, and through the
   masked ARM computed branch of cb_mix (mix.s); then THREADED_CALLS runs of vm_threaded (mix.s),
   a threaded byte-code loop whose eight cases are reached the same way and branch back to the
   fetch. The translator finds none of these, so they are found and compiled at run time.

   Deterministic: no key input is read; the program and its data come from a fixed seed. After
   each frame's work the record at CPB_RECORD (0x0203FF00) holds, as words:
     'CPB1' (0x31425043), frames of work done, VBlank interrupts seen, the running checksum,
     operations per frame, VCOUNT when the last frame's work ended, frames whose work ran past
     the next VBlank (0 while the work fits in a frame).
   The first screen row (mode 3) shows the checksum's low 15 bits in every pixel, so frames
   differ while it runs. */
#include "vt.h"

#define OPS_PER_FRAME 160u
#define THREADED_CALLS 8u
#define THREADED_OPS 64u
#define PROGRAM_LENGTH 256u
#define CPB_RECORD ((volatile u32*)0x0203FF00)
#define OBSCURE 0x40000000u

typedef u32 (*handler_fn)(u32 acc, u32 arg);

u32 cb_mix(u32 x, u32 k);
u32 vm_threaded(const u8* code, u32 n, u32 acc);

/* Small helpers, called in loops by the handlers (never inlined: the calls are the point). */
__attribute__((noinline)) static u32 rotl(u32 x, u32 n) { return (x << (n & 31)) | (x >> ((32 - n) & 31)); }
__attribute__((noinline)) static u32 step_lcg(u32 x) { return x * 1664525u + 1013904223u; }
__attribute__((noinline)) static u32 popcount8(u32 x) {
  x &= 0xFF;
  x = x - ((x >> 1) & 0x55);
  x = (x & 0x33) + ((x >> 2) & 0x33);
  return (x + (x >> 4)) & 0x0F;
}
__attribute__((noinline)) static u32 clamp_add(u32 a, u32 b) { u32 s = a + b; return s < a ? 0xFFFFFFFFu : s; }
__attribute__((noinline)) VT_ARM static u32 arm_mulmix(u32 a, u32 b) { return (a * b) ^ (a >> 3); }

/* The sixteen handlers. */
__attribute__((noinline)) static u32 h_add(u32 acc, u32 arg) { return acc + arg; }
__attribute__((noinline)) static u32 h_xor(u32 acc, u32 arg) { return acc ^ (arg * 0x9E3779B9u); }
__attribute__((noinline)) static u32 h_rot(u32 acc, u32 arg) {
  for (u32 i = 0; i < 4; ++i) acc = rotl(acc, arg + i) + i;
  return acc;
}
__attribute__((noinline)) static u32 h_lcg(u32 acc, u32 arg) {
  for (u32 i = 0; i < (arg & 3) + 2; ++i) acc = step_lcg(acc);
  return acc;
}
__attribute__((noinline)) static u32 h_pop(u32 acc, u32 arg) {
  u32 n = 0;
  for (u32 i = 0; i < 4; ++i) n += popcount8(acc >> (8 * i));
  return acc + n + arg;
}
__attribute__((noinline)) static u32 h_mix(u32 acc, u32 arg) {
  for (u32 i = 0; i < 3; ++i) acc = cb_mix(acc, arg + i);
  return acc;
}
__attribute__((noinline)) static u32 h_sat(u32 acc, u32 arg) { return clamp_add(acc, arg << 20); }
__attribute__((noinline)) static u32 h_mul(u32 acc, u32 arg) { return arm_mulmix(acc, arg | 1); }
__attribute__((noinline)) static u32 h_sum(u32 acc, u32 arg) {
  static const u8 weights[8] = {3, 1, 4, 1, 5, 9, 2, 6};
  u32 s = 0;
  for (u32 i = 0; i < 8; ++i) s += weights[i] * ((acc >> (4 * i)) & 0xF);
  return acc + s + arg;
}
__attribute__((noinline)) static u32 h_div(u32 acc, u32 arg) {
  /* Repeated subtraction: a small loop with no calls. */
  u32 d = (arg & 0x3F) + 7, q = 0, r = acc & 0xFFF;
  while (r >= d) {
    r -= d;
    ++q;
  }
  return acc + (q << 12) + r;
}
__attribute__((noinline)) static u32 h_swap(u32 acc, u32 arg) { return (acc >> 16) | (acc << 16) | (arg & 1); }
__attribute__((noinline)) static u32 h_sub(u32 acc, u32 arg) { return acc - arg * 3u; }
__attribute__((noinline)) static u32 h_chain(u32 acc, u32 arg) {
  return clamp_add(rotl(step_lcg(acc), arg), popcount8(arg));
}
__attribute__((noinline)) static u32 h_not(u32 acc, u32 arg) { return ~acc + arg; }
__attribute__((noinline)) static u32 h_shl(u32 acc, u32 arg) { return acc << (arg & 7) | acc >> 29; }
__attribute__((noinline)) VT_ARM static u32 h_arm(u32 acc, u32 arg) {
  u32 t = acc;
  for (u32 i = 0; i < 4; ++i) t = arm_mulmix(t, arg + 2 * i + 1);
  return t;
}

/* The handler table as the image keeps it: each address offset by OBSCURE. */
static const u32 stored_handlers[16] = {
    (u32)h_add + OBSCURE, (u32)h_xor + OBSCURE, (u32)h_rot + OBSCURE,   (u32)h_lcg + OBSCURE,
    (u32)h_pop + OBSCURE, (u32)h_mix + OBSCURE, (u32)h_sat + OBSCURE,   (u32)h_mul + OBSCURE,
    (u32)h_sum + OBSCURE, (u32)h_div + OBSCURE, (u32)h_swap + OBSCURE,  (u32)h_sub + OBSCURE,
    (u32)h_chain + OBSCURE, (u32)h_not + OBSCURE, (u32)h_shl + OBSCURE, (u32)h_arm + OBSCURE,
};

static VT_IWRAM_DATA handler_fn handlers[16];
static VT_EWRAM_BSS u8 program_ops[PROGRAM_LENGTH];
static VT_EWRAM_BSS u8 program_args[PROGRAM_LENGTH];
static volatile u32 vblanks;

/* Called by the BIOS in ARM state on every interrupt. */
VT_IWRAM_CODE VT_ARM static void on_interrupt(void) {
  const u16 flags = REG_IF & REG_IE;
  REG_IF = flags;
  BIOS_IRQ_FLAGS |= flags;
  if (flags & IRQ_VBLANK) vblanks++;
}

int main(void) {
  REG_IME = 0;
  REG_WAITCNT = 0x4317; /* cartridge waits 3/1 with the prefetch buffer on */
  REG_DISPCNT = 3 | (1 << 10); /* mode 3, background 2 */

  volatile const u32* stored = stored_handlers; /* read at run time, not folded */
  for (u32 i = 0; i < 16; ++i) handlers[i] = (handler_fn)(stored[i] - OBSCURE);
  u32 seed = 0x2545F491u;
  for (u32 i = 0; i < PROGRAM_LENGTH; ++i) {
    seed = seed * 1103515245u + 12345u;
    program_ops[i] = (u8)((seed >> 16) & 15);
    program_args[i] = (u8)(seed >> 24);
  }

  IRQ_HANDLER_SLOT = on_interrupt;
  REG_DISPSTAT = 1 << 3; /* VBlank interrupt request */
  REG_IE = IRQ_VBLANK;
  REG_IF = 0xFFFF;
  REG_IME = 1;

  volatile u32* record = CPB_RECORD;
  u32 acc = 0x12345678u, cursor = 0, frames = 0, late = 0;
  handler_fn* volatile table = handlers;
  for (;;) {
    vt_vblank_wait();
    const u32 start = vblanks;
    for (u32 n = 0; n < OPS_PER_FRAME; ++n) {
      acc = table[program_ops[cursor]](acc, program_args[cursor]);
      cursor = (cursor + 1) & (PROGRAM_LENGTH - 1);
    }
    for (u32 n = 0; n < THREADED_CALLS; ++n)
      acc = vm_threaded(&program_args[(n * 29u + frames) & (PROGRAM_LENGTH - THREADED_OPS - 1)], THREADED_OPS, acc);
    if (vblanks != start) ++late;
    ++frames;
    const u16 colour = (u16)(acc & 0x7FFF);
    for (u32 x = 0; x < 240; ++x) VRAM[x] = colour;
    record[1] = frames;
    record[2] = vblanks;
    record[3] = acc;
    record[4] = OPS_PER_FRAME;
    record[5] = REG_VCOUNT;
    record[6] = late;
    record[0] = 0x31425043u;
  }
}
