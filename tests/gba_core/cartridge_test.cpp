// Self-checking cartridges run by the reference interpreter over the real bus.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "armv4t/flat_bus.h"
#include "gba_harness.h"
#include "../roms/cartridge_results.h"

namespace {

std::vector<std::string> cartridge_names() {
    std::vector<std::string> names;
    std::stringstream list(VANTOR_BUS_CARTRIDGES);
    for (std::string name; std::getline(list, name, ',');) {
        // Empty fields are dropped, so "a,,b" yields two names and a trailing comma adds none.
        if (!name.empty()) names.push_back(name);
    }
    return names;
}

class BusCartridge : public testing::TestWithParam<std::string> {};

TEST_P(BusCartridge, ReportsNoFailures) {
    gba_test::Harness h;
    std::string error;
    ASSERT_TRUE(h.load_rom(std::string(VANTOR_ROM_DIR) + "/" + GetParam() + ".gba", &error)) << error;
    ASSERT_TRUE(h.load_bios(std::string(VANTOR_ROM_DIR) + "/test_bios.bin", &error)) << error;
    h.reset_for_cartridge();
    const gba_test::HarnessResult r = h.run(600);
    EXPECT_FALSE(r.fault) << std::hex << "fault at 0x" << r.fault_pc;
    EXPECT_TRUE(r.finished) << "frames=" << r.frames << " pc=0x" << std::hex << h.cpu.R[15];
    const armv4t::TestRecord rec = armv4t::read_test_record(*h.bus);
    // Stops here without a record, since the counts below would then mean nothing.
    ASSERT_TRUE(rec.present);
    // Comparing the pass count as well catches a cartridge that skips checks yet reports no
    // failure.
    EXPECT_EQ(rec.passed, test_carts::expected_passed(GetParam())) << "checks passed";
    EXPECT_EQ(rec.failed, 0u) << "first failed check " << rec.first_failed_id;
}

// Each list entry doubles as the test name suffix, so entries must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Images, BusCartridge, testing::ValuesIn(cartridge_names()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });
// An empty list leaves the suite without instances, which GoogleTest would otherwise report as a
// failure.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(BusCartridge);

}  // namespace
