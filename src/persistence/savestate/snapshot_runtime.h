// Binds the container's runtime hooks (CPU0 and TIME) to the guest execution runtime.
#pragma once

// Installs hooks that read and restore `g_cpu`, the call-return stack, the SWI continuation
// ledger and the runtime's timing state. Call once at start-up, before the first savestate.
void snapshot_install_runtime_hooks();
