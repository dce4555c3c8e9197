/* Self-checking 128 KB Flash (two banks). */
#define FLASH_BANKS 2
#define FLASH_DEVICE 0x09
#include "flash_checks.h"

__attribute__((used, aligned(4))) static const char save_marker[] = "FLASH1M_V103";

int main(void) {
  vt_check(100, save_marker[0], 'F');
  flash_checks();
  vt_finish();
}
