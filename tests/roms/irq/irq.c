/* Self-checking interrupt behaviour (needs the BIOS and the handheld's timers and display
   interrupts): requests and acknowledges in IF, the IME, IE and CPSR masks, the BIOS entry
   state seen by the handler, several requests in one entry, the BIOS waits, that the
   interrupted code's registers survive, a halt with IME off, and byte acknowledges of IF. Expected values follow the handheld's documented
   behaviour. */
#include "vt.h"

static volatile u32 irq_count;
static volatile u32 irq_flags_seen;
static volatile u32 irq_cpsr;
static volatile u32 irq_lr;
static volatile u32 stop_timers_in_handler;

VT_IWRAM_CODE VT_ARM static void on_interrupt(void) {
  u32 cpsr;
  __asm__ volatile("mrs %0, cpsr" : "=r"(cpsr));
  const u32 lr = (u32)__builtin_return_address(0);
  const u16 flags = REG_IF & REG_IE;
  if (stop_timers_in_handler) {
    for (int t = 0; t < 4; ++t) REG_TMCNT_H(t) = 0;
  }
  REG_IF = flags;
  BIOS_IRQ_FLAGS |= flags;
  irq_count++;
  irq_flags_seen |= flags;
  irq_cpsr = cpsr;
  irq_lr = lr;
}

VT_ARM __attribute__((noinline)) static void set_cpsr_i(u32 masked) {
  u32 c;
  __asm__ volatile("mrs %0, cpsr" : "=r"(c));
  c = masked ? (c | 0x80) : (c & ~0x80u);
  __asm__ volatile("msr cpsr_c, %0" : : "r"(c) : "memory");
}

/* The same running sum in ARM state, so interrupts also land in ARM code. */
VT_ARM __attribute__((noinline)) static u32 arm_sum(u32 n) {
  volatile u32 sum = 0;
  for (u32 i = 1; i <= n; ++i) sum += i * 3;
  return sum;
}

static void spin(u32 n) {
  for (volatile u32 i = 0; i < n; ++i) {
  }
}

static void reset_counts(void) {
  irq_count = 0;
  irq_flags_seen = 0;
}

/* Timer t overflows after `ticks` cycles, once (the handler stops it). */
static void timer_once(int t, u32 ticks) {
  REG_TMCNT_H(t) = 0;
  REG_TMCNT_L(t) = (u16)(0x10000 - ticks);
  REG_TMCNT_H(t) = 0x80 | 0x40; /* start, interrupt, 1 cycle per tick */
}

int main(void) {
  REG_WAITCNT = 0x4317;
  REG_IME = 0;
  IRQ_HANDLER_SLOT = on_interrupt;
  REG_IF = 0xFFFF;
  stop_timers_in_handler = 1;

  /* A request while IME is off stays pending in IF and is not taken. */
  REG_IE = IRQ_TIMER(0);
  reset_counts();
  timer_once(0, 64);
  spin(200);
  vt_check(1, irq_count, 0);
  vt_check(2, REG_IF & IRQ_TIMER(0), IRQ_TIMER(0));
  /* IF bits clear by writing 1; writing 0 changes nothing. */
  REG_IF = 0;
  vt_check(3, REG_IF & IRQ_TIMER(0), IRQ_TIMER(0));
  REG_IF = IRQ_TIMER(0);
  vt_check(4, REG_IF & IRQ_TIMER(0), 0);

  /* A pending request is taken as soon as IME goes on. */
  REG_TMCNT_H(0) = 0;
  timer_once(0, 64);
  spin(200);
  vt_check(5, irq_count, 0);
  REG_IME = 1;
  spin(4);
  vt_check(6, irq_count, 1);
  vt_check(7, irq_flags_seen, IRQ_TIMER(0));
  /* The handler runs in IRQ mode, ARM state, IRQs masked, and returns into the BIOS. */
  vt_check(8, irq_cpsr & 0xBF, 0x92);
  vt_check(9, irq_lr < 0x4000, 1);
  vt_check(10, REG_IF & IRQ_TIMER(0), 0);

  /* A request outside IE is not taken. */
  reset_counts();
  REG_IE = IRQ_TIMER(1);
  timer_once(0, 64);
  spin(200);
  vt_check(20, irq_count, 0);
  vt_check(21, REG_IF & IRQ_TIMER(0), IRQ_TIMER(0));
  REG_TMCNT_H(0) = 0;
  REG_IF = 0xFFFF;

  /* The CPSR I bit holds a request back until it is cleared. */
  reset_counts();
  REG_IE = IRQ_TIMER(0);
  set_cpsr_i(1);
  timer_once(0, 64);
  spin(200);
  vt_check(30, irq_count, 0);
  set_cpsr_i(0);
  spin(4);
  vt_check(31, irq_count, 1);

  /* Two requests pending at once arrive in one entry. */
  reset_counts();
  REG_IME = 0;
  REG_IE = IRQ_TIMER(0) | IRQ_TIMER(1);
  timer_once(0, 40);
  timer_once(1, 50);
  spin(200);
  REG_IME = 1;
  spin(4);
  vt_check(40, irq_count, 1);
  vt_check(41, irq_flags_seen, IRQ_TIMER(0) | IRQ_TIMER(1));

  /* BIOS IntrWait returns after the requested interrupt, its flag consumed. */
  reset_counts();
  REG_IE = IRQ_TIMER(2) | IRQ_VBLANK;
  BIOS_IRQ_FLAGS = 0;
  timer_once(2, 5000);
  vt_intr_wait(1, IRQ_TIMER(2));
  vt_check(50, irq_flags_seen & IRQ_TIMER(2), IRQ_TIMER(2));
  vt_check(51, BIOS_IRQ_FLAGS & IRQ_TIMER(2), 0);
  vt_check(52, REG_IME, 1);

  /* BIOS Halt returns once an interrupt has been taken. */
  reset_counts();
  REG_IE = IRQ_TIMER(0);
  timer_once(0, 3000);
  __asm__ volatile("swi 2" ::: "r0", "r1", "r2", "r3", "memory", "cc");
  vt_check(55, irq_count, 1);
  vt_check(56, irq_flags_seen, IRQ_TIMER(0));
  REG_IE = IRQ_TIMER(2) | IRQ_VBLANK;

  /* VBlankIntrWait returns at the start of the vertical blank (line 160). The line is read
     as a byte: lines fit in VCOUNT's low byte. */
  REG_DISPSTAT = 1 << 3;
  vt_vblank_wait();
  vt_check(60, REG8(0x04000006), 160);
  vt_vblank_wait();
  vt_check(61, REG8(0x04000006), 160);
  vt_check(62, REG_DISPSTAT & 1, 1);

  /* The line-match interrupt: VCOUNT equals the line set in DISPSTAT bits 8-15. */
  REG_DISPSTAT = (100 << 8) | (1 << 5);
  REG_IE = IRQ_VCOUNT;
  vt_intr_wait(1, IRQ_VCOUNT);
  vt_check(70, REG8(0x04000006), 100);
  vt_check(71, REG_DISPSTAT & 4, 4);
  REG_DISPSTAT = 0;

  /* Code interrupted many times keeps its registers: a running sum comes out right. */
  stop_timers_in_handler = 0;
  reset_counts();
  REG_IE = IRQ_TIMER(3);
  REG_TMCNT_L(3) = (u16)(0x10000 - 300);
  REG_TMCNT_H(3) = 0xC0;
  volatile u32 sum = 0;
  for (u32 i = 1; i <= 2000; ++i) sum += i * 3;
  vt_check(80, sum, 6003000);
  vt_check(81, irq_count > 5, 1);
  const u32 before = irq_count;
  vt_check(82, arm_sum(2000), 6003000);
  vt_check(83, irq_count - before > 5, 1);
  REG_TMCNT_H(3) = 0;

  /* A halt with IME off ends when a request is both in IE and IF, and no interrupt is taken.
     Timer 1's request, outside IE, does not end it; timer 0's, 3000 cycles on, does. */
  REG_IME = 0;
  REG_IF = 0xFFFF;
  reset_counts();
  REG_IE = IRQ_TIMER(0);
  timer_once(1, 50);
  spin(100);
  REG_TMCNT_H(1) = 0;
  timer_once(0, 3000);
  REG8(0x04000301) = 0; /* HALTCNT */
  REG_TMCNT_H(0) = 0;
  vt_check(90, irq_count, 0);
  vt_check(91, REG_IF & (IRQ_TIMER(0) | IRQ_TIMER(1)), IRQ_TIMER(0) | IRQ_TIMER(1));
  /* A byte write acknowledges the bits it sets in its own byte of IF only. */
  REG8(0x04000202) = IRQ_TIMER(0);
  vt_check(92, REG_IF & (IRQ_TIMER(0) | IRQ_TIMER(1)), IRQ_TIMER(1));
  REG8(0x04000203) = 0xFF;
  vt_check(93, REG_IF & IRQ_TIMER(1), IRQ_TIMER(1));
  REG8(0x04000202) = IRQ_TIMER(1);
  vt_check(94, REG_IF & (IRQ_TIMER(0) | IRQ_TIMER(1)), 0);

  REG_IME = 0;
  vt_finish();
}
