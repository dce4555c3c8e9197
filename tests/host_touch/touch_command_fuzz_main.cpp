// Bounded mutation driver for the touch command fuzz target, for builds without libFuzzer:
// mutates a mix of touch command lines from a fixed seed.
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    const unsigned iterations = argc > 1 ? unsigned(std::strtoul(argv[1], nullptr, 10)) : 400;
    const std::string seeds[] = {
        "{\"cmd\":\"touch_tap\",\"x\":10,\"y\":20,\"hold_frames\":0}",
        "{\"cmd\":\"touch_drag\",\"points\":[[1,2],[30,4],[90,6]],\"frames_per_point\":1,\"space\":\"drawable\"}",
        "{\"cmd\":\"touch_script\",\"steps\":[{\"f\":0,\"phase\":\"down\",\"pointer\":3},{\"f\":2,\"phase\":\"up\"}]}",
        "{\"cmd\":\"touch_two_finger_tap\",\"x\":100,\"y\":80}",
        "{\"cmd\":\"touch_down\",\"x\":-1e30,\"y\":\"0x10\",\"pointer\":\"-7\"}",
        "{\"cmd\":\"touch_events\",\"since\":-1,\"limit\":\"0\"}",
        "{\"cmd\":\"key_synth\",\"since_frame\":18446744073709551615}",
        "{\"cmd\":\"touch_long_press\",\"hold_frames\":4294967295}",
    };
    std::mt19937_64 rng(0x746f7563u);
    for (unsigned i = 0; i < iterations; ++i) {
        std::string s = seeds[rng() % (sizeof seeds / sizeof seeds[0])];
        switch (rng() % 5) {
            case 0:
                for (int k = 0; k < 4; ++k) s[rng() % s.size()] = char(rng());
                break;
            case 1: s.insert(rng() % s.size(), "[[[[[[[[[[" + std::string(rng() % 80, '[')); break;
            case 2: s.resize(rng() % s.size()); break;
            case 3: s.insert(rng() % s.size(), 1, '\0'); break;
            default: break;
        }
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    }
    return 0;
}
