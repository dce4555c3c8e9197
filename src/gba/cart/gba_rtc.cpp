#include "gba/cart/gba_rtc.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "common/env.h"
#include "persistence/savestate/snapshot_cursor.h"

namespace gba {
namespace {

struct RtcEnv {
    bool fixed = false;
    int64_t epoch = 0;
    bool trace = false;
};

const RtcEnv& rtc_env() {
    static const RtcEnv env = [] {
        RtcEnv e;
        if (auto text = vantor::env::text("CORVANE_RTC_EPOCH")) {
            const char* s = text->c_str();
            char* end = nullptr;
            errno = 0;
            long long v = std::strtoll(s, &end, 10);
            if (end != s) {
                e.fixed = true;
                e.epoch = v;
            }
        }
        e.trace = vantor::env::set("CORVANE_TRACE_RTC");
        return e;
    }();
    return env;
}

bool rtc_off() {
    static const bool off = vantor::env::set("CORVANE_RTC_OFF");
    return off;
}

int64_t monotonic_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    int64_t ns = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    return ns / 1000000000;
}

// The host's local wall-clock reading, counted as if it were on the epoch's scale.
int64_t local_seconds() {
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    RtcCivilTime t;
    t.year = local.tm_year + 1900;
    t.month = static_cast<uint8_t>(local.tm_mon + 1);
    t.day = static_cast<uint8_t>(local.tm_mday);
    t.hour = static_cast<uint8_t>(local.tm_hour);
    t.minute = static_cast<uint8_t>(local.tm_min);
    t.second = static_cast<uint8_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
    return GbaRtc::seconds_from_civil(t);
}

uint8_t to_bcd(unsigned v) { return static_cast<uint8_t>(((v / 10) % 10) << 4 | (v % 10)); }
unsigned from_bcd(uint8_t b) { return (b & 0x0Fu) + 10u * (b >> 4); }

int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
int64_t floor_mod(int64_t a, int64_t b) { return a - floor_div(a, b) * b; }

int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = floor_div(y, 400);
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

}  // namespace

GbaRtc::GbaRtc() {
    const RtcEnv& env = rtc_env();
    fixed_epoch = env.fixed;
    epoch_seconds = env.epoch;
    trace = env.trace;
}

int64_t GbaRtc::seconds_from_civil(const RtcCivilTime& t) {
    return days_from_civil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

RtcCivilTime GbaRtc::civil_from_seconds(int64_t seconds) {
    int64_t days = floor_div(seconds, 86400);
    int64_t sod = seconds - days * 86400;
    RtcCivilTime t;
    t.weekday = static_cast<uint8_t>(floor_mod(days + 4, 7));
    int64_t z = days + 719468;
    const int64_t era = floor_div(z, 146097);
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    t.year = static_cast<int32_t>(yoe + era * 400 + (m <= 2));
    t.month = static_cast<uint8_t>(m);
    t.day = static_cast<uint8_t>(d);
    t.hour = static_cast<uint8_t>(sod / 3600);
    t.minute = static_cast<uint8_t>(sod / 60 % 60);
    t.second = static_cast<uint8_t>(sod % 60);
    return t;
}

void GbaRtc::configure(const uint8_t* image, uint64_t size) {
    is_enabled = false;
    if (rtc_off()) return;
    if (!image || size <= 7) return;
    static const char kMarker[] = "SIIRTC_V";
    if (!memmem(image, size, kMarker, 8)) return;
    is_enabled = true;
    if (started) return;
    start_clock();
}

void GbaRtc::start_clock() {
    base = fixed_epoch ? epoch_seconds : local_seconds();
    status &= 0x7F;
    offset = 0;
    started = true;
    start_host_seconds = monotonic_seconds();
}

void GbaRtc::reset_registers() {
    status = 0;
    offset = 0;
}

int64_t GbaRtc::source_seconds() const {
    if (cycle_clock) return static_cast<int64_t>(cycles >> 24) + base;
    if (started) return base + (fixed_epoch ? 0 : monotonic_seconds() - start_host_seconds);
    return fixed_epoch ? epoch_seconds : local_seconds();
}

int64_t GbaRtc::now_seconds() const {
    if (replay_override) return replay_seconds + offset;
    return source_seconds() + offset;
}

RtcCivilTime GbaRtc::source_civil_time() const { return civil_from_seconds(source_seconds()); }
RtcCivilTime GbaRtc::current_civil_time() const { return civil_from_seconds(now_seconds()); }

void GbaRtc::use_cycle_clock(int64_t base_seconds, uint64_t starting_cycles) {
    cycle_clock = true;
    cycles = starting_cycles;
    base = base_seconds;
    started = true;
    offset = 0;
}

void GbaRtc::write_pins(uint8_t pins) {
    const bool sck = pins & 1;
    const bool sio = (pins >> 1) & 1;
    const bool cs = (pins >> 2) & 1;
    if (!cs) {
        if (last_cs) state = kIdle;  // an unfinished write is dropped
    } else {
        if (!last_cs) {
            state = kCommand;
            command = 0;
            bit_index = 0;
        }
        if (!last_sck && sck) clock_in_bit(sio ? 1 : 0);
    }
    last_sck = sck;
    last_cs = cs;
}

void GbaRtc::clock_in_bit(uint8_t b) {
    switch (state) {
    case kCommand:
        command = static_cast<uint8_t>((command << 1) | b);
        if (++bit_index == 8) decode_command();
        break;
    case kRead:
        if (byte_pos < length) {
            out_bit = (regs[byte_pos] >> data_bit_shift()) & 1;
            advance_bit();
        }
        break;
    case kWrite:
        if (byte_pos < length) {
            const unsigned s = data_bit_shift();
            regs[byte_pos] = static_cast<uint8_t>((regs[byte_pos] & ~(1u << s)) | (static_cast<unsigned>(b) << s));
            advance_bit();
            if (byte_pos == length) commit_write();
        }
        break;
    default:
        break;
    }
}

void GbaRtc::advance_bit() {
    if (bit_index >= 7) {
        bit_index = 0;
        ++byte_pos;
    } else {
        ++bit_index;
    }
}

void GbaRtc::decode_command() {
    const uint8_t c = command;
    uint8_t cmd = c;
    if ((c >> 4) == 6) {
        msb_form = true;
    } else {
        msb_form = false;
        cmd = 0;
        for (int i = 0; i < 8; ++i)
            if (c & (1u << i)) cmd = static_cast<uint8_t>(cmd | (0x80u >> i));
    }
    std::memset(regs, 0, sizeof regs);
    bit_index = 0;
    byte_pos = 0;
    reg = (cmd >> 1) & 7;
    const bool read = cmd & 1;
    switch (reg) {
    case 2:
        length = 7;
        if (read) fill_date_time();
        break;
    case 3:
        length = 3;
        if (read) fill_time();
        break;
    case 1:
        length = 1;
        if (read) regs[0] = status;
        break;
    default:
        length = 0;
        if (reg == 0) reset_registers();
        break;
    }
    state = read ? kRead : kWrite;
    if (trace)
        std::fprintf(stderr, "rtc: cmd reg=%u %s len=%zu %s\n", static_cast<unsigned>(reg), read ? "read" : "write",
                     static_cast<size_t>(length), msb_form ? "msb" : "lsb");
}

uint8_t GbaRtc::hour_byte(unsigned hour) const {
    if (status & 0x40) return to_bcd(hour);
    unsigned dial = hour % 12 == 0 ? 12 : hour % 12;
    return static_cast<uint8_t>(to_bcd(dial) | (hour >= 12 ? 0x80 : 0));
}

unsigned GbaRtc::decode_hour(uint8_t b) const {
    unsigned h = 10u * ((b >> 4) & 3u) + (b & 0x0Fu);
    if (status & 0x40) return h > 23 ? 23 : h;
    return h % 12 + ((b & 0x80) ? 12 : 0);
}

void GbaRtc::fill_date_time() {
    RtcCivilTime t = current_civil_time();
    int32_t y = t.year % 100;
    if (y < 0) y += 100;
    regs[0] = to_bcd(static_cast<unsigned>(y));
    regs[1] = to_bcd(t.month);
    regs[2] = to_bcd(t.day);
    regs[3] = t.weekday;
    regs[4] = hour_byte(t.hour);
    regs[5] = to_bcd(t.minute);
    regs[6] = to_bcd(t.second);
}

void GbaRtc::fill_time() {
    int64_t sod = floor_mod(now_seconds(), 86400);
    regs[0] = hour_byte(static_cast<unsigned>(sod / 3600));
    regs[1] = to_bcd(static_cast<unsigned>(sod / 60 % 60));
    regs[2] = to_bcd(static_cast<unsigned>(sod % 60));
}

void GbaRtc::commit_write() {
    auto clamp59 = [](unsigned v) { return static_cast<uint8_t>(v > 59 ? 59 : v); };
    switch (reg) {
    case 2: {
        RtcCivilTime t;
        t.year = 2000 + static_cast<int32_t>(from_bcd(regs[0]));
        unsigned m = from_bcd(regs[1]);
        unsigned d = from_bcd(regs[2]);
        t.month = static_cast<uint8_t>(m == 0 ? 1 : (m > 12 ? 12 : m));
        t.day = static_cast<uint8_t>(d == 0 ? 1 : (d > 31 ? 31 : d));
        t.hour = static_cast<uint8_t>(decode_hour(regs[4]));
        t.minute = clamp59(from_bcd(regs[5]));
        t.second = clamp59(from_bcd(regs[6]));
        set_clock(t);
        break;
    }
    case 3: {
        unsigned h = decode_hour(regs[0]);
        RtcCivilTime t = current_civil_time();
        t.hour = static_cast<uint8_t>(h);
        t.minute = clamp59(from_bcd(regs[1]));
        t.second = clamp59(from_bcd(regs[2]));
        set_clock(t);
        break;
    }
    case 1:
        status = regs[0];
        break;
    default:
        break;
    }
}

void GbaRtc::set_clock(const RtcCivilTime& t) {
    offset = seconds_from_civil(t) - source_seconds();
    if (trace)
        std::fprintf(stderr, "rtc: clock set to %04d-%02u-%02u %02u:%02u:%02u (offset %lld s)\n", t.year,
                     static_cast<unsigned>(t.month), static_cast<unsigned>(t.day), static_cast<unsigned>(t.hour),
                     static_cast<unsigned>(t.minute), static_cast<unsigned>(t.second),
                     static_cast<long long>(offset));
}

void GbaRtc::save_state(std::vector<uint8_t>& out) const {
    snapshot_put_bool(out, is_enabled);
    snapshot_put_bool(out, last_sck);
    snapshot_put_bool(out, last_cs);
    snapshot_put_u8(out, out_bit);
    snapshot_put_u8(out, static_cast<uint8_t>(state));
    snapshot_put_u8(out, command);
    snapshot_put_u8(out, bit_index);
    snapshot_put_u64(out, byte_pos);
    snapshot_put_u64(out, length);
    snapshot_put_bytes(out, regs, sizeof regs);
    snapshot_put_u8(out, reg);
    snapshot_put_bool(out, msb_form);
    snapshot_put_u8(out, status);
    snapshot_put_i64(out, now_seconds());
    snapshot_put_bool(out, started);
}

void GbaRtc::load_state(SnapshotCursor& c) {
    is_enabled = c.boolean();
    last_sck = c.boolean();
    last_cs = c.boolean();
    out_bit = c.u8() ? 1 : 0;
    state = c.u8();
    command = c.u8();
    bit_index = c.u8();
    byte_pos = c.u64();
    length = c.u64();
    c.block(regs, sizeof regs);
    reg = c.u8();
    msb_form = c.boolean();
    status = c.u8();
    base = c.i64();
    started = c.boolean();
    offset = 0;
    start_host_seconds = monotonic_seconds();
    // Keep every index inside the 7-byte image and its 8-bit bytes.
    if (byte_pos > 7) byte_pos = 7;
    if (length > 7) length = 7;
    if (bit_index > 7) bit_index = 7;
}

}  // namespace gba
