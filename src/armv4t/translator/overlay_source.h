// Complete C source of a self-heal overlay for one missed guest function.
#pragma once

#include <cstdint>
#include <string>

namespace vantor::translator {

// Finds the function that starts at `pc` (mode 1 Thumb, 0 ARM) in the image and returns the
// overlay text; empty when no such function was found (then `end_out` is left alone).
std::string build_overlay_source(uint32_t pc, int mode, const uint8_t* image, uint64_t image_size,
                                 uint32_t image_base, uint32_t* end_out);

// The end of the function build_overlay_source would write the text of (the same finder run
// without the text), or 0 when no such function is found.
uint32_t overlay_function_end(uint32_t pc, int mode, const uint8_t* image, uint64_t image_size, uint32_t image_base);

}  // namespace vantor::translator
