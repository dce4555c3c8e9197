/*
 * Counts checks in memory shared by both functions and publishes the totals when the cartridge
 * ends, while got and expected of the first failure stay in the diagnostics.
 */
#include "vt.h"

static u32 vt_passed;
static u32 vt_failed;
static u32 vt_first_failed;

VT_ARM __attribute__((noinline)) int vt_check(u32 id, u32 got, u32 expected)
{
  volatile u32* diag = (volatile u32*)VT_DIAG_ADDR;
  diag[2] = id;
  diag[3] = diag[3] + 1;
  if (got == expected) {
    vt_passed++;
    return 1;
  }
  if (vt_failed == 0) {
    vt_first_failed = id;
    diag[0] = got;
    diag[1] = expected;
  }
  vt_failed++;
  return 0;
}

VT_ARM __attribute__((noreturn)) void vt_finish(void)
{
  volatile u32* rec = (volatile u32*)VT_RESULT_ADDR;
  REG_IME = 0;
  __asm__ volatile("mrs r0, cpsr\n\torr r0, r0, #0xC0\n\tmsr cpsr_c, r0" ::: "r0", "memory");
  rec[1] = vt_passed;
  rec[2] = vt_failed;
  rec[3] = vt_first_failed;
  /* The magic goes in last, so a reader that finds it finds finished counts too. */
  rec[0] = VT_RESULT_MAGIC;
  REG_HALTCNT = 0;
  for (;;) {
    __asm__ volatile("" ::: "memory");
  }
}
