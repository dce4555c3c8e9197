// Without libFuzzer: a fixed-seed driver over a bounded number of mutated inputs.
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5000;
    // The fixed seed lets a failing run be repeated with the same build.
    std::mt19937 rng(2323);
    // The first byte picks the mode, the second a size, width or split. The explicit length 2 is
    // needed because "\x00\x10" would otherwise end at its first byte.
    const std::string seeds[] = {
        std::string("\x00\x10", 2) + "caf\xC3\xA9 \xF0\x9F\x8E\xAE \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD!",
        std::string("\x01\x30", 2) + "/home/player/\xC3\x9Cn\xC3\xAF" "c\xC3\xB8" "de/roms/game.gba",
        std::string("\x02\x0c", 2) + "*.gba,*.ZIP,rom.*GAME.GBA",
        std::string("\x03\x08", 2) + "C:\\Games\\\xE2\x82\xAC\xFF/x",
    };
    for (int i = 0; i < runs; ++i) {
        std::string in = seeds[size_t(i) % 4];
        const int edits = int(rng() % 6);
        for (int e = 0; e < edits; ++e) {
            switch (rng() % 3) {
            case 0: in[rng() % in.size()] = char(rng()); break;
            case 1: in.insert(in.begin() + long(rng() % (in.size() + 1)), char(rng())); break;
            // Erasing spares the two header bytes, and the size check avoids a remainder by zero.
            default: if (in.size() > 2) in.erase(in.begin() + 2 + long(rng() % (in.size() - 2))); break;
            }
        }
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(in.data()), in.size());
    }
    // A failed check aborts the process, so this is reached only when every input passed.
    return 0;
}
