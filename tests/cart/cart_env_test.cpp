// Switches that the devices read once per process; set before anything reads them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "gba/cart/gba_rtc.h"
#include "gba/cart/gba_sensors.h"

namespace {

// Runs during static initialization, before the test bodies construct a device. The last argument
// of setenv is 1, so a value inherited from the shell is replaced, and the two unsetenv calls drop
// switches the shell may have set.
const bool kEnvSet = [] {
    setenv("CORVANE_RTC_OFF", "", 1);
    setenv("CORVANE_RTC_EPOCH", "86400xyz", 1);
    setenv("VANTOR_GYRO_TEST", "sweep", 1);
    setenv("CORVANE_SOLAR_FIXED", "0x80", 1);
    unsetenv("CORVANE_SOLAR_OFF");
    unsetenv("CORVANE_TRACE_RTC");
    return true;
}();

TEST(CartEnv, ClockOffAndEpoch) {
    ASSERT_TRUE(kEnvSet);
    gba::GbaRtc rtc;
    EXPECT_TRUE(rtc.fixed_epoch);  // trailing text after the digits is allowed
    EXPECT_EQ(rtc.epoch_seconds, 86400);
    EXPECT_FALSE(rtc.trace);
    const char rom[] = "..SIIRTC_V001";
    // The marker is present, so the switch alone keeps the clock off; the fixed epoch still
    // answers now_seconds().
    rtc.configure(reinterpret_cast<const uint8_t*>(rom), sizeof rom);
    EXPECT_FALSE(rtc.enabled());  // set to the empty string still switches the clock off
    EXPECT_EQ(rtc.now_seconds(), 86400);
}

TEST(CartEnv, GyroSweepAndPinnedSolar) {
    std::vector<uint8_t> rom(0x100, 0);
    std::memcpy(rom.data() + 0xAC, "RZWE", 4);
    gba::GbaGyro g;
    g.configure(rom.data(), rom.size());
    EXPECT_TRUE(g.enabled());
    EXPECT_TRUE(g.sweep);

    // Capture starts before configure(true), because that call prints the line compared below.
    testing::internal::CaptureStdout();
    gba::GbaSolarSensor s;
    s.configure(true);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(s.enabled());
    EXPECT_TRUE(s.pinned);
    // The hexadecimal prefix is accepted: 0x80 is 128.
    EXPECT_EQ(s.light_level(), 128);
    EXPECT_EQ(out, "solar_sensor=ENABLED (CORVANE_SOLAR_FIXED pinned)\n");
    gba::GbaSolarSensor off;
    testing::internal::CaptureStdout();
    // With the pinned level still set in the environment, configure(false) prints nothing and
    // leaves the sensor off.
    off.configure(false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(off.enabled());
}

}  // namespace
