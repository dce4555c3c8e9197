// Bounded mutation driver for the savestate fuzz target, for builds without libFuzzer: mutates a
// valid container (byte flips, truncation, large counts at random offsets, section shuffles) and
// random payloads for each section loader, from a fixed seed so every run is the same.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
std::vector<uint8_t> snapshot_fuzz_seed();
std::vector<uint8_t> snapshot_fuzz_audio_seed();

int main(int argc, char** argv) {
    const unsigned iterations = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 400;
    std::mt19937_64 rng(0x5eed5eedu);
    const std::vector<uint8_t> seed = snapshot_fuzz_seed();
    const std::vector<uint8_t> audio = snapshot_fuzz_audio_seed();
    for (unsigned i = 0; i < iterations; ++i) {
        std::vector<uint8_t> input;
        const uint8_t target = static_cast<uint8_t>(i % 8);
        input.push_back(target);
        if (target == 0) {
            std::vector<uint8_t> c = seed;
            const unsigned kind = static_cast<unsigned>(rng() % 4);
            if (kind == 0) {
                for (int k = 0; k < 8; ++k) c[rng() % c.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
            } else if (kind == 1) {
                c.resize(rng() % c.size());
            } else if (kind == 2) {
                const uint32_t big[] = {0xFFFFFFFFu, 0x80000000u, 0x10001u, 1025u, 65u, 0u};
                size_t at = rng() % (c.size() - 4);
                uint32_t v = big[rng() % 6];
                std::memcpy(c.data() + at, &v, 4);
            } else {
                // Flip bytes inside the first 128 bytes of the container and its SAV0 counts.
                for (int k = 0; k < 4; ++k) c[rng() % 128] = static_cast<uint8_t>(rng());
            }
            input.insert(input.end(), c.begin(), c.end());
        } else if (target == 7) {
            // A live AUD0 payload with a few bytes of its fields changed, or cut short.
            std::vector<uint8_t> a = audio;
            if (rng() % 4 == 0) a.resize(rng() % a.size());
            for (int k = 0; k < 3 && !a.empty(); ++k) a[rng() % std::min<size_t>(a.size(), 300)] = static_cast<uint8_t>(rng());
            input.insert(input.end(), a.begin(), a.end());
        } else {
            const size_t n = rng() % 9000;
            for (size_t k = 0; k < n; ++k) input.push_back(static_cast<uint8_t>(rng() % 4 == 0 ? 0xFF : rng()));
        }
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::printf("snapshot fuzz: %u inputs, no fault\n", iterations);
    return 0;
}
