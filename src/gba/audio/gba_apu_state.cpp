// The sound unit's savestate section AUD0: 65926 bytes, little-endian, fixed layout.
//
// Reading decodes into scratch fields first and changes the unit only when the whole payload is
// well formed, so a refused payload leaves the unit as it was. Besides the consistency checks of
// the format (ring length, indices, position in tick, master volumes, rate fields) the reader
// refuses every field the unit could not hold: a duty above 3, a frequency above 2047, envelope
// or sweep fields above 7, a volume above 15, a noise divisor above 7 or shift above 15, a wave
// volume code above 3, position at or past 64 or bank above 1, FIFO indices above 7, a FIFO count
// above 8, bytes remaining above 4, and channel step timers at or past their longest period.
// Everything save_state writes passes these checks.
#include <bit>
#include <cstring>

#include "gba/audio/gba_apu.h"

namespace gba {

namespace {

// Keeps the low 8 bits only. Signed values are cast to uint8_t by the caller, so a FIFO sample of
// -1 goes out as 0xFF and comes back as -1.
void put8(std::vector<uint8_t>& o, uint32_t v) { o.push_back(static_cast<uint8_t>(v)); }
void put16(std::vector<uint8_t>& o, uint32_t v) {
    o.push_back(static_cast<uint8_t>(v));
    o.push_back(static_cast<uint8_t>(v >> 8));
}
// Lowest byte first by shifting, so the output is the same on any host: 0x12345678 becomes 78 56
// 34 12.
void put32(std::vector<uint8_t>& o, uint32_t v) {
    for (int i = 0; i < 4; ++i) o.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put64(std::vector<uint8_t>& o, uint64_t v) {
    for (int i = 0; i < 8; ++i) o.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Filler is always zero, so equal states give equal bytes. The reader skips these bytes without
// checking them, but they count towards the fixed offsets it uses.
void pad(std::vector<uint8_t>& o, size_t n) { o.insert(o.end(), n, 0); }

uint32_t rd16(const uint8_t* p) { return static_cast<uint32_t>(p[0] | (p[1] << 8)); }
// Each byte is widened to uint32_t before the shift; a top byte of 0x80 or more shifted by 24 as a
// plain int would not fit.
uint32_t rd32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
// Any nonzero byte is read as 1, so switches are normalised instead of refused, and a loaded
// switch holds only 0 or 1.
uint8_t flag(uint8_t v) { return v ? 1 : 0; }

// Writes 28 bytes, or 36 with the sweep fields. get_tone reads by fixed offsets from the start of
// the block, so a field added, moved or resized here must change there too, along with every later
// offset in decode.
void put_tone(std::vector<uint8_t>& o, const GbaApu::ToneChannel& t, bool sweep) {
    put8(o, t.enabled);
    put8(o, t.duty);
    put8(o, t.length_counter);
    put8(o, t.length_enable);
    put8(o, t.initial_volume);
    put8(o, t.envelope_increase);
    put8(o, t.envelope_step_time);
    put8(o, t.volume);
    put16(o, t.frequency);
    pad(o, 2);
    put32(o, t.step_timer);
    put8(o, t.duty_step);
    pad(o, 3);
    put32(o, t.envelope_timer);
    put32(o, t.length_timer);
    if (!sweep) return;
    put8(o, t.sweep_shift);
    put8(o, t.sweep_decrease);
    put8(o, t.sweep_time);
    pad(o, 1);
    put32(o, t.sweep_timer);
}

// Fills every field before judging any of them, and leaves the cursor's ok flag to the caller. The
// length counter and the envelope and length timers have no range check and are taken as they are.
bool get_tone(const uint8_t* p, GbaApu::ToneChannel& t, bool sweep) {
    t.enabled = flag(p[0]);
    t.duty = p[1];
    t.length_counter = p[2];
    t.length_enable = flag(p[3]);
    t.initial_volume = p[4];
    t.envelope_increase = flag(p[5]);
    t.envelope_step_time = p[6];
    t.volume = p[7];
    t.frequency = static_cast<uint16_t>(rd16(p + 8));
    t.step_timer = rd32(p + 12);
    t.duty_step = p[16];
    t.envelope_timer = rd32(p + 20);
    t.length_timer = rd32(p + 24);
    // The step timer bound is exclusive: 2048 * 16 is 32768, so 32767 passes and 32768 is refused.
    bool ok = t.duty <= 3 && t.initial_volume <= 15 && t.envelope_step_time <= 7 && t.volume <= 15 &&
              t.frequency <= 2047 && t.duty_step <= 7 && t.step_timer < 2048u * 16u;
    if (sweep) {
        t.sweep_shift = p[28];
        t.sweep_decrease = flag(p[29]);
        t.sweep_time = p[30];
        t.sweep_timer = rd32(p + 32);
        ok = ok && t.sweep_shift <= 7 && t.sweep_time <= 7;
    } else {
        // Tone 2's block ends after 28 bytes, so offset 28 already belongs to the wave channel.
        // The sweep fields are zeroed here because load_state copies the whole struct, which would
        // otherwise carry indeterminate values.
        t.sweep_shift = t.sweep_decrease = t.sweep_time = 0;
        t.sweep_timer = 0;
    }
    return ok;
}

// Takes 60 bytes: 32 of words, 3 indices and a pad, the 4-byte shift word, the remaining count, 16
// samples and 3 pads. The samples therefore start at the odd offset 41.
void put_fifo(std::vector<uint8_t>& o, const GbaApu::DirectSoundFifo& f) {
    for (int32_t w : f.words) put32(o, static_cast<uint32_t>(w));
    put8(o, f.write);
    put8(o, f.read);
    put8(o, f.count);
    pad(o, 1);
    put32(o, f.shift_word);
    put8(o, f.bytes_remaining);
    for (int8_t s : f.samples) put8(o, static_cast<uint8_t>(s));
    pad(o, 3);
}

bool get_fifo(const uint8_t* p, GbaApu::DirectSoundFifo& f) {
    for (int i = 0; i < 8; ++i) f.words[i] = static_cast<int32_t>(rd32(p + 4 * i));
    f.write = p[32];
    f.read = p[33];
    f.count = p[34];
    f.shift_word = rd32(p + 36);
    f.bytes_remaining = p[40];
    // A plain byte copy keeps the bit patterns, so it undoes the uint8_t casts in put_fifo without
    // any sign handling.
    std::memcpy(f.samples, p + 41, 16);
    // write and read index the 8 words, so they stop at 7, while count may reach 8 for a full
    // FIFO. bytes_remaining counts what is left of one 32-bit shift word, hence at most 4.
    return f.write <= 7 && f.read <= 7 && f.count <= 8 && f.bytes_remaining <= 4;
}

// Everything of the payload except the ring, decoded and checked.
struct Decoded {
    GbaApu::ToneChannel tone1, tone2;
    GbaApu::WaveChannel wave;
    uint8_t wave_ram[32];
    GbaApu::NoiseChannel noise;
    GbaApu::MixerControl mixer;
    GbaApu::DirectSoundFifo fifo_a, fifo_b;
    GbaApu::DirectSoundControl direct;
    uint16_t soundbias;
    uint32_t cycles_per_sample, cycle_accumulator;
    // Points into the payload itself instead of holding a copy, which keeps this struct small
    // enough for the stack. It is good only while the cursor's buffer lives, so load_state copies
    // from it before returning.
    const uint8_t* ring_bytes;
    uint64_t ring_write, ring_read, samples_generated;
    int32_t staging[16];
    uint32_t position_in_tick;
};

// Decodes the payload under the cursor into `d`; false (ok cleared) when it is refused. On
// success the cursor stands just past the payload.
bool decode(SnapshotCursor& c, Decoded& d) {
    // The blocks add up as 36 + 28 for the tones, 24 wave, 24 noise, 32 wave RAM, 12 mixer, 2 * 60
    // FIFOs, 8 direct sound and 10 for the bias and timing fields, which makes 294.
    constexpr size_t kHead = 294;  // everything before the ring length field
    uint8_t head[kHead];
    if (!c.block(head, kHead)) return false;
    bool fields_ok = get_tone(head + 0, d.tone1, true);
    // The call stands left of && so that it runs even when an earlier check failed; the other way
    // round, short-circuiting would leave tone2 undecoded. The FIFO calls below follow the same
    // pattern.
    fields_ok = get_tone(head + 36, d.tone2, false) && fields_ok;
    const uint8_t* w = head + 64;
    d.wave.playing = flag(w[0]);
    d.wave.dac_enable = flag(w[1]);
    d.wave.two_banks = flag(w[2]);
    d.wave.bank_select = w[3];
    d.wave.length_counter = static_cast<uint16_t>(rd16(w + 4));
    d.wave.length_enable = flag(w[6]);
    d.wave.volume_code = w[7];
    d.wave.force_75 = flag(w[8]);
    d.wave.frequency = static_cast<uint16_t>(rd16(w + 10));
    d.wave.step_timer = rd32(w + 12);
    d.wave.position = w[16];
    d.wave.length_timer = rd32(w + 20);
    fields_ok = fields_ok && d.wave.bank_select <= 1 && d.wave.volume_code <= 3 && d.wave.frequency <= 2047 &&
                d.wave.position < 64 && d.wave.step_timer < 2048u * 8u;
    const uint8_t* n = head + 88;
    d.noise.enabled = flag(n[0]);
    d.noise.length_counter = n[1];
    d.noise.length_enable = flag(n[2]);
    d.noise.initial_volume = n[3];
    d.noise.envelope_increase = flag(n[4]);
    d.noise.envelope_step_time = n[5];
    d.noise.volume = n[6];
    d.noise.divisor_code = n[7];
    d.noise.seven_bit = flag(n[8]);
    d.noise.shift = n[9];
    d.noise.lfsr = static_cast<uint16_t>(rd16(n + 10));
    d.noise.step_timer = rd32(n + 12);
    d.noise.envelope_timer = rd32(n + 16);
    d.noise.length_timer = rd32(n + 20);
    // The step timer limit works out as (112 << 15) * 4 = 14680064, exclusive. The lfsr takes any
    // 16-bit value.
    fields_ok = fields_ok && d.noise.initial_volume <= 15 && d.noise.envelope_step_time <= 7 && d.noise.volume <= 15 &&
                d.noise.divisor_code <= 7 && d.noise.shift <= 15 && d.noise.step_timer < (112u << 15) * 4u;
    std::memcpy(d.wave_ram, head + 112, 32);
    d.mixer.master_enable = flag(head[144]);
    d.mixer.left_volume = head[145];
    d.mixer.right_volume = head[146];
    for (int i = 0; i < 8; ++i) d.mixer.route[i] = flag(head[147 + i]);
    d.mixer.psg_volume = head[155];
    fields_ok = get_fifo(head + 156, d.fifo_a) && fields_ok;
    fields_ok = get_fifo(head + 216, d.fifo_b) && fields_ok;
    const uint8_t* f = head + 276;
    // Positional initialisation: the order must match both the declaration of DirectSoundControl
    // and the list that save_state writes.
    d.direct = GbaApu::DirectSoundControl{flag(f[0]), flag(f[1]), flag(f[2]), flag(f[3]),
                                          flag(f[4]), flag(f[5]), flag(f[6]), flag(f[7])};
    d.soundbias = static_cast<uint16_t>(rd16(head + 284));
    d.cycles_per_sample = rd32(head + 286);
    d.cycle_accumulator = rd32(head + 290);

    const uint32_t ring_length = c.u32();
    // The 65628 bytes are all that follows the length field: 65536 of ring, 24 for three 64-bit
    // values, 64 of staging and 4 for the position. Checking them together matters because the
    // ring is passed by moving pos directly, without the cursor's own bounds check.
    if (!c.ok || ring_length != GbaApu::kRingSize || c.remaining() < 65628) {
        c.ok = false;
        return false;
    }
    d.ring_bytes = c.pos;
    c.pos += 4ull * GbaApu::kRingSize;
    d.ring_write = c.u64();
    d.ring_read = c.u64();
    // Both indices address the 16384 slots directly, so 16384 itself is already out of range.
    // Equal indices are accepted and mean an empty ring.
    if (d.ring_write >= GbaApu::kRingSize || d.ring_read >= GbaApu::kRingSize) {
        c.ok = false;
        return false;
    }
    d.samples_generated = c.u64();
    for (int32_t& s : d.staging) s = static_cast<int32_t>(c.u32());
    d.position_in_tick = c.u32();
    // staging has 16 slots, and a position of 16 stands just past the last one.
    if (!c.ok || d.position_in_tick > 16) {
        c.ok = false;
        return false;
    }
    // The top two bits of soundbias fix the sample length, so the stored value must agree: 0x4200
    // >> 14 is 1, and 512 >> 1 gives 256 cycles, or 65536 Hz. This also guarantees a power of two,
    // which sample_shift relies on. An accumulator of exactly 1024 is accepted.
    if (d.mixer.left_volume > 7 || d.mixer.right_volume > 7 || d.mixer.psg_volume > 3 ||
        d.cycles_per_sample != (512u >> (d.soundbias >> 14)) || d.cycle_accumulator > 1024 || !fields_ok) {
        // A refusal here does not rewind the cursor, which already stands past the payload;
        // callers must go by ok, not by the position.
        c.ok = false;
        return false;
    }
    return true;
}

}  // namespace

// Appends to whatever `o` already holds and writes no tag or length of its own. The order of the
// calls is the format: decode finds everything before the ring length by offset, so both must
// change together, as must kStateSize.
void GbaApu::save_state(std::vector<uint8_t>& o) const {
    o.reserve(o.size() + kStateSize);
    put_tone(o, tone1, true);
    put_tone(o, tone2, false);
    put8(o, wave.playing);
    put8(o, wave.dac_enable);
    put8(o, wave.two_banks);
    put8(o, wave.bank_select);
    put16(o, wave.length_counter);
    put8(o, wave.length_enable);
    put8(o, wave.volume_code);
    put8(o, wave.force_75);
    pad(o, 1);
    put16(o, wave.frequency);
    put32(o, wave.step_timer);
    put8(o, wave.position);
    pad(o, 3);
    put32(o, wave.length_timer);
    put8(o, noise.enabled);
    put8(o, noise.length_counter);
    put8(o, noise.length_enable);
    put8(o, noise.initial_volume);
    put8(o, noise.envelope_increase);
    put8(o, noise.envelope_step_time);
    put8(o, noise.volume);
    put8(o, noise.divisor_code);
    put8(o, noise.seven_bit);
    put8(o, noise.shift);
    put16(o, noise.lfsr);
    put32(o, noise.step_timer);
    put32(o, noise.envelope_timer);
    put32(o, noise.length_timer);
    o.insert(o.end(), wave_ram, wave_ram + 32);
    put8(o, mixer.master_enable);
    put8(o, mixer.left_volume);
    put8(o, mixer.right_volume);
    for (uint8_t r : mixer.route) put8(o, r);
    put8(o, mixer.psg_volume);
    put_fifo(o, fifo_a);
    put_fifo(o, fifo_b);
    for (uint8_t v : {direct.a_left, direct.a_right, direct.a_timer, direct.a_full, direct.b_left, direct.b_right,
                      direct.b_timer, direct.b_full})
        put8(o, v);
    put16(o, soundbias);
    put32(o, cycles_per_sample);
    // At the device clock: a lead short of a tick end only moved the accumulator.
    put32(o, lead_past_tick ? cycle_accumulator : cycle_accumulator - lead_cycles);
    put32(o, kRingSize);
    const size_t at = o.size();
    // Grows the vector once and fills the ring in place, which avoids 65536 single-byte appends.
    // `at` is an offset because resize may move the storage.
    o.resize(at + 4ull * kRingSize);
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(o.data() + at, ring.get(), 4ull * kRingSize);
    } else {
        for (uint32_t i = 0; i < kRingSize; ++i) {
            const uint32_t s = static_cast<uint32_t>(ring[i]);
            uint8_t* p = o.data() + at + 4ull * i;
            p[0] = static_cast<uint8_t>(s);
            p[1] = static_cast<uint8_t>(s >> 8);
            p[2] = static_cast<uint8_t>(s >> 16);
            p[3] = static_cast<uint8_t>(s >> 24);
        }
    }
    put64(o, ring_write);
    put64(o, ring_read);
    put64(o, samples_generated);
    for (int32_t s : staging) put32(o, static_cast<uint32_t>(s));
    put32(o, position_in_tick);
}

void GbaApu::check_state(SnapshotCursor& c) {
    // The decoded fields are dropped; the result reaches the caller only through the cursor's ok
    // flag and position.
    Decoded d;
    decode(c, d);
}

// Nothing can fail after decode succeeds, so the unit is never left half loaded. The ring and its
// code array must already be allocated, since both are written through their pointers. The sample
// history, FIFO trace, low-pass states and shadow mixer are not in the payload and keep their
// present contents.
void GbaApu::load_state(SnapshotCursor& c) {
    Decoded d;
    if (!decode(c, d)) return;
    tone1 = d.tone1;
    tone2 = d.tone2;
    wave = d.wave;
    std::memcpy(wave_ram, d.wave_ram, 32);
    noise = d.noise;
    mixer = d.mixer;
    fifo_a = d.fifo_a;
    fifo_b = d.fifo_b;
    direct = d.direct;
    soundbias = d.soundbias;
    cycles_per_sample = d.cycles_per_sample;
    cycle_accumulator = d.cycle_accumulator;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(ring.get(), d.ring_bytes, 4ull * kRingSize);
    } else {
        for (uint32_t i = 0; i < kRingSize; ++i) ring[i] = static_cast<int32_t>(rd32(d.ring_bytes + 4ull * i));
    }
    std::memset(ring_codes.get(), 0, kRingSize);  // buffered audio is never played after a load
    // The indices come back as saved, so frames_available still counts the old slots, although
    // their zero codes make the rate-aware drains skip them.
    ring_write = d.ring_write;
    ring_read = d.ring_read;
    samples_generated = d.samples_generated;
    std::memcpy(staging, d.staging, sizeof staging);
    position_in_tick = d.position_in_tick;
    lead_cycles = 0;  // the state stands at the device clock
    lead_past_tick = 0;
    // Rate codes are not in the payload, so the restored staging samples are marked as not
    // playable, like the ring slots above.
    std::memset(staging_codes, 0, sizeof staging_codes);
}

}  // namespace gba
