/* Self-checking light sensor on the GPIO port, run at half brightness (level 128). Pins: 0
   clock, 1 counter reset, 2 chip select (active low), 3 the sensor's output. After a reset
   the output goes high once the number of clock pulses reaches 255 minus the light level. */
#include "gpio.h"

#define CLK 1
#define RST 2
#define CS 4
#define OUT 8

static void reset_counter(void) {
  GPIO_DATA = RST;
  GPIO_DATA = 0;
}

static u32 pulses_until_high(u32 limit) {
  for (u32 n = 0; n <= limit; ++n) {
    if (GPIO_DATA & OUT) return n;
    GPIO_DATA = CLK;
    GPIO_DATA = 0;
  }
  return 0xFFFFFFFF;
}

int main(void) {
  gpio_open(CLK | RST | CS);
  vt_check(1, GPIO_DIRECTION, CLK | RST | CS);
  reset_counter();
  vt_check(2, GPIO_DATA & OUT, 0);
  vt_check(3, pulses_until_high(400), 127);
  reset_counter();
  vt_check(4, pulses_until_high(400), 127); /* a reset starts the count again */
  /* with chip select high the sensor neither drives its output nor counts */
  reset_counter();
  GPIO_DATA = CS;
  for (int i = 0; i < 200; ++i) {
    GPIO_DATA = CS | CLK;
    GPIO_DATA = CS;
  }
  vt_check(5, GPIO_DATA & OUT, 0);
  GPIO_DATA = 0;
  vt_check(6, pulses_until_high(400), 127);
  vt_finish();
}
