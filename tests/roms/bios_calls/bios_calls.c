/* Self-checking calls of the BIOS services (needs a BIOS). Expected values are worked out
   by hand from the services' documented behaviour. Interrupt waits are not called here: the
   plain memory bus that runs this cartridge raises no interrupts. */
#include "vt.h"

struct regs {
  u32 r0, r1, r2, r3;
};

#define SWI(n, io)                                                                       \
  do {                                                                                   \
    register u32 a0 __asm__("r0") = (io).r0;                                             \
    register u32 a1 __asm__("r1") = (io).r1;                                             \
    register u32 a2 __asm__("r2") = (io).r2;                                             \
    register u32 a3 __asm__("r3") = (io).r3;                                             \
    __asm__ volatile("swi %4" : "+r"(a0), "+r"(a1), "+r"(a2), "+r"(a3) : "I"(n) : "memory", "cc"); \
    (io).r0 = a0;                                                                        \
    (io).r1 = a1;                                                                        \
    (io).r2 = a2;                                                                        \
    (io).r3 = a3;                                                                        \
  } while (0)

static struct regs call(u32 r0, u32 r1, u32 r2, u32 r3) {
  struct regs r = {r0, r1, r2, r3};
  return r;
}

/* Division from ARM state: the number sits in bits 16-23 of the instruction. */
VT_ARM __attribute__((noinline)) static struct regs div_from_arm(u32 n, u32 d) {
  register u32 a0 __asm__("r0") = n;
  register u32 a1 __asm__("r1") = d;
  register u32 a2 __asm__("r2") = 0x2222;
  register u32 a3 __asm__("r3") = 0;
  __asm__ volatile("swi 0x060000" : "+r"(a0), "+r"(a1), "+r"(a2), "+r"(a3) : : "memory", "cc");
  struct regs r = {a0, a1, a2, a3};
  return r;
}

static VT_EWRAM_BSS u32 area[64];
static VT_EWRAM_BSS u32 area2[64];

static void fill_words(volatile u32* p, u32 n, u32 v) {
  for (u32 i = 0; i < n; ++i) p[i] = v;
}

static void check_division(void) {
  struct regs r = call(7, 2, 0x1234, 0);
  SWI(6, r);
  vt_check(100, r.r0, 3);
  vt_check(101, r.r1, 1);
  vt_check(102, r.r3, 3);
  vt_check(103, r.r2, 0x1234); /* r2 survives */
  r = call((u32)-7, 2, 0, 0);
  SWI(6, r);
  vt_check(104, r.r0, (u32)-3);
  vt_check(105, r.r1, (u32)-1);
  vt_check(106, r.r3, 3);
  r = call(7, (u32)-2, 0, 0);
  SWI(6, r);
  vt_check(107, r.r0, (u32)-3);
  vt_check(108, r.r1, 1);
  vt_check(109, r.r3, 3);
  r = call(0x80000000u, (u32)-1, 0, 0);
  SWI(6, r);
  vt_check(110, r.r0, 0x80000000u);
  vt_check(111, r.r1, 0);
  vt_check(112, r.r3, 0x80000000u);
  r = call(5, 0, 0, 0);
  SWI(6, r);
  vt_check(113, r.r0, 1);
  vt_check(114, r.r1, 5);
  vt_check(115, r.r3, 1);
  r = call((u32)-5, 0, 0, 0); /* by zero, negative numerator: -1, remainder n */
  SWI(6, r);
  vt_check(123, r.r0, 0xFFFFFFFFu);
  vt_check(124, r.r1, (u32)-5);
  vt_check(125, r.r3, 1);
  r = call((u32)-9, (u32)-2, 0, 0); /* both negative: 4 rem -1 */
  SWI(6, r);
  vt_check(126, r.r0, 4);
  vt_check(127, r.r1, (u32)-1);
  vt_check(128, r.r3, 4);
  r = call(2, 7, 0, 0); /* DivArm: r1 / r0 */
  SWI(7, r);
  vt_check(116, r.r0, 3);
  vt_check(117, r.r1, 1);
  vt_check(118, r.r3, 3);
  r = div_from_arm(100, 7);
  vt_check(119, r.r0, 14);
  vt_check(120, r.r1, 2);
  vt_check(121, r.r3, 14);
  vt_check(122, r.r2, 0x2222);
}

static void check_roots_and_angles(void) {
  static const u32 sqrt_cases[][2] = {
      {0, 0}, {1, 1}, {2, 1}, {16, 4}, {99, 9}, {100, 10}, {0xFFFFFFFFu, 0xFFFF}, {0x10000, 0x100},
  };
  for (u32 i = 0; i < sizeof sqrt_cases / sizeof sqrt_cases[0]; ++i) {
    struct regs r = call(sqrt_cases[i][0], 0, 0, 0);
    SWI(8, r);
    vt_check(200 + i, r.r0, sqrt_cases[i][1]);
  }
  struct regs r = call(0, 0, 0, 0);
  SWI(9, r);
  vt_check(210, r.r0, 0);
  vt_check(211, r.r3, 0xA2F9);
  r = call(0x4000, 0, 0, 0); /* tan 45 degrees = 1.0 */
  SWI(9, r);
  vt_check(212, r.r0, 0x2000);
  vt_check(213, r.r1, 0xFFFFC000u);
  vt_check(214, r.r3, 0x8000);
  static const u32 atan2_cases[][3] = {
      {1, 0, 0},              {0, (u32)-1, 0xC000},   {(u32)-5, 0, 0x8000},
      {0, 3, 0x4000},         {0x100, 0x100, 0x2000}, {(u32)-0x100, 0x100, 0x6000},
      {(u32)-0x100, (u32)-0x100, 0xA000},             {0x100, (u32)-0x100, 0xE000},
  };
  for (u32 i = 0; i < sizeof atan2_cases / sizeof atan2_cases[0]; ++i) {
    r = call(atan2_cases[i][0], atan2_cases[i][1], 0, 0);
    SWI(10, r);
    vt_check(220 + 2 * i, r.r0, atan2_cases[i][2]);
    vt_check(221 + 2 * i, r.r3, 0x170);
  }
}

static void check_copies(void) {
  volatile u32* a = area;
  volatile u32* b = area2;
  fill_words(a, 64, 0);
  fill_words(b, 64, 0);
  a[0] = 0x11112222;
  a[1] = 0x33334444;
  /* CpuSet: 3 halfwords copied, r0 and r1 unchanged */
  struct regs r = call((u32)a, (u32)b, 3, 0);
  SWI(11, r);
  vt_check(300, b[0], 0x11112222);
  vt_check(301, b[1], 0x00004444);
  vt_check(302, r.r0, (u32)a);
  vt_check(303, r.r1, (u32)b);
  /* CpuSet fill with words */
  r = call((u32)a, (u32)b, 5 | (1u << 24) | (1u << 26), 0);
  SWI(11, r);
  vt_check(304, b[4], 0x11112222);
  vt_check(305, b[5], 0);
  /* CpuFastSet fill of 9 words does 16 */
  fill_words(b, 64, 0);
  r = call((u32)a, (u32)b, 9 | (1u << 24), 0);
  SWI(12, r);
  vt_check(306, b[15], 0x11112222);
  vt_check(307, b[16], 0);
  vt_check(308, r.r0, (u32)a);
  vt_check(309, r.r1, (u32)b + 64);
  /* CpuFastSet copy of 8 words */
  for (u32 i = 0; i < 8; ++i) a[i] = 0x100 + i;
  r = call((u32)a, (u32)b + 128, 8, 0);
  SWI(12, r);
  vt_check(310, b[32 + 7], 0x107);
  vt_check(311, r.r0, (u32)a + 32);
  vt_check(312, r.r1, (u32)b + 160);
  vt_check(313, r.r3, 0x101);
  /* CpuSet copies unit by unit upward: a destination one halfword above the source
     repeats the first halfword. */
  volatile u16* h = (volatile u16*)a;
  for (u32 i = 0; i < 6; ++i) h[i] = (u16)(0x11 * (i + 1));
  r = call((u32)h, (u32)(h + 1), 4, 0);
  SWI(11, r);
  vt_check(314, h[4], 0x11);
  vt_check(315, h[5], 0x66);
  /* CpuFastSet reads a whole block of 8 words before writing it: an overlapping copy one
     word up shifts the block. */
  for (u32 i = 0; i < 16; ++i) a[i] = i + 1;
  r = call((u32)a, (u32)(a + 1), 8, 0);
  SWI(12, r);
  vt_check(316, a[1], 1);
  vt_check(317, a[8], 8);
  vt_check(318, a[9], 10);
  vt_check(319, r.r3, 2);
  /* CpuFastSet of 0 words changes nothing, registers included */
  fill_words(b, 8, 0x5A5A5A5A);
  r = call((u32)a, (u32)b, 0, 0x77);
  SWI(12, r);
  vt_check(320, b[0], 0x5A5A5A5A);
  vt_check(321, r.r0, (u32)a);
  vt_check(322, r.r1, (u32)b);
  vt_check(323, r.r3, 0x77);
  /* the count is bits 0-20 of r2: bits 21-23 are not part of it */
  fill_words(b, 8, 0);
  r = call((u32)a, (u32)b, 0x00E00001u | (1u << 26), 0);
  SWI(11, r);
  vt_check(324, b[0], 1);
  vt_check(325, b[1], 0);
}

static void check_affine(void) {
  volatile u32* src = area;
  volatile u16* dst16 = (volatile u16*)area2;
  volatile u32* dst = area2;
  /* origin (100, 0), screen point (10, 20), scale 1.0, angle 0 */
  src[0] = 100 << 8;
  src[1] = 0;
  src[2] = 10 | (20u << 16);
  src[3] = 0x100 | (0x100u << 16);
  src[4] = 0;
  struct regs r = call((u32)src, (u32)dst, 1, 0);
  SWI(14, r);
  vt_check(400, dst16[0], 0x100);
  vt_check(401, dst16[1], 0);
  vt_check(402, dst16[2], 0);
  vt_check(403, dst16[3], 0x100);
  vt_check(404, dst[2], 23040);
  vt_check(405, dst[3], (u32)-5120);
  /* a quarter turn */
  src[4] = 0x4000;
  SWI(14, r);
  vt_check(406, dst16[0], 0);
  vt_check(407, dst16[1], 0xFF00);
  vt_check(408, dst16[2], 0x100);
  vt_check(409, dst16[3], 0);
  /* ObjAffineSet: scale 2.0 x 1.0, angle 0, parameters 8 bytes apart */
  src[0] = 0x200 | (0x100u << 16);
  src[1] = 0;
  fill_words(dst, 8, 0xFFFFFFFF);
  r = call((u32)src, (u32)dst, 1, 8);
  SWI(15, r);
  vt_check(410, dst16[0], 0x200);
  vt_check(411, dst16[4], 0);
  vt_check(412, dst16[8], 0);
  vt_check(413, dst16[12], 0x100);
  vt_check(414, dst16[1], 0xFFFF);
}

static void check_unpack_and_decompress(void) {
  volatile u8* s8 = (volatile u8*)area;
  volatile u32* src = area;
  volatile u32* dst = area2;
  volatile u32* info = area + 32;
  /* BitUnPack: one byte of 2-bit units to bytes, offset 0x10 */
  fill_words(dst, 8, 0xAAAAAAAA);
  s8[0] = 0x1B;
  info[0] = 1 | (2u << 16) | (8u << 24);
  info[1] = 0x10;
  struct regs r = call((u32)src, (u32)dst, (u32)info, 0);
  SWI(16, r);
  vt_check(500, dst[0], 0x00111213);
  vt_check(501, r.r0, (u32)src + 1);
  vt_check(502, r.r1, (u32)dst + 4);
  info[1] = 0x80000010u; /* zero units get the offset too */
  r = call((u32)src, (u32)dst, (u32)info, 0);
  SWI(16, r);
  vt_check(503, dst[0], 0x10111213);
  info[0] = 1 | (3u << 16) | (8u << 24); /* source width 3: nothing happens */
  dst[0] = 0x5555;
  r = call((u32)src, (u32)dst, (u32)info, 0);
  SWI(16, r);
  vt_check(504, dst[0], 0x5555);

  /* LZ77: "AB" then a reference of 6 bytes at distance 2 */
  src[0] = 0x00000810;
  s8[4] = 0x20;
  s8[5] = 'A';
  s8[6] = 'B';
  s8[7] = 0x30;
  s8[8] = 0x01;
  fill_words(dst, 4, 0);
  r = call((u32)src, (u32)dst, 0, 0x77);
  SWI(17, r);
  vt_check(510, dst[0], 0x42414241);
  vt_check(511, dst[1], 0x42414241);
  vt_check(512, dst[2], 0);
  vt_check(513, r.r0, (u32)src + 9);
  vt_check(514, r.r1, (u32)dst + 8);
  vt_check(515, r.r3, 0);
  volatile u32* vram = (volatile u32*)0x06000000;
  fill_words(vram, 4, 0);
  r = call((u32)src, (u32)vram, 0, 0);
  SWI(18, r);
  vt_check(516, vram[0], 0x42414241);
  vt_check(517, vram[1], 0x42414241);
  /* "AB", a reference of 3 at distance 2, "CD": 7 bytes "ABABACD". Bytes go out one by
     one; into video RAM halfwords only, so there the seventh byte is never stored. */
  src[0] = 0x00000710;
  s8[4] = 0x20;
  s8[5] = 'A';
  s8[6] = 'B';
  s8[7] = 0x00;
  s8[8] = 0x01;
  s8[9] = 'C';
  s8[10] = 'D';
  fill_words(dst, 4, 0xFFFFFFFF);
  r = call((u32)src, (u32)dst, 0, 0);
  SWI(17, r);
  vt_check(518, dst[0], 0x42414241);
  vt_check(519, dst[1], 0xFF444341);
  vt_check(528, r.r0, (u32)src + 11);
  vt_check(529, r.r1, (u32)dst + 7);
  fill_words(vram, 4, 0xFFFFFFFF);
  r = call((u32)src, (u32)vram, 0, 0);
  SWI(18, r);
  vt_check(550, vram[0], 0x42414241);
  vt_check(551, vram[1], 0xFFFF4341);
  vt_check(552, r.r1, (u32)vram + 7);

  /* Run-length: 2 literal bytes, then 'c' three times; 5 bytes padded to 8 */
  src[0] = 0x00000530;
  s8[4] = 0x01;
  s8[5] = 'a';
  s8[6] = 'b';
  s8[7] = 0x80;
  s8[8] = 'c';
  fill_words(dst, 4, 0xFFFFFFFF);
  r = call((u32)src, (u32)dst, 0, 0);
  SWI(20, r);
  vt_check(520, dst[0], 0x63636261);
  vt_check(521, dst[1], 0x00000063);
  vt_check(522, dst[2], 0xFFFFFFFF);
  vt_check(523, r.r0, (u32)src + 9);
  vt_check(524, r.r1, (u32)dst + 8);
  fill_words(vram, 4, 0xFFFFFFFF);
  r = call((u32)src, (u32)vram, 0, 0);
  SWI(21, r);
  vt_check(525, vram[0], 0x63636261);
  vt_check(526, vram[1], 0x0000FFFF); /* the lone last byte is never stored */
  vt_check(527, r.r1, (u32)vram + 8);

  /* Huffman, 8-bit data: root with two data children 'A' (0) and 'B' (1); "ABBA" */
  src[0] = 0x00000428;
  s8[4] = 1;
  s8[5] = 0xC0;
  s8[6] = 'A';
  s8[7] = 'B';
  src[2] = 0x60000000;
  fill_words(dst, 4, 0);
  r = call((u32)src, (u32)dst, 0, 0);
  SWI(19, r);
  vt_check(530, dst[0], 0x41424241);
  vt_check(531, dst[1], 0);
  vt_check(532, r.r0, (u32)src + 12);
  vt_check(533, r.r1, (u32)dst + 4);
  /* Huffman, 4-bit data: the root's children are data nodes 3 (0) and 0xFA masked to A (1);
     bits 1,0,0,1,1,1,0,1 give the nibbles A,3,3,A,A,A,3,A packed from bit 0 upward */
  src[0] = 0x00000424;
  s8[4] = 1;
  s8[5] = 0xC0;
  s8[6] = 0x03;
  s8[7] = 0xFA;
  src[2] = 0x9D000000;
  fill_words(dst, 4, 0);
  r = call((u32)src, (u32)dst, 0, 0);
  SWI(19, r);
  vt_check(534, dst[0], 0xA3AAA33A);
  vt_check(535, dst[1], 0);
  vt_check(536, r.r0, (u32)src + 12);
  vt_check(537, r.r1, (u32)dst + 4);

  /* Difference unfilters */
  src[0] = 0x00000481;
  src[1] = 0xFF010101;
  fill_words(dst, 4, 0);
  r = call((u32)src, (u32)dst, 0, 0);
  SWI(22, r);
  vt_check(540, dst[0], 0x02030201);
  vt_check(541, r.r0, (u32)src + 8);
  vt_check(542, r.r1, (u32)dst + 4);
  fill_words(vram, 4, 0);
  r = call((u32)src, (u32)vram, 0, 0);
  SWI(23, r);
  vt_check(543, vram[0], 0x02030201);
  src[0] = 0x00000682;
  src[1] = 0x01000100;
  src[2] = 0x0000FFFF;
  fill_words(dst, 4, 0);
  r = call((u32)src, (u32)dst, 0, 0);
  SWI(24, r);
  vt_check(544, dst[0], 0x02000100);
  vt_check(545, dst[1], 0x000001FF);
  vt_check(546, r.r0, (u32)src + 10);
  vt_check(547, r.r1, (u32)dst + 6);
}

static void check_registers_and_sound(void) {
  struct regs r = call(1, 0, 0, 0);
  SWI(25, r);
  vt_check(600, REG16(0x04000088), 0x0200);
  r = call(0, 0, 0, 0);
  SWI(25, r);
  vt_check(601, REG16(0x04000088), 0);
  PALETTE[3] = 0x7FFF;
  REG_DISPCNT = 0x0403;
  r = call(0x04, 0, 0, 0);
  SWI(1, r);
  vt_check(602, PALETTE[3], 0);
  vt_check(603, REG_DISPCNT, 0x0080);
  REG16(0x04000020) = 0x1234;
  REG16(0x04000026) = 0x5678;
  r = call(0x80, 0, 0, 0); /* the other registers: affine PA and PD back to 1.0 */
  SWI(1, r);
  vt_check(608, REG16(0x04000020), 0x100);
  vt_check(609, REG16(0x04000026), 0x100);
  vt_check(610, REG16(0x04000024), 0);
  /* a number beyond the service table changes nothing */
  r = call(0xA, 0xB, 0xC, 0xD);
  SWI(0x2A, r);
  vt_check(604, r.r0, 0xA);
  vt_check(605, r.r1, 0xB);
  vt_check(606, r.r2, 0xC);
  vt_check(607, r.r3, 0xD);
}

int main(void) {
  check_division();
  check_roots_and_angles();
  check_copies();
  check_affine();
  check_unpack_and_decompress();
  check_registers_and_sound();
  vt_finish();
}
