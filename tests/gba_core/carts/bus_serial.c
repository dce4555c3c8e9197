/* Serial link without a cable: internal-clock transfers complete with all ones. */
#include "bus_cart.h"

int main(void)
{
  install_irq();
  REG_SIODATA32 = 0x12345678;
  REG_IE = IRQ_SERIAL;
  REG_IME = 1;
  REG_SIOCNT = 0x4083;  /* 8 bits, 2 MHz, internal clock, start, interrupt */
  vt_check(1, wait_count(&irq_counts[7], 1), 1);
  vt_check(2, REG_SIOCNT, 0x4003);
  vt_check(3, REG_SIODATA32, 0xFFFFFFFF);

  REG_SIODATA32 = 0;
  REG_SIOCNT = 0x5081;  /* 32 bits, 256 KHz, internal clock */
  vt_check(10, REG_SIOCNT & 0x80, 0x80);
  vt_check(11, wait_count(&irq_counts[7], 2), 2);
  vt_check(12, REG_SIOCNT & 0x80, 0);
  vt_check(13, REG_SIODATA32, 0xFFFFFFFF);

  /* No interrupt without bit 14. */
  REG_SIODATA32 = 0;
  REG_SIOCNT = 0x0083;
  for (volatile u32 spin = 0; spin < 2000; ++spin) {
  }
  vt_check(20, REG_SIOCNT, 0x0003);
  vt_check(21, irq_counts[7], 2);

  /* An external-clock start never completes. */
  REG_SIODATA32 = 0;
  REG_SIOCNT = 0x4080;
  for (volatile u32 spin = 0; spin < 5000; ++spin) {
  }
  vt_check(30, REG_SIOCNT & 0x80, 0x80);
  vt_check(31, REG_SIODATA32, 0);
  REG_IME = 0;
  vt_finish();
}
