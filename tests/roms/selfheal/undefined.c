/* Reaches an undefined instruction after one passed check. */
#include "vt.h"

void sh_undefined(void);

int main(void) {
  vt_check(1, 1, 1);
  sh_undefined();
  vt_finish();
}
