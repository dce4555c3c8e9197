/* BIOS SoftReset (needs a BIOS): the call does not return; the cartridge starts again from
   0x08000000 with the top of internal work RAM cleared. A word in external work RAM that no
   section uses tells the two runs apart. */
#include "vt.h"

#define RESET_MARK REG32(0x0203F800)

int main(void) {
  if (RESET_MARK != 0x5AFE0001u) {
    RESET_MARK = 0x5AFE0001u;
    REG32(0x03007E00) = 0x11111111;
    REG32(0x03007FFC) = 0x22222222;
    REG8(0x03007FFA) = 0; /* restart in the cartridge */
    __asm__ volatile("swi 0" ::: "memory");
    vt_check(1, 0, 1); /* never reached */
  }
  RESET_MARK = 0;
  vt_check(2, REG32(0x03007E00), 0);
  vt_check(3, REG32(0x03007FFC), 0);
  /* the stacks are where the BIOS left them: this run's System stack is below 0x03007F00 */
  u32 sp;
  __asm__ volatile("mov %0, sp" : "=r"(sp));
  vt_check(4, sp < 0x03007F00 && sp > 0x03007E00, 1);
  vt_finish();
}
