// Unattended input: memory pokes (VANTOR_CHEATS), key traces (VANTOR_INPUT_RECORD /
// VANTOR_INPUT_REPLAY), the assist script (VANTOR_ASSIST_SCRIPT), demo key patterns
// (VANTOR_DEMO_INPUT) and the boss strategies of the campaign-clear demo.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantor {

struct KeyScheduleEntry {
    uint64_t frame;
    uint16_t keys;  // active-low 10-bit key mask
};

struct CheatPoke {
    uint8_t* target;
    uint32_t width;  // bytes: 1, 2 or 4
    uint32_t value;
};

struct AssistEvent {
    uint64_t frame;
    int32_t action;  // 0 fast_on, 1 fast_off, 2 save, 3 load, 4 rewind
    int32_t slot;
    std::string text;
};

// Entries of a ';'-separated list; a trailing ';' adds none, two adjacent ones an empty entry.
std::vector<std::string> split_semicolons(const std::string& text);

// Parses VANTOR_CHEATS against the bus's EWRAM (0x40000 bytes) and IWRAM (0x8000 bytes); messages
// for skipped entries and the closing count line go to `log` (each a whole line).
std::vector<CheatPoke> parse_cheat_pokes(const std::string& text, uint8_t* ewram, uint8_t* iwram, std::string* log);

// Key trace replay text; false with `error` holding the whole message line on failure.
bool parse_key_trace(const std::string& path, const std::string& text, std::vector<KeyScheduleEntry>& out,
                     std::string* error);

bool parse_assist_script(const std::string& text, std::vector<AssistEvent>& out, std::string* error);

// Keys held for frame F (bits set = held) in the given demo mode.
uint16_t demo_keys_held(const std::string& mode, const std::string& boss_strategy, uint64_t frame);

// Active-low key mask for frame t of the boss phase (0x3FF holds nothing).
uint16_t boss_strategy_keys(const std::string& strategy, uint64_t t);

// The schedule application of the frame work: advances the cursor to frame F; returns true and
// sets `keys` when an entry applies.
bool schedule_keys_for_frame(const std::vector<KeyScheduleEntry>& entries, uint64_t& cursor, uint64_t frame,
                             uint16_t& keys);

}  // namespace vantor
