// The bounded mutation driver of the fuzz targets, for builds without libFuzzer: from a fixed
// random seed, each round takes one of the seed inputs, changes it by one of the given
// mutations and hands it to the target. The round count is the first argument (400 without).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace vantor::test {

using MutationRng = std::mt19937_64;
using Mutation = std::function<void(std::string&, MutationRng&)>;

// `count` bytes replaced by random ones.
inline Mutation replace_bytes(int count) {
    return [count](std::string& s, MutationRng& rng) {
        for (int k = 0; k < count; ++k) s[rng() % s.size()] = char(rng());
    };
}
// A run of one lower-case letter, `least` to `least + spread - 1` long, put in anywhere.
inline Mutation insert_letter_run(size_t least, size_t spread) {
    return [least, spread](std::string& s, MutationRng& rng) {
        s.insert(rng() % s.size(), std::string(least + rng() % spread, char('a' + rng() % 26)));
    };
}
// A NUL byte put in anywhere.
inline Mutation insert_nul() {
    return [](std::string& s, MutationRng& rng) { s.insert(rng() % s.size(), 1, '\0'); };
}
// The input cut anywhere.
inline Mutation cut() {
    return [](std::string& s, MutationRng& rng) { s.resize(rng() % s.size()); };
}

inline int run_mutations(int argc, char** argv, const std::vector<std::string>& seeds, uint64_t random_seed,
                         const std::vector<Mutation>& mutations) {
    const unsigned rounds = argc > 1 ? unsigned(std::strtoul(argv[1], nullptr, 10)) : 400;
    MutationRng rng(random_seed);
    for (unsigned i = 0; i < rounds; ++i) {
        std::string s = seeds.size() == 1 ? seeds[0] : seeds[rng() % seeds.size()];
        mutations[rng() % mutations.size()](s, rng);
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    }
    return 0;
}

}  // namespace vantor::test
