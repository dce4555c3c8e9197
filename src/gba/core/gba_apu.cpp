/*
 * Turns guest writes to the sound registers and FIFOs into stereo frames. Words queued by 32-bit
 * writes are taken apart one byte per timer overflow, and the byte last taken stays as the FIFO's
 * current sample. Advancing by cycles mixes the two current samples once per tick and appends the
 * result to the ring, from which the host drains frames at its own pace. Timer overflows must
 * therefore be reported in step with the cycles, or samples land in the wrong tick. A separate
 * function reports the guest sound driver's work area as JSON.
 */
#include "gba/core/gba_apu.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "gba/core/gba_bus.h"

namespace gba {

namespace {
constexpr uint32_t kSoundcntH = 0x082;
constexpr uint32_t kSoundcntX = 0x084;
constexpr uint32_t kFifoA = 0x0A0;
constexpr uint32_t kFifoB = 0x0A4;
}  // namespace

// The pointer must be null before reset runs, since reset allocates the ring when it finds none
// and otherwise reuses it.
GbaApu::GbaApu() : ring(nullptr) { reset(); }

GbaApu::~GbaApu() { delete[] ring; }

void GbaApu::reset() {
    std::memset(regs, 0, sizeof regs);
    clear_fifo(fifo_a);
    clear_fifo(fifo_b);
    cycle_accumulator = 0;
    ticks = 0;
    if (!ring) ring = new int16_t[kRingFrames * 2];
    std::memset(ring, 0, kRingFrames * 2 * sizeof(int16_t));
    ring_read = 0;
    ring_write = 0;
}

// The word in play and the held sample go too, so the channel falls silent at once instead of
// holding its last level.
void GbaApu::clear_fifo(Fifo& f) {
    std::memset(f.words, 0, sizeof f.words);
    f.head = 0;
    f.count = 0;
    f.playing = 0;
    f.bytes_left = 0;
    f.sample = 0;
}

void GbaApu::push_fifo(Fifo& f, uint32_t word) {
    if (f.count == kFifoWords) {  // full: the oldest word makes room
        f.head = (f.head + 1) % kFifoWords;
        --f.count;
    }
    // With head 6 and 3 words queued, the new word goes to slot (6 + 3) % 8 = 1.
    f.words[(f.head + f.count) % kFifoWords] = word;
    ++f.count;
}

void GbaApu::pop_sample(Fifo& f) {
    if (f.bytes_left == 0) {
        if (f.count == 0) return;  // empty: the last sample is held
        f.playing = f.words[f.head];
        f.head = (f.head + 1) % kFifoWords;
        --f.count;
        f.bytes_left = 4;
    }
    // The lowest byte plays first: 0x44332211 gives 0x11, 0x22, 0x33, then 0x44, each taken as a
    // signed value.
    f.sample = static_cast<int8_t>(f.playing & 0xFFu);
    f.playing >>= 8;
    --f.bytes_left;
}

void GbaApu::advance(uint32_t cycles) {
    // The 64-bit sum cannot wrap. With 1000 cycles held over, 1100 more make 2100: two ticks run
    // and 52 cycles carry on.
    uint64_t total = static_cast<uint64_t>(cycle_accumulator) + cycles;
    while (total >= kTickCycles) {
        produce_tick();
        total -= kTickCycles;
    }
    cycle_accumulator = static_cast<uint32_t>(total);
}

void GbaApu::produce_tick() {
    ++ticks;
    int32_t left = 0, right = 0;
    // With bit 7 clear the tick still writes frames, of silence, so the output keeps pace with
    // guest time.
    if (reg(kSoundcntX) & 0x80u) {
        const uint16_t h = static_cast<uint16_t>(reg(kSoundcntH) | (reg(kSoundcntH + 1) << 8));
        // Full volume spans -32768 to 32512 and the other setting half of that. Two channels on
        // one side can exceed 16 bits, hence the clamp below.
        const int32_t a = fifo_a.sample * ((h & 0x4u) ? 256 : 128);
        const int32_t b = fifo_b.sample * ((h & 0x8u) ? 256 : 128);
        if (h & 0x0200u) left += a;
        if (h & 0x0100u) right += a;
        if (h & 0x2000u) left += b;
        if (h & 0x1000u) right += b;
    }
    const int16_t l = static_cast<int16_t>(std::clamp(left, -32768, 32767));
    const int16_t r = static_cast<int16_t>(std::clamp(right, -32768, 32767));
    for (uint32_t i = 0; i < kFramesPerTick; ++i) {
        if (ring_write - ring_read == kRingFrames) ++ring_read;  // full: drop the oldest frame
        const size_t slot = static_cast<size_t>(ring_write % kRingFrames) * 2;
        ring[slot] = l;
        ring[slot + 1] = r;
        ++ring_write;
    }
}

void GbaApu::write_register8(uint32_t offset, uint32_t value) {
    if (offset < kRegisterBase || offset >= kRegisterEnd) return;
    const uint8_t v = static_cast<uint8_t>(value);
    regs[offset - kRegisterBase] = v;
    if (offset == kSoundcntH + 1) {
        if (v & 0x08u) clear_fifo(fifo_a);  // bit 11: reset FIFO A
        if (v & 0x80u) clear_fifo(fifo_b);  // bit 15: reset FIFO B
    }
}

// The low byte goes first, so a write to kSoundcntH has its volume bits stored before the upper
// byte triggers any FIFO reset.
void GbaApu::write_register16(uint32_t offset, uint32_t value) {
    write_register8(offset, value & 0xFFu);
    write_register8(offset + 1, (value >> 8) & 0xFFu);
}

void GbaApu::write_register32(uint32_t offset, uint32_t value) {
    if (offset == kFifoA) {
        push_fifo(fifo_a, value);
        return;
    }
    if (offset == kFifoB) {
        push_fifo(fifo_b, value);
        return;
    }
    for (uint32_t i = 0; i < 4; ++i) write_register8(offset + i, (value >> (8 * i)) & 0xFFu);
}

void GbaApu::on_timer_overflow(uint32_t timer) {
    // Shifting the upper byte back keeps the register's own bit numbers: bit 10 picks the timer of
    // FIFO A, bit 14 that of FIFO B. Both may follow the same timer.
    const uint32_t h = static_cast<uint32_t>(reg(kSoundcntH + 1)) << 8;
    if (((h >> 10) & 1u) == timer) pop_sample(fifo_a);
    if (((h >> 14) & 1u) == timer) pop_sample(fifo_b);
}

uint64_t GbaApu::drain_frames(int16_t* dest, uint64_t max_frames, uint32_t* rate_code) {
    if (rate_code) *rate_code = kOutputRateCode;
    // A null dest still gets the rate code reported and leaves the queued frames in place.
    if (!dest) return 0;
    const uint64_t n = std::min<uint64_t>(max_frames, ring_write - ring_read);
    for (uint64_t i = 0; i < n; ++i) {
        const size_t slot = static_cast<size_t>((ring_read + i) % kRingFrames) * 2;
        dest[2 * i] = ring[slot];
        dest[2 * i + 1] = ring[slot + 1];
    }
    ring_read += n;
    return n;
}

void mp2k_sound_info_json(GbaBus& bus, std::string& out) {
    char buf[512];
    const uint32_t p = bus.read32(0x03007FF0u);
    if ((p >> 24) != 0x02 && (p >> 24) != 0x03) {
        std::snprintf(buf, sizeof buf,
                      "{\"ok\":true,\"live\":false,\"reason\":\"SoundInfo ptr 0x%08x out of RAM\",\"sound_info\":%u}", p,
                      p);
        out += buf;
        return;
    }
    const uint32_t ident = bus.read32(p);
    uint32_t max_chans = bus.read8(p + 6);
    if (max_chans == 0) max_chans = 1;
    if (max_chans > 12) max_chans = 12;
    std::snprintf(buf, sizeof buf,
                  "{\"ok\":true,\"sound_info\":%u,\"ident\":%u,\"live\":%s,\"master_vol\":%u,\"reverb\":%u,"
                  "\"max_chans\":%u,\"pcm_freq\":%u,\"spv\":%u,\"channels\":[",
                  p, ident, ident == 0x68736D54u ? "true" : "false", bus.read8(p + 7) & 15u, bus.read8(p + 5) & 0x7Fu,
                  max_chans, bus.read32(p + 20), bus.read32(p + 16));
    out += buf;
    auto in_ram = [](uint32_t a) { return a >= 0x02000000u && a <= 0x03FFFFFFu; };
    auto in_rom = [](uint32_t a) { return (a >> 24) >= 8 && (a >> 24) <= 13; };
    bool any_corrupt = false;
    for (int i = 0; i < 12; ++i) {
        // Channel records are 64 bytes long from p + 80: with p = 0x03001000, channel 2 sits at
        // 0x030010D0. All 12 are listed, whatever max_chans says.
        const uint32_t c = p + 80 + 64 * static_cast<uint32_t>(i);
        const uint32_t status = bus.read8(c), type = bus.read8(c + 1);
        const bool active = (status & 0xC7u) != 0;
        const uint32_t count = bus.read32(c + 24), freq = bus.read32(c + 32), wav = bus.read32(c + 36);
        const bool region_ok = in_ram(wav) || in_rom(wav);
        uint32_t wav_size = 0, wav_loop = 0;
        bool loop = false, hdr_ok = false;
        // A pointer that fails the region check is not followed, and its size, loop and header
        // results stay zero or false.
        if (region_ok) {
            wav_size = bus.read32(wav + 12);
            wav_loop = bus.read32(wav + 8);
            loop = bus.read16(wav + 2) > 0x3FFFu;
            hdr_ok = wav_size >= 1 && wav_size <= 0x1000000u && wav_size >= wav_loop;
        }
        const uint32_t end = count + wav;
        // Idle channels, and types with any of the low three bits set, are not judged. For the
        // rest, count + wav must also fall in RAM or ROM.
        const bool corrupt = active && (type & 7u) == 0 &&
                             (!region_ok || !hdr_ok || (!in_ram(end) && !(end >= 0x08000000u && end <= 0x0DFFFFFFu)));
        any_corrupt = any_corrupt || corrupt;
        std::snprintf(buf, sizeof buf,
                      "%s{\"ch\":%d,\"active\":%s,\"status\":%u,\"type\":%u,\"vol_r\":%u,\"vol_l\":%u,\"env\":%u,"
                      "\"count\":%u,\"freq\":%u,\"wav\":%u,\"wav_region_ok\":%s,\"wav_hdr_ok\":%s,\"wav_size\":%u,"
                      "\"wav_loop\":%u,\"loop\":%s,\"corrupt\":%s}",
                      i == 0 ? "" : ",", i, active ? "true" : "false", status, type, bus.read8(c + 2), bus.read8(c + 3),
                      bus.read8(c + 9), count, freq, wav, region_ok ? "true" : "false", hdr_ok ? "true" : "false",
                      wav_size, wav_loop, loop ? "true" : "false", corrupt ? "true" : "false");
        out += buf;
    }
    out += any_corrupt ? "],\"any_corrupt\":true}" : "],\"any_corrupt\":false}";
}

}  // namespace gba
