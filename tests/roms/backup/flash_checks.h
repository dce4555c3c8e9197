/* Checks shared by the Flash cartridges (included once per image with FLASH_BANKS and
   FLASH_DEVICE defined): the ID mode, programming, sector and chip erase and, on the
   128 KB part, bank selection. Commands are the usual unlock sequence: 0xAA to 0x5555,
   0x55 to 0x2AAA, then the command byte to 0x5555. */
#include "vt.h"

#define FLASH ((volatile u8*)0x0E000000)

static void command(u8 c) {
  FLASH[0x5555] = 0xAA;
  FLASH[0x2AAA] = 0x55;
  FLASH[0x5555] = c;
}

/* A program or erase completes when the byte reads back as expected (bounded wait). */
static int settle(u32 offset, u8 expected) {
  for (u32 i = 0; i < 100000; ++i)
    if (FLASH[offset] == expected) return 1;
  return 0;
}

static void program(u32 offset, u8 v) {
  command(0xA0);
  FLASH[offset] = v;
  settle(offset, v);
}

static void erase_sector(u32 offset) {
  command(0x80);
  FLASH[0x5555] = 0xAA;
  FLASH[0x2AAA] = 0x55;
  FLASH[offset] = 0x30;
  settle(offset, 0xFF);
}

static void erase_chip(void) {
  command(0x80);
  command(0x10);
  settle(0, 0xFF);
}

static void select_bank(u8 bank) {
  command(0xB0);
  FLASH[0] = bank;
}

static void flash_checks(void) {
  /* ID mode */
  command(0x90);
  vt_check(1, FLASH[0], 0xC2);
  vt_check(2, FLASH[1], FLASH_DEVICE);
  FLASH[0] = 0xF0;
  vt_check(3, FLASH[0], 0xFF); /* back to the (blank) contents */

  /* programming blank bytes */
  program(0x0010, 0x42);
  program(0x0011, 0xF0); /* a data byte of 0xF0 is programmed, not a reset */
  program(0x1234, 0x00);
  vt_check(10, FLASH[0x0010], 0x42);
  vt_check(11, FLASH[0x0011], 0xF0);
  vt_check(12, FLASH[0x1234], 0x00);
  vt_check(13, FLASH[0x0012], 0xFF);
  /* a write without the command changes nothing */
  FLASH[0x0012] = 0x11;
  vt_check(14, FLASH[0x0012], 0xFF);
  /* the 64 KB window repeats through the region */
  vt_check(15, FLASH[0x10010], 0x42);

  /* sector erase clears one 4 KB sector */
  erase_sector(0x1000);
  vt_check(20, FLASH[0x1234], 0xFF);
  vt_check(21, FLASH[0x0010], 0x42);

  /* chip erase clears everything */
  program(0x8000, 0x77);
  erase_chip();
  vt_check(30, FLASH[0x0010], 0xFF);
  vt_check(31, FLASH[0x8000], 0xFF);

#if FLASH_BANKS == 2
  /* bank 1 is a second 64 KB behind the same window */
  program(0x0020, 0x01);
  select_bank(1);
  vt_check(40, FLASH[0x0020], 0xFF);
  program(0x0020, 0x02);
  vt_check(41, FLASH[0x0020], 0x02);
  select_bank(0);
  vt_check(42, FLASH[0x0020], 0x01);
  select_bank(1);
  erase_sector(0x0000);
  vt_check(43, FLASH[0x0020], 0xFF);
  select_bank(0);
  vt_check(44, FLASH[0x0020], 0x01);
#else
  /* bank selection has no effect on the 64 KB part */
  program(0x0020, 0x01);
  select_bank(1);
  vt_check(40, FLASH[0x0020], 0x01);
  select_bank(0);
#endif
}
