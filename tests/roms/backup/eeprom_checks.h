/* Checks shared by the EEPROM cartridges (included with EEPROM_ADDRESS_BITS 6 or 14). The
   EEPROM is reached one bit per halfword through DMA channel 3 at 0x0D000000:
   read request  1 1, the block number (most significant bit first), 0; then 68 bits are
   read back: 4 to ignore and the block's 64 bits, most significant bit of byte 0 first;
   write request 1 0, the block number, 64 data bits, 0; bit 0 reads 1 when the part is
   ready again. */
#include "vt.h"

static VT_EWRAM_BSS u16 bits[96];

static void dma3(u32 src, u32 dst, u32 count) {
  REG_DMASAD(3) = src;
  REG_DMADAD(3) = dst;
  REG_DMACNT_L(3) = (u16)count;
  REG_DMACNT_H(3) = 0x8000; /* halfwords, both addresses incrementing, at once */
}

static u32 put_address(u32 at, u32 block) {
  for (int b = EEPROM_ADDRESS_BITS - 1; b >= 0; --b) bits[at++] = (block >> b) & 1;
  return at;
}

static void read_block(u32 block, u8 out[8]) {
  u32 n = 0;
  bits[n++] = 1;
  bits[n++] = 1;
  n = put_address(n, block);
  bits[n++] = 0;
  dma3((u32)bits, 0x0D000000, n);
  dma3(0x0D000000, (u32)bits, 68);
  for (int i = 0; i < 8; ++i) {
    u32 v = 0;
    for (int b = 0; b < 8; ++b) v = (v << 1) | (bits[4 + 8 * i + b] & 1);
    out[i] = (u8)v;
  }
}

static int write_block(u32 block, const u8 data[8]) {
  u32 n = 0;
  bits[n++] = 1;
  bits[n++] = 0;
  n = put_address(n, block);
  for (int i = 0; i < 8; ++i)
    for (int b = 7; b >= 0; --b) bits[n++] = (data[i] >> b) & 1;
  bits[n++] = 0;
  dma3((u32)bits, 0x0D000000, n);
  for (u32 i = 0; i < 100000; ++i)
    if (REG16(0x0D000000) & 1) return 1;
  return 0;
}

static u32 word_of(const u8 b[8], int half) {
  return b[4 * half] | b[4 * half + 1] << 8 | b[4 * half + 2] << 16 | (u32)b[4 * half + 3] << 24;
}

static void eeprom_checks(void) {
  u8 got[8];
  read_block(0, got);
  vt_check(1, word_of(got, 0), 0xFFFFFFFF);
  vt_check(2, word_of(got, 1), 0xFFFFFFFF);

  static const u8 pattern[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  vt_check(3, write_block(3, pattern), 1);
  read_block(3, got);
  vt_check(4, word_of(got, 0), 0x67452301);
  vt_check(5, word_of(got, 1), 0xEFCDAB89);
  read_block(2, got);
  vt_check(6, word_of(got, 0), 0xFFFFFFFF);
  read_block(4, got);
  vt_check(7, word_of(got, 1), 0xFFFFFFFF);

  static const u8 second[8] = {0xFF, 0x00, 0x80, 0x01, 0x7F, 0xFE, 0x55, 0xAA};
  const u32 last = (1u << (EEPROM_ADDRESS_BITS == 6 ? 6 : 10)) - 1; /* 63 or 1023 */
  vt_check(8, write_block(last, second), 1);
  read_block(last, got);
  vt_check(9, word_of(got, 0), 0x018000FF);
  vt_check(10, word_of(got, 1), 0xAA55FE7F);
  /* overwriting a block replaces all 8 bytes */
  vt_check(11, write_block(3, second), 1);
  read_block(3, got);
  vt_check(12, word_of(got, 0), 0x018000FF);
#if EEPROM_ADDRESS_BITS == 14
  /* the 64 Kbit part uses 10 of the 14 address bits */
  read_block(0x400 | 3, got);
  vt_check(13, word_of(got, 1), 0xAA55FE7F);
#endif
  /* with no request in progress the part reads ready */
  vt_check(14, REG16(0x0D000000) & 1, 1);
}
