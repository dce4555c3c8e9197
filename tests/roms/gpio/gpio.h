/* The cartridge's 4-pin GPIO port: data at 0x080000C4, direction at 0x080000C6 (bit set:
   the pin is an output), control at 0x080000C8 (1: the registers read back). */
#include "vt.h"

#define GPIO_DATA REG16(0x080000C4)
#define GPIO_DIRECTION REG16(0x080000C6)
#define GPIO_CONTROL REG16(0x080000C8)

static void gpio_open(u32 direction) {
  GPIO_CONTROL = 1;
  GPIO_DIRECTION = (u16)direction;
}
