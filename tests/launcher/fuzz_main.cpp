// Without libFuzzer: a fixed-seed driver that feeds a bounded number of mutated inputs.
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

// Defined by the fuzz target linked with this driver. libFuzzer calls the same function, so
// targets need no change.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    // A word that is not a number gives 0, hence no runs at all.
    int runs = argc > 1 ? std::atoi(argv[1]) : 2000;
    // The fixed seed makes a failing input come back on the next run of the same build.
    std::mt19937 rng(1234);
    std::vector<uint8_t> seeds[] = {
        {0x80, 'P', 'A', 'T', 'C', 'H', 0, 0, 1, 0, 2, 9, 9, 'E', 'O', 'F'},
        {0x80, 'B', 'P', 'S', '1', 0x81, 0x81, 0x80, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {'[', 'L', 'a', 'u', 'n', 'c', 'h', 'e', 'r', ']', '\n', 's', 'c', 'a', 'l', 'e', '=', '2', '\n'},
    };
    for (int i = 0; i < runs; ++i) {
        std::vector<uint8_t> in = seeds[size_t(i) % 3];
        int edits = 1 + int(rng() % 8);
        for (int e = 0; e < edits; ++e) {
            switch (rng() % 3) {
                // The empty checks avoid a remainder by zero. Inserting uses size plus one, so it
                // can append and also works on empty input.
                case 0: if (!in.empty()) in[rng() % in.size()] = uint8_t(rng()); break;
                case 1: in.insert(in.begin() + long(rng() % (in.size() + 1)), uint8_t(rng())); break;
                default: if (!in.empty()) in.erase(in.begin() + long(rng() % in.size())); break;
            }
        }
        LLVMFuzzerTestOneInput(in.data(), in.size());
    }
    return 0;
}
