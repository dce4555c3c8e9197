/* Self-checking 128 KB Flash (two banks). */
#define FLASH_BANKS 2
#define FLASH_DEVICE 0x09
#include "flash_checks.h"

/* Padded so that the scan for the marker, which needs 16 bytes after it, finds it even at
   the end of the image. */
__attribute__((used, aligned(4))) static const char save_marker[32] = "FLASH1M_V103";

int main(void) {
  vt_check(100, save_marker[0], 'F');
  flash_checks();
  vt_finish();
}
