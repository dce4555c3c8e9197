#include "persistence/replay/replay_hash.h"

#include <cstring>

namespace vantor {

namespace {

constexpr uint64_t kP1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t kP2 = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t kP3 = 0x165667B19E3779F9ull;

inline uint64_t rotl(uint64_t v, int r) { return (v << r) | (v >> (64 - r)); }

inline uint64_t load_le64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

inline uint64_t round_word(uint64_t acc, uint64_t w) { return rotl(acc + w * kP2, 31) * kP1; }

uint64_t finish(uint64_t acc, uint64_t total, const uint8_t* tail, size_t tail_count) {
    uint64_t h = total * kP1 ^ acc;
    for (size_t i = 0; i < tail_count; ++i) h = rotl(h ^ uint64_t(tail[i]) * kP3, 11) * kP1;
    h ^= h >> 33;
    h *= kP2;
    h ^= h >> 29;
    h *= kP3;
    h ^= h >> 32;
    return h;
}

// Whole words of `p`; four independent loads per pass keep the multiplier busy while the chain
// of rounds (which must stay serial) runs.
uint64_t words(uint64_t acc, const uint8_t* p, size_t n_words) {
    size_t i = 0;
    for (; i + 4 <= n_words; i += 4) {
        const uint64_t w0 = load_le64(p + 8 * i), w1 = load_le64(p + 8 * i + 8);
        const uint64_t w2 = load_le64(p + 8 * i + 16), w3 = load_le64(p + 8 * i + 24);
        acc = round_word(acc, w0);
        acc = round_word(acc, w1);
        acc = round_word(acc, w2);
        acc = round_word(acc, w3);
    }
    for (; i < n_words; ++i) acc = round_word(acc, load_le64(p + 8 * i));
    return acc;
}

}  // namespace

uint64_t replay_hash(const void* data, size_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    const size_t n_words = length / 8;
    const uint64_t acc = length ? words(kP1, p, n_words) : kP1;
    return finish(acc, length, p + 8 * n_words, length % 8);
}

void replay_hash_init(ReplayHashState* state) {
    state->acc = kP1;
    state->total = 0;
    std::memset(state->tail, 0, sizeof state->tail);
    state->tail_count = 0;
}

void replay_hash_update(ReplayHashState* s, const void* data, size_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    s->total += length;
    if (s->tail_count) {
        const size_t take = length < 8 - s->tail_count ? length : 8 - s->tail_count;
        std::memcpy(s->tail + s->tail_count, p, take);
        s->tail_count += uint32_t(take);
        p += take;
        length -= take;
        if (s->tail_count < 8) return;
        s->acc = round_word(s->acc, load_le64(s->tail));
        s->tail_count = 0;
    }
    const size_t n_words = length / 8;
    s->acc = words(s->acc, p, n_words);
    p += 8 * n_words;
    length -= 8 * n_words;
    std::memcpy(s->tail, p, length);
    s->tail_count = uint32_t(length);
}

uint64_t replay_hash_digest(const ReplayHashState* s) { return finish(s->acc, s->total, s->tail, s->tail_count); }

}  // namespace vantor
