// Mutation driver for the config.ini fuzz target, for builds without libFuzzer: a realistic file
// (byte flips, NULs, over-long lines, cut lines, shuffled sections), mutated.
#include <string>

#include "mutation_driver.h"

int main(int argc, char** argv) {
    using namespace vantor::test;
    const std::string seed =
        "[KeyMap]\nA = X\n[Launcher]\nrom = game.gba\ninteger_scale = 0\nscanlines=1\n; note\n"
        "[Touch]\npad_visible = 1\ntoggle_x = 0.25 # left\ntoggle_y=0.9\n[Audio]\r\nenhanced = 1\r\n";
    return run_mutations(argc, argv, {seed}, 0x77696e64u,
                         {replace_bytes(6), insert_letter_run(400, 400), insert_nul(), cut(),
                          [](std::string& s, MutationRng& rng) {  // a tail moved to the front
                              s = s.substr(rng() % s.size()) + s.substr(0, rng() % s.size());
                          }});
}
