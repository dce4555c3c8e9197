/*
 * Checks how the cartridge's save memory is settled from up to three sources, and the small
 * lookups for names and sizes that go with it. The table test feeds resolve_save_config a detected
 * type, an optional configured type, a size and an optional environment value; the environment
 * outranks the configuration, which outranks detection. A refused combination must return an error
 * text and leave the output as it was.
 */
#include <gtest/gtest.h>

#include "driver/save_config.h"

namespace {

using gba::SaveType;

TEST(SaveConfig, Resolution) {
    struct Case {
        SaveType detected;
        std::optional<SaveType> configured;
        // Zero asks for the default size of the chosen type; other values must be a size which
        // that type allows.
        uint64_t size;
        // Optional so that an empty value stays distinct from an unset one: unset falls through to
        // the next source, empty is an unknown name.
        std::optional<std::string> env;
        bool ok;
        SaveType type;
        uint64_t out_size;
        vantor::SaveConfigSource source;
        std::string error;
    };
    using S = vantor::SaveConfigSource;
    // In the fourth row the environment's Flash1M beats both the detected SRAM and the configured
    // EEPROM, and size 0 becomes 131072, since 1 Mbit is 128 KiB.
    const Case cases[] = {
        {SaveType::Sram, {}, 0, {}, true, SaveType::Sram, 32768, S::rom_signature, ""},
        {SaveType::Sram, SaveType::Eeprom, 512, {}, true, SaveType::Eeprom, 512, S::game_config, ""},
        {SaveType::Sram, {}, 65536, "sram", false, {}, 0, {}, "save size 65536 is incompatible with SRAM (expected 32768)"},
        {SaveType::Sram, SaveType::Eeprom, 0, "Flash1M", true, SaveType::Flash128K, 131072, S::environment, ""},
        {SaveType::Sram, {}, 0, "", false, {}, 0, {}, "unknown VANTOR_SAVE_TYPE=\"\" (expected sram|eeprom|flash512|flash1m)"},
        {SaveType::Unknown, {}, 8192, {}, false, {}, 0, {}, "save size 8192 is incompatible with unknown (expected 0)"},
        {SaveType::Unknown, {}, 0, {}, true, SaveType::Unknown, 0, S::rom_signature, ""},
        {SaveType::Eeprom, {}, 4096, {}, false, {}, 0, {}, "save size 4096 is incompatible with EEPROM (expected 512 or 8192)"},
        {SaveType::Flash64K, {}, 0, {}, true, SaveType::Flash64K, 65536, S::rom_signature, ""},
    };
    for (const Case& c : cases) {
        vantor::SaveConfig out;
        // 77 is not a size from the table, so it shows whether a failed call wrote to the output.
        out.size = 77;
        std::string error;
        bool ok = vantor::resolve_save_config(c.detected, c.configured, c.size, c.env, &out, &error);
        ASSERT_EQ(ok, c.ok) << c.error;
        if (ok) {
            EXPECT_EQ(out.type, c.type);
            EXPECT_EQ(out.size, c.out_size);
            EXPECT_EQ(out.source, c.source);
        } else {
            EXPECT_EQ(error, c.error);
            EXPECT_EQ(out.size, 77u);  // untouched
        }
    }
    std::string error;
    // The inputs would resolve on their own; only the null output makes this fail.
    EXPECT_FALSE(vantor::resolve_save_config(SaveType::Sram, {}, 0, {}, nullptr, &error));
    EXPECT_EQ(error, "save configuration output is null");
}

TEST(SaveConfig, NamesAndSizes) {
    SaveType t = SaveType::Sram;
    // Names match regardless of case. FLASH512 counts kilobits, and 512 Kbit are 64 KiB, hence
    // Flash64K.
    EXPECT_TRUE(vantor::save_type_from_name("FLASH512", &t));
    EXPECT_EQ(t, SaveType::Flash64K);
    EXPECT_FALSE(vantor::save_type_from_name("flash", &t));
    EXPECT_FALSE(vantor::save_type_from_name("", &t));
    // The two failed lookups above left the earlier result in place.
    EXPECT_EQ(t, SaveType::Flash64K);
    // 9 lies outside the named types: the helpers must answer with false, zero or "unknown" for
    // such a value.
    EXPECT_FALSE(vantor::save_size_valid(static_cast<SaveType>(9), 0));
    EXPECT_EQ(vantor::default_save_size(static_cast<SaveType>(9)), 0u);
    EXPECT_STREQ(vantor::save_config_source_name(static_cast<vantor::SaveConfigSource>(5)), "unknown");
}

}  // namespace
