// Bounded mutation driver for the debug server's fuzz targets, for builds without libFuzzer:
// requests of every command mutated by byte flips, cuts and splices, from a fixed seed.
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

// Feeds damaged request lines to the fuzz entry point, one call per iteration; a failed check in
// the target aborts the process, so returning 0 means no input tripped one.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    const unsigned iterations = argc > 1 ? unsigned(std::strtoul(argv[1], nullptr, 10)) : 2000;
    const std::vector<std::string> seeds = {
        "{\"cmd\":\"ping\"}", "{\"cmd\":\"read_vram\",\"addr\":\"0x06000000\",\"len\":16}",
        "{\"cmd\":\"write_mem\",\"addr\":33554432,\"hex\":\"00ff\"}", "{\"cmd\":\"savestate_save\",\"path\":\"a/../b\"}",
        "{\"cmd\":\"fp_save\",\"path\":\"/etc/x\"}", "{\"cmd\":\"symbol\",\"addr\":134217728}",
        "{\"cmd\":\"audio_cap\",\"count\":4,\"start\":0}", "{\"cmd\":\"mmio_cap\",\"start\":99}",
        "{\"cmd\":\"run_frames\",\"n\":3,\"keyinput\":1015}", "{\"cmd\":\"screenshot\"}", "{\"cmd\":\"state_hash\"}",
        "{\"k\":[1,{\"a\":\"\\ud83d\\ude00\"},-2.5e3,true,null]}", "{\"cmd\":\"mod_cheats\"}", "{\"cmd\":\"irq_cap\",\"max\":1}",
    };
    // All choices below draw from this one generator, so adding or removing a draw changes the
    // inputs that follow it.
    std::mt19937_64 rng(0xdeb0ffu);
    for (unsigned i = 0; i < iterations; ++i) {
        std::string s = seeds[rng() % seeds.size()];
        // Kind 3 has no branch: the seed goes through unchanged, which keeps well-formed requests
        // in the mix.
        const unsigned kind = unsigned(rng() % 4);
        if (kind == 0) {
            for (int k = 0; k < 3; ++k) s[rng() % s.size()] = char(rng());
        } else if (kind == 1) {
            // The + 1 lets the cut keep the whole text as well as leave it empty.
            s.resize(rng() % (s.size() + 1));
        } else if (kind == 2) {
            const std::string& t = seeds[rng() % seeds.size()];
            s.insert(rng() % (s.size() + 1), t.substr(rng() % t.size()));
        }
        // Even iterations reach the JSON reader, odd ones the dispatcher.
        std::string input(1, char(i & 1));
        input += s;
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    }
    return 0;
}
