/* Self-checking computed jumps: switch statements the compiler turns into jump tables
   (Thumb and ARM, dense and with a default), hand-written tables in tables.s (bounded,
   masked without a bound, halfword offsets, address tables), and callbacks kept in RAM. */
#include "vt.h"

u32 arm_bounded(u32 i);
u32 arm_masked(u32 i);
u32 thumb_offsets(u32 i);
u32 thumb_addresses(u32 i);

/* Dense switch in Thumb code: a case table (the compiler's Thumb case helper). */
__attribute__((noinline)) static u32 thumb_switch(u32 i, u32 x) {
  switch (i) {
    case 0: return x + 0x1000;
    case 1: return x * 5;
    case 2: return x - 3;
    case 3: return x ^ 0x3003;
    case 4: return x << 2;
    case 5: return x >> 2;
    case 6: return ~x;
    case 7: return x | 0x7000;
    case 8: return x & 0x8;
    case 9: return x * x;
    default: return 0xDEAD;
  }
}

/* Dense switch in ARM code: a bounded table load into pc. */
VT_ARM __attribute__((noinline)) static u32 arm_switch(u32 i, u32 x) {
  switch (i) {
    case 0: return x + 1;
    case 1: return x * 3;
    case 2: return x - 7;
    case 3: return x ^ 0xFF;
    case 4: return x << 4;
    case 5: return x >> 1;
    case 6: return ~x;
    case 7: return x | 0x8000;
    default: return 0;
  }
}

static u32 cb_double(u32 x) { return x * 2; }
static u32 cb_square(u32 x) { return x * x; }
VT_ARM static u32 cb_arm_negate(u32 x) { return 0u - x; }

/* Callbacks stored in RAM and called later. */
static VT_IWRAM_DATA u32 (*callbacks[3])(u32) = {cb_double, cb_square, cb_arm_negate};
static VT_EWRAM_BSS u32 (*late_callback)(u32);

int main(void) {
  volatile u32 twelve = 12, ten = 10; /* keeps the switches' operands at run time */
  static const u32 thumb_expected[12] = {0x100C, 60, 9, 0x300F, 48, 3,
                                         0xFFFFFFF3, 0x700C, 8, 144, 0xDEAD, 0xDEAD};
  for (u32 i = 0; i < 12; ++i) vt_check(100 + i, thumb_switch(i, twelve), thumb_expected[i]);
  vt_check(112, thumb_switch(0xFFFFFFFFu, twelve), 0xDEAD);

  static const u32 arm_expected[9] = {11, 30, 3, 0xF5, 160, 5, 0xFFFFFFF5, 0x800A, 0};
  for (u32 i = 0; i < 9; ++i) vt_check(200 + i, arm_switch(i, ten), arm_expected[i]);

  static const u32 bounded[6][2] = {{0, 10}, {1, 20}, {2, 30}, {3, 40}, {4, 99}, {0x80000000u, 99}};
  for (u32 i = 0; i < 6; ++i) vt_check(300 + i, arm_bounded(bounded[i][0]), bounded[i][1]);

  static const u32 masked[5][2] = {{0, 0}, {1, 4}, {2, 8}, {7, 24}, {12, 36}};
  for (u32 i = 0; i < 5; ++i) vt_check(400 + i, arm_masked(masked[i][0]), masked[i][1]);

  static const u32 offsets[7][2] = {{0, 0x50}, {1, 0x51}, {2, 0x52}, {3, 0x53},
                                    {4, 0x54}, {5, 0xEE}, {100, 0xEE}};
  for (u32 i = 0; i < 7; ++i) vt_check(500 + i, thumb_offsets(offsets[i][0]), offsets[i][1]);

  vt_check(600, thumb_addresses(0), 0x60);
  vt_check(601, thumb_addresses(1), 0x61);
  vt_check(602, thumb_addresses(6), 0x60);

  u32 (*volatile* slots)(u32) = callbacks;
  vt_check(700, slots[0](21), 42);
  vt_check(701, slots[1](12), 144);
  vt_check(702, slots[2](5), 0xFFFFFFFBu);
  late_callback = cb_square;
  u32 (*volatile* late)(u32) = &late_callback;
  vt_check(703, (*late)(9), 81);
  slots[0] = cb_arm_negate; /* replaced at run time */
  vt_check(704, slots[0](1), 0xFFFFFFFFu);
  vt_finish();
}
