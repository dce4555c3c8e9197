// Bounded mutation driver for the launcher platform's fuzz targets in builds without libFuzzer:
// mutates the target's seed (byte flips, NULs, long runs, cuts, rotations) from a fixed seed.
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern const char* const kFuzzSeed;

int main(int argc, char** argv) {
    const unsigned iterations = argc > 1 ? unsigned(std::strtoul(argv[1], nullptr, 10)) : 2000;
    const std::string seed = kFuzzSeed;
    std::mt19937_64 rng(0x6c706c74u);
    for (unsigned i = 0; i < iterations; ++i) {
        std::string s = seed;
        switch (rng() % 6) {
        case 0:
            for (int k = 0; k < 8; ++k) s[rng() % s.size()] = char(rng());
            break;
        case 1:
            s.insert(rng() % s.size(), std::string(300 + rng() % 700, char(rng())));
            break;
        case 2:
            s.insert(rng() % s.size(), 1, '\0');
            break;
        case 3:
            s.resize(rng() % s.size());
            break;
        case 4:
            for (int k = 0; k < 4; ++k) s.insert(rng() % s.size(), 1, char(0x80 | (rng() & 0x7F)));
            break;
        default:
            s = s.substr(rng() % s.size()) + s.substr(0, rng() % s.size());
        }
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    }
    return 0;
}
