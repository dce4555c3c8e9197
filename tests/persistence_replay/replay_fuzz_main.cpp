// Bounded mutation driver for the replay fuzz target without libFuzzer: a valid one-segment
// recording (built here from the hash of its stub machine's memory) with lines dropped,
// duplicated, cut, emptied and bytes flipped, from a fixed seed so every run is the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "persistence/replay/replay_hash.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::string hex(uint64_t v) {
    char b[17];
    std::snprintf(b, sizeof b, "%016llx", (unsigned long long)v);
    return b;
}

// The stub machine: 64 bytes of RAM, each frame XORs the keys' low byte into one of them.
std::vector<std::string> seed_lines(std::vector<uint8_t>& state) {
    std::vector<uint8_t> ram(64, 0);
    state = ram;
    std::vector<std::string> l = {"VANTOR-REPLAY 1", "BUILD  ", "ROM x", "SEGMENT 1 0",
                                  "S 0 64 " + hex(vantor::replay_hash(ram.data(), 64)) + " C", "T 1 2 3 4 5", "N 8000000"};
    for (uint64_t f = 0; f < 6; ++f) {
        l.push_back("I " + std::to_string(f) + " 03fe 0 -1 -9223372036854775808 240 160 0 0 0 0 h");
        ram[f % 64] ^= 0xFE;
        l.push_back("H " + std::to_string(f + 1) + " " + hex(vantor::replay_hash(ram.data(), 64)) + " " +
                    hex(vantor::replay_hash(nullptr, 0)));
    }
    l.push_back("E 6");
    return l;
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned iterations = argc > 1 ? unsigned(std::strtoul(argv[1], nullptr, 10)) : 400;
    std::mt19937_64 rng(0x7e91a7u);
    std::vector<uint8_t> state;
    const std::vector<std::string> seed = seed_lines(state);
    for (unsigned i = 0; i < iterations; ++i) {
        std::vector<std::string> l = seed;
        const unsigned edits = 1 + unsigned(rng() % 3);
        for (unsigned e = 0; e < edits; ++e) {
            const size_t at = rng() % l.size();
            switch (rng() % 6) {
            case 0: l.erase(l.begin() + long(at)); break;
            case 1: l.insert(l.begin() + long(at), l[rng() % l.size()]); break;
            case 2: l[at] = ""; break;
            case 3: l[at].resize(rng() % (l[at].size() + 1)); break;
            case 4:
                if (!l[at].empty()) l[at][rng() % l[at].size()] = char(rng() % 128);
                break;
            default: l[at] += " " + std::to_string(rng()); break;
            }
            if (l.empty()) l.push_back("");
        }
        std::string text;
        for (const std::string& x : l) text += x + (rng() % 16 == 0 ? "\r\n" : "\n");
        std::vector<uint8_t> st = state;
        if (rng() % 8 == 0 && !st.empty()) st[rng() % st.size()] ^= 1;
        if (rng() % 8 == 0) st.resize(rng() % 80);
        std::vector<uint8_t> input = {uint8_t(text.size()), uint8_t(text.size() >> 8)};
        input.insert(input.end(), text.begin(), text.end());
        input.insert(input.end(), st.begin(), st.end());
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::printf("replay fuzz: %u inputs, no fault\n", iterations);
    return 0;
}
