// Fuzz target: the patch appliers never crash and never give an output past the cap. The first
// input byte splits the rest into a source image and a patch.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "model/patch_formats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    size_t split = size > 1 ? (size_t(data[0]) * (size - 1)) / 255 : 0;
    const uint8_t* src = data + 1;
    const uint8_t* patch = data + 1 + split;
    size_t patch_len = size - 1 - split;
    uint8_t* out = nullptr;
    uint64_t out_len = 0;
    if (vantor::launcher::patch_apply(src, split, patch, patch_len, &out, &out_len)) {
        if (out_len > vantor::launcher::kPatchOutputCap) std::abort();
        if (out_len) out[out_len - 1] ^= 1;  // the whole output is writable
        std::free(out);
    }
    return 0;
}
