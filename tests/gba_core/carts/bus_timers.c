/* Timers: start reload, prescaler ratios, count-up cascade, overflow reload and interrupts. */
#include "bus_cart.h"

static void delay(u32 n)
{
  for (volatile u32 i = 0; i < n; ++i) {
  }
}

static u32 within(u32 value, u32 low, u32 high) { return value >= low && value <= high; }

int main(void)
{
  install_irq();

  /* A start loads the reload value; a stopped timer keeps its count. */
  REG_TMCNT_L(0) = 0x1234;
  REG_TMCNT_H(0) = 0x0083;  /* prescaler 1024 */
  vt_check(1, REG_TMCNT_L(0), 0x1234);
  REG_TMCNT_H(0) = 0x0080;  /* running: prescaler change without reload */
  delay(200);
  REG_TMCNT_H(0) = 0x0000;
  u32 stopped = REG_TMCNT_L(0);
  vt_check(2, stopped > 0x1234, 1);
  delay(100);
  vt_check(3, REG_TMCNT_L(0), stopped);
  REG_TMCNT_L(0) = 0x0000;  /* new reload: the counter does not change */
  vt_check(4, REG_TMCNT_L(0), stopped);
  /* Byte writes never start a timer. */
  REG8(0x04000102) = 0x80;
  delay(50);
  vt_check(5, REG_TMCNT_L(0), stopped);
  REG16(0x04000102) = 0;

  /* Prescaler ratios: 1 against 64, then 64 against 256 and 1024. */
  REG_TMCNT_L(0) = 0;
  REG_TMCNT_L(1) = 0;
  REG_TMCNT_L(2) = 0;
  REG32(0x04000100) = 0x00800000;
  REG32(0x04000104) = 0x00810000;
  delay(300);
  REG32(0x04000100) = 0;
  REG32(0x04000104) = 0;
  {
    u32 t0 = REG_TMCNT_L(0), t1 = REG_TMCNT_L(1);
    vt_check(10, t0 > 2000 && t0 < 60000, 1);
    vt_check(11, within(t1, t0 / 64 - 2, t0 / 64 + 2), 1);
  }
  REG32(0x04000100) = 0x00810000;
  REG32(0x04000104) = 0x00820000;
  REG32(0x04000108) = 0x00830000;
  delay(3000);
  REG32(0x04000100) = 0;
  REG32(0x04000104) = 0;
  REG32(0x04000108) = 0;
  {
    u32 t0 = REG_TMCNT_L(0), t1 = REG_TMCNT_L(1), t2 = REG_TMCNT_L(2);
    vt_check(12, t0 > 500, 1);
    vt_check(13, within(t1, t0 / 4 - 2, t0 / 4 + 2), 1);
    vt_check(14, within(t2, t0 / 16 - 2, t0 / 16 + 2), 1);
  }

  /* Count-up: timer 1 counts the overflows of timer 0 (reload 0xFF00: every 256 cycles). */
  REG_TMCNT_L(1) = 0;
  REG_TMCNT_H(1) = 0x0087;  /* count-up, prescaler bits ignored */
  REG_TMCNT_L(0) = 0xFF00;
  REG_TMCNT_H(0) = 0x0080;
  delay(2000);
  REG_TMCNT_H(0) = 0;
  {
    u32 t0 = REG_TMCNT_L(0), t1 = REG_TMCNT_L(1);
    vt_check(20, t0 >= 0xFF00, 1);
    vt_check(21, t1 > 50, 1);
    delay(100);
    vt_check(22, REG_TMCNT_L(1), t1);  /* no overflows below: no counting */
  }
  REG_TMCNT_H(1) = 0;

  /* Overflow interrupts of every timer; the counter restarts from the reload value. */
  REG_IE = IRQ_TIMER(0) | IRQ_TIMER(1) | IRQ_TIMER(2) | IRQ_TIMER(3);
  REG_IME = 1;
  for (u32 t = 0; t < 4; ++t) {
    REG_TMCNT_L(t) = 0xFFF0;
    REG_TMCNT_H(t) = 0x00C1;  /* 64 cycles per tick, 1024 per overflow */
    vt_check(30 + t, wait_count(&irq_counts[3 + t], 3) >= 3, 1);
    REG_TMCNT_H(t) = 0;
    vt_check(40 + t, REG_TMCNT_L(t) >= 0xFFF0, 1);
  }
  /* A cascaded timer raises its own interrupt. */
  irq_counts[5] = 0;
  REG_IE = IRQ_TIMER(2);
  REG_TMCNT_L(2) = 0xFFFE;
  REG_TMCNT_H(2) = 0x00C4;
  REG_TMCNT_L(1) = 0xFF00;
  REG_TMCNT_H(1) = 0x0081;
  vt_check(50, wait_count(&irq_counts[5], 2) >= 2, 1);
  REG_TMCNT_H(1) = 0;
  REG_TMCNT_H(2) = 0;
  REG_IME = 0;
  vt_finish();
}
