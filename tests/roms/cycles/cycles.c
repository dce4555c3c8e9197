/* Instruction costs measured with timer 0 (needs the BIOS-free start-up only and the
   handheld's timers). Blocks in internal work RAM run without wait states and are checked
   against the ARM7TDMI's cycle counts; blocks in the cartridge ROM depend on WAITCNT and are
   only recorded, for comparing one run of the cartridge with another (translated against
   interpreted). Record: at 0x0203F000 {'CYCL', count, then count pairs {id, cycles}}. */
#include "vt.h"

typedef u32 (*timed)(void);

u32 iw_empty(void), iw_mov16(void), iw_ldr8(void), iw_str8(void), iw_mul8(void);
u32 iw_mul_big8(void), iw_branch8(void), iw_ldm4x4(void), iw_stm4x4(void);
u32 iw_shift_reg8(void), iw_ewram_ldr8(void);
u32 rom_empty(void), rom_mov16(void), rom_ldr8(void);
u32 rom_thumb_empty(void), rom_thumb_mov16(void), rom_thumb_ldr8(void);

#define RECORD ((volatile u32*)0x0203F000)

static u32 recorded;

static u32 run(timed f) {
  timed volatile g = f; /* RAM routines are out of reach of a direct call */
  return g();
}

static void record(u32 id, u32 cycles) {
  RECORD[2 + 2 * recorded] = id;
  RECORD[3 + 2 * recorded] = cycles;
  recorded++;
  RECORD[1] = recorded;
}

struct iw_case {
  u32 id;
  timed block;
  u32 expected; /* cycles of the block alone */
};

int main(void) {
  RECORD[0] = 0x4C435943u; /* 'CYCL' */
  RECORD[1] = 0;
  const u32 base = run(iw_empty);
  record(1, base);
  static const struct iw_case cases[] = {
      {10, iw_mov16, 16},      /* data processing: 1S */
      {11, iw_ldr8, 8 * 3},    /* load: 1S + 1N + 1I */
      {12, iw_str8, 8 * 2},    /* store: 2N */
      {13, iw_mul8, 8 * 2},    /* multiply, multiplier below 0x100: 1S + 1I */
      {14, iw_mul_big8, 8 * 5}, /* multiplier with significant top byte: 1S + 4I */
      {15, iw_branch8, 8 * 3}, /* branch: 2S + 1N */
      {16, iw_ldm4x4, 4 * 6},  /* load of 4 registers: 4S + 1N + 1I */
      {17, iw_stm4x4, 4 * 5},  /* store of 4 registers: 3S + 2N */
      {18, iw_shift_reg8, 8 * 2}, /* register-specified shift: 1S + 1I */
  };
  for (u32 i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const u32 c = run(cases[i].block) - base;
    record(cases[i].id, c);
    vt_check(cases[i].id, c, cases[i].expected);
  }
  /* External work RAM data accesses carry its wait states: recorded only. */
  record(19, run(iw_ewram_ldr8) - base);

  /* The cartridge ROM with the power-on WAITCNT, then with 3/1 waits and the prefetch. */
  static const u16 waitcnts[2] = {0x0000, 0x4317};
  for (u32 w = 0; w < 2; ++w) {
    REG_WAITCNT = waitcnts[w];
    const u32 arm_base = run(rom_empty), thumb_base = run(rom_thumb_empty);
    const u32 id = 100 * (w + 1);
    record(id + 0, arm_base);
    record(id + 1, run(rom_mov16) - arm_base);
    record(id + 2, run(rom_ldr8) - arm_base);
    record(id + 3, thumb_base);
    record(id + 4, run(rom_thumb_mov16) - thumb_base);
    record(id + 5, run(rom_thumb_ldr8) - thumb_base);
  }
  vt_check(900, recorded, 1 + 9 + 1 + 12);
  vt_finish();
}
