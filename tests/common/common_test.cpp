/*
 * Tests how environment switches are read and how files are replaced and read back. The switch
 * cases share one variable, set anew for each form; the file test works in a temporary directory
 * named after the process id, so parallel runs stay apart.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "common/atomic_file.h"
#include "common/env.h"

namespace fs = std::filesystem;

TEST(Env, SwitchForms) {
    // Unset and empty both mean "no choice", so on() gives false and on_by_default() true; zeros
    // turn both off. Only set() tells unset from empty.
    struct Case { const char* value; bool on; bool on_default; } cases[] = {
        {nullptr, false, true}, {"", false, true}, {"0", false, false}, {"00", false, false},
        {"1", true, true}, {"yes", true, true},
    };
    for (const auto& c : cases) {
        if (c.value) setenv("VANTOR_TEST_SWITCH", c.value, 1); else unsetenv("VANTOR_TEST_SWITCH");
        EXPECT_EQ(vantor::env::on("VANTOR_TEST_SWITCH"), c.on) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(vantor::env::on_by_default("VANTOR_TEST_SWITCH"), c.on_default);
        EXPECT_EQ(vantor::env::set("VANTOR_TEST_SWITCH"), c.value != nullptr);
    }
    setenv("VANTOR_TEST_SWITCH", "0x20", 1);
    EXPECT_EQ(vantor::env::integer("VANTOR_TEST_SWITCH", 7), 32);
    setenv("VANTOR_TEST_SWITCH", "junk", 1);
    // Text that is no number yields the fallback, 7, whereas 0x20 above was parsed as hexadecimal
    // 32.
    EXPECT_EQ(vantor::env::integer("VANTOR_TEST_SWITCH", 7), 7);
    unsetenv("VANTOR_TEST_SWITCH");
}

TEST(AtomicFile, ReplacesAndKeepsBackup) {
    fs::path dir = fs::temp_directory_path() / ("vantor_common_" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::path target = dir / "save.sav";
    std::vector<uint8_t> a{1, 2, 3}, b{4, 5};
    std::string err;
    ASSERT_TRUE(vantor::write_file_atomic(target, a, &err)) << err;
    // The backup path receives the previous contents, {1, 2, 3}, before {4, 5} takes their place.
    ASSERT_TRUE(vantor::write_file_atomic(target, b, &err, {dir / "save.sav.bak"})) << err;
    std::vector<uint8_t> got;
    ASSERT_EQ(vantor::read_file(target, &got, &err), vantor::ReadStatus::ok);
    EXPECT_EQ(got, b);
    ASSERT_EQ(vantor::read_file(dir / "save.sav.bak", &got, &err), vantor::ReadStatus::ok);
    EXPECT_EQ(got, a);
    EXPECT_FALSE(fs::exists(dir / "save.sav.tmp"));
    EXPECT_EQ(vantor::read_file(dir / "nothing", &got, &err), vantor::ReadStatus::missing);
    EXPECT_EQ(vantor::read_file(dir, &got, &err), vantor::ReadStatus::error);
    // The last argument limits the size: two bytes exceed 1, so the read fails.
    EXPECT_EQ(vantor::read_file(target, &got, &err, 1), vantor::ReadStatus::error);
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(vantor::read_file(dir / "fifo", &got, &err), vantor::ReadStatus::error);  // refused, not hung
    fs::remove_all(dir);
}
