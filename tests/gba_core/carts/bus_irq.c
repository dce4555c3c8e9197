/* Interrupts: vertical and horizontal blank, VCOUNT match, timers, nesting, HALT wake, and
   the BIOS's VBlankIntrWait. */
#include "bus_cart.h"

static volatile u32 nested_seen;

static void nest_hook(u32 flags)
{
  if (flags & IRQ_TIMER(2)) REG_TMCNT_H(2) = 0;
  if (flags & IRQ_TIMER(1)) {
    REG_TMCNT_H(1) = 0;
    /* Start timer 2 (2048 cycles) and wait for its request inside this handler. */
    REG_TMCNT_L(2) = 0xFFE0;
    REG_TMCNT_H(2) = 0x00C1;
    u32 before = irq_counts[5];
    for (u32 spin = 0; spin < 20000u && irq_counts[5] == before; ++spin) {
    }
    nested_seen = irq_counts[5] != before;
    REG_TMCNT_H(2) = 0;
  }
}

int main(void)
{
  install_irq();
  vt_check(1, REG_KEYINPUT, 0x03FF);
  vt_check(2, REG16(0x04000088), 0x0200);

  /* Vertical blank. */
  REG_DISPSTAT = 0x0008;
  REG_IE = IRQ_VBLANK;
  REG_IME = 1;
  vt_check(10, wait_count(&irq_counts[0], 3) >= 3, 1);
  vt_check(11, irq_vcount[0], 160);
  REG_IME = 0;

  /* Horizontal blank: one request per line, also in vertical blank. */
  wait_vcount(0);
  irq_counts[1] = 0;
  REG_DISPSTAT = 0x0010;
  REG_IE = IRQ_HBLANK;
  REG_IME = 1;
  wait_vcount(20);
  REG_IME = 0;
  {
    u32 n = irq_counts[1];
    vt_check(20, n >= 19 && n <= 21, 1);
  }
  wait_vcount(200);
  irq_counts[1] = 0;
  REG_IME = 1;
  wait_vcount(210);
  REG_IME = 0;
  vt_check(21, irq_counts[1] >= 9 && irq_counts[1] <= 11, 1);

  /* VCOUNT match at line 100. */
  REG_DISPSTAT = 0x6420;
  REG_IE = IRQ_VCOUNT;
  REG_IME = 1;
  vt_check(30, wait_count(&irq_counts[2], 2) >= 2, 1);
  REG_IME = 0;
  vt_check(31, irq_vcount[2], 0x64);
  vt_check(32, (REG_DISPSTAT >> 8), 0x64);
  wait_vcount(0x64);
  vt_check(33, REG_DISPSTAT & 4, 4);
  wait_vcount(0x65);
  vt_check(34, REG_DISPSTAT & 4, 0);

  /* Timer 0 overflow. */
  REG_DISPSTAT = 0;
  REG_IE = IRQ_TIMER(0);
  REG_IME = 1;
  REG_TMCNT_L(0) = 0xFF00;
  REG_TMCNT_H(0) = 0x00C1;
  vt_check(40, wait_count(&irq_counts[3], 5) >= 5, 1);
  REG_TMCNT_H(0) = 0;
  REG_IME = 0;

  /* A request that is not enabled stays in IF. */
  REG_IE = 0;
  REG_TMCNT_L(3) = 0xFFF0;
  REG_TMCNT_H(3) = 0x00C0;
  for (volatile u32 spin = 0; spin < 200; ++spin) {
  }
  REG_TMCNT_H(3) = 0;
  vt_check(50, REG_IF & IRQ_TIMER(3), IRQ_TIMER(3));
  REG_IF = IRQ_TIMER(3);
  vt_check(51, REG_IF & IRQ_TIMER(3), 0);

  /* Nesting: timer 2 is taken inside the timer 1 handler. */
  irq_max_depth = 0;
  irq_hook = nest_hook;
  REG_IE = IRQ_TIMER(1) | IRQ_TIMER(2);
  REG_IME = 1;
  REG_TMCNT_L(1) = 0xFF00;
  REG_TMCNT_H(1) = 0x00C1;
  wait_count(&irq_counts[4], 1);
  REG_TMCNT_H(1) = 0;
  REG_IME = 0;
  irq_hook = 0;
  vt_check(60, nested_seen, 1);
  vt_check(61, irq_max_depth, 2);

  /* HALT until the next vertical blank. */
  REG_DISPSTAT = 0x0008;
  REG_IE = IRQ_VBLANK;
  REG_IME = 1;
  wait_vcount(10);
  {
    u32 before = irq_counts[0];
    REG_HALTCNT = 0;
    vt_check(70, irq_counts[0], before + 1);
    vt_check(71, REG_VCOUNT >= 160 && REG_VCOUNT <= 161, 1);
  }

  /* The BIOS's VBlankIntrWait returns after the next vertical blank. */
  wait_vcount(20);
  {
    u32 before = irq_counts[0];
    __asm__ volatile("swi 0x05" ::: "r0", "r1", "r2", "r3", "r12", "lr", "memory");
    vt_check(80, irq_counts[0], before + 1);
    vt_check(81, REG_VCOUNT >= 160 && REG_VCOUNT <= 161, 1);
  }
  REG_IME = 0;
  vt_finish();
}
