/* The BIOS arithmetic services over a table of operands (needs a BIOS). Every call's r0,
   r1 and r3 are recorded at 0x0203E000 ({'SWIM', number of calls, then {swi, r0, r1, r3}
   per call}) so that runs served by different BIOS implementations can be compared result
   by result; a few results are also checked against values worked out by hand. */
#include "vt.h"

struct regs {
  u32 r0, r1, r2, r3;
};

#define SWI(n, io)                                                                       \
  do {                                                                                   \
    register u32 a0 __asm__("r0") = (io).r0;                                             \
    register u32 a1 __asm__("r1") = (io).r1;                                             \
    register u32 a2 __asm__("r2") = (io).r2;                                             \
    register u32 a3 __asm__("r3") = (io).r3;                                             \
    __asm__ volatile("swi %4" : "+r"(a0), "+r"(a1), "+r"(a2), "+r"(a3) : "I"(n) : "memory", "cc"); \
    (io).r0 = a0;                                                                        \
    (io).r1 = a1;                                                                        \
    (io).r2 = a2;                                                                        \
    (io).r3 = a3;                                                                        \
  } while (0)

#define RECORD ((volatile u32*)0x0203E000)

static void keep(u32 swi, const struct regs* r) {
  const u32 n = RECORD[1];
  RECORD[2 + 4 * n] = swi;
  RECORD[3 + 4 * n] = r->r0;
  RECORD[4 + 4 * n] = r->r1;
  RECORD[5 + 4 * n] = r->r3;
  RECORD[1] = n + 1;
}

/* r1 and r3 start with markers so that registers a service leaves alone show as such. */
static struct regs with(u32 r0, u32 r1) {
  struct regs r = {r0, r1, 0, 0x33333333};
  return r;
}

int main(void) {
  RECORD[0] = 0x4D495753u; /* 'SWIM' */
  RECORD[1] = 0;
  static const s32 div_cases[][2] = {
      {7, 2},           {-7, 2}, {7, -2},      {-7, -2},          {(s32)0x80000000, -1},
      {5, 0},           {-5, 0}, {0, 5},       {0x7FFFFFFF, 3},   {100, 7},
      {1, (s32)0x80000000}, {(s32)0x80000000, 1}, {-100, 10}, {12345678, -1000},
  };
  for (u32 i = 0; i < sizeof div_cases / sizeof div_cases[0]; ++i) {
    struct regs r = with((u32)div_cases[i][0], (u32)div_cases[i][1]);
    SWI(6, r);
    keep(6, &r);
    if (i == 0) {
      vt_check(1, r.r0, 3);
      vt_check(2, r.r1, 1);
      vt_check(3, r.r3, 3);
    }
    if (i == 11) vt_check(4, r.r3, 0x80000000u);
    if (i == 13) {
      vt_check(5, r.r0, (u32)-12345);
      vt_check(6, r.r1, 678);
    }
    r = with((u32)div_cases[i][1], (u32)div_cases[i][0]);
    SWI(7, r);
    keep(7, &r);
  }
  static const u32 sqrt_cases[] = {0, 1, 2, 3, 4, 15, 16, 17, 99, 100, 65535, 65536,
                                   0x7FFFFFFF, 0xFFFFFFFF, 0x12345678};
  for (u32 i = 0; i < sizeof sqrt_cases / sizeof sqrt_cases[0]; ++i) {
    struct regs r = with(sqrt_cases[i], 0x11111111);
    SWI(8, r);
    keep(8, &r);
  }
  static const s32 atan_cases[] = {0, 0x4000, -0x4000, 0x2000, 0x1000, 0x7FFF, -1, 0x12345, 16};
  for (u32 i = 0; i < sizeof atan_cases / sizeof atan_cases[0]; ++i) {
    struct regs r = with((u32)atan_cases[i], 0x11111111);
    SWI(9, r);
    keep(9, &r);
    if (i == 1) vt_check(10, r.r0, 0x2000);
    if (i == 8) vt_check(11, r.r0, 10); /* (16 * 0xA2F9) >> 16 */
  }
  static const s32 atan2_cases[][2] = {
      {1, 0},      {0, -1},      {-5, 0},       {0, 3},         {0x100, 0x100}, {-0x100, 0x100},
      {-0x100, -0x100}, {0x100, -0x100}, {1000, 1}, {1, 1000},     {-3, 7},        {5, -9},
      {0x7FFF, 0x1234}, {-0x4000, -0x10},
  };
  for (u32 i = 0; i < sizeof atan2_cases / sizeof atan2_cases[0]; ++i) {
    struct regs r = with((u32)atan2_cases[i][0], (u32)atan2_cases[i][1]);
    SWI(10, r);
    keep(10, &r);
    if (i == 5) vt_check(20, r.r0, 0x6000);
    if (i == 8) vt_check(21, r.r0, 10);
    if (i == 1) vt_check(22, r.r1, (u32)-1); /* r1 left alone on an axis */
  }
  vt_check(30, RECORD[1], 14 * 2 + 15 + 9 + 14);
  vt_finish();
}
