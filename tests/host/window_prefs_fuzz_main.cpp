// Bounded mutation driver for the config.ini fuzz target, for builds without libFuzzer: mutates
// a realistic file (byte flips, NULs, over-long lines, cut lines, shuffled sections) from a fixed seed.
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    const unsigned iterations = argc > 1 ? unsigned(std::strtoul(argv[1], nullptr, 10)) : 400;
    const std::string seed =
        "[KeyMap]\nA = X\n[Launcher]\nrom = game.gba\ninteger_scale = 0\nscanlines=1\n; note\n"
        "[Touch]\npad_visible = 1\ntoggle_x = 0.25 # left\ntoggle_y=0.9\n[Audio]\r\nenhanced = 1\r\n";
    std::mt19937_64 rng(0x77696e64u);
    for (unsigned i = 0; i < iterations; ++i) {
        std::string s = seed;
        switch (rng() % 5) {
        case 0:
            for (int k = 0; k < 6; ++k) s[rng() % s.size()] = char(rng());
            break;
        case 1:
            s.insert(rng() % s.size(), std::string(400 + rng() % 400, char('a' + rng() % 26)));
            break;
        case 2:
            s.insert(rng() % s.size(), 1, '\0');
            break;
        case 3:
            s.resize(rng() % s.size());
            break;
        default:
            s = s.substr(rng() % s.size()) + s.substr(0, rng() % s.size());
        }
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    }
    return 0;
}
