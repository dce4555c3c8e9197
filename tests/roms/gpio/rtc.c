/* Self-checking real-time clock on the GPIO port, run with the clock fixed at
   1970-01-01 00:00:00 (a Thursday). Pins: 0 serial clock, 1 data, 2 chip select. A
   command byte goes out first bit = bit 7 (0110 rrr d: register rrr, d = 1 to read); data
   bytes then travel least significant bit first, each bit taken on a rising clock edge.
   Registers: 0 reset, 1 status (bit 6: 24-hour mode), 2 date and time (7 bytes: year,
   month, day, weekday, hour, minute, second in BCD, weekday 0-6), 3 time (3 bytes). */
#include "gpio.h"

__attribute__((used, aligned(4))) static const char clock_marker[32] = "SIIRTC_V001";

#define SCK 1
#define SIO 2
#define CS 4

static void begin(void) {
  gpio_open(SCK | SIO | CS);
  GPIO_DATA = SCK;      /* chip select low, clock high */
  GPIO_DATA = SCK | CS; /* select */
}

static void end(void) { GPIO_DATA = SCK; }

static void send_bit(u32 b) {
  const u16 d = b ? SIO : 0;
  GPIO_DATA = CS | d;       /* clock low */
  GPIO_DATA = CS | SCK | d; /* rising edge: the bit is taken */
}

static void send_command(u32 c) {
  for (int i = 7; i >= 0; --i) send_bit((c >> i) & 1);
}

static void send_byte(u32 v) {
  for (int i = 0; i < 8; ++i) send_bit((v >> i) & 1);
}

static u32 receive_byte(void) {
  u32 v = 0;
  for (int i = 0; i < 8; ++i) {
    GPIO_DATA = CS;
    GPIO_DATA = CS | SCK;
    v |= ((GPIO_DATA >> 1) & 1u) << i;
  }
  return v;
}

static void write_reg(u32 reg, const u8* bytes, u32 n) {
  begin();
  send_command(0x60 | (reg << 1));
  for (u32 i = 0; i < n; ++i) send_byte(bytes[i]);
  end();
}

static void read_reg(u32 reg, u8* bytes, u32 n) {
  begin();
  send_command(0x61 | (reg << 1));
  GPIO_DIRECTION = SCK | CS; /* the clock drives the data pin now */
  for (u32 i = 0; i < n; ++i) bytes[i] = (u8)receive_byte();
  end();
}

static u32 pack4(const u8* b) { return b[0] | b[1] << 8 | b[2] << 16 | (u32)b[3] << 24; }
static u32 pack3(const u8* b) { return b[0] | b[1] << 8 | (u32)b[2] << 16; }

int main(void) {
  u8 t[8];
  vt_check(1, clock_marker[0], 'S');
  gpio_open(SCK | SIO | CS);
  vt_check(2, GPIO_CONTROL, 1);
  vt_check(3, GPIO_DIRECTION, SCK | SIO | CS);

  /* 24-hour mode */
  const u8 status24 = 0x40;
  write_reg(1, &status24, 1);
  read_reg(1, t, 1);
  vt_check(10, t[0], 0x40);
  read_reg(2, t, 7);
  vt_check(11, pack4(t), 0x04010170);   /* 70 01 01 04 */
  vt_check(12, pack3(t + 4), 0x000000); /* 00:00:00 */

  /* 12-hour mode: midnight is 12 */
  const u8 status12 = 0x00;
  write_reg(1, &status12, 1);
  read_reg(3, t, 3);
  vt_check(20, pack3(t), 0x000012);

  /* setting the date and time; the weekday follows from the date */
  write_reg(1, &status24, 1);
  static const u8 when[7] = {0x24, 0x02, 0x29, 0x00, 0x23, 0x59, 0x50};
  write_reg(2, when, 7);
  read_reg(2, t, 7);
  vt_check(30, pack4(t), 0x04290224);   /* 24 02 29 04 */
  vt_check(31, pack3(t + 4), 0x505923); /* 23:59:50 */
  /* setting the time keeps the date */
  static const u8 time[3] = {0x10, 0x20, 0x30};
  write_reg(3, time, 3);
  read_reg(2, t, 7);
  vt_check(32, pack4(t), 0x04290224);
  vt_check(33, pack3(t + 4), 0x302010);
  /* 12-hour reading of 13:05 and 12:30 */
  static const u8 afternoon[3] = {0x13, 0x05, 0x00};
  write_reg(3, afternoon, 3);
  write_reg(1, &status12, 1);
  read_reg(3, t, 3);
  vt_check(34, t[0], 0x81);
  write_reg(1, &status24, 1);
  static const u8 noon[3] = {0x12, 0x30, 0x00};
  write_reg(3, noon, 3);
  write_reg(1, &status12, 1);
  read_reg(3, t, 3);
  vt_check(35, t[0], 0x92);

  /* dropping chip select in the middle of a write changes nothing */
  write_reg(1, &status24, 1);
  begin();
  send_command(0x64);
  send_byte(0x99);
  send_byte(0x12);
  end();
  read_reg(2, t, 7);
  vt_check(40, pack4(t), 0x04290224);
  vt_check(41, pack3(t + 4), 0x003012);

  /* reset clears the status and the clock setting */
  begin();
  send_command(0x60);
  end();
  read_reg(1, t, 1);
  vt_check(50, t[0], 0x00);
  read_reg(2, t, 7);
  vt_check(51, pack4(t), 0x04010170);
  vt_check(52, pack3(t + 4), 0x000012); /* 12-hour mode again: midnight */
  vt_finish();
}
