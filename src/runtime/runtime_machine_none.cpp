// Build without the handheld model: only machines attached directly can be used.
#include <cstdio>
#include <cstdlib>

#include "runtime/ext/runtime_ext.h"
#include "runtime/runtime_internal.h"

extern "C" {

void runtime_attach_bus(gba::GbaBus* bus) {
  runtime_sampler_attach();
  if (bus) {
    std::fprintf(stderr, "runtime: this build has no handheld model to attach\n");
    std::abort();
  }
  g_gba_bus = nullptr;
}

void runtime_attach_ppu(gba::GbaPpu* ppu) { g_runtime_ppu = ppu; }

}  // extern "C"
