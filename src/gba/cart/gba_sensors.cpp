/*
 * Emulates a rotation sensor and a light sensor that are driven through writes to the cartridge's
 * GPIO pins. Both compare the new clock level with the one remembered from the previous write, so
 * pin writes must arrive in order and none may be skipped. The gyro takes a whole sample on latch
 * and hands it out one bit per falling clock edge, while the light sensor counts pulses against a
 * threshold fixed at reset. Environment variables can replace the inputs.
 */
#include "gba/cart/gba_sensors.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "common/env.h"

namespace gba {
namespace {

struct GyroEnv {
    bool present = false;
    bool sweep = false;
    long long value = 0;
};

// The static local parses the variable on the first call, so later changes to the environment have
// no effect.
const GyroEnv& gyro_env() {
    static const GyroEnv env = [] {
        GyroEnv e;
        auto text = vantor::env::text("VANTOR_GYRO_TEST");
        if (!text || text->empty()) return e;
        e.present = true;
        if (*text == "sweep") {
            e.sweep = true;
        } else {
            e.value = std::strtoll(text->c_str(), nullptr, 0);  // no digits gives 0
        }
        return e;
    }();
    return env;
}

struct SolarEnv {
    bool off = false;
    bool pinned = false;
    uint8_t level = 0;
};

const SolarEnv& solar_env() {
    static const SolarEnv env = [] {
        SolarEnv e;
        e.off = vantor::env::set("CORVANE_SOLAR_OFF");
        if (auto text = vantor::env::text("CORVANE_SOLAR_FIXED")) {
            const char* s = text->c_str();
            char* end = nullptr;
            long long v = std::strtoll(s, &end, 0);
            // Base 0 also takes hex, so "0x80" pins level 128; text without digits or a value
            // outside 0 to 255 pins nothing.
            if (end != s && v >= 0 && v <= 255) {
                e.pinned = true;
                e.level = static_cast<uint8_t>(v);
            }
        }
        return e;
    }();
    return env;
}

int32_t clamp_tilt(int64_t v) {
    if (v < GbaGyro::kTiltMin) return GbaGyro::kTiltMin;
    if (v > GbaGyro::kTiltMax) return GbaGyro::kTiltMax;
    return static_cast<int32_t>(v);
}

}  // namespace

// ---- Gyro ----

void GbaGyro::clear() { *this = GbaGyro(); }

void GbaGyro::configure(const uint8_t* image, uint64_t size) {
    clear();
    // The four-byte code ends at 0xAC + 4 = 176, so a shorter image leaves the device disabled.
    if (!image || size < 176) return;
    const uint8_t* code = image + 0xAC;
    if (std::memcmp(code, "RZWE", 4) != 0 && std::memcmp(code, "RZWJ", 4) != 0 && std::memcmp(code, "RZWP", 4) != 0)
        return;
    is_enabled = true;
    const GyroEnv& env = gyro_env();
    if (!env.present) return;
    if (env.sweep) sweep = true;
    else tilt = clamp_tilt(env.value);
}

void GbaGyro::set_tilt(int32_t value) { tilt = clamp_tilt(value); }

uint16_t GbaGyro::sample() {
    int32_t v = tilt;
    if (sweep) {
        uint32_t c = sweep_counter++;
        uint32_t m = c % 240;
        // Triangle wave over 240 samples: t climbs from 0 to 119 and falls back, so v runs from
        // -1280 to 1280 and the sample from 512 to 3072.
        int32_t t = static_cast<int32_t>(m < 120 ? m : 239 - m);
        v = (2560 * t) / 119 - 1280;  // t >= 0, so the division floors
    }
    return static_cast<uint16_t>(v + 1792);
}

uint16_t GbaGyro::next_sample() {
    shift = sample();
    return shift;
}

void GbaGyro::write_pins(uint8_t pins) {
    const bool latch = pins & 1;
    const bool clock = (pins >> 1) & 1;
    if (latch) {
        // Bit 15 goes out at the latch itself, leaving fifteen for the falling edges. While the
        // latch stays high, a further write samples again and restarts the word.
        uint16_t v = sample();
        out_bit = static_cast<uint8_t>(v >> 15);
        shift = static_cast<uint16_t>(v << 1);
        out_valid = true;
    } else if (last_clock && !clock) {
        out_bit = static_cast<uint8_t>(shift >> 15);
        shift = static_cast<uint16_t>(shift << 1);
        out_valid = true;
    }
    last_clock = clock;
}

// ---- Solar sensor ----

void GbaSolarSensor::configure(bool force) {
    const SolarEnv& env = solar_env();
    is_enabled = force && !env.off;
    counter = 0;
    threshold = 255;
    clock_was_low = false;
    driving = false;
    pinned = env.pinned;
    pinned_level = env.pinned ? env.level : 0;
    if (is_enabled) std::printf("solar_sensor=ENABLED%s\n", pinned ? " (CORVANE_SOLAR_FIXED pinned)" : "");
}

int32_t GbaSolarSensor::light_level() const {
    if (override_level >= 0) return override_level;
    if (pinned) return pinned_level;
    if (provider) return provider(this) & 0xFF;
    return -1;
}

int32_t GbaSolarSensor::inverted_level() const {
    int32_t level = light_level();
    return level < 0 ? -1 : ~level;
}

void GbaSolarSensor::write_pins(uint8_t pins) {
    const bool clock = pins & 1;
    const bool reset = (pins >> 1) & 1;
    const bool select = (pins >> 2) & 1;
    driving = !select;
    if (select) return;
    if (reset) {
        clock_was_low = true;
        counter = 0;
        int32_t level = light_level();
        // A level of 200 gives a threshold of 55: brighter light raises the output after fewer
        // pulses.
        threshold = level < 0 ? 255 : static_cast<uint8_t>(255 - (level & 0xFF));
    }
    if (clock && clock_was_low) counter = (counter + 1) & 0xFFF;
    clock_was_low = !clock;
}

}  // namespace gba
