/* Self-checking 64 KB Flash. */
#define FLASH_BANKS 1
#define FLASH_DEVICE 0x1C
#include "flash_checks.h"

__attribute__((used, aligned(4))) static const char save_marker[] = "FLASH512_V131";

int main(void) {
  vt_check(100, save_marker[0], 'F');
  flash_checks();
  vt_finish();
}
