/*
 * Feeds literal text and frame numbers to the parsers and key generators that stand in for a
 * player, and compares the resulting entries, key masks and log text exactly. Parsed text becomes
 * a list ordered by frame, and the key list is then walked frame by frame with a cursor that the
 * caller keeps. Key values come in two forms: schedules and boss strategies use masks in which a
 * cleared bit is a pressed key, while demo patterns return a set bit for each held key. The last
 * test goes through global variables, which it leaves cleared.
 */
#include <gtest/gtest.h>

#include <vector>

#include "driver/scripted_input.h"

namespace {

TEST(ScriptedInput, CheatPokes) {
    // The sizes set the limits tested below: a halfword at 3007FFE just fits in the 0x8000 bytes,
    // while one at 203FFFF needs a byte past the end of the 0x40000.
    std::vector<uint8_t> ewram(0x40000), iwram(0x8000);
    std::string log;
    auto pokes = vantor::parse_cheat_pokes(
        "2000000:16:1234;203FFFF:16:0;3007FFE:16:0;2000000:24:1;FFFFFFFE:32:0;100000002000000:8:0;;bad;3000000:8:0x7F;",
        ewram.data(), iwram.data(), &log);
    // The accepted entries are the first, the third and the last. The empty entry is skipped
    // without a log line, and the address with too many digits is refused, not cut to its low 32
    // bits, which would be a valid 02000000.
    ASSERT_EQ(pokes.size(), 3u);
    EXPECT_EQ(pokes[0].target, ewram.data());
    EXPECT_EQ(pokes[0].width, 2u);
    EXPECT_EQ(pokes[0].value, 0x1234u);
    EXPECT_EQ(pokes[1].target, iwram.data() + 0x7FFE);
    EXPECT_EQ(pokes[2].value, 0x7Fu);
    EXPECT_EQ(log,
              "[vantor:runtime] cheat outside RAM ignored: 203FFFF:16:0\n"
              "[vantor:runtime] invalid cheat ignored: 2000000:24:1\n"
              "[vantor:runtime] cheat outside RAM ignored: FFFFFFFE:32:0\n"
              "[vantor:runtime] cheat outside RAM ignored: 100000002000000:8:0\n"
              "[vantor:runtime] invalid cheat ignored: bad\n"
              "[vantor:runtime] cheats=ENABLED count=3 (validation only)\n");
    // An empty piece between two separators is kept, but the one after a final separator is not.
    EXPECT_EQ(vantor::split_semicolons("a;;b;"), (std::vector<std::string>{"a", "", "b"}));
}

TEST(ScriptedInput, KeyTrace) {
    std::vector<vantor::KeyScheduleEntry> e;
    std::string error;
    // Comment and blank lines are skipped, a carriage return at the line end is accepted, and two
    // events may share frame 10. Further down, a frame lower than the one before it is an error,
    // as is a value above the ten key bits (0x3FF).
    ASSERT_TRUE(vantor::parse_key_trace("t", "# vantor-keyinput-v1\n\n10,0x3FE\n10,0x3FF\r\n20,0x3FF\n", e, &error));
    ASSERT_EQ(e.size(), 3u);
    EXPECT_FALSE(vantor::parse_key_trace("t", "# only\n", e, &error));
    EXPECT_EQ(error, "[vantor:runtime] input trace has no events: t\n");
    EXPECT_FALSE(vantor::parse_key_trace("t", "1,0x400\n", e, &error));
    EXPECT_EQ(error, "[vantor:runtime] invalid input trace line: 1,0x400\n");
    EXPECT_FALSE(vantor::parse_key_trace("t", "5,0x3FF\n4,0x3FF\n", e, &error));

    // Frames 0..9 leave the keys alone, 10..19 press A, 20 on release it.
    std::vector<vantor::KeyScheduleEntry> s = {{10, 0x3FE}, {20, 0x3FF}};
    // Declared outside the loop so that the position in the schedule carries over from one frame
    // to the next; the frames are asked for in rising order.
    uint64_t cursor = 0;
    for (uint64_t f = 0; f < 30; ++f) {
        uint16_t keys = 0;
        bool applied = vantor::schedule_keys_for_frame(s, cursor, f, keys);
        EXPECT_EQ(applied, f >= 10) << f;
        if (applied) {
            EXPECT_EQ(keys, f < 20 ? 0x3FE : 0x3FF) << f;
        }
    }
}

TEST(ScriptedInput, AssistScript) {
    std::vector<vantor::AssistEvent> ev;
    std::string error;
    ASSERT_TRUE(vantor::parse_assist_script("10:save3;10:load3;12:fast_on;20:rewind;30:save10", ev, &error));
    ASSERT_EQ(ev.size(), 5u);
    EXPECT_EQ(ev[0].action, 2);
    EXPECT_EQ(ev[0].slot, 3);
    EXPECT_EQ(ev[4].slot, 10);
    // In turn: frame zero, a slot above 10, a space before the slot, a falling frame, an empty
    // event, a frame that is no number, an unknown action, and a load without its slot.
    for (const char* bad : {"0:fast_on", "10:save11", "10:save 3", "10:fast_on;5:rewind", "1:fast_on;;2:fast_off",
                            "x:fast_on", "10:jump", "10:load"}) {
        EXPECT_FALSE(vantor::parse_assist_script(bad, ev, &error)) << bad;
    }
    EXPECT_FALSE(vantor::parse_assist_script("10:save 3", ev, &error));
    EXPECT_EQ(error, "[vantor:runtime] invalid Assist script event: 10:save 3\n");
}

TEST(ScriptedInput, BossStrategies) {
    struct Case {
        const char* s;
        uint64_t t;
        uint16_t mask;
    };
    // A cleared bit is a pressed key: 0x3FC clears bits 0 and 1 (A and B), 0x2FE clears bits 0 and
    // 8 (A and R), and 0x3FF presses nothing.
    const Case cases[] = {
        {"jump_fire", 20, 0x3FC},   {"jump_fire", 25, 0x3FE},      {"saber_jump", 30, 0x2FE},
        {"saber_jump", 50, 0x3FF},  {"golem_attempt", 5500, 0x3EF}, {"golem_attempt", 9838, 0x3EE},
        {"golem_attempt", 9880, 0x3ED}, {"charge_jump", 10, 0x3FD}, {"charge_jump", 100, 0x3FF},
        {"stand_fire", 5, 0x3FF},   {"Jump_Fire", 5, 0x3EF},       {"retreat_jump_fire", 0, 0x3DD},
        {"saber_charge_jump", 40, 0x2FE},
    };
    for (const Case& c : cases) EXPECT_EQ(vantor::boss_strategy_keys(c.s, c.t), c.mask) << c.s << " " << c.t;
}

TEST(ScriptedInput, DemoPatterns) {
    const uint16_t A = 1, B = 2, Right = 16, Down = 128;
    EXPECT_EQ(vantor::demo_keys_held("walk", "", 0), Right | A);
    EXPECT_EQ(vantor::demo_keys_held("walk", "", 2), Right);
    EXPECT_EQ(vantor::demo_keys_held("walk", "", 182), Down);
    EXPECT_EQ(vantor::demo_keys_held("campaign", "", 6), 0);  // (F / 6) odd
    EXPECT_EQ(vantor::demo_keys_held("campaign", "", 12), A);  // T[1]
    // Here 5499 % 10 is 9, so B is up and Right alone is held. One frame later the boss strategy
    // takes over, counting from 14500: at its step 20, jump_fire gives 0x3FC, which turns into A
    // and B held.
    EXPECT_EQ(vantor::demo_keys_held("campaign-clear", "", 14499), Right | ((14499 - 9000) % 10 < 3 ? B : 0));
    EXPECT_EQ(vantor::demo_keys_held("campaign-clear", "jump_fire", 14500 + 20), A | B);
}

}  // namespace

#include "driver/run_hooks.h"

namespace {

TEST(RunHooks, PokesAndSolarOverride) {
    uint8_t mem[8] = {};
    // Values are stored low byte first and cut to the width: of 0x11223344 a two-byte poke stores
    // 44 33 and leaves the last two bytes at zero.
    vantor::apply_cheat_pokes({{mem, 4, 0xAABBCCDD}, {mem + 4, 2, 0x11223344}});
    EXPECT_EQ(std::vector<uint8_t>(mem, mem + 8), (std::vector<uint8_t>{0xDD, 0xCC, 0xBB, 0xAA, 0x44, 0x33, 0, 0}));

    vantor::g_solar_override_index = 4;
    EXPECT_EQ(vantor::solar_override_provider(nullptr), 31);
    vantor::g_solar_override_index = 8;
    EXPECT_EQ(vantor::solar_override_provider(nullptr), 159);
    // A negative index hands the question to the game's own provider, and without one the answer
    // is 0.
    vantor::g_solar_override_index = -1;
    vantor::g_game_solar_provider = nullptr;
    EXPECT_EQ(vantor::solar_override_provider(nullptr), 0);
    vantor::g_game_solar_provider = [](const gba::GbaSolarSensor*) { return int32_t(77); };
    EXPECT_EQ(vantor::solar_override_provider(nullptr), 77);
    vantor::g_game_solar_provider = nullptr;
}

}  // namespace
