/* Self-checking code copies: ARM and Thumb routines copied from ROM into internal and
   external work RAM and called there, an ARM immediate patched in RAM between calls, one
   copy overwritten by another routine at the same address, and routines the linker places
   in RAM (copied by the start-up code) that call back into ROM. */
#include "vt.h"

extern const u8 tpl_arm_add[], tpl_arm_add_end[];
extern const u8 tpl_arm_sub[], tpl_arm_sub_end[];
extern const u8 tpl_arm_imm[], tpl_arm_imm_end[];
extern const u8 tpl_arm_sum[], tpl_arm_sum_end[];
extern const u8 tpl_thumb_mul[], tpl_thumb_mul_end[];
extern const u8 tpl_thumb_fib[], tpl_thumb_fib_end[];

typedef u32 (*fn1)(u32);
typedef u32 (*fn2)(u32, u32);

static VT_IWRAM_DATA u32 iwram_code[64];
static VT_EWRAM_DATA u32 ewram_code[64] = {1};

/* Copies a routine's bytes word by word (routines are word aligned and sized). */
static u32 copy_routine(volatile u32* to, const u8* from, const u8* end) {
  const volatile u32* src = (const volatile u32*)from;
  const u32 words = (u32)(end - from + 3) / 4;
  for (u32 i = 0; i < words; ++i) to[i] = src[i];
  u32 at = (u32)to;
  __asm__("" : "+r"(at)); /* an opaque address: calls through it stay indirect */
  return at;
}

static u32 rom_twice(u32 x) { return 2 * x; }

/* Placed in internal work RAM by the linker; ARM code calling a ROM routine through a
   pointer (an interworking call). */
VT_IWRAM_CODE VT_ARM static u32 iwram_apply(fn1 f, u32 x) { return f(x) + 1; }

/* Placed in external work RAM; Thumb code with a loop. */
VT_EWRAM_CODE static u32 ewram_checksum(const u8* p, u32 n) {
  u32 sum = 0;
  for (u32 i = 0; i < n; ++i) sum = (sum << 1 | sum >> 31) ^ p[i];
  return sum;
}

int main(void) {
  volatile u32* iw = iwram_code;
  volatile u32* ew = ewram_code;

  /* ARM routine in IWRAM */
  fn2 add = (fn2)copy_routine(iw, tpl_arm_add, tpl_arm_add_end);
  vt_check(1, add(5, 7), 12);
  /* Thumb routine in EWRAM */
  fn2 mul = (fn2)(copy_routine(ew, tpl_thumb_mul, tpl_thumb_mul_end) | 1);
  vt_check(2, mul(6, 7), 42);
  /* ARM loop in EWRAM */
  fn1 sum = (fn1)copy_routine(ew + 16, tpl_arm_sum, tpl_arm_sum_end);
  vt_check(3, sum(10), 55);
  /* Thumb routine with a literal and a stack frame in IWRAM */
  fn1 fib = (fn1)(copy_routine(iw + 16, tpl_thumb_fib, tpl_thumb_fib_end) | 1);
  vt_check(4, fib(10), 0x10000 + 55);
  vt_check(5, fib(0), 0x10000);

  /* Patching the immediate of an ARM instruction in place between calls */
  fn1 imm = (fn1)copy_routine(iw + 32, tpl_arm_imm, tpl_arm_imm_end);
  vt_check(10, imm(0), 0x12);
  ((volatile u8*)(iw + 32))[0] = 0x34;
  vt_check(11, imm(0), 0x34);
  ((volatile u8*)(iw + 32))[0] = 0xFF;
  vt_check(12, imm(0), 0xFF);
  iw[32] = (iw[32] & ~0xFFFu) | 0xF01u; /* rotate field 15: 1 ror 30 = 4 */
  vt_check(13, imm(0), 4);

  /* The same address holds first one routine, then another */
  fn2 at = (fn2)copy_routine(iw + 48, tpl_arm_add, tpl_arm_add_end);
  vt_check(20, at(5, 3), 8);
  copy_routine(iw + 48, tpl_arm_sub, tpl_arm_sub_end);
  vt_check(21, at(5, 3), 2);
  copy_routine(iw + 48, tpl_arm_add, tpl_arm_add_end);
  vt_check(22, at(5, 3), 8);

  /* Routines the linker placed in RAM, called through pointers (a direct call cannot reach
     RAM from ROM) */
  u32 (*volatile apply)(fn1, u32) = iwram_apply;
  u32 (*volatile checksum)(const u8*, u32) = ewram_checksum;
  vt_check(30, apply(rom_twice, 20), 41);
  static const u8 bytes[4] = {0x01, 0x80, 0x7F, 0xFF};
  vt_check(31, checksum(bytes, 4), 0x209); /* 0x01, 0x82, 0x17B, 0x209 */
  vt_check(32, (u32)apply >> 24, 0x03);
  vt_check(33, (u32)checksum >> 24, 0x02);
  vt_finish();
}
