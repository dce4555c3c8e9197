/* DMA: immediate, horizontal and vertical blank starts, repeat with reload, address controls,
   end interrupts, and sound FIFO requests. */
#include "bus_cart.h"

static VT_EWRAM_BSS u32 src_words[64];
static VT_EWRAM_BSS u32 dst_words[64];
static VT_EWRAM_BSS u16 dst_halves[64];
static volatile u32 line_value;

static void dma(u32 c, const volatile void* src, volatile void* dst, u16 count, u16 cnt_h)
{
  REG_DMASAD(c) = (u32)src;
  REG_DMADAD(c) = (u32)dst;
  REG_DMACNT_L(c) = count;
  REG_DMACNT_H(c) = cnt_h;
}

static void clear_dst(void)
{
  for (u32 i = 0; i < 64; ++i) {
    dst_words[i] = 0;
    dst_halves[i] = 0;
  }
}

int main(void)
{
  install_irq();
  for (u32 i = 0; i < 64; ++i) src_words[i] = 0x11110000u + i * 0x0101u;

  /* Immediate word copy with increment. */
  clear_dst();
  dma(3, src_words, dst_words, 16, 0x8400);
  vt_check(1, dst_words[0], src_words[0]);
  vt_check(2, dst_words[15], src_words[15]);
  vt_check(3, dst_words[16], 0);
  vt_check(4, REG_DMACNT_H(3) & 0x8000, 0);

  /* Halfword copy, destination decrementing, source fixed. */
  clear_dst();
  dma(3, src_words, &dst_halves[7], 4, 0x8120);
  vt_check(10, dst_halves[7], (u16)src_words[0]);
  vt_check(11, dst_halves[4], (u16)src_words[0]);
  vt_check(12, dst_halves[3], 0);
  /* Source decrementing, destination fixed: the last unit wins. */
  dma(0, &src_words[5], &dst_words[0], 3, 0x84C0);
  vt_check(13, dst_words[0], src_words[3]);
  vt_check(14, dst_words[1], 0);

  /* Count 0 moves the channel maximum: 0x4000 halfwords from the cartridge. */
  dma(1, (void*)0x08000000, (void*)0x02010000, 0, 0x8000);
  vt_check(20, REG16(0x02017FFE), REG16(0x08007FFE));
  vt_check(21, REG16(0x02018000), 0);

  /* End interrupt. */
  REG_IE = IRQ_DMA(2);
  REG_IME = 1;
  dma(2, src_words, dst_words, 1, 0xC400);
  vt_check(30, irq_counts[10], 1);
  REG_IME = 0;

  /* Vertical blank, once: nothing until the blank, then disabled. */
  clear_dst();
  wait_vcount(10);
  dma(1, src_words, dst_words, 4, 0x9400);
  vt_check(40, dst_words[0], 0);
  wait_vcount(161);
  vt_check(41, dst_words[3], src_words[3]);
  vt_check(42, REG_DMACNT_H(1) & 0x8000, 0);

  /* Vertical blank with repeat and destination reload: one word per frame, source moving on. */
  clear_dst();
  wait_vcount(10);
  dma(2, src_words, dst_words, 1, 0x9660);
  wait_vblank_edge();
  wait_vblank_edge();
  wait_vblank_edge();
  REG_DMACNT_H(2) = 0;
  vt_check(50, dst_words[0], src_words[2]);
  vt_check(51, dst_words[1], 0);

  /* Horizontal blank with repeat: destination continues line after line. */
  clear_dst();
  wait_vcount(227);
  dma(0, src_words, dst_words, 1, 0xA600);
  wait_vcount(10);
  REG_DMACNT_H(0) = 0;
  vt_check(60, dst_words[9], src_words[9]);
  vt_check(61, dst_words[10], 0);
  /* Horizontal blank with destination reload: one fixed word, refreshed every line. */
  wait_vcount(227);
  dma(0, src_words, (void*)&line_value, 1, 0xA660);
  wait_vcount(20);
  REG_DMACNT_H(0) = 0;
  vt_check(62, line_value, src_words[19]);

  /* Sound FIFO requests: timer 0 clocks FIFO A, DMA 1 refills it four words at a time. */
  irq_counts[9] = 0;
  REG_SOUNDCNT_X = 0x0080;
  REG_SOUNDCNT_H = 0x0B04;  /* FIFO A on timer 0, reset, both sides, full volume */
  REG_IE = IRQ_DMA(1);
  REG_IME = 1;
  dma(1, src_words, (void*)&REG_FIFO_A, 4, 0xF640);  /* special timing, repeat, word, IRQ */
  vt_check(70, irq_counts[9], 0);
  REG_TMCNT_L(0) = 0xFF00;
  REG_TMCNT_H(0) = 0x0080;  /* a sample every 256 cycles: a burst every 16 samples */
  wait_count(&irq_counts[9], 8);
  REG_TMCNT_H(0) = 0;
  REG_IME = 0;
  vt_check(71, irq_counts[9] >= 8, 1);
  vt_check(72, REG_DMACNT_H(1) & 0x8000, 0x8000);
  REG_DMACNT_H(1) = 0;
  /* Without the word-size bit no burst runs. */
  irq_counts[9] = 0;
  REG_IME = 1;
  dma(1, src_words, (void*)&REG_FIFO_A, 4, 0xF240);
  REG_TMCNT_H(0) = 0x0080;
  for (volatile u32 spin = 0; spin < 3000; ++spin) {
  }
  REG_TMCNT_H(0) = 0;
  REG_IME = 0;
  vt_check(73, irq_counts[9], 0);
  vt_finish();
}
