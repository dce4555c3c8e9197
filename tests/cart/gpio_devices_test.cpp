/*
 * Drives the cartridge port devices by pin levels and checks both the values they return and their
 * internal state. Port tests use a recording fake to settle who drives a pin and which writes are
 * forwarded. Clock tests go through a small driver that turns register commands into clock edges,
 * on a fixed epoch so that results don't depend on the host's time; one test repeats a transfer
 * through the port itself. The gyro and solar tests toggle pins directly, where the order of edges
 * decides when a sample is latched, shifted or counted.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gba/cart/gba_gpio.h"
#include "gba/cart/gba_rtc.h"
#include "gba/cart/gba_sensors.h"
#include "persistence/savestate/snapshot_cursor.h"

namespace {

using namespace gba;

// Records the pin writes it receives and answers reads from a table, where -1 means that the
// device does not drive the pin.
struct FakeDevice : GpioDevice {
    bool on = true;
    int32_t pins[4] = {-1, -1, -1, -1};
    std::vector<uint8_t> writes;
    bool enabled() const override { return on; }
    void write_pins(uint8_t p) override { writes.push_back(p); }
    int32_t read_pin(uint8_t pin) const override { return pins[pin & 3]; }
};

TEST(GpioPort, RegistersAndInputs) {
    GbaGpioPort port;
    FakeDevice a, b;
    a.pins[1] = 1;
    b.pins[1] = 0;  // attached later: loses pin 1 to a
    b.pins[3] = 1;
    port.attach(&a);
    port.attach(&b);
    // Attaching the same device twice or attaching null adds nothing, so the count stays at 2.
    port.attach(&a);
    port.attach(nullptr);
    EXPECT_EQ(port.device_count, 2);
    EXPECT_EQ(port.read_register(GbaGpioPort::kControl), 0u);  // not readable yet
    port.write_register(0xC4, 0x05);                            // writes reach devices while unreadable
    ASSERT_EQ(a.writes.size(), 1u);
    EXPECT_EQ(a.writes[0], 0x05);
    // Only the lowest bit of the control register is kept, so 0xFF reads back as 1.
    port.write_register(0xC8, 0xFF);
    EXPECT_EQ(port.read_register(0xC8), 1u);
    // Direction 0x05 makes pins 0 and 2 outputs of the game and pins 1 and 3 inputs from the
    // devices.
    port.write_register(0xC6, 0x05);
    port.write_register(0xC4, 0x0F);
    // Outputs give back the written 0x05, a drives pin 1 (0x02) and b drives pin 3 (0x08). The
    // ones written to the input pins 1 and 3 do not show through.
    EXPECT_EQ(port.read_register(0xC4), 0x05u | 0x02u | 0x08u);
    EXPECT_EQ(port.read_register(0xC6), 0x05u);
    EXPECT_EQ(port.read_register(0xC5), 0u);
    b.on = false;
    port.write_register(0xC4, 0x0F);
    EXPECT_EQ(port.read_register(0xC4), 0x07u);  // nobody drives pin 3 now
    // The two entries are the data writes made while b was on; the control and direction writes
    // were not passed to devices.
    EXPECT_EQ(b.writes.size(), 2u);              // a disabled device gets no writes
    FakeDevice c, d, e;
    port.attach(&c);
    port.attach(&d);
    // The port has four places: c and d fill the last two and e is dropped.
    port.attach(&e);
    EXPECT_EQ(port.device_count, 4);
}

TEST(GpioPort, AnyEnabled) {
    GbaGpioPort port;
    EXPECT_FALSE(port.any_enabled());
    FakeDevice a;
    a.on = false;
    port.attach(&a);
    EXPECT_FALSE(port.any_enabled());
    // The device is switched on after being attached, so the port has to ask it at call time
    // instead of remembering the answer.
    a.on = true;
    EXPECT_TRUE(port.any_enabled());
}

// ---- Real-time clock, driven bit by bit as a game does through the port. ----

struct RtcDriver {
    GbaRtc rtc;
    // Pin layout on the port: clock in bit 0, data in bit 1, chip select in bit 2.
    void pins(bool sck, bool sio, bool cs) { rtc.write_pins(static_cast<uint8_t>(sck | sio << 1 | cs << 2)); }
    // Chip select rises while the clock is already high, so selecting the chip adds no clock edge
    // that could be taken for a data bit.
    void begin() {
        pins(true, false, false);
        pins(true, false, true);
    }
    void end() { pins(true, false, false); }
    // Data is set while the clock is low and held through the rising edge, giving one bit for each
    // low-high pair.
    void send_bit(bool b) {
        pins(false, b, true);
        pins(true, b, true);
    }
    void send_byte_msb_first(uint8_t v) {
        for (int i = 7; i >= 0; --i) send_bit((v >> i) & 1);
    }
    // Samples the data pin after the rising edge. With lsb_first the i-th bit lands at position i,
    // otherwise at 7 - i.
    uint8_t read_byte(bool lsb_first) {
        uint8_t v = 0;
        for (int i = 0; i < 8; ++i) {
            pins(false, false, true);
            pins(true, false, true);
            int bit = rtc.read_pin(1);
            if (lsb_first) v = static_cast<uint8_t>(v | bit << i);
            else v = static_cast<uint8_t>(v | bit << (7 - i));
        }
        return v;
    }
    void write_byte(uint8_t v, bool lsb_first) {
        for (int i = 0; i < 8; ++i) send_bit(lsb_first ? (v >> i) & 1 : (v >> (7 - i)) & 1);
    }
    // Command in the usual form (0x6X sent first bit first, data least significant bit first).
    std::vector<uint8_t> read(uint8_t cmd, size_t n) {
        begin();
        send_byte_msb_first(cmd);
        std::vector<uint8_t> out;
        for (size_t i = 0; i < n; ++i) out.push_back(read_byte(true));
        end();
        return out;
    }
    // An empty data list sends the command byte alone, which is how the reset command 0x60 is
    // issued.
    void write(uint8_t cmd, const std::vector<uint8_t>& data) {
        begin();
        send_byte_msb_first(cmd);
        for (uint8_t b : data) write_byte(b, true);
        end();
    }
};

// Overwrites the epoch and trace fields that the constructor may have taken from the environment,
// so these tests give the same result under any setting.
RtcDriver fixed_clock(int64_t epoch) {
    RtcDriver d;
    d.rtc.fixed_epoch = true;
    d.rtc.epoch_seconds = epoch;
    d.rtc.trace = false;
    const char rom[] = "xxxSIIRTC_V001";  // marker at an odd offset
    d.rtc.configure(reinterpret_cast<const uint8_t*>(rom), sizeof rom);
    return d;
}

TEST(Rtc, MarkerEnablesClock) {
    GbaRtc rtc;
    // The text before the version part is not enough to count as a marker.
    const char none[] = "SIIRTC_ nothing here";
    rtc.configure(reinterpret_cast<const uint8_t*>(none), sizeof none);
    EXPECT_FALSE(rtc.enabled());
    rtc.configure(nullptr, 100);
    EXPECT_FALSE(rtc.enabled());
    RtcDriver d = fixed_clock(0);
    EXPECT_TRUE(d.rtc.enabled());
    EXPECT_TRUE(d.rtc.started);
}

TEST(Rtc, DateTimeReadsInBothHourModes) {
    RtcDriver d = fixed_clock(0);
    d.write(0x62, {0x40});  // status: 24-hour mode
    EXPECT_EQ(d.read(0x63, 1), std::vector<uint8_t>({0x40}));
    // The seven bytes are year, month, day, weekday, hour, minute and second in binary-coded
    // decimal. Epoch 0 is Thursday 1970-01-01, and weekdays count from Sunday as 0, hence 0x04.
    EXPECT_EQ(d.read(0x65, 7), std::vector<uint8_t>({0x70, 0x01, 0x01, 0x04, 0x00, 0x00, 0x00}));
    d.write(0x62, {0x00});
    // In 12-hour mode midnight is shown as 12 with the afternoon bit clear. Command 0x67 returns
    // just the last three of the seven bytes.
    EXPECT_EQ(d.read(0x65, 7), std::vector<uint8_t>({0x70, 0x01, 0x01, 0x04, 0x12, 0x00, 0x00}));
    EXPECT_EQ(d.read(0x67, 3), std::vector<uint8_t>({0x12, 0x00, 0x00}));
}

// A fresh clock has status 0, which is 12-hour mode. Bit 7 of the hour byte marks the afternoon:
// 12:30 gives 0x12 | 0x80 = 0x92, 13:05 gives 0x01 | 0x80 = 0x81, and 00:30 gives plain 0x12.
TEST(Rtc, TwelveHourEncoding) {
    struct Case {
        int64_t seconds;
        uint8_t hour_byte;
    } cases[] = {{30 * 60, 0x12}, {12 * 3600 + 30 * 60, 0x92}, {13 * 3600 + 5 * 60, 0x81}, {23 * 3600, 0x91}, {9 * 3600, 0x09}};
    for (const auto& c : cases) {
        RtcDriver d = fixed_clock(c.seconds);
        EXPECT_EQ(d.read(0x67, 3)[0], c.hour_byte) << c.seconds;
    }
}

TEST(Rtc, LsbFormCommand) {
    RtcDriver d = fixed_clock(0);
    d.write(0x62, {0x40});
    // 0x65 sent in reversed bit order arrives as 0xA6: data then travel most significant bit first.
    d.begin();
    d.send_byte_msb_first(0xA6);
    EXPECT_FALSE(d.rtc.msb_form);
    // 0x65 is 0110 0101: the lowest bit selects a read and the three bits above it, 010, select
    // register 2.
    EXPECT_EQ(d.rtc.reg, 2);
    std::vector<uint8_t> got;
    for (int i = 0; i < 7; ++i) got.push_back(d.read_byte(false));
    d.end();
    EXPECT_EQ(got, std::vector<uint8_t>({0x70, 0x01, 0x01, 0x04, 0x00, 0x00, 0x00}));
}

// Each field is brought into range separately. In the second case month 0 becomes 1, day 45
// becomes 31, and minute 75 and second 99 become 59; in the third, month 13 becomes 12, day 0
// becomes 1 and hour 0x3F becomes 23. The written weekday is ignored and computed from the
// resulting date.
TEST(Rtc, WritesSetTheClock) {
    struct Case {
        std::vector<uint8_t> written;
        std::vector<uint8_t> read_back;
    } cases[] = {
        {{0x24, 0x02, 0x29, 0x06, 0x23, 0x59, 0x50}, {0x24, 0x02, 0x29, 0x04, 0x23, 0x59, 0x50}},  // weekday follows the date
        {{0x99, 0x00, 0x45, 0x00, 0x10, 0x75, 0x99}, {0x99, 0x01, 0x31, 0x06, 0x10, 0x59, 0x59}},  // clamped fields
        {{0x00, 0x13, 0x00, 0x00, 0x3F, 0x00, 0x00}, {0x00, 0x12, 0x01, 0x05, 0x23, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        RtcDriver d = fixed_clock(0);
        // Selected before the write, because the hour byte is interpreted by the current mode: in
        // 12-hour mode 0x23 would not mean 23:00.
        d.write(0x62, {0x40});
        d.write(0x64, c.written);
        EXPECT_EQ(d.read(0x65, 7), c.read_back);
    }
}

TEST(Rtc, TimeWriteKeepsDateAndResetClearsOffset) {
    RtcDriver d = fixed_clock(86400 * 3 + 5);  // 1970-01-04 00:00:05
    d.write(0x62, {0x40});
    d.write(0x66, {0x13, 0x14, 0x15});
    EXPECT_EQ(d.read(0x65, 7), std::vector<uint8_t>({0x70, 0x01, 0x04, 0x00, 0x13, 0x14, 0x15}));
    // Setting the time stores a difference from the underlying clock. Here it is 13:14:15 minus
    // 00:00:05, or 47650 seconds, and the date part is unchanged.
    EXPECT_NE(d.rtc.offset, 0);
    d.write(0x60, {});
    EXPECT_EQ(d.rtc.offset, 0);
    EXPECT_EQ(d.rtc.status, 0);
    // With the offset gone, the clock shows the fixed epoch again.
    EXPECT_EQ(d.rtc.now_seconds(), 86400 * 3 + 5);
}

TEST(Rtc, TraceLines) {
    RtcDriver d = fixed_clock(0);
    d.rtc.trace = true;
    testing::internal::CaptureStderr();
    d.read(0x65, 7);
    d.begin();
    d.send_byte_msb_first(0xA6);  // the same command in the lsb form
    d.end();
    // Status is still 0, so the hour is read in 12-hour mode: 23 without the afternoon bit wraps
    // to 11, which is why the trace below says 11:59:50. The offset equals the full time because
    // the epoch is 0.
    d.write(0x64, {0x24, 0x02, 0x29, 0x00, 0x23, 0x59, 0x50});
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "rtc: cmd reg=2 read len=7 msb\n"
              "rtc: cmd reg=2 read len=7 lsb\n"
              "rtc: cmd reg=2 write len=7 msb\n"
              "rtc: clock set to 2024-02-29 11:59:50 (offset 1709207990 s)\n");
}

// Chip select drops after two of the seven bytes. A write takes effect only once complete, so the
// partial data is discarded and the state machine returns to idle.
TEST(Rtc, DroppedWriteChangesNothing) {
    RtcDriver d = fixed_clock(0);
    d.begin();
    d.send_byte_msb_first(0x64);
    d.write_byte(0x24, true);
    d.write_byte(0x02, true);
    d.end();
    EXPECT_EQ(d.rtc.offset, 0);
    EXPECT_EQ(d.rtc.state, GbaRtc::kIdle);
}

TEST(Rtc, CycleClock) {
    RtcDriver d = fixed_clock(0);
    d.rtc.use_cycle_clock(0, 0);
    d.write(0x62, {0x40});
    d.write(0x64, {0x24, 0x02, 0x29, 0x00, 0x23, 0x59, 0x50});
    // The console runs at 2^24 cycles per second, so this is ten seconds. From 23:59:50 on 29
    // February 2024 that lands exactly on midnight of 1 March, a Friday.
    d.rtc.add_cycles(10u << 24);
    EXPECT_EQ(d.read(0x65, 7), std::vector<uint8_t>({0x24, 0x03, 0x01, 0x05, 0x00, 0x00, 0x00}));
}

TEST(Rtc, ReadPinAndCalendar) {
    RtcDriver d = fixed_clock(0);
    // Only pin 1, the data line, is ever driven by the clock; -1 leaves the others to another
    // device.
    for (uint8_t pin : {0, 2, 3}) EXPECT_EQ(d.rtc.read_pin(pin), -1);
    d.rtc.out_bit = 1;
    EXPECT_EQ(d.rtc.read_pin(1), 1);  // also while idle
    // Covers a leap day in a century year, a date before 1970, a century year that is not a leap
    // year, and the last second of a leap day. Each must also convert back to the same number of
    // seconds.
    struct Case {
        int64_t s;
        int32_t y;
        unsigned mo, da, wd;
    } cases[] = {{0, 1970, 1, 1, 4},          {951782400, 2000, 2, 29, 2}, {-86400, 1969, 12, 31, 3},
                 {4102444800, 2100, 1, 1, 5}, {1709251199, 2024, 2, 29, 4}};
    for (const auto& c : cases) {
        RtcCivilTime t = GbaRtc::civil_from_seconds(c.s);
        EXPECT_EQ(t.year, c.y) << c.s;
        EXPECT_EQ(t.month, c.mo) << c.s;
        EXPECT_EQ(t.day, c.da) << c.s;
        EXPECT_EQ(t.weekday, c.wd) << c.s;
        EXPECT_EQ(GbaRtc::seconds_from_civil(t), c.s);
    }
}

TEST(Rtc, StatePartRoundTripReanchorsTime) {
    RtcDriver d = fixed_clock(5000);
    d.write(0x62, {0x40});
    d.write(0x66, {0x01, 0x00, 0x00});  // 01:00:00 of day 0
    // Day 0 at 01:00:00 is 3600, although the fixed epoch is 5000, so the offset is negative here.
    ASSERT_EQ(d.rtc.now_seconds(), 3600);
    d.begin();
    d.send_byte_msb_first(0x65);  // mid-transfer: command decoded, read in progress
    // One byte of seven has been read, which is why the loaded clock must report byte_pos 1 and
    // length 7.
    d.read_byte(true);
    std::vector<uint8_t> part;
    d.rtc.save_state(part);
    ASSERT_EQ(part.size(), GbaRtc::kStateSize);

    GbaRtc other;
    other.fixed_epoch = false;  // a running host clock: resumes at the saved time
    SnapshotCursor c(part.data(), part.size());
    other.load_state(c);
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(other.offset, 0);
    // The saved time becomes the new base and the offset folds into it, so time carries on from
    // the save whatever the host clock says.
    EXPECT_EQ(other.base, 3600);
    // Allows for the host clock ticking over between the load and this call.
    EXPECT_LE(other.now_seconds() - 3600, 1);
    EXPECT_EQ(other.state, GbaRtc::kRead);
    EXPECT_EQ(other.byte_pos, 1u);
    EXPECT_EQ(other.length, 7u);
    EXPECT_TRUE(other.msb_form);
    EXPECT_TRUE(other.enabled());

    // Indices beyond the 7-byte image are pulled back in; a short part clears ok.
    std::vector<uint8_t> bad = part;
    bad[6] = 200;                          // bit index
    std::memset(bad.data() + 7, 0xFF, 16);  // byte position and length
    GbaRtc third;
    SnapshotCursor c2(bad.data(), bad.size());
    third.load_state(c2);
    EXPECT_EQ(third.byte_pos, 7u);
    EXPECT_EQ(third.length, 7u);
    EXPECT_EQ(third.bit_index, 7);
    // Chip select stays high while bit 0 alternates, giving 20 rising edges that must not index
    // past the seven-byte image.
    for (int i = 0; i < 40; ++i) third.write_pins(static_cast<uint8_t>(4 | (i & 1)));  // clocks in bounds
    SnapshotCursor c3(part.data(), 20);
    GbaRtc fourth;
    fourth.load_state(c3);
    EXPECT_FALSE(c3.ok);
}

TEST(Rtc, ThroughThePort) {
    GbaGpioPort port;
    RtcDriver d = fixed_clock(0);
    port.attach(&d.rtc);
    port.write_register(0xC8, 1);
    port.write_register(0xC6, 0x07);  // all three pins driven by the game
    auto pins = [&](int v) { port.write_register(0xC4, static_cast<uint32_t>(v)); };
    d.rtc.status = 0x41;
    pins(0x1);
    pins(0x5);
    for (int i = 7; i >= 0; --i) {  // 0x63: read status
        int bit = (0x63 >> i) & 1;
        pins(0x4 | bit << 1);
        pins(0x5 | bit << 1);
    }
    // Without this the port would return the game's own last data bit instead of the one driven by
    // the clock.
    port.write_register(0xC6, 0x05);  // SIO becomes an input
    uint8_t v = 0;
    for (int i = 0; i < 8; ++i) {
        pins(0x4);
        pins(0x5);
        v = static_cast<uint8_t>(v | ((port.read_register(0xC4) >> 1) & 1) << i);
    }
    EXPECT_EQ(v, 0x41);
}

// ---- Gyro ----

std::vector<uint8_t> header_with_code(const char* code, size_t size = 192) {
    std::vector<uint8_t> rom(size, 0);
    if (size >= 0xB0) std::memcpy(rom.data() + 0xAC, code, 4);
    return rom;
}

// 176 bytes is the smallest image that holds the whole code, 0xAC + 4. At 175 the last letter is
// cut off, so the gyro must stay off.
TEST(Gyro, ConfigureByGameCode) {
    struct Case {
        const char* code;
        size_t size;
        bool on;
    } cases[] = {{"RZWE", 192, true}, {"RZWJ", 176, true}, {"RZWP", 192, true}, {"RZWX", 192, false}, {"RZWJ", 175, false}};
    for (const auto& c : cases) {
        GbaGyro g;
        auto rom = header_with_code(c.code, c.size);
        // Copies the 175 - 172 = 3 letters that fit, so the refusal comes from the size and not
        // from a blank code.
        if (c.size < 176) std::memcpy(rom.data() + 0xAC, c.code, c.size - 0xAC);
        g.configure(rom.data(), rom.size());
        EXPECT_EQ(g.enabled(), c.on) << c.code << " " << c.size;
    }
}

TEST(Gyro, ShiftOutSampleAndClamp) {
    GbaGyro g;
    EXPECT_EQ(g.read_pin(2), -1);
    g.write_pins(0x02);
    g.write_pins(0x00);  // falling edge before any latch drives 0
    EXPECT_EQ(g.read_pin(2), 0);
    g.set_tilt(0);
    // The rising edge of bit 0 takes a sample and already presents its top bit, so 15 further
    // clocks complete the 16-bit value.
    g.write_pins(0x01);  // latch
    uint16_t v = static_cast<uint16_t>(g.read_pin(2));
    for (int i = 0; i < 15; ++i) {
        g.write_pins(0x02);
        g.write_pins(0x00);
        v = static_cast<uint16_t>(v << 1 | g.read_pin(2));
    }
    // Level tilt sits at 1792. The tilt limits of -1792 and 2303 therefore keep a sample within 0
    // to 4095.
    EXPECT_EQ(v, 1792);
    EXPECT_EQ(g.read_pin(0), -1);
    g.set_tilt(5000);
    EXPECT_EQ(g.tilt, 2303);
    g.set_tilt(-5000);
    EXPECT_EQ(g.tilt, -1792);
    EXPECT_EQ(g.next_sample(), 0);
}

// One period is 240 samples: 120 rising from -1280 to 1280 and 120 falling back. Both end values
// appear twice in a row, at 119 and 120 and again at 239 and 240. The counter itself runs on past
// the period.
TEST(Gyro, SweepTriangle) {
    GbaGyro g;
    g.sweep = true;
    std::vector<int> samples;
    for (int i = 0; i < 241; ++i) samples.push_back(static_cast<int>(g.next_sample()) - 1792);
    EXPECT_EQ(samples[0], -1280);
    EXPECT_EQ(samples[119], 1280);
    EXPECT_EQ(samples[120], 1280);
    EXPECT_EQ(samples[239], -1280);
    EXPECT_EQ(samples[240], -1280);
    EXPECT_EQ(g.sweep_counter, 241u);
}

// ---- Solar sensor ----

int32_t provide_level(const GbaSolarSensor*) { return 0x1FF; }  // low 8 bits: 255

// The sensor raises pin 3 once its pulse count reaches the low byte of the inverted level, so
// brighter light needs fewer pulses. For 200, ~200 has the low byte 55. With no level source the
// inverted value is -1, whose low byte is 255, the same as darkness.
TEST(Solar, PulsesUntilThreshold) {
    struct Case {
        int32_t override_level;
        int pulses_needed;  // rising edges after the reset until pin 3 reads 1
    } cases[] = {{255, 0}, {0, 255}, {200, 55}, {-1, 255}};
    for (const auto& c : cases) {
        GbaSolarSensor s;
        s.is_enabled = true;
        s.override_level = c.override_level;
        s.write_pins(0x02);  // reset, select low
        int pulses = 0;
        // The limit ends the loop if the pin never rises, and the pulse comparison then fails.
        while (s.read_pin(3) == 0 && pulses < 5000) {
            s.write_pins(0x01);
            s.write_pins(0x00);
            ++pulses;
        }
        EXPECT_EQ(pulses, c.pulses_needed) << c.override_level;
    }
}

// Sources are added in rising priority: the provider, then the pinned level, then the override,
// each hiding the ones before it.
TEST(Solar, LevelSourcesAndChipSelect) {
    GbaSolarSensor s;
    EXPECT_EQ(s.light_level(), -1);
    EXPECT_EQ(s.inverted_level(), -1);
    s.provider = provide_level;
    EXPECT_EQ(s.light_level(), 255);
    EXPECT_EQ(s.inverted_level(), ~255);
    s.pinned = true;
    s.pinned_level = 7;
    EXPECT_EQ(s.light_level(), 7);
    s.override_level = 9;
    EXPECT_EQ(s.light_level(), 9);
    s.write_pins(0x04);  // chip select high: not driving, pulses not counted
    EXPECT_EQ(s.read_pin(3), -1);
    s.write_pins(0x05);
    s.write_pins(0x04);
    EXPECT_EQ(s.counter, 0);
    // The reset is applied before the pulse is counted; the other order would leave 0.
    s.write_pins(0x03);  // reset and clock together count one pulse
    EXPECT_EQ(s.counter, 1);
    EXPECT_EQ(s.read_pin(0), -1);
}

}  // namespace
