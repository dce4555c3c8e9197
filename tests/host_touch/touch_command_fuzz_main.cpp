// Mutation driver for the touch command fuzz target, for builds without libFuzzer: a mix of
// touch command lines, mutated.
#include <string>
#include <vector>

#include "mutation_driver.h"

// Hands a set of valid and extreme command lines to the shared mutation loop, together with the
// edits it may apply, one of which leaves the line unchanged.
int main(int argc, char** argv) {
    using namespace vantor::test;
    // The extremes are numbers given as strings, a coordinate of -1e30, and counts at the very top
    // of the 32 and 64 bit ranges.
    const std::vector<std::string> seeds = {
        "{\"cmd\":\"touch_tap\",\"x\":10,\"y\":20,\"hold_frames\":0}",
        "{\"cmd\":\"touch_drag\",\"points\":[[1,2],[30,4],[90,6]],\"frames_per_point\":1,\"space\":\"drawable\"}",
        "{\"cmd\":\"touch_script\",\"steps\":[{\"f\":0,\"phase\":\"down\",\"pointer\":3},{\"f\":2,\"phase\":\"up\"}]}",
        "{\"cmd\":\"touch_two_finger_tap\",\"x\":100,\"y\":80}",
        "{\"cmd\":\"touch_down\",\"x\":-1e30,\"y\":\"0x10\",\"pointer\":\"-7\"}",
        "{\"cmd\":\"touch_events\",\"since\":-1,\"limit\":\"0\"}",
        "{\"cmd\":\"key_synth\",\"since_frame\":18446744073709551615}",
        "{\"cmd\":\"touch_long_press\",\"hold_frames\":4294967295}",
    };
    return run_mutations(argc, argv, seeds, 0x746f7563u,
                         {replace_bytes(4),
                          [](std::string& s, MutationRng& rng) {  // nesting past any depth
                              // Adds 10 to 89 opening brackets, a range that reaches past the 64
                              // levels the command reader accepts.
                              s.insert(rng() % s.size(), "[[[[[[[[[[" + std::string(rng() % 80, '['));
                          },
                          cut(), insert_nul(), [](std::string&, MutationRng&) {}});
}
