// Empty dispatch tables so that the runtime links without a translated program; a translated
// program's own (strong) tables take their place at link time.
#include "runtime/runtime_abi.h"

extern "C" {
__attribute__((weak)) extern const DispatchEntry g_dispatch_table[1] = {{0, 0, 0, 0, nullptr}};
__attribute__((weak)) extern const uint64_t g_dispatch_table_count = 0;
__attribute__((weak)) extern const DispatchEntry g_bios_dispatch_table[1] = {{0, 0, 0, 0, nullptr}};
__attribute__((weak)) extern const uint64_t g_bios_dispatch_table_count = 0;
}
