/* Self-checking 4 Kbit (512-byte) EEPROM: 6-bit block numbers. */
#define EEPROM_ADDRESS_BITS 6
#include "eeprom_checks.h"

/* Padded so that the scan for the marker, which needs 16 bytes after it, finds it even at
   the end of the image. */
__attribute__((used, aligned(4))) static const char save_marker[32] = "EEPROM_V124";

int main(void) {
  vt_check(100, save_marker[0], 'E');
  eeprom_checks();
  vt_finish();
}
