// The 64-bit hash of replay fingerprints, checkpoints and the build fingerprint: one lane of
// xxHash64's round over whole little-endian words, the bytes left over folded in one at a
// time, then xxHash64's final avalanche. The streaming form gives the same value however the
// input is split.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vantor {

struct ReplayHashState {
    uint64_t acc;
    uint64_t total;
    uint8_t tail[8];
    uint32_t tail_count;
};

uint64_t replay_hash(const void* data, size_t length);
void replay_hash_init(ReplayHashState* state);
void replay_hash_update(ReplayHashState* state, const void* data, size_t length);
uint64_t replay_hash_digest(const ReplayHashState* state);

}  // namespace vantor
