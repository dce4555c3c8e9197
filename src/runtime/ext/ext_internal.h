// Internals of the runtime extensions shared with their tests.
#pragma once

#include <cstdint>

namespace vantor::rtext {

// Elision is switched once at program start; tests turn it on or off directly.
void set_idle_elision_for_test(bool on);
// Sampler counts without a running sampler thread.
void add_sample_for_test(uint32_t pc, uint64_t count);
void clear_samples_for_test();
// True while the sampler thread runs.
bool sampler_running();
// How many samples the sampler thread has taken since the program started.
uint64_t sampler_rounds();

}  // namespace vantor::rtext
