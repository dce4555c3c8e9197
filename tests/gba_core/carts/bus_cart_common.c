/*
 * Tallies interrupts by flag bit and tracks handler nesting, while bounded waits let cartridges
 * poll those tallies or the current line without hanging.
 */
#include "bus_cart.h"

volatile u32 irq_counts[14];
volatile u32 irq_vcount[14];
volatile u32 irq_depth;
volatile u32 irq_max_depth;
void (*volatile irq_hook)(u32 flags);

extern void bus_irq_wrapper(void);

VT_IWRAM_CODE void irq_dispatch(u32 flags);
VT_IWRAM_CODE void irq_dispatch(u32 flags)
{
  irq_depth++;
  if (irq_depth > irq_max_depth) irq_max_depth = irq_depth;
  for (u32 i = 0; i < 14; ++i) {
    if (flags & (1u << i)) {
      irq_counts[i]++;
      irq_vcount[i] = REG_VCOUNT;
    }
  }
  if (irq_hook) irq_hook(flags);
  irq_depth--;
}

void install_irq(void)
{
  IRQ_HANDLER_SLOT = bus_irq_wrapper;
}

u32 wait_count(volatile u32* counter, u32 target)
{
  for (u32 spin = 0; spin < 400000u && *counter < target; ++spin) {
  }
  return *counter;
}

void wait_vcount(u32 line)
{
  for (u32 spin = 0; spin < 400000u && REG_VCOUNT != line; ++spin) {
  }
}

void wait_vblank_edge(void)
{
  wait_vcount(159);
  wait_vcount(160);
}
