/* Instruction costs measured with timer 0 (needs the BIOS-free start-up only and the
   handheld's timers). Blocks in internal work RAM run without wait states and are checked
   against the ARM7TDMI's cycle counts; blocks in the cartridge ROM depend on WAITCNT and are
   only recorded, for comparing one run of the cartridge with another (translated against
   interpreted). Data accesses from internal work RAM to the three cartridge wait state
   regions and SRAM are checked, for every WAITCNT setting of each region with the prefetch
   flag off and on, against the handheld's documented wait states.
   Record: at 0x0203F000 {'CYCL', count, then count pairs {id, cycles}}. */
#include "vt.h"

typedef u32 (*timed)(void);

u32 iw_empty(void), iw_mov16(void), iw_ldr8(void), iw_str8(void), iw_mul8(void);
u32 iw_mul_big8(void), iw_branch8(void), iw_ldm4x4(void), iw_stm4x4(void);
u32 iw_shift_reg8(void), iw_ewram_ldr8(void);
u32 rom_empty(void), rom_mov16(void), rom_ldr8(void);
u32 rom_thumb_empty(void), rom_thumb_mov16(void), rom_thumb_ldr8(void);
u32 iw_at_empty(u32), iw_at_ldrh8(u32), iw_at_ldr8(u32), iw_at_ldm4x4(u32), iw_at_ldrb8(u32);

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

/* Data accesses timed for every WAITCNT setting of each region, with the prefetch flag off
   and on: [prefetch][wait state][first access field][second access bit][ldrh, ldr, ldm].
   The sweep runs from internal work RAM, so no cartridge code runs while it changes WAITCNT;
   it ends with WAITCNT back at 0. */
static u32 sweep[2][3][4][2][3] VT_IWRAM_DATA;
static u32 sweep_sram[2][4] VT_IWRAM_DATA;

VT_IWRAM_CODE VT_ARM static void sweep_waitcnt(void) {
  static const u32 region[3] = {0x08000100u, 0x0A000100u, 0x0C000100u};
  static const u32 first_shift[3] = {2, 5, 8}, second_bit[3] = {4, 7, 10};
  for (u32 prefetch = 0; prefetch < 2; ++prefetch) {
    for (u32 ws = 0; ws < 3; ++ws) {
      for (u32 f = 0; f < 4; ++f) {
        for (u32 sb = 0; sb < 2; ++sb) {
          REG_WAITCNT = (u16)((prefetch << 14) | (f << first_shift[ws]) | (sb << second_bit[ws]));
          const u32 at = region[ws];
          const u32 base = iw_at_empty(at);
          u32* m = sweep[prefetch][ws][f][sb];
          m[0] = iw_at_ldrh8(at) - base;
          m[1] = iw_at_ldr8(at) - base;
          m[2] = iw_at_ldm4x4(at) - base;
        }
      }
    }
    for (u32 sr = 0; sr < 4; ++sr) {
      REG_WAITCNT = (u16)((prefetch << 14) | sr);
      const u32 at = 0x0E000010u;
      sweep_sram[prefetch][sr] = iw_at_ldrb8(at) - iw_at_empty(at);
    }
  }
  REG_WAITCNT = 0;
}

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

  /* Documented wait states: first access for field values 0-3, second access for the bit
     clear and set (wait state 0, 1, 2). Costs count the whole access, its own cycle
     included; the cartridge bus is 16 bits wide, so a word is a first and a second halfword,
     and a sequential word two second halfwords. */
  static const u32 first_waits[4] = {4, 3, 2, 8};
  static const u32 second_waits[3][2] = {{2, 1}, {4, 1}, {8, 1}};
  sweep_waitcnt();
  u32 checks = 0;
  for (u32 prefetch = 0; prefetch < 2; ++prefetch) {
    for (u32 ws = 0; ws < 3; ++ws) {
      for (u32 f = 0; f < 4; ++f) {
        for (u32 sb = 0; sb < 2; ++sb) {
          const u32* m = sweep[prefetch][ws][f][sb];
          const u32 n = 1 + first_waits[f], sq = 1 + second_waits[ws][sb];
          const u32 id = 1000 + 1000 * prefetch + 100 * ws + 10 * f + 2 * sb;
          record(id + 0, m[0]);
          record(id + 1, m[1]);
          record(id + 100000, m[2]);
          /* ldrh: code fetch + first halfword + internal cycle */
          vt_check(id + 0, m[0], 8 * (1 + n + 1));
          /* ldr: code fetch + first and second halfword + internal cycle */
          vt_check(id + 1, m[1], 8 * (1 + n + sq + 1));
          /* ldmia of four words: code fetch + first word + three sequential words + internal */
          vt_check(id + 100000, m[2], 4 * (1 + (n + sq) + 3 * (2 * sq) + 1));
          checks += 3;
        }
      }
    }
    /* SRAM: an 8-bit bus with the same waits for every access. */
    for (u32 sr = 0; sr < 4; ++sr) {
      const u32 id = 5000 + 1000 * prefetch + sr;
      record(id, sweep_sram[prefetch][sr]);
      vt_check(id, sweep_sram[prefetch][sr], 8 * (1 + (1 + first_waits[sr]) + 1));
      checks += 1;
    }
  }
  vt_check(901, checks, 2 * (3 * 4 * 2 * 3 + 4));
  vt_check(900, recorded, 1 + 9 + 1 + 12 + checks);
  vt_finish();
}
