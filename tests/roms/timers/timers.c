/* Self-checking timers (needs the BIOS and the handheld's timers): the reload written to
   TMxCNT_L is loaded into the counter on the start transition only, a stopped timer holds
   its count, the prescalers count at 1, 64, 256 and 1024 cycles per tick, cascaded timers
   count the overflows of the timer before them, and overflows reload and interrupt. */
#include "vt.h"

static volatile u32 overflows[4];

VT_IWRAM_CODE VT_ARM static void on_interrupt(void) {
  const u16 flags = REG_IF & REG_IE;
  REG_IF = flags;
  BIOS_IRQ_FLAGS |= flags;
  for (int t = 0; t < 4; ++t)
    if (flags & IRQ_TIMER(t)) overflows[t]++;
}

static void spin(u32 n) {
  for (volatile u32 i = 0; i < n; ++i) {
  }
}

static void stop_all(void) {
  for (int t = 0; t < 4; ++t) REG_TMCNT_H(t) = 0;
}

int main(void) {
  REG_WAITCNT = 0x4317;
  REG_IME = 0;
  IRQ_HANDLER_SLOT = on_interrupt;
  REG_IF = 0xFFFF;
  stop_all();

  /* Writing the reload of a stopped timer leaves its counter alone. */
  REG_TMCNT_L(3) = 0x5555;
  vt_check(1, REG_TMCNT_L(3), 0);
  /* The start transition loads the reload; at 1024 cycles per tick nothing has ticked yet. */
  REG_TMCNT_L(0) = 0x1234;
  REG_TMCNT_H(0) = 0x83;
  vt_check(2, REG_TMCNT_L(0), 0x1234);
  /* A new reload while running does not change the count. */
  REG_TMCNT_L(0) = 0x0100;
  vt_check(3, REG_TMCNT_L(0), 0x1234);
  /* Writing the control again without a start transition does not reload either. */
  spin(600);
  REG_TMCNT_H(0) = 0x83;
  const u32 running = REG_TMCNT_L(0);
  vt_check(4, running > 0x1234 && running < 0x1300, 1);
  /* A stopped timer holds its count. */
  REG_TMCNT_H(0) = 0x03;
  const u32 held = REG_TMCNT_L(0);
  spin(600);
  vt_check(5, REG_TMCNT_L(0), held);
  /* Restarting loads the reload written last. */
  REG_TMCNT_H(0) = 0x83;
  vt_check(6, REG_TMCNT_L(0), 0x0100);
  stop_all();

  /* Prescalers: timers 1-3 at 64, 256 and 1024 cycles per tick against timer 0 at 1. */
  for (int t = 0; t < 4; ++t) REG_TMCNT_L(t) = 0;
  REG_TMCNT_H(3) = 0x83;
  REG_TMCNT_H(2) = 0x82;
  REG_TMCNT_H(1) = 0x81;
  REG_TMCNT_H(0) = 0x80;
  spin(3000);
  REG_TMCNT_H(0) = 0;
  REG_TMCNT_H(1) = 0;
  REG_TMCNT_H(2) = 0;
  REG_TMCNT_H(3) = 0;
  const u32 c0 = REG_TMCNT_L(0), c1 = REG_TMCNT_L(1), c2 = REG_TMCNT_L(2), c3 = REG_TMCNT_L(3);
  vt_check(10, c0 > 20000 && c0 < 65000, 1);
  /* each count is the elapsed time over its period, within a tick and the start-up skew */
  vt_check(11, c1 * 64 <= c0 + 64 && c0 <= (c1 + 2) * 64, 1);
  vt_check(12, c2 * 256 <= c0 + 256 && c0 <= (c2 + 2) * 256, 1);
  vt_check(13, c3 * 1024 <= c0 + 1024 && c0 <= (c3 + 2) * 1024, 1);

  /* Overflow: reload and interrupt. Timer 2 overflows every 100 cycles. */
  REG_IE = IRQ_TIMER(0) | IRQ_TIMER(1) | IRQ_TIMER(2) | IRQ_TIMER(3);
  REG_IME = 1;
  overflows[2] = 0;
  REG_TMCNT_L(2) = (u16)(0x10000 - 100);
  REG_TMCNT_H(2) = 0xC0;
  vt_intr_wait(1, IRQ_TIMER(2));
  vt_check(20, overflows[2] >= 1, 1);
  vt_check(21, REG_TMCNT_L(2) >= 0x10000 - 100, 1);
  REG_TMCNT_H(2) = 0;

  /* Cascade: timer 1 counts timer 0's overflows (every 4096 cycles); after two of them it
     overflows itself and reloads. */
  overflows[0] = overflows[1] = 0;
  REG_TMCNT_L(0) = 0xF000;
  REG_TMCNT_L(1) = 0xFFFE;
  REG_TMCNT_H(1) = 0x84 | 0x40; /* count-up, interrupt */
  REG_TMCNT_H(0) = 0x80;
  vt_intr_wait(1, IRQ_TIMER(1));
  REG_TMCNT_H(0) = 0;
  vt_check(30, overflows[1], 1);
  vt_check(31, REG_TMCNT_L(1), 0xFFFE);
  vt_check(32, overflows[0], 0); /* timer 0's interrupt was not enabled */
  /* A cascaded timer does not count on its own. */
  const u32 t1 = REG_TMCNT_L(1);
  spin(300);
  vt_check(33, REG_TMCNT_L(1), t1);
  stop_all();

  REG_IME = 0;
  vt_finish();
}
