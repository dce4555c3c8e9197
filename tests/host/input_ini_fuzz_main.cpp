// Bounded mutation driver for the settings fuzz target, for builds without libFuzzer: mutates a
// realistic mix of keybinds.ini, config.ini and input.ini lines from a fixed seed.
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    const unsigned iterations = argc > 1 ? unsigned(std::strtoul(argv[1], nullptr, 10)) : 400;
    const std::string seed =
        "[player1]\na = X\nstart = Return # go\n[KeyMap]\nPause = Shift+P\n[Launcher]\nassist_fast_key = 31\n"
        "[gamepads]\nabc = Pad\n[mapping]\nup = dpdown\ndown = dpdown\na = X, Y\n[mapping.abc]\ndeadzone = 30\n"
        "name_custom = 1\nleft = leftx-\n[Touch]\npad_visible = 1\n";
    std::mt19937_64 rng(0x696e7075u);
    for (unsigned i = 0; i < iterations; ++i) {
        std::string s = seed;
        switch (rng() % 6) {
        case 0:
            for (int k = 0; k < 6; ++k) s[rng() % s.size()] = char(rng());
            break;
        case 1:
            s.insert(rng() % s.size(), std::string(200 + rng() % 400, char('a' + rng() % 26)));
            break;
        case 2:
            s.insert(rng() % s.size(), 1, '\0');
            break;
        case 3:
            s.resize(rng() % s.size());
            break;
        case 4:
            for (int k = 0; k < 20; ++k) s += "[mapping.d" + std::to_string(rng() % 40) + "]\nup = a\n";
            break;
        default:
            s.insert(rng() % s.size(), "deadzone = 99999999999999999999\n");
            break;
        }
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    }
    return 0;
}
