/* Self-checking DMA (needs the BIOS and the handheld's DMA): immediate word and halfword
   transfers with incrementing, fixed and decrementing addresses, the enable bit clearing
   after a transfer, the end-of-transfer interrupt, and a repeating transfer started at
   every vertical blank with its destination reloaded. */
#include "vt.h"

static volatile u32 dma_irqs;
static VT_EWRAM_BSS u32 src[32];
static u32 dst[32];

VT_IWRAM_CODE VT_ARM static void on_interrupt(void) {
  const u16 flags = REG_IF & REG_IE;
  REG_IF = flags;
  BIOS_IRQ_FLAGS |= flags;
  if (flags & IRQ_DMA(3)) dma_irqs++;
}

static void clear(volatile u32* p, u32 n) {
  for (u32 i = 0; i < n; ++i) p[i] = 0;
}

int main(void) {
  REG_WAITCNT = 0x4317;
  REG_IME = 0;
  IRQ_HANDLER_SLOT = on_interrupt;
  REG_IF = 0xFFFF;
  volatile u32* s = src;
  volatile u32* d = dst;
  for (u32 i = 0; i < 32; ++i) s[i] = 0x1000 + i;

  /* 16 words, both addresses incrementing, started at once. */
  clear(d, 32);
  REG_DMASAD(3) = (u32)s;
  REG_DMADAD(3) = (u32)d;
  REG_DMACNT_L(3) = 16;
  REG_DMACNT_H(3) = 0x8400;
  vt_check(1, d[0], 0x1000);
  vt_check(2, d[15], 0x100F);
  vt_check(3, d[16], 0);
  vt_check(4, REG_DMACNT_H(3) & 0x8000, 0); /* enable clears after a one-shot transfer */

  /* 8 halfwords from a fixed source. */
  clear(d, 32);
  REG_DMASAD(3) = (u32)s + 4;
  REG_DMADAD(3) = (u32)d;
  REG_DMACNT_L(3) = 8;
  REG_DMACNT_H(3) = 0x8000 | (2 << 7);
  vt_check(10, d[0], 0x10011001);
  vt_check(11, d[3], 0x10011001);
  vt_check(12, d[4], 0);

  /* 4 words to a decrementing destination. */
  clear(d, 32);
  REG_DMASAD(3) = (u32)s;
  REG_DMADAD(3) = (u32)&d[10];
  REG_DMACNT_L(3) = 4;
  REG_DMACNT_H(3) = 0x8400 | (1 << 5);
  vt_check(20, d[10], 0x1000);
  vt_check(21, d[9], 0x1001);
  vt_check(22, d[7], 0x1003);
  vt_check(23, d[6], 0);
  vt_check(24, d[11], 0);

  /* Word transfers ignore the low address bits. */
  clear(d, 32);
  REG_DMASAD(3) = (u32)s + 2;
  REG_DMADAD(3) = (u32)d + 3;
  REG_DMACNT_L(3) = 2;
  REG_DMACNT_H(3) = 0x8400;
  vt_check(30, d[0], 0x1000);
  vt_check(31, d[1], 0x1001);

  /* The end-of-transfer interrupt. */
  REG_IE = IRQ_DMA(3);
  REG_IME = 1;
  dma_irqs = 0;
  REG_DMASAD(3) = (u32)s;
  REG_DMADAD(3) = (u32)d;
  REG_DMACNT_L(3) = 4;
  REG_DMACNT_H(3) = 0x8400 | 0x4000;
  for (volatile int i = 0; i < 8; ++i) {
  }
  vt_check(40, dma_irqs, 1);
  vt_check(41, d[3], 0x1003);

  /* Repeating at each vertical blank: the source runs on, the destination reloads. */
  clear(d, 32);
  REG_IE = IRQ_VBLANK;
  REG_DISPSTAT = 1 << 3;
  vt_vblank_wait();
  REG_DMASAD(0) = (u32)s;
  REG_DMADAD(0) = (u32)d;
  REG_DMACNT_L(0) = 4;
  REG_DMACNT_H(0) = 0x8000 | 0x0400 | 0x0200 | (1 << 12) | (3 << 5);
  vt_check(50, d[0], 0); /* nothing before the next vertical blank */
  vt_vblank_wait();
  vt_check(51, d[0], 0x1000);
  vt_check(52, d[3], 0x1003);
  vt_vblank_wait();
  vt_check(53, d[0], 0x1004);
  vt_check(54, d[3], 0x1007);
  vt_check(55, d[4], 0);
  vt_check(56, REG_DMACNT_H(0) & 0x8000, 0x8000); /* a repeating channel stays enabled */
  REG_DMACNT_H(0) = 0;

  REG_IME = 0;
  vt_finish();
}
