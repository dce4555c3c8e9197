// Bounded mutation driver for the mod fuzz targets in builds without libFuzzer: random inputs and
// byte-level mutations of each target's seed files, from a fixed seed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    // Text that is not a number parses as 0, which runs no inputs at all.
    const unsigned iterations = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 2000;
    std::vector<std::vector<uint8_t>> seeds;
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        // A seed file that cannot be opened still joins the list, as an empty seed.
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::mt19937_64 rng(0x6d6f6473u);
    for (unsigned i = 0; i < iterations; ++i) {
        std::vector<uint8_t> input;
        // With seeds, inputs 0, 4, 8 and so on are purely random and the others are mutated: 500
        // and 1,500 of the default 2,000.
        if (!seeds.empty() && i % 4 != 0) {
            input = seeds[rng() % seeds.size()];
            const int edits = 1 + static_cast<int>(rng() % 6);
            // A truncation can empty the input, and the modulo by its size below would then divide
            // by zero.
            for (int k = 0; k < edits && !input.empty(); ++k) {
                switch (rng() % 4) {
                case 0: input[rng() % input.size()] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
                case 1: input.resize(rng() % input.size()); break;
                case 2: input[rng() % input.size()] = static_cast<uint8_t>(rng()); break;
                default: input.insert(input.begin() + static_cast<std::ptrdiff_t>(rng() % input.size()), static_cast<uint8_t>(rng()));
                }
            }
        } else {
            // Between 0 and 599 bytes, so empty input is tried too.
            input.resize(rng() % 600);
            for (auto& b : input) b = static_cast<uint8_t>(rng());
        }
        // A breach aborts inside this call, so the closing message is reached only when every
        // input passed.
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::printf("mods fuzz: %u inputs, no fault\n", iterations);
    return 0;
}
