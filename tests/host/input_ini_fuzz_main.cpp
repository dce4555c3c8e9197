// Mutation driver for the settings fuzz target, for builds without libFuzzer: a realistic mix of
// keybinds.ini, config.ini and input.ini lines, mutated.
#include <string>

#include "mutation_driver.h"

int main(int argc, char** argv) {
    using namespace vantor::test;
    const std::string seed =
        "[player1]\na = X\nstart = Return # go\n[KeyMap]\nPause = Shift+P\n[Launcher]\nassist_fast_key = 31\n"
        "[gamepads]\nabc = Pad\n[mapping]\nup = dpdown\ndown = dpdown\na = X, Y\n[mapping.abc]\ndeadzone = 30\n"
        "name_custom = 1\nleft = leftx-\n[Touch]\npad_visible = 1\n";
    return run_mutations(argc, argv, {seed}, 0x696e7075u,
                         {replace_bytes(6), insert_letter_run(200, 400), insert_nul(), cut(),
                          [](std::string& s, MutationRng& rng) {  // many controller sections
                              for (int k = 0; k < 20; ++k) s += "[mapping.d" + std::to_string(rng() % 40) + "]\nup = a\n";
                          },
                          [](std::string& s, MutationRng& rng) {  // a dead zone past any integer
                              s.insert(rng() % s.size(), "deadzone = 99999999999999999999\n");
                          }});
}
