/* Self-checking 64 KB Flash. */
#define FLASH_BANKS 1
#define FLASH_DEVICE 0x1C
#include "flash_checks.h"

/* Padded so that the scan for the marker, which needs 16 bytes after it, finds it even at
   the end of the image. */
__attribute__((used, aligned(4))) static const char save_marker[32] = "FLASH512_V131";

int main(void) {
  vt_check(100, save_marker[0], 'F');
  flash_checks();
  vt_finish();
}
