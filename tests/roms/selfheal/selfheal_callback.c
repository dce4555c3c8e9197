/* Self-checking: two calls of the routine that only the recovery path can run. */
#include "vt.h"

u32 sh_call_hidden(u32 x);

int main(void) {
  vt_check(1, sh_call_hidden(7), 21);
  vt_check(2, sh_call_hidden(5), 15);
  vt_finish();
}
