/* Shared pieces of the bus test cartridges: a nesting interrupt handler that counts every
   request it takes, and bounded waits. */
#ifndef BUS_CART_H
#define BUS_CART_H

#include "vt.h"

#define REG_SOUNDCNT_H REG16(0x04000082)
#define REG_SOUNDCNT_X REG16(0x04000084)
#define REG_FIFO_A REG32(0x040000A0)
#define REG_SIODATA32 REG32(0x04000120)
#define REG_SIOCNT REG16(0x04000128)
#define IRQ_SERIAL 0x0080

/* Requests taken per IE bit, the VCOUNT seen when each was last taken, and the deepest
   nesting reached. The handler runs in System mode with interrupts enabled. */
extern volatile u32 irq_counts[14];
extern volatile u32 irq_vcount[14];
extern volatile u32 irq_depth;
extern volatile u32 irq_max_depth;
/* Called by the handler with the acknowledged flags, after the counts. */
extern void (*volatile irq_hook)(u32 flags);

void install_irq(void);
/* Spins until *counter reaches target or the spin budget runs out; returns the counter. */
u32 wait_count(volatile u32* counter, u32 target);
void wait_vcount(u32 line);
void wait_vblank_edge(void);

#endif
