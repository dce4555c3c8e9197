/* Busy-wait loops (needs the BIOS and the display interrupts): the results must not depend
   on whether a runtime skips idle iterations. Self-checks cover what the loops wait for;
   the iteration counts of the never-idle loop are recorded at 0x0203F000 ({'IDLE', n,
   counts...}) for comparing one run with another. */
#include "vt.h"

void spin_flag_arm(volatile u8* flag);
void spin_line_arm(u32 line);
u32 count_until_flag_arm(volatile u8* flag, u32* counter);
void spin_flag_thumb(volatile u8* flag);
void spin_line_thumb(u32 line);
u32 count_until_flag_thumb(volatile u8* flag, u32* counter);

#define RECORD ((volatile u32*)0x0203F000)
#define LINE REG8(0x04000006)

static volatile u8 vblank_flag;
static volatile u32 frames;
static u32 counter;

VT_IWRAM_CODE VT_ARM static void on_interrupt(void) {
  const u16 flags = REG_IF & REG_IE;
  REG_IF = flags;
  BIOS_IRQ_FLAGS |= flags;
  if (flags & IRQ_VBLANK) {
    vblank_flag = 1;
    frames++;
  }
}

static void record(u32 v) {
  const u32 n = RECORD[1];
  RECORD[2 + n] = v;
  RECORD[1] = n + 1;
}

int main(void) {
  RECORD[0] = 0x454C4449u; /* 'IDLE' */
  RECORD[1] = 0;
  REG_WAITCNT = 0x4317;
  IRQ_HANDLER_SLOT = on_interrupt;
  REG_DISPSTAT = 1 << 3;
  REG_IF = 0xFFFF;
  REG_IE = IRQ_VBLANK;
  REG_IME = 1;

  vblank_flag = 0;
  spin_flag_arm(&vblank_flag);
  const u32 f0 = frames;
  vt_check(1, LINE, 160);
  for (int i = 0; i < 3; ++i) {
    vblank_flag = 0;
    spin_flag_arm(&vblank_flag);
  }
  vt_check(2, frames - f0, 3);
  for (int i = 0; i < 3; ++i) {
    vblank_flag = 0;
    spin_flag_thumb(&vblank_flag);
  }
  vt_check(3, frames - f0, 6);

  spin_line_arm(100);
  vt_check(10, LINE, 100);
  spin_line_arm(160);
  vt_check(11, LINE, 160);
  vt_check(12, frames - f0, 7);
  spin_line_thumb(40);
  vt_check(13, LINE, 40);
  spin_line_thumb(0);
  vt_check(14, LINE, 0);

  /* a loop that writes each iteration runs the same number of times either way */
  vblank_flag = 0;
  spin_flag_arm(&vblank_flag);
  vblank_flag = 0;
  const u32 a = count_until_flag_arm(&vblank_flag, &counter);
  vt_check(20, counter, a);
  vt_check(21, a > 100, 1);
  record(a);
  vblank_flag = 0;
  const u32 t = count_until_flag_thumb(&vblank_flag, &counter);
  vt_check(22, counter, t);
  vt_check(23, t > 100, 1);
  record(t);
  record(frames - f0);
  REG_IME = 0;
  vt_finish();
}
