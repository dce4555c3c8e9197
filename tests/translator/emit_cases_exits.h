// Exits of the generated test routines end in the test instead of the dispatcher, so one routine
// runs exactly its own instructions.
#pragma once
#include "emit_cases.h"
#undef VANTOR_TAIL_DISPATCH
#undef VANTOR_TAIL_DISPATCH_COMPUTED
#undef VANTOR_TAIL_DISPATCH_WITH_EXCHANGE
#undef VANTOR_TAIL_DISPATCH_VENEER
#undef VANTOR_TAIL_CALL
#undef VANTOR_TAIL_SWI
#define VANTOR_TAIL_DISPATCH(pc) do { emitted_exit(1, (pc)); return; } while (0)
#define VANTOR_TAIL_DISPATCH_COMPUTED(pc) do { emitted_exit(1, (pc)); return; } while (0)
#define VANTOR_TAIL_DISPATCH_WITH_EXCHANGE(v) do { emitted_exit(2, (v)); return; } while (0)
#define VANTOR_TAIL_DISPATCH_VENEER(v) do { emitted_exit(2, (v)); return; } while (0)
#define VANTOR_TAIL_CALL(fn) do { emitted_exit(3, 0); return; } while (0)
#define VANTOR_TAIL_SWI(n) do { emitted_exit(4, (n)); return; } while (0)
// A call made by a routine: the callee "runs" without coming back to the return address.
#define runtime_dispatch(pc) emitted_exit(5, (pc))
