/* Self-checking gyro sensor on the GPIO port, run with no rotation. Pins: 0 starts a
   conversion, 1 serial clock, 2 data from the sensor, 3 the motor. After the start the
   sample's top bit is on pin 2; each falling clock edge presents the next bit: 16 bits in
   all, four 0 bits, the 12-bit sample (1792 at rest), then 0 bits. */
#include "gpio.h"

#define START 1
#define CLOCK 2
#define DATA 4

static u32 read_sample(void) {
  GPIO_DATA = START;
  u32 v = (GPIO_DATA >> 2) & 1;
  GPIO_DATA = 0;
  for (int i = 0; i < 15; ++i) {
    GPIO_DATA = CLOCK;
    GPIO_DATA = 0; /* falling edge */
    v = (v << 1) | ((GPIO_DATA >> 2) & 1);
  }
  return v;
}

int main(void) {
  gpio_open(START | CLOCK | 8);
  vt_check(1, GPIO_DIRECTION, START | CLOCK | 8);
  vt_check(2, read_sample(), 0x0700);
  vt_check(3, read_sample(), 0x0700); /* every start takes a new sample */
  /* output pins read back what was written; the input pin carries the sensor */
  GPIO_DATA = 8;
  vt_check(4, GPIO_DATA & 0xB, 8);
  vt_check(5, GPIO_CONTROL, 1);
  vt_finish();
}
