/*
 * Turns sound register writes, FIFO words and timer overflows into packed stereo samples, one tick
 * at a time, and queues them in a ring with a rate code per sample for the drain functions. Writes
 * to the channel registers first call catch_up, so samples already due still use the old settings,
 * and the finish functions produce the rest of the tick and copy it to the ring and the history. A
 * timer overflow pops a FIFO byte into the tick's remaining slots, which the mixers read later.
 * Channels are mixed sample by sample or in runs, and both forms must give equal results. At 256
 * cycles per sample a shadow mixer can stand in for the FIFO part of the sound.
 */
#include "gba/audio/gba_apu.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "gba/audio/mp2k_shadow.h"

// The tick's steps, used only in this file: inlined into the tick and the register catch-up.
#define VANTOR_APU_INLINE inline __attribute__((always_inline))

namespace gba {

namespace {

// One row per duty code, with 1, 2, 4 or 6 of the eight steps set. The mixers turn a set step into
// +volume and a clear one into -volume, so a clear step is not silence.
constexpr uint8_t kDuty[4][8] = {
    {0, 0, 0, 0, 0, 0, 0, 1},
    {1, 0, 0, 0, 0, 0, 0, 1},
    {1, 0, 0, 0, 0, 1, 1, 1},
    {0, 1, 1, 1, 1, 1, 1, 0},
};
// Indexed by the divisor code. noise_period shifts the entry left by the channel's shift and
// multiplies by 4, so code 0 with shift 0 means 32 cycles per step.
constexpr uint32_t kNoiseDivisor[8] = {8, 16, 32, 48, 64, 80, 96, 112};

// A step every `n` samples: true (and the timer back at 0) on the sample that completes it.
inline bool every(uint32_t& timer, uint32_t n) {
    // With n = 3 the timer goes 1, 2 and then back to 0 with true. The comparison is "less than",
    // so an n of 0 or 1 fires on each call, and a timer left beyond a newly shortened period fires
    // at once instead of running on.
    if (timer + 1 < n) {
        ++timer;
        return false;
    }
    timer = 0;
    return true;
}

// Read once when the program starts: the FIFO paths test a plain flag.
const bool g_fifo_trace = [] {
    // Tracing stays off when the variable is unset or empty, or when its first character is 0.
    const char* v = std::getenv("VANTOR_AUDIO_FIFO_TRACE");
    return v && v[0] && v[0] != '0';
}();

#if defined(__SSE2__)
// Sixteen zero bytes, sixteen 0xFF, sixteen zero: the sixteen bytes from kWindow + 16 - lo are
// 0xFF from slot lo on, those from kWindow + 32 - hi below slot hi (0 <= lo <= 16, 0 <= hi <= 16).
alignas(16) constexpr uint8_t kWindow[48] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
};

// 0xFF in the bytes of slots [lo, hi), 0 elsewhere.
inline __m128i slot_mask(uint32_t lo, uint32_t hi) {
    // For lo = 1 and hi = 4 the first load starts at byte 15 and is 0xFF from slot 1 on; the
    // second starts at byte 28 and is 0xFF in slots 0 to 3. Their AND leaves slots 1 to 3. Both
    // bounds must stay within 0 to 16 or the loads leave the table.
    return _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(kWindow + 16 - lo)),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(kWindow + 32 - hi)));
}

// slots = v in the bytes of `in`, the others kept.
inline void blend_slots(int8_t* slots, __m128i in, int8_t v) {
    // The cast to uint8_t keeps the sign of v out of the multiplication: -2 becomes 0xFE and then
    // 0xFEFEFEFE. The load and store cover 16 bytes whatever the mask is, so `slots` needs all 16.
    const __m128i fill = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint8_t>(v) * 0x01010101u));
    __m128i* p = reinterpret_cast<__m128i*>(slots);
    _mm_storeu_si128(p, _mm_or_si128(_mm_and_si128(in, fill), _mm_andnot_si128(in, _mm_loadu_si128(p))));
}
#endif

// slots[lo, hi) = v, the other of the 16 slots kept.
inline void fill_slots(int8_t* slots, uint32_t lo, uint32_t hi, int8_t v) {
#if defined(__SSE2__)
    // An empty range changes nothing in either form.
    if (lo < hi) blend_slots(slots, slot_mask(lo, hi), v);
#else
    for (uint32_t i = lo; i < hi; ++i) slots[i] = v;
#endif
}

// The range is symmetric, so -32768 does not occur in the output. The vector mixer raises its own
// floor to match this.
inline int32_t clamp_side(int32_t v) { return v > 32767 ? 32767 : (v < -32767 ? -32767 : v); }
// Left goes into the low half and right into the high half. Narrowing to uint16_t first stops a
// negative left side from filling the right half with sign bits: pack(-1, 2) is 0x0002FFFF.
inline uint32_t pack(int32_t l, int32_t r) {
    return static_cast<uint32_t>(static_cast<uint16_t>(l)) | (static_cast<uint32_t>(static_cast<uint16_t>(r)) << 16);
}
// The int16_t cast restores the sign that pack stored as plain bits.
inline int32_t left_of(uint32_t s) { return static_cast<int16_t>(s & 0xFFFFu); }
inline int32_t right_of(uint32_t s) { return static_cast<int16_t>(s >> 16); }

// Volume stops at 15 going up and at 0 going down; it does not wrap.
void envelope_step(uint8_t& volume, uint8_t increase) {
    if (increase) {
        if (volume <= 14) ++volume;
    } else if (volume > 0) {
        --volume;
    }
}

// One slot's envelope, length and (with `sweep`) frequency-sweep clocks of a tone channel; `freq`
// is the frequency the slot started with. True when the length count ran out in this slot (the
// sweep still runs on that slot) or the sweep went past the top frequency: the slot is silent.
inline bool clock_tone_slot(GbaApu::ToneChannel& t, bool sweep, uint32_t freq, uint32_t r) {
    // r is the sample rate in Hz, so r >> 6 is the number of samples in 1/64 second. At 32768 Hz
    // that is 512 samples, and a step time of 3 moves the volume every 1536 samples. A step time
    // of 0 holds the volume.
    if (t.envelope_step_time && every(t.envelope_timer, (r >> 6) * t.envelope_step_time))
        envelope_step(t.volume, t.envelope_increase);
    bool silent = false;
    // The length clock runs at 256 Hz, 128 samples apart at 32768 Hz. every() stands before the
    // counter test, so its timer keeps running with the counter at 0, and such a counter does not
    // stop the channel again.
    if (t.length_enable && every(t.length_timer, r >> 8) && t.length_counter != 0) {
        if (--t.length_counter == 0) {
            t.enabled = 0;
            silent = true;
        }
    }
    // The sweep clock runs at 128 Hz divided by sweep_time. With freq 1024 and shift 2 the step is
    // 256, giving 1280 upwards or 768 downwards.
    if (sweep && t.sweep_time && every(t.sweep_timer, (r >> 7) * t.sweep_time)) {
        const uint32_t delta = freq >> t.sweep_shift;
        if (t.sweep_decrease) {
            if (freq >= delta) t.frequency = static_cast<uint16_t>(freq - delta);
        } else if (freq + delta > 2047) {
            // Going past 2047 stops the channel and leaves t.frequency as it was; 1800 with shift
            // 1 would reach 2700.
            t.enabled = 0;
            silent = true;
        } else {
            t.frequency = static_cast<uint16_t>(freq + delta);
        }
    }
    return silent;
}

// Cycles between two steps of the noise channel's shift register.
inline uint32_t noise_period(const GbaApu::NoiseChannel& n) {
    // With divisor code 2 and shift 3 this is (32 << 3) * 4 = 1024 cycles. Even code 7 with shift
    // 15 gives 14680064, which fits 32 bits.
    const uint32_t period = (kNoiseDivisor[n.divisor_code] << n.shift) * 4u;
    return period == 0 ? 4u : period;
}

// One slot of the noise channel: its shift register steps for the slot's `cps` cycles, then the
// envelope and length clocks. True when the length count ran out in this slot: the slot is silent.
inline bool clock_noise_slot(GbaApu::NoiseChannel& n, uint32_t cps, uint32_t period, uint32_t env_unit,
                             uint32_t len_unit) {
    // Cycles short of a full period stay in step_timer for the next slot. With a short period the
    // register steps many times in one slot, 16 times for 512 cycles at a period of 32, and only
    // its final state is heard.
    n.step_timer += cps;
    while (n.step_timer >= period) {
        n.step_timer -= period;
        // The XOR of the two lowest bits enters at bit 14. Starting from 0x7FFF the first steps
        // give 0x3FFF and 0x1FFF.
        const uint32_t bit = (n.lfsr ^ (n.lfsr >> 1)) & 1u;
        n.lfsr = static_cast<uint16_t>((n.lfsr >> 1) | (bit << 14));
        // Seven-bit mode also writes the new bit to bit 6, so the low seven bits form a shorter
        // loop of their own.
        if (n.seven_bit) n.lfsr = static_cast<uint16_t>((n.lfsr & ~0x40u) | (bit << 6));
    }
    if (n.envelope_step_time && every(n.envelope_timer, env_unit * n.envelope_step_time))
        envelope_step(n.volume, n.envelope_increase);
    // As with the tones, the timer runs even at a counter of 0, and only the step from 1 to 0
    // stops the channel.
    if (n.length_enable && every(n.length_timer, len_unit) && n.length_counter != 0) {
        if (--n.length_counter == 0) {
            n.enabled = 0;
            return true;
        }
    }
    return false;
}

}  // namespace

// Construction goes through reset, so the ring, the history and the shadow mixer exist before any
// other method runs.
GbaApu::GbaApu() { reset(); }

GbaApu::~GbaApu() = default;

// Returns the unit to its start state including the history and the shadow mixer, which
// clear_state leaves alone. Buffers are allocated on the first call only and reused afterwards.
void GbaApu::reset() {
    // Allocated without initialising: cleared once below.
    if (!ring) ring = std::make_unique_for_overwrite<int32_t[]>(kRingSize);
    if (!ring_codes) ring_codes = std::make_unique_for_overwrite<uint8_t[]>(kRingSize);
    std::memset(ring.get(), 0, kRingSize * sizeof(int32_t));
    std::memset(ring_codes.get(), 0, kRingSize);
    if (!history) {
        // calloc delivers the records already zeroed, so only the reuse branch needs a memset.
        // Memory from calloc must go back through free.
        history.reset(static_cast<SampleRecord*>(std::calloc(kHistorySize, sizeof(SampleRecord))));
        // calloc reports failure with null, which is turned into the exception the other
        // allocations here would throw.
        if (!history) throw std::bad_alloc();
    } else {
        std::memset(static_cast<void*>(history.get()), 0, kHistorySize * sizeof(SampleRecord));
    }
    // The shadow methods use shadow_ without a null check and rely on this line.
    if (!shadow_) shadow_ = std::make_unique<Mp2kShadowMixer>();
    shadow_->reset();
    // Dropping the candidates and the switch means that arm_shadow_mixer has to be called again
    // after a reset; without candidates set_shadow_mixer_enabled does nothing.
    shadow_candidates.clear();
    shadow_views = Mp2kGuestViews{};
    shadow_switch = 0;
    shadow_sample_clock = shadow_samples = shadow_live_samples = 0;
    clear_state();
}

// Puts channels, FIFOs, mixer, ring and tick position in their start state. The history is not
// wiped, but samples_generated returns to 0 and copy_sample_history reads nothing at or past that
// count.
void GbaApu::clear_state() {
    tone1 = ToneChannel{};
    tone1.duty = 2;
    tone1.length_counter = 64;
    // Copied after tone1 has its defaults, so both tones start with duty 2 and a length of 64.
    tone2 = tone1;
    wave = WaveChannel{};
    wave.length_counter = 256;
    std::memset(wave_ram, 0, sizeof wave_ram);
    noise = NoiseChannel{};
    noise.length_counter = 64;
    // The shift register must not start at 0: the XOR of two zero bits is 0, so it would stay
    // there and the noise would be constant.
    noise.lfsr = 0x7FFF;
    mixer = MixerControl{};
    // The side volumes are divided by 7 in the mix, so 7 is full scale, and a psg_volume of 1
    // halves the channels.
    mixer.left_volume = mixer.right_volume = 7;
    mixer.psg_volume = 1;
    clear_fifo(fifo_a);
    clear_fifo(fifo_b);
    direct = DirectSoundControl{};
    soundbias = 0x200;
    cycles_per_sample = 512;
    // 1024 cycles are one whole tick, two samples of 512 cycles, so a tick is already due when the
    // unit starts.
    cycle_accumulator = 1024;
    if (ring) std::memset(ring.get(), 0, kRingSize * sizeof(int32_t));
    if (ring_codes) std::memset(ring_codes.get(), 0, kRingSize);
    // Equal indices mean an empty ring.
    ring_write = ring_read = 0;
    samples_generated = 0;
    std::memset(staging, 0, sizeof staging);
    std::memset(staging_codes, 0, sizeof staging_codes);
    std::memset(staging_records, 0, sizeof staging_records);
    position_in_tick = 0;
    lead_cycles = 0;
    lead_past_tick = 0;
    trace_write = trace_fill = 0;
    lowpass_left = ShadowLowPass{};
    lowpass_right = ShadowLowPass{};
}

// Drops the queued words, the word being played and the bytes in the slots of the current tick
// together.
void GbaApu::clear_fifo(DirectSoundFifo& f) { f = DirectSoundFifo{}; }

// ---------------------------------------------------------------- registers

void GbaApu::set_soundbias(uint16_t value) {
    soundbias = value;
    // The top two bits select 512, 256, 128 or 64 cycles per sample, which makes 2, 4, 8 or 16
    // samples per tick. The register writes call catch_up before this, because due slots are
    // counted with the old rate.
    cycles_per_sample = 512u >> (value >> 14);
}

// Decodes one byte of a sound register; an offset without a case is ignored. The FIFO ports are
// among those, since they are served only as whole words by write_register32.
void GbaApu::write_register8(uint32_t offset, uint32_t value) {
    const uint8_t v = static_cast<uint8_t>(value);
    auto tone_duty_len = [&](ToneChannel& t) {
        catch_up();
        t.duty = v >> 6;
        // The register holds the elapsed part, so 0 gives the full 64 clocks and 63 gives one. The
        // result is at least 1.
        t.length_counter = static_cast<uint8_t>(64 - (v & 0x3F));
    };
    // Step time and direction act on the sounding note at once, but the initial volume is picked
    // up only by the next trigger.
    auto tone_env = [&](ToneChannel& t) {
        catch_up();
        t.envelope_step_time = v & 7;
        t.envelope_increase = (v >> 3) & 1;
        t.initial_volume = v >> 4;
    };
    auto tone_freq_lo = [&](ToneChannel& t) {
        catch_up();
        // Keeps the upper three bits, which come from the other register or from the sweep.
        t.frequency = static_cast<uint16_t>((t.frequency & 0x700u) | v);
    };
    auto tone_freq_hi = [&](ToneChannel& t, bool first) {
        catch_up();
        t.frequency = static_cast<uint16_t>((t.frequency & 0xFFu) | ((v & 7u) << 8));
        t.length_enable = (v >> 6) & 1;
        // The trigger comes last, so the note starts with the frequency and length enable of this
        // same write. The flag `first` makes it restart the sweep timer as well.
        if (v & 0x80) trigger_tone(t, first);
    };
    switch (offset) {
        case 0x60:
            catch_up();
            tone1.sweep_shift = v & 7;
            tone1.sweep_decrease = (v >> 3) & 1;
            tone1.sweep_time = (v >> 4) & 7;
            return;
        case 0x62: tone_duty_len(tone1); return;
        case 0x63: tone_env(tone1); return;
        case 0x64: tone_freq_lo(tone1); return;
        case 0x65: tone_freq_hi(tone1, true); return;
        case 0x68: tone_duty_len(tone2); return;
        case 0x69: tone_env(tone2); return;
        case 0x6C: tone_freq_lo(tone2); return;
        case 0x6D: tone_freq_hi(tone2, false); return;
        case 0x70:
            catch_up();
            wave.two_banks = (v >> 5) & 1;
            wave.bank_select = (v >> 6) & 1;
            wave.dac_enable = (v >> 7) & 1;
            // Switching the output off stops the channel. Switching it on again does not resume
            // it; that takes a trigger.
            if (!wave.dac_enable) wave.playing = 0;
            return;
        case 0x72:
            catch_up();
            // 0 gives 256 clocks and 255 gives one, so the counter needs more than eight bits.
            wave.length_counter = static_cast<uint16_t>(256 - v);
            return;
        case 0x73:
            catch_up();
            // force_75 overrides the volume code in the mixers, which then use three quarters.
            wave.volume_code = (v >> 5) & 3;
            wave.force_75 = (v >> 7) & 1;
            return;
        case 0x74:
            catch_up();
            wave.frequency = static_cast<uint16_t>((wave.frequency & 0x700u) | v);
            return;
        case 0x75:
            catch_up();
            wave.frequency = static_cast<uint16_t>((wave.frequency & 0xFFu) | ((v & 7u) << 8));
            wave.length_enable = (v >> 6) & 1;
            if (v & 0x80) trigger_wave();
            return;
        case 0x78:
            catch_up();
            noise.length_counter = static_cast<uint8_t>(64 - (v & 0x3F));
            return;
        case 0x79:
            catch_up();
            noise.envelope_step_time = v & 7;
            noise.envelope_increase = (v >> 3) & 1;
            noise.initial_volume = v >> 4;
            return;
        case 0x7C:
            catch_up();
            noise.divisor_code = v & 7;
            noise.seven_bit = (v >> 3) & 1;
            noise.shift = v >> 4;
            return;
        case 0x7D:
            catch_up();
            noise.length_enable = (v >> 6) & 1;
            if (v & 0x80) trigger_noise();
            return;
        case 0x80:
            catch_up();
            mixer.right_volume = v & 7;
            mixer.left_volume = (v >> 4) & 7;
            return;
        // Even entries of route are left and odd ones right, in the order tone 1, tone 2, wave,
        // noise. The mixers index by this pairing.
        case 0x81:
            catch_up();
            mixer.route[1] = v & 1;         // tone 1 right
            mixer.route[3] = (v >> 1) & 1;  // tone 2 right
            mixer.route[5] = (v >> 2) & 1;  // wave right
            mixer.route[7] = (v >> 3) & 1;  // noise right
            mixer.route[0] = (v >> 4) & 1;
            mixer.route[2] = (v >> 5) & 1;
            mixer.route[4] = (v >> 6) & 1;
            mixer.route[6] = (v >> 7) & 1;
            return;
        case 0x82:
            mixer.psg_volume = v & 3;
            // A set bit gives that FIFO a factor of 4 in the mix instead of 2.
            direct.a_full = (v >> 2) & 1;
            direct.b_full = (v >> 3) & 1;
            return;
        // The timer bits name the overflowing timer, 0 or 1, that pops each FIFO; both may name
        // the same one. Bits 3 and 7 are actions, not settings: they reset a FIFO during the write
        // and are not stored.
        case 0x83:
            direct.a_right = v & 1;
            direct.a_left = (v >> 1) & 1;
            direct.a_timer = (v >> 2) & 1;
            if (v & 0x08) reset_fifo(fifo_a);
            direct.b_right = (v >> 4) & 1;
            direct.b_left = (v >> 5) & 1;
            direct.b_timer = (v >> 6) & 1;
            if (v & 0x80) reset_fifo(fifo_b);
            return;
        case 0x84:
            catch_up();
            mixer.master_enable = (v >> 7) & 1;
            // Switching off stops the four channels but keeps their settings, and the FIFOs still
            // accept words and timer pops. Switching on starts no channel; each needs its own
            // trigger.
            if (!mixer.master_enable) {
                tone1.enabled = tone2.enabled = noise.enabled = 0;
                wave.playing = 0;
            }
            return;
        case 0x88:
            catch_up();
            // The low byte cannot change the sample rate, which comes from bits 14 and 15.
            set_soundbias(static_cast<uint16_t>((soundbias & 0xFF00u) | v));
            return;
        case 0x89:
            catch_up();
            set_soundbias(static_cast<uint16_t>((soundbias & 0x00FFu) | (static_cast<uint32_t>(v) << 8)));
            return;
        default:
            if (offset >= 0x90 && offset <= 0x9F) {
                catch_up();
                // Writes go to the 16-byte bank that is not selected: with bank_select 0, offset
                // 0x90 lands on byte 16. A program can therefore fill one bank while the other
                // plays.
                const uint32_t bank = wave.bank_select ? 0u : 16u;
                wave_ram[bank + (offset - 0x90)] = v;
            }
            return;
    }
}

void GbaApu::write_register16(uint32_t offset, uint32_t value) {
    // The low byte goes first. For a tone's frequency pair this stores the low bits before the
    // high byte can trigger the note.
    write_register8(offset, value & 0xFFu);
    write_register8(offset + 1, (value >> 8) & 0xFFu);
}

void GbaApu::write_register32(uint32_t offset, uint32_t value) {
    // A FIFO port takes the word whole. Any other word is split into four byte writes in rising
    // address order, so triggers in higher bytes see the lower ones applied.
    if (offset == 0xA0) {
        push_fifo(fifo_a, value);
        return;
    }
    if (offset == 0xA4) {
        push_fifo(fifo_b, value);
        return;
    }
    for (uint32_t i = 0; i < 4; ++i) write_register8(offset + i, (value >> (8 * i)) & 0xFFu);
}

// ---------------------------------------------------------------- triggers

void GbaApu::trigger_tone(ToneChannel& t, bool tone1_channel) {
    t.enabled = 1;
    // Only an expired length is reloaded; a count written before the trigger is kept.
    if (t.length_counter == 0) t.length_counter = 64;
    t.step_timer = 0;
    t.duty_step = 0;
    t.volume = t.initial_volume;
    t.envelope_timer = 0;
    t.length_timer = 0;
    if (tone1_channel) t.sweep_timer = 0;
    // A note that starts at volume 0 and cannot rise would be silent for good, so the channel is
    // switched off again. With a rising envelope it stays on and becomes audible later.
    if (t.initial_volume == 0 && !t.envelope_increase) t.enabled = 0;
}

void GbaApu::trigger_wave() {
    // Without the output enabled a trigger stops the channel instead of starting it. Otherwise
    // play begins at position 0, and only an expired length is reloaded.
    if (wave.dac_enable) {
        wave.playing = 1;
        if (wave.length_counter == 0) wave.length_counter = 256;
        wave.position = 0;
        wave.step_timer = 0;
        wave.length_timer = 0;
    } else {
        wave.playing = 0;
    }
}

void GbaApu::trigger_noise() {
    noise.enabled = 1;
    if (noise.length_counter == 0) noise.length_counter = 64;
    noise.step_timer = 0;
    noise.envelope_timer = 0;
    // Each trigger restarts the register from the same value, so equal settings give the same
    // noise sequence.
    noise.lfsr = 0x7FFF;
    noise.volume = noise.initial_volume;
    noise.length_timer = 0;
    // The same rule as for the tones: volume 0 without a rising envelope switches the channel off.
    if (noise.initial_volume == 0 && !noise.envelope_increase) noise.enabled = 0;
}

// ---------------------------------------------------------------- mixing

uint32_t GbaApu::mix_hardware_sample(uint32_t slot, bool with_fifos, SampleRecord* record) {
    // With the master switch off no channel clock advances and `record` is not written, so the
    // caller has to pass a zeroed one. `with_fifos` is false while the shadow mixer supplies the
    // direct sound, which would otherwise be counted twice.
    if (!mixer.master_enable) return 0;
    // r is the sample rate: 32768, 65536, 131072 or 262144 Hz. The envelope and length units below
    // are counted in samples of that rate.
    const uint32_t r = 32768u << (soundbias >> 14);  // 16777216 / cycles_per_sample, always
    const uint32_t env_unit = r >> 6, len_unit = r >> 8;
    int32_t v1 = 0, v2 = 0, vw = 0, vn = 0;

    if (tone1.enabled) {
        ToneChannel& t = tone1;
        // The frequency is read before the sweep may change it, so a sweep step affects the duty
        // timing from the next slot on.
        const uint32_t freq = t.frequency;
        t.step_timer += cycles_per_sample;
        // A frequency of 1024 gives 16384 cycles per duty step. The eight steps take 131072
        // cycles, which is 128 Hz.
        uint32_t len = (2048 - freq) * 16;
        if (len == 0) len = 16;
        // Several steps can fall into one slot; the remainder stays in step_timer so the pitch
        // does not drift.
        while (t.step_timer >= len) {
            t.step_timer -= len;
            t.duty_step = (t.duty_step + 1) & 7;
        }
        const bool silent = clock_tone_slot(t, true, freq, r);
        if (!silent) v1 = kDuty[t.duty][t.duty_step] ? t.volume : -static_cast<int32_t>(t.volume);
    }
    if (tone2.enabled) {
        ToneChannel& t = tone2;
        t.step_timer += cycles_per_sample;
        uint32_t len = (2048u - t.frequency) * 16;
        if (len == 0) len = 16;
        while (t.step_timer >= len) {
            t.step_timer -= len;
            t.duty_step = (t.duty_step + 1) & 7;
        }
        // Tone 2 has no sweep, so its sweep clock is switched off here.
        const bool silent = clock_tone_slot(t, false, t.frequency, r);
        if (!silent) v2 = kDuty[t.duty][t.duty_step] ? t.volume : -static_cast<int32_t>(t.volume);
    }
    if (wave.playing && wave.dac_enable) {
        WaveChannel& w = wave;
        w.step_timer += cycles_per_sample;
        uint32_t len = (2048u - w.frequency) * 8;
        if (len == 0) len = 8;
        // One bank holds 32 four-bit values and two banks 64; the mask wraps the position.
        const uint32_t mask = w.two_banks ? 63u : 31u;
        while (w.step_timer >= len) {
            w.step_timer -= len;
            w.position = static_cast<uint8_t>((w.position + 1) & mask);
        }
        bool silent = false;
        if (w.length_enable && every(w.length_timer, len_unit) && w.length_counter != 0) {
            if (--w.length_counter == 0) {
                w.playing = 0;
                silent = true;
            }
        }
        if (!silent) {
            // The byte index wraps at 32, so two-bank play that starts in bank 1 continues in bank
            // 0. With bank 1 and position 40 the index is 72, byte 36, which wraps to byte 4.
            const uint32_t index = w.bank_select * 32u + w.position;
            const uint8_t byte = wave_ram[(index >> 1) & 31];
            // The upper half of each byte is played first.
            const int32_t nibble = (index & 1) ? (byte & 0xF) : (byte >> 4);
            // Factor and divisor for each volume code: silence, full, half and quarter.
            static constexpr int32_t kM[4] = {0, 1, 1, 1}, kD[4] = {1, 1, 2, 4};
            const int32_t m = w.force_75 ? 3 : kM[w.volume_code];
            const int32_t d = w.force_75 ? 4 : kD[w.volume_code];
            // Centres the 0 to 15 value on zero: 0 becomes -15 and 15 becomes 15. The
            // multiplication comes before the division to keep precision, so 15 at three quarters
            // is 45 / 4 = 11.
            vw = (2 * nibble - 15) * m / d;
        }
    }
    if (noise.enabled) {
        NoiseChannel& n = noise;
        // A set lowest bit gives -volume, a clear one +volume. The true return means the length
        // ran out, and vn then stays 0.
        if (!clock_noise_slot(n, cycles_per_sample, noise_period(n), env_unit, len_unit))
            vn = (n.lfsr & 1) ? -static_cast<int32_t>(n.volume) : n.volume;
    }

    int32_t left = 0, right = 0;
    // A psg_volume of 3 mutes the four channels in the mix, though they have been clocked above.
    // The values 0, 1 and 2 mean a quarter, half and full.
    if (mixer.psg_volume != 3) {
        const uint8_t* rt = mixer.route;
        const int32_t ls = (rt[0] ? v1 : 0) + (rt[2] ? v2 : 0) + (rt[4] ? vw : 0) + (rt[6] ? vn : 0);
        const int32_t rs = (rt[1] ? v1 : 0) + (rt[3] ? v2 : 0) + (rt[5] ? vw : 0) + (rt[7] ? vn : 0);
        // Each division truncates, so the order matters and must match mix_hardware_run. A sum of
        // 5 at volume 4 gives 20 / 7 = 2, halved to 1, then 600.
        left = (ls * mixer.left_volume) / 7;
        right = (rs * mixer.right_volume) / 7;
        if (mixer.psg_volume == 0) {
            left /= 4;
            right /= 4;
        } else if (mixer.psg_volume == 1) {
            left /= 2;
            right /= 2;
        }
        left *= 600;
        right *= 600;
    }
    int32_t sa = 0, sb = 0;
    if (with_fifos) {
        // The byte is whatever the last timer pop left in this slot. 127 at full volume gives 127
        // * 4 * 48 = 24384, so two loud FIFOs on one side reach the clamp.
        sa = fifo_a.samples[slot];
        sb = fifo_b.samples[slot];
        const int32_t a = sa * (direct.a_full ? 4 : 2);
        const int32_t b = sb * (direct.b_full ? 4 : 2);
        left += ((direct.a_left ? a : 0) + (direct.b_left ? b : 0)) * 48;
        right += ((direct.a_right ? a : 0) + (direct.b_right ? b : 0)) * 48;
    }
    // The record keeps the values before routing and side volume, so a muted channel still shows
    // up in it. The mono field is filled by produce_sample.
    if (record) {
        record->tone1 = static_cast<int16_t>(v1);
        record->tone2 = static_cast<int16_t>(v2);
        record->wave = static_cast<int16_t>(vw);
        record->noise = static_cast<int16_t>(vn);
        record->fifo_a = static_cast<int16_t>(sa);
        record->fifo_b = static_cast<int16_t>(sb);
    }
    return pack(clamp_side(left), clamp_side(right));
}

// ---------------------------------------------------------------- runs of samples
//
// The same arithmetic as mix_hardware_sample, one channel at a time over a run of slots: within a
// run nothing but the channel itself changes its state (register writes and FIFO bytes come
// between runs), so a channel's values can be computed before the next channel's. A channel
// silenced inside the run gives 0 for the rest of it, as its enabled flag would on later slots.

namespace {

inline void step_tone(GbaApu::ToneChannel& t, uint32_t cps) {
    uint32_t len = (2048u - t.frequency) * 16;
    if (len == 0) len = 16;
    t.step_timer += cps;
    // A slot without a step costs one comparison and a single step avoids the division. With 512
    // cycles and a step length of 16, k is 32 and the duty position ends where it began, as it
    // would after 32 single steps.
    if (t.step_timer >= len) {
        if (t.step_timer < 2 * len) {
            t.step_timer -= len;
            t.duty_step = (t.duty_step + 1) & 7;
        } else {
            const uint32_t k = t.step_timer / len;
            t.step_timer -= k * len;
            t.duty_step = static_cast<uint8_t>((t.duty_step + k) & 7);
        }
    }
}

// Tone values for slots [0, count); returns the slots it wrote before the channel went silent
// (the rest are left for the caller to zero).
uint32_t run_tone(GbaApu::ToneChannel& t, bool sweep, uint32_t cps, uint32_t r, int32_t* out, uint32_t count) {
    const uint8_t* duty = kDuty[t.duty];
    // With no clock active neither volume nor frequency can change and the channel cannot stop, so
    // both levels can be fixed before the loop.
    const bool plain = !t.envelope_step_time && !t.length_enable && !(sweep && t.sweep_time);
    if (plain) {  // only the duty position moves
        const int32_t hi = t.volume, lo = -static_cast<int32_t>(t.volume);
        for (uint32_t i = 0; i < count; ++i) {
            step_tone(t, cps);
            out[i] = duty[t.duty_step] ? hi : lo;
        }
        return count;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // Same order as in mix_hardware_sample: the duty steps with the old frequency, then the
        // clocks run, then the volume is read.
        const uint32_t freq = t.frequency;
        step_tone(t, cps);
        // Slot i itself is silent, so it is not counted as written.
        if (clock_tone_slot(t, sweep, freq, r)) return i;
        out[i] = duty[t.duty_step] ? t.volume : -static_cast<int32_t>(t.volume);
    }
    return count;
}

uint32_t run_wave(GbaApu::WaveChannel& w, const uint8_t* wave_ram, uint32_t cps, uint32_t r, int32_t* out,
                  uint32_t count) {
    // Neither frequency nor volume code can change inside a run, so step length and scale are
    // worked out once. The caller has already checked that the channel is playing and its output
    // enabled.
    const uint32_t len_unit = r >> 8;
    uint32_t len = (2048u - w.frequency) * 8;
    if (len == 0) len = 8;
    const uint32_t mask = w.two_banks ? 63u : 31u;
    static constexpr int32_t kM[4] = {0, 1, 1, 1}, kD[4] = {1, 1, 2, 4};
    const int32_t m = w.force_75 ? 3 : kM[w.volume_code];
    const int32_t d = w.force_75 ? 4 : kD[w.volume_code];
    const uint32_t bank = w.bank_select * 32u;
    for (uint32_t i = 0; i < count; ++i) {
        w.step_timer += cps;
        if (w.step_timer >= len) {
            // All steps of the slot are taken at once. The mask gives the same wrap as single
            // steps because both table lengths are powers of two.
            const uint32_t k = w.step_timer / len;
            w.step_timer -= k * len;
            w.position = static_cast<uint8_t>((w.position + k) & mask);
        }
        // The position moves before the length is clocked, as in the single-sample form, so the
        // state left behind by a stopped channel is equal too.
        if (w.length_enable && every(w.length_timer, len_unit) && w.length_counter != 0) {
            if (--w.length_counter == 0) {
                w.playing = 0;
                return i;
            }
        }
        const uint32_t index = bank + w.position;
        const uint8_t byte = wave_ram[(index >> 1) & 31];
        const int32_t nibble = (index & 1) ? (byte & 0xF) : (byte >> 4);
        out[i] = (2 * nibble - 15) * m / d;
    }
    return count;
}

uint32_t run_noise(GbaApu::NoiseChannel& n, uint32_t cps, uint32_t r, int32_t* out, uint32_t count) {
    const uint32_t env_unit = r >> 6, len_unit = r >> 8;
    // The divisor and shift come from registers, so the period holds for the whole run.
    const uint32_t period = noise_period(n);
    for (uint32_t i = 0; i < count; ++i) {
        if (clock_noise_slot(n, cps, period, env_unit, len_unit)) return i;
        out[i] = (n.lfsr & 1) ? -static_cast<int32_t>(n.volume) : n.volume;
    }
    return count;
}

}  // namespace

// The direct sound alone over slots [from, to): each side is (a * a_side + b * b_side) * 48 for the
// slot's FIFO bytes, clamped to +-32767, and the record holds the mono mix and the two bytes. Four
// slots at a time: the two products of a side are one multiply-add of 16-bit pairs (exact: the
// factors are at most 192 and the bytes at most 128 in size), the clamp a saturating pack to 16
// bits with the floor raised to -32767, and the mono mix (l + r) / 2 rounded toward zero.
template <bool kCopies>
VANTOR_APU_INLINE void GbaApu::mix_direct_run(uint32_t from, uint32_t to, int32_t* out_copy, SampleRecord* rec_copy) {
    // The cached factors may be stale after a control write, so they are refreshed before
    // mix_direct_slots reads them.
    refresh_direct_factors();
    mix_direct_slots<kCopies>(fifo_a.samples + from, fifo_b.samples + from, to - from, staging + from,
                              staging_records + from, out_copy, rec_copy);
}

// The side factors, made again only when the control bytes they come from changed.
VANTOR_APU_INLINE void GbaApu::refresh_direct_factors() {
    // The control bytes are compared as one 64-bit value, which is why the struct has to be
    // exactly that large; a field added to it trips the assertion.
    uint64_t key;
    static_assert(sizeof key == sizeof direct);
    std::memcpy(&key, &direct, sizeof key);
    // `ready` tells an unused cache from one made for control bytes that are all zero.
    if (key != direct_factors.key || !direct_factors.ready) [[unlikely]] {
        const int32_t a_scale = direct.a_full ? 4 : 2, b_scale = direct.b_full ? 4 : 2;
        const uint32_t a_l = direct.a_left ? a_scale : 0, a_r = direct.a_right ? a_scale : 0;
        const uint32_t b_l = direct.b_left ? b_scale : 0, b_r = direct.b_right ? b_scale : 0;
        // Each half is 0, 96 or 192. FIFO A's factor sits in the low half and B's in the high
        // half, matching the order in which mix_direct_slots pairs the bytes.
        direct_factors.left = ((b_l * 48) << 16) | (a_l * 48);
        direct_factors.right = ((b_r * 48) << 16) | (a_r * 48);
        direct_factors.key = key;
        direct_factors.ready = 1;
    }
}

// mix_direct_run over `count` slots of the bytes at sa and sb into out and rec (and the copies),
// with the factors refreshed.
template <bool kCopies>
VANTOR_APU_INLINE void GbaApu::mix_direct_slots(const int8_t* sa, const int8_t* sb, uint32_t count, int32_t* out,
                                                SampleRecord* rec, int32_t* out_copy, SampleRecord* rec_copy) {
    const uint32_t to = count;
    // Left and right use the same byte pairs and differ only in these two factor words.
    const uint32_t left_pair = direct_factors.left, right_pair = direct_factors.right;
#if defined(__SSE2__)
    // With copies: slot i's sample and record also to out_copy[i] and rec_copy[i],
    // stored from the same registers (read back from the staging arrays, the narrower stores of
    // the records would stall the wider loads).
    auto store16 = [&](uint32_t j, __m128i v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), v);
        if constexpr (kCopies) _mm_storeu_si128(reinterpret_cast<__m128i*>(out_copy + j), v);
    };
    auto store8 = [&](uint32_t j, __m128i v) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + j), v);
        if constexpr (kCopies) _mm_storel_epi64(reinterpret_cast<__m128i*>(out_copy + j), v);
    };
    auto store_rec = [&](uint32_t j, size_t offset, __m128i v) {
        // Writes eight bytes at a byte offset inside record j, so a record can be built from two
        // such stores.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(reinterpret_cast<unsigned char*>(rec + j) + offset), v);
        if constexpr (kCopies)
            _mm_storel_epi64(reinterpret_cast<__m128i*>(reinterpret_cast<unsigned char*>(rec_copy + j) + offset),
                             v);
    };
#endif
    // One record: the mono mix, four zero channel values, the two bytes (two overlapping stores).
    auto put_record = [&](uint32_t i, int32_t mono, int32_t a, int32_t b) {
        // The record is seven 16-bit fields, 14 bytes. The first store covers bytes 0 to 7 with
        // mono and three zeros; the second covers bytes 6 to 13 with two zeros and the FIFO bytes
        // at 10 and 12. Both write zero to the shared bytes 6 and 7.
        const uint64_t head = static_cast<uint16_t>(mono);
        const uint64_t tail = (static_cast<uint64_t>(static_cast<uint16_t>(a)) << 32) |
                              (static_cast<uint64_t>(static_cast<uint16_t>(b)) << 48);
        unsigned char* at = reinterpret_cast<unsigned char*>(rec + i);
        std::memcpy(at, &head, 8);
        std::memcpy(at + 6, &tail, 8);
        if constexpr (kCopies) {
            unsigned char* copy = reinterpret_cast<unsigned char*>(rec_copy + i);
            std::memcpy(copy, &head, 8);
            std::memcpy(copy + 6, &tail, 8);
        }
    };
    uint32_t i = 0;
#if defined(__SSE2__)
    const __m128i left_factors = _mm_set1_epi32(static_cast<int32_t>(left_pair));
    const __m128i right_factors = _mm_set1_epi32(static_cast<int32_t>(right_pair));
    // The saturating pack can yield -32768; this floor brings it to the -32767 that clamp_side
    // gives.
    const __m128i floor = _mm_set1_epi16(-32767);
    // Slots j to j + 3, or j and j + 1 alone (`kFour` false: two slots read, written and stored).
    auto slots = [&]<bool kFour>(uint32_t j) {
        int32_t bytes_a = 0, bytes_b = 0;
        // Reads exactly as many bytes as there are slots, so the block does not read past the end
        // of its input.
        std::memcpy(&bytes_a, sa + j, kFour ? 4 : 2);
        std::memcpy(&bytes_b, sb + j, kFour ? 4 : 2);
        const __m128i a8 = _mm_cvtsi32_si128(bytes_a), b8 = _mm_cvtsi32_si128(bytes_b);
        // Sign extension without SSE4.1: doubling the byte puts it in the upper half of each
        // 16-bit lane and the arithmetic shift brings it down. -2 becomes 0xFEFE and then 0xFFFE.
        const __m128i a16 = _mm_srai_epi16(_mm_unpacklo_epi8(a8, a8), 8);
        const __m128i b16 = _mm_srai_epi16(_mm_unpacklo_epi8(b8, b8), 8);
        // Gives a0, b0, a1, b1 and so on, so each multiply-add below yields a * factor A + b *
        // factor B for one slot.
        const __m128i pairs = _mm_unpacklo_epi16(a16, b16);
        const __m128i left = _mm_madd_epi16(pairs, left_factors);
        const __m128i right = _mm_madd_epi16(pairs, right_factors);
        const __m128i sides = _mm_max_epi16(_mm_packs_epi32(left, right), floor);  // l0-l3, r0-r3
        // Interleaves the sides to l0, r0, l1, r1, the same layout in memory as pack produces.
        const __m128i packed = _mm_unpacklo_epi16(sides, _mm_srli_si128(sides, 8));
        if constexpr (kFour)
            store16(j, packed);
        else
            store8(j, packed);
        // Multiplying by ones adds the left and right of each slot into 32 bits, where the sum
        // cannot overflow.
        __m128i sum = _mm_madd_epi16(packed, _mm_set1_epi16(1));
        // Adding the sign bit first makes the shift round toward zero like the scalar division: -3
        // becomes -2 and then -1, where a plain shift would give -2.
        sum = _mm_srai_epi32(_mm_add_epi32(sum, _mm_srli_epi32(sum, 31)), 1);
        // The records' two overlapping words, as put_record makes them: the mono mix zero-extended
        // to 64 bits, and the two bytes above 32 zero bits.
        const __m128i zero = _mm_setzero_si128();
        const __m128i mono = _mm_unpacklo_epi16(_mm_packs_epi32(sum, sum), zero);
        const __m128i head01 = _mm_unpacklo_epi32(mono, zero);
        const __m128i tail01 = _mm_unpacklo_epi32(zero, pairs);
        constexpr size_t kRec = sizeof(SampleRecord);
        // Each register holds the words of two records, so the upper half is shifted down for the
        // second one.
        store_rec(j, 0, head01);
        store_rec(j, 6, tail01);
        store_rec(j, kRec, _mm_srli_si128(head01, 8));
        store_rec(j, kRec + 6, _mm_srli_si128(tail01, 8));
        if constexpr (kFour) {
            const __m128i head23 = _mm_unpackhi_epi32(mono, zero), tail23 = _mm_unpackhi_epi32(zero, pairs);
            store_rec(j, 2 * kRec, head23);
            store_rec(j, 2 * kRec + 6, tail23);
            store_rec(j, 3 * kRec, _mm_srli_si128(head23, 8));
            store_rec(j, 3 * kRec + 6, _mm_srli_si128(tail23, 8));
        }
    };
    // A count of 7 is handled as 4, 2 and 1. The single-slot loop also does all the work where
    // SSE2 is not available.
    for (; i + 4 <= to; i += 4) slots.template operator()<true>(i);
    if (i + 2 <= to) {
        slots.template operator()<false>(i);
        i += 2;
    }
#endif
    for (; i < to; ++i) {
        const int32_t a = sa[i], b = sb[i];
        // Casting each half to int16_t picks out the A and B factors again.
        const int32_t l = clamp_side(a * static_cast<int16_t>(left_pair) + b * static_cast<int16_t>(left_pair >> 16));
        const int32_t r = clamp_side(a * static_cast<int16_t>(right_pair) + b * static_cast<int16_t>(right_pair >> 16));
        out[i] = static_cast<int32_t>(pack(l, r));
        if constexpr (kCopies) out_copy[i] = out[i];
        put_record(i, (l + r) / 2, a, b);
    }
}

// The channel buffers below hold 16 slots, the largest tick, so a run must lie within one tick.
// Sample and record of slot i are written at the same index.
void GbaApu::mix_hardware_run(uint32_t from, uint32_t to) {
    const uint32_t count = to - from;
    SampleRecord* rec = staging_records + from;
    int32_t* out = staging + from;
    // Nothing is clocked while the master switch is off; the channels keep their state.
    if (!mixer.master_enable) {
        std::memset(out, 0, count * sizeof(int32_t));
        std::memset(static_cast<void*>(rec), 0, count * sizeof(SampleRecord));
        return;
    }
    // Direct sound alone (no channel sounding): the channels' record fields are 0.
    if (!tone1.enabled && !tone2.enabled && !(wave.playing && wave.dac_enable) && !noise.enabled) {
        mix_direct_run(from, to);
        return;
    }
    const uint32_t r = 32768u << (soundbias >> 14);
    const uint32_t cps = cycles_per_sample;
    // Channels that are off at the start point at this shared row of zeros, so the mixing loops
    // need no test per channel.
    static constexpr int32_t kSilent[16] = {};
    int32_t v[4][16];
    const int32_t* ch[4] = {kSilent, kSilent, kSilent, kSilent};  // a channel's values, or silence
    auto sounded = [&](int k, uint32_t done) {
        // Fills from the slot where the channel stopped to the end of the run; `done` equals count
        // when it did not stop.
        for (uint32_t i = done; i < count; ++i) v[k][i] = 0;
        ch[k] = v[k];
    };
    // Each call leaves its channel's state as after the last slot of the run, ready for the next
    // one.
    if (tone1.enabled) sounded(0, run_tone(tone1, true, cps, r, v[0], count));
    if (tone2.enabled) sounded(1, run_tone(tone2, false, cps, r, v[1], count));
    if (wave.playing && wave.dac_enable) sounded(2, run_wave(wave, wave_ram, cps, r, v[2], count));
    if (noise.enabled) sounded(3, run_noise(noise, cps, r, v[3], count));

    // Direct sound: the FIFO slots of the run.
    const int32_t a_scale = direct.a_full ? 4 : 2, b_scale = direct.b_full ? 4 : 2;
    const int32_t a_l = direct.a_left ? a_scale : 0, a_r = direct.a_right ? a_scale : 0;
    const int32_t b_l = direct.b_left ? b_scale : 0, b_r = direct.b_right ? b_scale : 0;
    const int8_t* sa = fifo_a.samples + from;
    const int8_t* sb = fifo_b.samples + from;
    // The channel values still go into the records here.
    if (mixer.psg_volume == 3) {  // the channels run but add nothing to the sides
        for (uint32_t i = 0; i < count; ++i) {
            const int32_t a = sa[i], b = sb[i];
            const int32_t l = clamp_side((a * a_l + b * b_l) * 48), rr = clamp_side((a * a_r + b * b_r) * 48);
            out[i] = static_cast<int32_t>(pack(l, rr));
            rec[i] = SampleRecord{static_cast<int16_t>((l + rr) / 2), static_cast<int16_t>(ch[0][i]),
                                  static_cast<int16_t>(ch[1][i]),    static_cast<int16_t>(ch[2][i]),
                                  static_cast<int16_t>(ch[3][i]),    static_cast<int16_t>(a),
                                  static_cast<int16_t>(b)};
        }
        return;
    }
    const uint8_t* rt = mixer.route;
    // Route masks: all ones where the channel goes to that side.
    const int32_t ml[4] = {-int32_t(rt[0] != 0), -int32_t(rt[2] != 0), -int32_t(rt[4] != 0), -int32_t(rt[6] != 0)};
    // A mask of -1 keeps the value and 0 drops it, so routing needs no branch in the loop.
    const int32_t mr[4] = {-int32_t(rt[1] != 0), -int32_t(rt[3] != 0), -int32_t(rt[5] != 0), -int32_t(rt[7] != 0)};
    const int32_t lv = mixer.left_volume, rv = mixer.right_volume;
    const uint8_t pv = mixer.psg_volume;
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t c0 = ch[0][i], c1 = ch[1][i], c2 = ch[2][i], c3 = ch[3][i];
        const int32_t ls = (c0 & ml[0]) + (c1 & ml[1]) + (c2 & ml[2]) + (c3 & ml[3]);
        const int32_t rs = (c0 & mr[0]) + (c1 & mr[1]) + (c2 & mr[2]) + (c3 & mr[3]);
        // The truncating steps follow the order in mix_hardware_sample; merging the divisions
        // would change the low bits.
        int32_t left = (ls * lv) / 7;
        int32_t right = (rs * rv) / 7;
        if (pv == 0) {
            left /= 4;
            right /= 4;
        } else if (pv == 1) {
            left /= 2;
            right /= 2;
        }
        left *= 600;
        right *= 600;
        const int32_t a = sa[i], b = sb[i];
        left += (a * a_l + b * b_l) * 48;
        right += (a * a_r + b * b_r) * 48;
        // The clamp comes after both parts are added, so a loud channel sum can still be brought
        // back into range by the direct sound. The mono value is taken from the clamped sides.
        const int32_t l = clamp_side(left), rr = clamp_side(right);
        out[i] = static_cast<int32_t>(pack(l, rr));
        rec[i] = SampleRecord{static_cast<int16_t>((l + rr) / 2), static_cast<int16_t>(c0), static_cast<int16_t>(c1),
                              static_cast<int16_t>(c2),           static_cast<int16_t>(c3), static_cast<int16_t>(a),
                              static_cast<int16_t>(b)};
    }
}

// A second-order low-pass, applied to the four channels' mix while the shadow mixer supplies the
// direct sound. Each side has its own state.
int32_t GbaApu::shadow_lowpass(ShadowLowPass& s, float x) const {
    const int32_t fs = static_cast<int32_t>(16777216u / cycles_per_sample);
    if (fs != s.rate) {
        // The constant is 2 * pi * 8000, so the cutoff is 8000 Hz at any output rate.
        const float w = 50265.484f / static_cast<float>(fs);
        const float sn = std::sin(w), c = std::cos(w);
        const float k = 1.0f + sn / 1.4142135f;
        s.b0 = s.b2 = 0.5f * (1.0f - c) / k;
        s.b1 = (1.0f - c) / k;
        s.a1 = -2.0f * c / k;
        s.a2 = (1.0f - sn / 1.4142135f) / k;
        s.rate = fs;
        // The filter has a gain of 1 for constant input, so a past filled with x makes the first
        // output x. Starting from zeros would let the output climb from silence and click.
        s.x1 = s.x2 = s.y1 = s.y2 = x;
        s.primed = 1;
    } else if (!s.primed) {
        s.x1 = s.x2 = s.y1 = s.y2 = x;
        s.primed = 1;
    }
    float y = s.b0 * x + s.b1 * s.x1 + s.b2 * s.x2 - s.a1 * s.y1 - s.a2 * s.y2;
    if (std::fabs(y) < 1e-30f) y = 0.0f;  // silence decays to 0, not to denormal floats
    s.x2 = s.x1;
    s.x1 = x;
    s.y2 = s.y1;
    s.y1 = y;
    // Limited as a float before rounding, so the integer result stays in the 16-bit range.
    const float cl = y > 32767.0f ? 32767.0f : (y < -32767.0f ? -32767.0f : y);
    return static_cast<int32_t>(std::lround(cl));
}

void GbaApu::produce_sample(uint32_t p) {
    SampleRecord rec{};
    uint32_t out;
    // The shadow mixer works only at 256 cycles per sample, 65536 Hz; at other rates the hardware
    // mix is used even when the switch is on.
    if (shadow_switch && cycles_per_sample == 256) {
        float repl[2] = {0.0f, 0.0f};  // FIFO B's replacement, FIFO A's
        shadow_->mix_sample(shadow_views, fifo_a.samples[p], fifo_b.samples[p], &repl[0], &repl[1], &shadow_message_);
        if (!shadow_message_.empty()) {
            std::fprintf(stderr, "[audio] MP2K shadow DEGRADED: %s\n", shadow_message_.c_str());
            std::fflush(stderr);
        }
        ++shadow_sample_clock;
        ++shadow_samples;
        // Evaluated after mix_sample, so a change of state in that call already decides this
        // sample.
        const bool live = shadow_->model_ready && shadow_->driver_live && shadow_->monitor.accepted;
        if (live) ++shadow_live_samples;
        // While the replacement is live the FIFO bytes are left out of the mix, and the record's
        // two FIFO fields are 0.
        const uint32_t hw = mix_hardware_sample(p, !live, &rec);
        if (live) {
            // The replacement takes the same 2 or 4 and the same 48 as the hardware bytes. With
            // the extra 512, a value of 0.125 weighs as much as a byte of 64.
            const float a = repl[1] * 512.0f * (direct.a_full ? 4.0f : 2.0f);
            const float b = repl[0] * 512.0f * (direct.b_full ? 4.0f : 2.0f);
            // Only the channels' part is filtered; the replacement is added unfiltered, and the
            // sum is clamped again because each part may be near full scale.
            const int32_t l = clamp_side(shadow_lowpass(lowpass_left, static_cast<float>(left_of(hw))) +
                                         static_cast<int32_t>(std::trunc(((direct.a_left ? a : 0.0f) +
                                                                          (direct.b_left ? b : 0.0f)) * 48.0f)));
            const int32_t r = clamp_side(shadow_lowpass(lowpass_right, static_cast<float>(right_of(hw))) +
                                         static_cast<int32_t>(std::trunc(((direct.a_right ? a : 0.0f) +
                                                                          (direct.b_right ? b : 0.0f)) * 48.0f)));
            out = pack(l, r);
        } else {
            out = hw;
            // The filter is skipped on this sample, so its past is out of date and must be
            // refilled before it is used again.
            lowpass_left.primed = lowpass_right.primed = 0;
        }
    } else {
        out = mix_hardware_sample(p, true, &rec);
        lowpass_left.primed = lowpass_right.primed = 0;
    }
    staging[p] = static_cast<int32_t>(out);
    // Codes run from 1 to 4. A code of 0 marks a slot without a rate, which drain_rated skips.
    staging_codes[p] = static_cast<uint8_t>((soundbias >> 14) + 1);
    rec.mono = static_cast<int16_t>((left_of(out) + right_of(out)) / 2);
    staging_records[p] = rec;
    // catch_up and the tick's end continue from this slot, so no sample is produced twice.
    position_in_tick = p + 1;
}

VANTOR_APU_INLINE void GbaApu::produce_run(uint32_t from, uint32_t to) {
    // An empty range is normal: two register writes within the same sample leave nothing new to
    // produce.
    if (from >= to) return;
    if (shadow_switch && cycles_per_sample == 256) {
        // The shadow mixer has to see each sample in order, so this path cannot use the run form.
        for (uint32_t p = from; p < to; ++p) produce_sample(p);
        return;
    }
    if (mixer.master_enable && !tone1.enabled && !tone2.enabled && !(wave.playing && wave.dac_enable) &&
        !noise.enabled) {
        mix_direct_run(from, to);  // as mix_hardware_run would, without its call
    } else {
        mix_hardware_run(from, to);
    }
    fill_slots(reinterpret_cast<int8_t*>(staging_codes), from, to, static_cast<int8_t>((soundbias >> 14) + 1));
    // Runs do not use the filter, so it must start afresh when the shadow mixer is live again.
    lowpass_left.primed = lowpass_right.primed = 0;
    position_in_tick = to;
}

void GbaApu::catch_up() {
    const uint32_t n = samples_per_tick();
    // Only slots whose cycles have fully passed are due. With 600 cycles elapsed at 256 per
    // sample, slots 0 and 1 are produced with the old settings and slots 2 and 3 get the new ones.
    // The limit n keeps the run inside the tick when more cycles have built up.
    const uint32_t due = std::min(n, cycle_accumulator >> sample_shift());
    produce_run(position_in_tick, due);
}

namespace {

// memcpy of n elements, with the tick's usual sizes as fixed-size copies.
template <class T>
inline void copy_slots(T* dst, const T* src, uint64_t n) {
    // The sizes are the four possible ticks; a constant size lets the compiler emit plain loads
    // and stores instead of a call. A split at a buffer's end can give other sizes.
    switch (n) {
        case 2: std::memcpy(static_cast<void*>(dst), src, 2 * sizeof(T)); return;
        case 4: std::memcpy(static_cast<void*>(dst), src, 4 * sizeof(T)); return;
        case 8: std::memcpy(static_cast<void*>(dst), src, 8 * sizeof(T)); return;
        case 16: std::memcpy(static_cast<void*>(dst), src, 16 * sizeof(T)); return;
        default: std::memcpy(static_cast<void*>(dst), src, n * sizeof(T)); return;
    }
}

}  // namespace

// A whole tick of direct sound alone (or of the master switch off), none of it produced yet: what
// produce_run over the tick and the copies below leave, with the tick's size a constant.
template <uint32_t N>
VANTOR_APU_INLINE void GbaApu::finish_quiet_tick() {
    // N must be the number of samples in a tick at the current rate, since it also sets how far
    // the ring and the history advance.
    const uint8_t code = static_cast<uint8_t>((soundbias >> 14) + 1);
    const uint64_t history_at = samples_generated % kHistorySize;
    const uint64_t at = ring_write;
    // The tick's samples and records straight into the ring and the history as well as the staging
    // arrays when neither wraps inside the tick; else copied from the staging arrays.
    const bool direct_out = history && history_at + N <= kHistorySize && at + N <= kRingSize;
    if (direct_out) [[likely]] {
        if (mixer.master_enable) {
            mix_direct_run<true>(0, N, &ring[at], &history[history_at]);
        } else {
            // The staging arrays are cleared too, so they hold this tick whichever way the output
            // was written.
            std::fill_n(staging, N, 0);
            std::fill_n(&ring[at], N, 0);
            std::memset(static_cast<void*>(staging_records), 0, N * sizeof(SampleRecord));
            std::memset(static_cast<void*>(&history[history_at]), 0, N * sizeof(SampleRecord));
        }
    } else if (mixer.master_enable) {
        mix_direct_run(0, N);
    } else {
        std::fill_n(staging, N, 0);
        std::memset(static_cast<void*>(staging_records), 0, N * sizeof(SampleRecord));
    }
    std::memset(staging_codes, code, N * sizeof staging_codes[0]);
    lowpass_left.primed = lowpass_right.primed = 0;
    if (history && !direct_out) {
        // The tick crosses the end of the history: the first part fills it up and the rest starts
        // again at record 0.
        const uint64_t first = std::min<uint64_t>(N, kHistorySize - history_at);
        copy_slots(&history[history_at], staging_records, first);
        if (first < N) copy_slots(&history[0], staging_records + first, N - first);
    }
    // Taken before the ring moves on; advance_ring needs the old count to tell whether unread
    // samples were overwritten.
    const uint64_t unread = frames_available();
    if (at + N <= kRingSize) [[likely]] {
        if (!direct_out) std::memcpy(&ring[at], staging, N * sizeof(int32_t));
        std::memset(&ring_codes[at], code, N);
    } else {
        // The codes are split at the same place as the samples, because both arrays share one
        // index.
        const uint64_t first = kRingSize - at;
        copy_slots(&ring[at], staging, first);
        copy_slots(&ring_codes[at], staging_codes, first);
        copy_slots(&ring[0], staging + first, N - first);
        copy_slots(&ring_codes[0], staging_codes + first, N - first);
    }
    advance_ring(at, N, unread);
    close_ticks(N, N - 1);
}

// The tick as finish_quiet_tick when it is one of those; false when it is not (nothing done).
VANTOR_APU_INLINE bool GbaApu::finish_tick_if_quiet() {
    // Master switch off: silence whatever the channels hold; on: no channel sounding.
    const bool quiet = !mixer.master_enable || (!tone1.enabled && !tone2.enabled && !(wave.playing && wave.dac_enable) &&
                                                !noise.enabled);
    // A tick partly produced by catch_up must go through produce_run, because finish_quiet_tick
    // starts at slot 0 and would overwrite those samples.
    if (!quiet || position_in_tick != 0 || (shadow_switch && cycles_per_sample == 256)) [[unlikely]]
        return false;
    // Picks the version whose constant N matches the rate, 1024 cycles divided by the cycles per
    // sample.
    switch (cycles_per_sample) {
        case 512: finish_quiet_tick<2>(); return true;
        case 256: finish_quiet_tick<4>(); return true;
        case 128: finish_quiet_tick<8>(); return true;
        default: finish_quiet_tick<16>(); return true;  // 64, the only other rate
    }
}

void GbaApu::finish_tick() {
    if (!finish_tick_if_quiet()) finish_mixed_tick();
}

void GbaApu::finish_mixed_tick() {
    const uint32_t n = samples_per_tick();
    // Slots that catch_up already produced are left alone; only the remainder is mixed.
    produce_run(position_in_tick, n);
    if (history) {
        // The staged records are copied as a whole tick, including the part made by earlier
        // catch_up calls.
        const uint64_t at = samples_generated % kHistorySize;
        const uint64_t first = std::min<uint64_t>(n, kHistorySize - at);
        copy_slots(&history[at], staging_records, first);
        if (first < n) copy_slots(&history[0], staging_records + first, n - first);
    }
    push_outputs(n);
    close_ticks(n, n - 1);
}

// `ticks` whole ticks with the master switch off, none of them begun: what as many
// finish_quiet_tick calls leave. Every such tick stages N zero samples and records, writes them
// to the ring and the history with the tick's rate code, and sets each FIFO's slots to its last
// one (which the second tick finds them all equal to already).
void GbaApu::finish_silent_ticks(uint64_t ticks) {
    const uint32_t n = samples_per_tick();
    const uint8_t code = static_cast<uint8_t>((soundbias >> 14) + 1);
    // Three ticks of 4 samples become one fill of 12. The product is 64 bits wide so a long
    // stretch cannot overflow it.
    const uint64_t total = ticks * n;
    std::fill_n(staging, n, 0);
    std::memset(static_cast<void*>(staging_records), 0, n * sizeof(SampleRecord));
    std::memset(staging_codes, code, n * sizeof staging_codes[0]);
    lowpass_left.primed = lowpass_right.primed = 0;
    // [at, at + count) of a circular buffer of `size` slots, the whole buffer at most.
    auto each_span = [](uint64_t at, uint64_t count, uint64_t size, auto&& fill) {
        // When the stretch is at least as long as the buffer each slot ends up with the same
        // value, so one fill is enough and the start position no longer matters.
        if (count >= size) {
            fill(0, size);
            return;
        }
        const uint64_t first = std::min(count, size - at);
        fill(at, first);
        if (first < count) fill(0, count - first);
    };
    if (history) {
        each_span(samples_generated % kHistorySize, total, kHistorySize, [&](uint64_t at, uint64_t count) {
            std::memset(static_cast<void*>(&history[at]), 0, count * sizeof(SampleRecord));
        });
    }
    const uint64_t unread = frames_available();
    const uint64_t at = ring_write;
    each_span(at, total, kRingSize, [&](uint64_t from, uint64_t count) {
        std::fill_n(&ring[from], count, 0);
        std::memset(&ring_codes[from], code, count);
    });
    // Receives the true total, even when it is larger than the ring and the fill was cut short.
    advance_ring(at, total, unread);
    close_ticks(total, n - 1);
}

void GbaApu::finish_ticks() {
    // Two ticks or more due with the master switch off and nothing of the first produced yet (a
    // halted stretch with no sound): all of them at once. The shadow mixer's ticks are no quiet
    // ticks (finish_tick_if_quiet).
    if (cycle_accumulator >= 2 * kTickCycles && !mixer.master_enable && position_in_tick == 0 &&
        !(shadow_switch && cycles_per_sample == 256)) {
        // Cycles beyond the last whole tick stay for the next call: 5000 cycles give 4 ticks and
        // leave 904.
        const uint32_t ticks = cycle_accumulator / kTickCycles;
        cycle_accumulator -= ticks * kTickCycles;
        finish_silent_ticks(ticks);
        return;
    }
    // Quietness is tested again for each tick, since a channel may run out of length during one
    // tick and allow the short path for the next.
    while (cycle_accumulator >= kTickCycles) {
        cycle_accumulator -= kTickCycles;
        if (!finish_tick_if_quiet()) finish_mixed_tick();
    }
}

// The tick's staged samples into the ring, as n push_output calls would leave it: when they
// overrun the unread part, the oldest are dropped and the ring stays full.
VANTOR_APU_INLINE void GbaApu::push_outputs(uint32_t n) {
    const uint64_t unread = frames_available();
    const uint64_t at = ring_write;
    // A tick that crosses the end of the ring is written in two parts, samples and codes alike.
    const uint64_t first = std::min<uint64_t>(n, kRingSize - at);
    copy_slots(&ring[at], staging, first);
    copy_slots(&ring_codes[at], staging_codes, first);
    if (first < n) {
        copy_slots(&ring[0], staging + first, n - first);
        copy_slots(&ring_codes[0], staging_codes + first, n - first);
    }
    advance_ring(at, n, unread);
}

void GbaApu::push_output(uint32_t sample, uint8_t code) {
    // One slot always stays empty, so equal indices can mean an empty ring. When the write index
    // reaches the read index, the read index moves past it and the oldest sample is lost.
    ring[ring_write] = static_cast<int32_t>(sample);
    ring_codes[ring_write] = code;
    ring_write = (ring_write + 1) % kRingSize;
    if (ring_write == ring_read) ring_read = (ring_write + 1) % kRingSize;
}

// ---------------------------------------------------------------- shadow mixer

void GbaApu::arm_shadow_mixer(const std::vector<SoundMainCandidate>& candidates, const uint8_t* rom,
                              uint64_t rom_size, const uint8_t* ewram, uint64_t ewram_size, const uint8_t* iwram,
                              uint64_t iwram_size, bool player_choice) {
    // The views keep the given memory pointers for later use by the mixer, so ROM and both RAM
    // blocks must outlive this object or the next reset.
    shadow_views = Mp2kGuestViews{rom, rom_size, ewram, ewram_size, iwram, iwram_size};
    shadow_candidates = candidates;
    shadow_->load_candidates(shadow_candidates);
    shadow_sample_clock = 0;
    // When the variable is set it overrides the player's choice: "0" switches the mixer off.
    // Without candidates it stays off in either case.
    const char* env = std::getenv("VANTOR_AUDIO_SHADOW");
    if (env)
        shadow_switch = (std::strcmp(env, "0") == 0 || candidates.empty()) ? 0 : 1;
    else
        shadow_switch = (!candidates.empty() && player_choice) ? 1 : 0;
    if (shadow_switch) {
        std::fprintf(stderr, "[audio] MP2K shadow mixer ARMED (verified-enhancement; reverts to hardware mix on divergence)\n");
        std::fflush(stderr);
    }
}

uint64_t GbaApu::shadow_watch_pcs(uint32_t* out, uint64_t capacity) const {
    // Returns how many addresses were written, at most `capacity`; a null buffer gives 0.
    if (!out || capacity == 0) return 0;
    uint64_t n = 0;
    // Bit 0 marks Thumb code and is cleared to give the plain address. on_driver_entry puts it
    // back from its own flag.
    for (uint8_t i = 0; i < shadow_->candidate_count && n < capacity; ++i) out[n++] = shadow_->entry_candidates[i] & ~1u;
    return n;
}

void GbaApu::on_driver_entry(uint32_t pc, bool thumb) {
    // Entries at other rates are dropped, matching produce_sample, which consults the mixer only
    // at 256 cycles per sample.
    if (!shadow_switch || cycles_per_sample != 256) return;
    shadow_->driver_tick(shadow_views, shadow_sample_clock, pc | (thumb ? 1u : 0u));
}

void GbaApu::set_shadow_mixer_enabled(bool on) {
    // Returns without a message when there is nothing to switch or the state is already the wanted
    // one.
    if (shadow_candidates.empty() || (shadow_switch != 0) == on) return;
    if (on) {
        // Switching on starts from a clean mixer, so no state survives from before the pause, and
        // the candidates have to be loaded again after its reset. The memory views from
        // arm_shadow_mixer stay in use.
        shadow_->reset();
        shadow_->load_candidates(shadow_candidates);
        shadow_sample_clock = 0;
        shadow_switch = 1;
    } else {
        shadow_switch = 0;
    }
    std::fprintf(stderr, "[audio] MP2K shadow mixer %s by the player\n", on ? "ARMED" : "off");
    std::fflush(stderr);
}

void GbaApu::report_shadow_mixer(const char* label) const {
    // Also keeps the percentage below from dividing by zero.
    if (shadow_->candidate_count == 0 || shadow_samples == 0) return;
    std::fprintf(stderr,
                 "[audio] MP2K shadow (%s): live %.1f%% of %.1f s, driver ticks %llu (stale %llu), reverts %llu, "
                 "unsupported waves %llu\n",
                 label ? label : "", 100.0 * static_cast<double>(shadow_live_samples) / static_cast<double>(shadow_samples),
                 static_cast<double>(shadow_samples) / (16777216.0 / cycles_per_sample),
                 static_cast<unsigned long long>(shadow_->driver_ticks), static_cast<unsigned long long>(shadow_->stale_ticks),
                 static_cast<unsigned long long>(shadow_->monitor.reverts),
                 static_cast<unsigned long long>(shadow_->unsupported_waves));
    std::fflush(stderr);
}

// ---------------------------------------------------------------- FIFOs

void GbaApu::push_fifo(DirectSoundFifo& f, uint32_t word) {
    // The queue holds eight words. Writing to a full one replaces the oldest word, since both
    // indices are then equal, and the read index moves on to the next oldest.
    f.words[f.write] = static_cast<int32_t>(word);
    f.write = (f.write + 1) & 7;
    if (f.count == 8)
        f.read = (f.read + 1) & 7;
    else
        ++f.count;
}

void GbaApu::pop_fifo(DirectSoundFifo& f, uint8_t which) {
    // A new word is fetched only when all four bytes of the previous one are used. Bytes are
    // played from the low end: 0x04030201 gives 1, 2, 3, 4.
    if (f.bytes_remaining == 0 && f.count > 0) {
        f.shift_word = static_cast<uint32_t>(f.words[f.read]);
        f.read = (f.read + 1) & 7;
        --f.count;
        f.bytes_remaining = 4;
    }
    // After four shifts the word is 0, so an empty queue yields silence and not a repeat of the
    // last byte.
    const int8_t sample = static_cast<int8_t>(f.shift_word & 0xFFu);
    const uint32_t n = samples_per_tick();
    const uint32_t until = cycles_to_next_tick();
    // The number of slots left in the tick, rounded up so a slot in progress is included. With 600
    // cycles left at 256 per sample this is 3, so slots 1 to 3 of 4 get the byte.
    const uint32_t e = std::min(n, (until + cycles_per_sample - 1) >> sample_shift());
    fill_slots(f.samples, n - e, n, sample);
    // Recorded before the byte is consumed, so the trace shows the count of remaining bytes
    // including this one.
    if (g_fifo_trace) record_trace(f, which, until, n - e, n, f.bytes_remaining, sample);
    if (f.bytes_remaining > 0) {
        f.shift_word >>= 8;
        --f.bytes_remaining;
    }
}

void GbaApu::on_timer_overflow(uint32_t timer) {
    const bool a = direct.a_timer == timer, b = direct.b_timer == timer;
    // A timer that neither FIFO listens to has no effect on the sound.
    if (!a && !b) return;
    if (g_fifo_trace) {  // the traced form
        if (a) pop_fifo(fifo_a, 0);
        if (b) pop_fifo(fifo_b, 1);
        return;
    }
    // The slots from the next sample to the end of the tick receive the byte (as pop_fifo): from
    // the slot the tick's elapsed cycles fall in, or the last slot when the tick is complete.
    const uint32_t shift = sample_shift();
    const uint32_t n = kTickCycles >> shift;
    // 424 elapsed cycles at 256 per sample give slot 1, the same start as pop_fifo finds from the
    // 600 cycles left.
    play_bytes(a, b, cycle_accumulator < kTickCycles ? cycle_accumulator >> shift : n - 1, n);
}

VANTOR_APU_INLINE void GbaApu::play_bytes(bool a, bool b, uint32_t lo, uint32_t n) {
    // Takes a byte exactly as pop_fifo does, without the trace; the two must stay in step so that
    // tracing does not alter the sound.
    auto pop = [&](DirectSoundFifo& f) {
        if (f.bytes_remaining == 0 && f.count > 0) {
            f.shift_word = static_cast<uint32_t>(f.words[f.read]);
            f.read = (f.read + 1) & 7;
            --f.count;
            f.bytes_remaining = 4;
        }
        const int8_t sample = static_cast<int8_t>(f.shift_word & 0xFFu);
        if (f.bytes_remaining > 0) {
            f.shift_word >>= 8;
            --f.bytes_remaining;
        }
        return sample;
    };
#if defined(__SSE2__)
    // Both FIFOs fill the same slots, so the mask is built once.
    const __m128i in = slot_mask(lo, n);
    auto fill = [&](DirectSoundFifo& f, int8_t v) { blend_slots(f.samples, in, v); };
#else
    auto fill = [&](DirectSoundFifo& f, int8_t v) { fill_slots(f.samples, lo, n, v); };
#endif
    if (a) fill(fifo_a, pop(fifo_a));
    if (b) fill(fifo_b, pop(fifo_b));
}

// The ticks that end between the overflows are quiet ones (finish_tick_if_quiet holds for each:
// nothing between changes the channels, the switches or the rate, and every tick starts with
// nothing produced), so they finish as finish_quiet_tick finishes them, one after another: each
// FIFO's slots are held when the tick ends and then all take its last, and the held ticks are
// mixed and written out together (nothing reads the output meanwhile).
template <uint32_t N>
void GbaApu::play_quiet_overflows(bool a, bool b, uint32_t period, uint32_t overflows, uint32_t rest) {
    // N is fixed per rate, so the shift from cycles to slots is a constant: 8 for N = 4.
    constexpr uint32_t kShift = static_cast<uint32_t>(std::countr_zero(kTickCycles / N));
    alignas(16) int8_t held_a[kQuietBlock * N];
    alignas(16) int8_t held_b[kQuietBlock * N];
    uint32_t ticks = 0;
    auto tick_end = [&] {
        // The finished tick's bytes are saved before the slots are overwritten. The last byte then
        // fills the whole array, because it goes on sounding in the next tick until another
        // overflow.
        std::memcpy(held_a + ticks * N, fifo_a.samples, N);
        std::memcpy(held_b + ticks * N, fifo_b.samples, N);
        std::memset(fifo_a.samples, fifo_a.samples[N - 1], sizeof fifo_a.samples);
        std::memset(fifo_b.samples, fifo_b.samples[N - 1], sizeof fifo_b.samples);
        // The buffers hold kQuietBlock ticks, so they are written out as soon as they are full.
        if (++ticks == kQuietBlock) {
            emit_quiet_ticks<N>(held_a, held_b, ticks);
            ticks = 0;
        }
    };
    // Works on a local copy of the cycle count; cycle_accumulator is stored only after the last
    // tick, and nothing called in between reads it.
    uint32_t acc = cycle_accumulator;
    for (uint32_t i = 0; i < overflows; ++i) {
        acc += period;
        // Ticks that end before or exactly at the overflow are closed first, so the new byte
        // cannot enter them. From 900 with a period of 300 the count reaches 1200: one tick ends
        // and the byte starts at slot 0 with 176 cycles elapsed.
        while (acc >= kTickCycles) {
            acc -= kTickCycles;
            tick_end();
        }
        play_bytes(a, b, acc >> kShift, N);
    }
    acc += rest;
    while (acc >= kTickCycles) {
        acc -= kTickCycles;
        tick_end();
    }
    // Writes the block that was only partly filled, if there is one.
    if (ticks != 0) emit_quiet_ticks<N>(held_a, held_b, ticks);
    cycle_accumulator = acc;
}

// `ticks` quiet ticks of N slots whose FIFO bytes are held at sa and sb: what as many
// finish_quiet_tick calls write (samples, records, rate codes, the staging of the last tick)
// and advance, the FIFO slots aside.
template <uint32_t N>
void GbaApu::emit_quiet_ticks(const int8_t* sa, const int8_t* sb, uint32_t ticks) {
    // At most kQuietBlock ticks fit the local arrays.
    const uint32_t total = ticks * N;
    const uint8_t code = static_cast<uint8_t>((soundbias >> 14) + 1);
    int32_t out[kQuietBlock * N];
    SampleRecord rec[kQuietBlock * N];
    if (mixer.master_enable) {
        refresh_direct_factors();
        // The slots are contiguous across ticks, so the whole block is mixed in one pass; no
        // copies are asked for, hence the null pointers.
        mix_direct_slots<false>(sa, sb, total, out, rec, nullptr, nullptr);
    } else {
        std::memset(out, 0, total * sizeof out[0]);
        std::memset(static_cast<void*>(rec), 0, total * sizeof rec[0]);
    }
    if (history) {
        const uint64_t at = samples_generated % kHistorySize;
        // The block can cross the end of the history and of the ring at different points, so each
        // is split on its own.
        const uint64_t first = std::min<uint64_t>(total, kHistorySize - at);
        std::memcpy(static_cast<void*>(&history[at]), rec, first * sizeof rec[0]);
        if (first < total) std::memcpy(static_cast<void*>(&history[0]), rec + first, (total - first) * sizeof rec[0]);
    }
    const uint64_t unread = frames_available();
    const uint64_t at = ring_write;
    const uint64_t first = std::min<uint64_t>(total, kRingSize - at);
    std::memcpy(&ring[at], out, first * sizeof out[0]);
    std::memset(&ring_codes[at], code, first);
    if (first < total) {
        std::memcpy(&ring[0], out + first, (total - first) * sizeof out[0]);
        std::memset(&ring_codes[0], code, total - first);
    }
    advance_ring(at, total, unread);
    // The staging arrays are left holding the last tick, as they would be had the ticks been
    // finished one by one.
    std::memcpy(staging, out + total - N, N * sizeof out[0]);
    std::memcpy(static_cast<void*>(staging_records), rec + total - N, N * sizeof rec[0]);
    std::memset(staging_codes, code, N);
    lowpass_left.primed = lowpass_right.primed = 0;
    // Advanced here and not through close_ticks, since play_quiet_overflows has already carried
    // the FIFO slots over each tick.
    samples_generated += total;
    position_in_tick = 0;
}

void GbaApu::play_timer_overflows(uint32_t timer, uint32_t first, uint32_t period, uint32_t count, uint32_t rest) {
    // Plays `count` overflows of one timer: `first` cycles before the first, `period` between them
    // and `rest` after the last. At least one is assumed, because the first is played without a
    // test.
    advance(first);
    on_timer_overflow(timer);
    if (count == 1) {
        advance(rest);
        return;
    }
    const bool a = direct.a_timer == timer, b = direct.b_timer == timer;
    // The conditions are read after the first overflow, so they describe the state from which the
    // remaining ones start.
    const bool quiet = !mixer.master_enable ||
                       (!tone1.enabled && !tone2.enabled && !(wave.playing && wave.dac_enable) && !noise.enabled);
    // The block path needs a timer some FIFO listens to, no channel sounding, no trace, no partly
    // produced tick and no shadow mixer. If one of these fails, the plain loop below does the same
    // work step by step.
    if ((a || b) && quiet && !g_fifo_trace && lead_cycles == 0 && position_in_tick == 0 &&
        !(shadow_switch && cycles_per_sample == 256)) {
        switch (cycles_per_sample) {
            case 512: play_quiet_overflows<2>(a, b, period, count - 1, rest); return;
            case 256: play_quiet_overflows<4>(a, b, period, count - 1, rest); return;
            case 128: play_quiet_overflows<8>(a, b, period, count - 1, rest); return;
            default: play_quiet_overflows<16>(a, b, period, count - 1, rest); return;  // 64
        }
    }
    for (uint32_t i = 1; i < count; ++i) {
        advance(period);
        on_timer_overflow(timer);
    }
    advance(rest);
}

// ---------------------------------------------------------------- drains

template <class Out>
uint64_t GbaApu::drain_rated(Out* dest, uint64_t max, uint32_t* rate_hz) {
    // Returns 0 without touching rate_hz when there is nothing to deliver.
    if (!dest || max == 0 || ring_read == ring_write) return 0;
    uint8_t code = 0;
    uint64_t n = 0;
    // Slots with code 0 are consumed only before the run; the run stops where the code changes.
    while (ring_read != ring_write && !code) {
        const uint8_t c = ring_codes[ring_read];
        // The first sample with a valid code fixes the rate of the whole call: codes 1 to 4 mean
        // 32768, 65536, 131072 and 262144 Hz. That sample is not consumed here.
        if (c >= 1 && c <= 4) {
            code = c;
            if (rate_hz) *rate_hz = 32768u << (c - 1);
        } else {
            ring_read = (ring_read + 1) % kRingSize;
        }
    }
    while (code && ring_read != ring_write && n < max) {
        // One contiguous stretch of the ring at a time.
        const uint64_t end = ring_write > ring_read ? ring_write : kRingSize;
        // Limited by the end of the ring, the unread samples and the room left in dest.
        const uint64_t take = std::min<uint64_t>(end - ring_read, max - n);
        const uint8_t* codes = ring_codes.get() + ring_read;
        uint64_t k = 0;
#if defined(__SSE2__)
        // Sixteen codes at a time up to the first that differs.
        const __m128i want = _mm_set1_epi8(static_cast<char>(code));
        while (k + 16 <= take) {
            const __m128i got = _mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + k));
            const uint32_t same = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(got, want)));
            if (same != 0xFFFFu) {
                // Each clear bit in `same` is a differing code, so the lowest set bit of the
                // inverse is the length of the matching part: 5 if the first five codes match. The
                // scalar loop after this then stops at once.
                k += static_cast<uint64_t>(std::countr_zero(~same));
                break;
            }
            k += 16;
        }
#endif
        while (k < take && codes[k] == code) ++k;
        const int32_t* src = ring.get() + ring_read;
        // A 4-byte output takes the packed stereo words as they are; a 2-byte output gets the mean
        // of both sides, rounded toward zero.
        if constexpr (sizeof(Out) == 4) {
            std::memcpy(dest + n, src, k * sizeof(Out));
        } else {
            for (uint64_t i = 0; i < k; ++i) {
                const uint32_t s = static_cast<uint32_t>(src[i]);
                dest[n + i] = static_cast<Out>((left_of(s) + right_of(s)) / 2);
            }
        }
        n += k;
        ring_read = (ring_read + k) % kRingSize;
        // The samples at the new rate stay in the ring for the next call, which reports their
        // rate.
        if (k < take) break;  // the rate changed
    }
    return n;
}

template <class Out>
uint64_t GbaApu::drain_any(Out* dest, uint64_t max) {
    if (!dest || max == 0) return 0;
    uint64_t n = 0;
    // Ignores the rate codes, so one call can return samples of different rates in a row.
    while (ring_read != ring_write && n < max) {
        const uint32_t s = static_cast<uint32_t>(ring[ring_read]);
        if constexpr (sizeof(Out) == 4)
            dest[n] = static_cast<Out>(s);
        else
            dest[n] = static_cast<Out>((left_of(s) + right_of(s)) / 2);
        ++n;
        ring_read = (ring_read + 1) % kRingSize;
    }
    return n;
}

uint64_t GbaApu::drain_frames(int32_t* dest, uint64_t max, uint32_t* rate_hz) { return drain_rated(dest, max, rate_hz); }
uint64_t GbaApu::drain_mono_with_rate(int16_t* dest, uint64_t max, uint32_t* rate_hz) {
    return drain_rated(dest, max, rate_hz);
}
// dest must hold 32-bit values for stereo and 16-bit values for mono, and max counts samples, not
// bytes. Without rate_hz the samples are taken regardless of rate changes.
uint64_t GbaApu::drain(void* dest, uint64_t max, bool stereo, uint32_t* rate_hz) {
    if (stereo) {
        auto* d = static_cast<int32_t*>(dest);
        return rate_hz ? drain_rated(d, max, rate_hz) : drain_any(d, max);
    }
    auto* d = static_cast<int16_t*>(dest);
    return rate_hz ? drain_rated(d, max, rate_hz) : drain_any(d, max);
}
uint64_t GbaApu::drain_raw(int32_t* dest, uint64_t max) { return drain_any(dest, max); }
uint64_t GbaApu::drain_mono(int16_t* dest, uint64_t max) { return drain_any(dest, max); }

// ---------------------------------------------------------------- history and trace

void GbaApu::store_history(const SampleRecord& r) {
    // The sample's running number modulo the buffer size is its place, the same rule
    // copy_sample_history reads by.
    if (history) history[samples_generated % kHistorySize] = r;
}

uint64_t GbaApu::copy_sample_history(uint64_t wanted, uint64_t max, SampleRecord* dest, uint64_t* first_out) const {
    // Samples are addressed by their running number since the last clear. first_out tells where
    // the copy really starts, so a caller can detect samples it missed.
    if (!history || max == 0 || !dest) {
        if (first_out) *first_out = wanted;
        return 0;
    }
    const uint64_t total = samples_generated;
    // Older records have been overwritten, so a request before this point is moved up to it.
    const uint64_t oldest = total >= kHistorySize ? total - kHistorySize : 0;
    const uint64_t first = std::max(wanted, oldest);
    uint64_t n = 0;
    // A request at or beyond the newest sample copies nothing and reports the requested number
    // back.
    if (first < total) {
        n = std::min(max, total - first);
        for (uint64_t i = 0; i < n; ++i) dest[i] = history[(first + i) % kHistorySize];
    }
    if (first_out) *first_out = first;
    return n;
}

FifoState GbaApu::fifo_state(bool fifo_b_selected) const {
    // The result is a copy, so it does not follow later pushes and pops.
    const DirectSoundFifo& f = fifo_b_selected ? fifo_b : fifo_a;
    FifoState s{};
    s.write = f.write;
    s.read = f.read;
    s.count = f.count;
    s.shift_word = f.shift_word;
    s.bytes_remaining = f.bytes_remaining;
    std::memcpy(s.samples, f.samples, sizeof s.samples);
    return s;
}

bool GbaApu::fifo_trace_enabled() { return g_fifo_trace; }

void GbaApu::record_trace(const DirectSoundFifo& f, uint8_t which, uint32_t until, uint32_t start, uint32_t slots,
                          uint8_t remaining, int8_t sample) {
    // Allocated at the first record, so a run without tracing does not pay for it.
    if (!trace) trace = std::make_unique<FifoTraceEntry[]>(kTraceSize);
    FifoTraceEntry& e = trace[trace_write];
    e = FifoTraceEntry{};
    e.base = samples_generated;
    e.fifo = which;
    e.until = until;
    e.start = start;
    e.slots = slots;
    e.count = f.count;
    e.remaining = remaining;
    e.sample = sample;
    // The mask wraps correctly only while kTraceSize is a power of two.
    trace_write = (trace_write + 1) & (kTraceSize - 1);
    if (trace_fill < kTraceSize) ++trace_fill;
}

FifoTraceEntry GbaApu::fifo_trace_entry(uint32_t index) const {
    if (!trace || index >= trace_fill) return FifoTraceEntry{};
    // Index 0 is the oldest entry. Until the buffer is full trace_write equals trace_fill and the
    // entry is simply trace[index]; once full, the oldest is the one at trace_write.
    return trace[(index + trace_write + kTraceSize - trace_fill) % kTraceSize];
}

}  // namespace gba
