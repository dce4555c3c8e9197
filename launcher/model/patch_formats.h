// ROM patch appliers: IPS, IPS32 and BPS, from a source image and a patch in memory to a newly
// allocated image (malloc; the caller frees it). 1 on success, 0 on failure with nothing left
// allocated. No output may exceed kPatchOutputCap bytes.
#pragma once

#include <cstdint>

namespace vantor::launcher {

constexpr uint64_t kPatchOutputCap = 64ull << 20;

enum PatchKind : int { kPatchUnknown = 0, kPatchIps = 1, kPatchIps32 = 2, kPatchBps = 3 };

int patch_detect_format(const uint8_t* patch, uint64_t patch_len);
int patch_apply(const uint8_t* src, uint64_t src_len, const uint8_t* patch, uint64_t patch_len, uint8_t** out,
                uint64_t* out_len);
int ips_apply(const uint8_t* src, uint64_t src_len, const uint8_t* patch, uint64_t patch_len, uint8_t** out,
              uint64_t* out_len);
int bps_apply(const uint8_t* src, uint64_t src_len, const uint8_t* patch, uint64_t patch_len, uint8_t** out,
              uint64_t* out_len);

}  // namespace vantor::launcher
