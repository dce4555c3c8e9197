// The handheld's sound unit: two square-wave tone channels (the first with a frequency sweep),
// a wave channel playing 4-bit samples from wave RAM, a noise channel, and the two direct-sound
// FIFOs that the game fills with 8-bit samples (CPU writes and sound DMA) and timers 0 and 1
// empty. A mixer runs in ticks of 1024 CPU cycles; each tick yields 2, 4, 8 or 16 signed 16-bit
// stereo samples (32768 to 262144 Hz, chosen by the sound bias register) into an output ring of
// 16384 packed samples, each tagged with its rate code.
//
// Packed stereo sample: bits 0-15 the left value, bits 16-31 the right value, both signed.
// Rate codes 1-4 stand for 32768 << (code - 1) Hz; code 0 marks a slot with nothing playable.
//
// One instance lives in gba::GbaBus. Everything runs on the thread that runs the guest; the unit
// has no lock. The AUD0 savestate section (save_state / load_state), the sample history, the FIFO
// trace and the debug views live here too.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gba/audio/mp2k_shadow.h"
#include "persistence/savestate/snapshot_cursor.h"

namespace gba {

class GbaBus;

// History record of one produced sample (14 bytes): the final mono mix, the four channel values
// and the two FIFO slot samples (0 when the shadow mixer supplied the direct sound).
struct SampleRecord {
    int16_t mono;
    int16_t tone1;
    int16_t tone2;
    int16_t wave;
    int16_t noise;
    int16_t fifo_a;
    int16_t fifo_b;
};
static_assert(sizeof(SampleRecord) == 14);
using SampleHistoryRecord = SampleRecord;

// One traced FIFO byte (32 bytes, the debug server prints the field names as keys).
struct FifoTraceEntry {
    uint64_t base;  // samples_generated when the byte was played
    uint8_t fifo;   // 0 = A, 1 = B
    uint8_t pad0[3];
    uint32_t until;      // cycles left in the tick
    uint32_t start;      // first tick slot that received the byte
    uint32_t slots;      // samples per tick
    uint8_t count;       // words left after any word was taken
    uint8_t remaining;   // bytes_remaining before the byte was shifted out
    int8_t sample;       // the byte played
    uint8_t pad1[5];
};
static_assert(sizeof(FifoTraceEntry) == 32);

// Copy of one FIFO's state for the debug server.
struct FifoState {
    uint8_t write;
    uint8_t read;
    uint8_t count;
    uint32_t shift_word;
    uint8_t bytes_remaining;
    int8_t samples[16];
};

// Second-order low-pass state of one side of the shadow mix.
struct ShadowLowPass {
    int32_t rate;
    float b0, b1, b2, a1, a2;
    float x1, x2, y1, y2;
    uint8_t primed;
};

class GbaApu {
public:
    static constexpr uint32_t kTickCycles = 1024;
    static constexpr uint32_t kRingSize = 16384;
    static constexpr uint32_t kHistorySize = 262144;
    static constexpr uint32_t kTraceSize = 1024;
    static constexpr size_t kStateSize = 65926;  // AUD0 payload
    static constexpr uint32_t kRegisterBase = 0x060;
    static constexpr uint32_t kRegisterEnd = 0x0B0;  // one past 0x0AF

    struct ToneChannel {  // tone 2 leaves the four sweep fields unused
        uint8_t enabled;
        uint8_t duty;
        uint8_t length_counter;
        uint8_t length_enable;
        uint8_t initial_volume;
        uint8_t envelope_increase;
        uint8_t envelope_step_time;
        uint8_t volume;
        uint16_t frequency;
        uint32_t step_timer;
        uint8_t duty_step;
        uint32_t envelope_timer;
        uint32_t length_timer;
        uint8_t sweep_shift;
        uint8_t sweep_decrease;
        uint8_t sweep_time;
        uint32_t sweep_timer;
    };
    struct WaveChannel {
        uint8_t playing;
        uint8_t dac_enable;
        uint8_t two_banks;
        uint8_t bank_select;
        uint16_t length_counter;
        uint8_t length_enable;
        uint8_t volume_code;
        uint8_t force_75;
        uint16_t frequency;
        uint32_t step_timer;
        uint8_t position;
        uint32_t length_timer;
    };
    struct NoiseChannel {
        uint8_t enabled;
        uint8_t length_counter;
        uint8_t length_enable;
        uint8_t initial_volume;
        uint8_t envelope_increase;
        uint8_t envelope_step_time;
        uint8_t volume;
        uint8_t divisor_code;
        uint8_t seven_bit;
        uint8_t shift;
        uint16_t lfsr;
        uint32_t step_timer;
        uint32_t envelope_timer;
        uint32_t length_timer;
    };
    struct MixerControl {
        uint8_t master_enable;
        uint8_t left_volume;   // 0-7
        uint8_t right_volume;  // 0-7
        uint8_t route[8];      // tone 1 L, R, tone 2 L, R, wave L, R, noise L, R
        uint8_t psg_volume;    // 0 quarter, 1 half, 2 full, 3 silent
    };
    struct DirectSoundFifo {
        int32_t words[8];
        uint8_t write;
        uint8_t read;
        uint8_t count;
        uint32_t shift_word;
        uint8_t bytes_remaining;
        int8_t samples[16];
    };
    struct DirectSoundControl {  // A left, A right, A timer, A full, B left, B right, B timer, B full
        uint8_t a_left, a_right, a_timer, a_full;
        uint8_t b_left, b_right, b_timer, b_full;
    };

    GbaApu();
    ~GbaApu();
    GbaApu(const GbaApu&) = delete;
    GbaApu& operator=(const GbaApu&) = delete;

    // Allocates the buffers (first call) and sets the power-on state; the shadow mixer goes to
    // its initial state.
    void reset();
    // Power-on state of registers, channels, FIFOs, timing and ring (buffers stay allocated).
    void clear_state();

    // Advances by `cycles` of the device clock; produces every tick whose end falls inside them.
    // The cycles the unit has already run ahead of the device clock (run_ahead) count first.
    void advance(uint32_t cycles) {
        if (lead_cycles != 0) [[unlikely]] {
            const uint32_t skip = std::min(lead_cycles, cycles);
            lead_cycles -= skip;
            cycles -= skip;
            if (lead_cycles == 0) lead_past_tick = 0;
        }
        cycle_accumulator += cycles;
        if (cycle_accumulator >= kTickCycles) finish_ticks();
    }
    // Runs the unit alone until it stands `ahead` cycles past the device clock (nothing when it
    // stands there or further already). The ticks are not device events: a reader of the output
    // between two device events brings the unit up to the guest clock this way, and the device
    // steps that follow skip what it ran. Exact as long as no timer overflow or register access
    // falls inside those cycles, so the caller ends them at the next device event at the latest.
    void run_ahead(uint32_t ahead) {
        if (ahead <= lead_cycles) return;
        cycle_accumulator += ahead - lead_cycles;
        lead_cycles = ahead;
        if (cycle_accumulator >= kTickCycles) {
            lead_past_tick = 1;
            finish_ticks();
        }
    }
    uint32_t lead() const { return lead_cycles; }
    // The cycles run ahead completed a tick: the state at the device clock is gone (a state saved
    // now needs every device brought up to the unit first). Short of a tick end, the state at the
    // device clock is the present one with the accumulator lead cycles back, and that is saved.
    bool lead_past_tick_end() const { return lead_past_tick != 0; }
    // 1024 - cycle_accumulator, or 1 when the accumulator is 1024 or more.
    uint32_t cycles_to_next_tick() const {
        return cycle_accumulator >= kTickCycles ? 1u : kTickCycles - cycle_accumulator;
    }

    // Guest writes to offsets 0x060-0x0AF of the I/O area.
    void write_register8(uint32_t offset, uint32_t value);
    void write_register16(uint32_t offset, uint32_t value);
    // 0x0A0 pushes into FIFO A, 0x0A4 into FIFO B; any other offset is four byte writes.
    void write_register32(uint32_t offset, uint32_t value);
    void set_soundbias(uint16_t value);

    // Timer 0 or 1 overflowed: FIFO A, then FIFO B, plays its next byte when fed by that timer.
    void on_timer_overflow(uint32_t timer);
    // What advance(first) and on_timer_overflow(timer), then `count` - 1 times advance(period)
    // and on_timer_overflow(timer), then advance(rest) leave (count >= 1): a timer's overflows in
    // one run, the ticks between them finished as they come.
    void play_timer_overflows(uint32_t timer, uint32_t first, uint32_t period, uint32_t count, uint32_t rest);
    // FIFO A (false / 0) or FIFO B holds fewer than 4 words.
    bool fifo_wants_data(bool fifo_b_selected) const {
        return (fifo_b_selected ? fifo_b : fifo_a).count < 4;
    }

    // Drains of the output ring (all return 0 for a null destination, a maximum of 0 or an empty
    // ring). The rate-aware ones skip slots with code 0, report the rate in Hz and stop where the
    // rate code changes.
    uint64_t drain_frames(int32_t* dest, uint64_t max, uint32_t* rate_hz);
    uint64_t drain_mono_with_rate(int16_t* dest, uint64_t max, uint32_t* rate_hz);
    // Packed stereo (stereo set) or mono; with a rate pointer as drain_frames, else every entry.
    uint64_t drain(void* dest, uint64_t max, bool stereo, uint32_t* rate_hz);
    uint64_t drain_raw(int32_t* dest, uint64_t max);
    uint64_t drain_mono(int16_t* dest, uint64_t max);
    uint64_t frames_available() const { return (ring_write + kRingSize - ring_read) % kRingSize; }

    // ---- snapshot (AUD0) ----
    void save_state(std::vector<uint8_t>& out) const;
    // Reads an AUD0 payload. A payload that fails (short, inconsistent, or with a field outside
    // what the unit can hold) clears the cursor's ok flag and leaves the unit as it was.
    void load_state(SnapshotCursor& c);
    // The same checks without a unit (no buffers touched): the payload is well formed when the
    // cursor is still ok and at its end afterwards.
    static void check_state(SnapshotCursor& c);

    // ---- inspection ----
    uint64_t copy_sample_history(uint64_t wanted, uint64_t max, SampleRecord* dest, uint64_t* first_out) const;
    void store_history(const SampleRecord& r);
    FifoState fifo_state(bool fifo_b_selected) const;
    static bool fifo_trace_enabled();
    FifoTraceEntry fifo_trace_entry(uint32_t index) const;
    uint32_t samples_per_event() const { return samples_per_tick(); }
    uint32_t pending_event_cycles() const { return cycles_to_next_tick(); }

    // ---- shadow mixer (the sound driver's re-synthesised direct sound) ----
    // Arms the mixer once per run: the views into the cartridge image and work RAM, the driver
    // candidates, and the switch from VANTOR_AUDIO_SHADOW ("0" off, anything else on) or else
    // the player's choice; prints the ARMED line when the switch ends up on.
    void arm_shadow_mixer(const std::vector<SoundMainCandidate>& candidates, const uint8_t* rom, uint64_t rom_size,
                          const uint8_t* ewram, uint64_t ewram_size, const uint8_t* iwram, uint64_t iwram_size,
                          bool player_choice);
    // The driver entry addresses (bit 0 clear) to watch; returns the count written.
    uint64_t shadow_watch_pcs(uint32_t* out, uint64_t capacity) const;
    // A watched driver entry was dispatched: one driver tick (only at 65536 Hz, switch on).
    void on_driver_entry(uint32_t pc, bool thumb);
    // The player's switch: on resets the whole mixer and its monitor.
    void set_shadow_mixer_enabled(bool on);
    bool shadow_mixer_enabled() const { return shadow_switch != 0; }
    bool shadow_mixer_armed() const { return !shadow_candidates.empty(); }
    // "[audio] MP2K shadow (<label>): live ..." when armed and samples were produced.
    void report_shadow_mixer(const char* label) const;
    // Switch without the side effects of the player's switch (tests).
    void set_shadow_switch(bool on) { shadow_switch = on ? 1 : 0; }
    Mp2kShadowMixer* shadow_mixer() { return shadow_.get(); }
    const Mp2kShadowMixer* shadow_mixer() const { return shadow_.get(); }

    // ---- the pieces of the tick, exposed for tests and the debug server ----
    void trigger_tone1() { trigger_tone(tone1, true); }
    void trigger_tone2() { trigger_tone(tone2, false); }
    void trigger_wave();
    void trigger_noise();
    uint32_t mix_hardware_sample(uint32_t slot, bool with_fifos, SampleRecord* record);
    void catch_up();
    void finish_tick();
    void push_output(uint32_t sample, uint8_t code);
    void push_fifo(DirectSoundFifo& f, uint32_t word);
    void pop_fifo(DirectSoundFifo& f, uint8_t which);
    static void clear_fifo(DirectSoundFifo& f);
    static void reset_fifo(DirectSoundFifo& f) { f.write = f.read = f.count = 0; }
    int32_t shadow_lowpass(ShadowLowPass& s, float x) const;
    uint32_t samples_per_tick() const {
        // cycles_per_sample is 64, 128, 256 or 512 (set_soundbias; load_state refuses others).
        return kTickCycles >> sample_shift();
    }
    uint32_t sample_rate() const { return 16777216u / cycles_per_sample; }
    uint32_t sample_shift() const { return static_cast<uint32_t>(std::countr_zero(cycles_per_sample)); }

    // ---- state, in this order ----
    ToneChannel tone1;
    ToneChannel tone2;
    WaveChannel wave;
    uint8_t wave_ram[32];
    NoiseChannel noise;
    MixerControl mixer;
    DirectSoundFifo fifo_a;
    DirectSoundFifo fifo_b;
    DirectSoundControl direct;
    uint16_t soundbias;
    uint32_t cycles_per_sample;
    uint32_t cycle_accumulator;
    std::unique_ptr<int32_t[]> ring;
    std::unique_ptr<uint8_t[]> ring_codes;
    uint64_t ring_write;  // 0-16383; equal to ring_read means empty
    uint64_t ring_read;
    uint64_t samples_generated;
    struct FreeBuffer {
        void operator()(void* p) const { std::free(p); }
    };
    // Zeroed pages from the system: the history costs nothing until samples are written.
    std::unique_ptr<SampleRecord[], FreeBuffer> history;
    int32_t staging[16];
    uint8_t staging_codes[16];
    SampleRecord staging_records[16];
    ShadowLowPass lowpass_left;
    ShadowLowPass lowpass_right;
    uint32_t position_in_tick;
    // Cycles run ahead of the device clock (run_ahead), and whether they completed a tick; no
    // part of the saved state, which stands at the device clock (lead_past_tick_end).
    uint32_t lead_cycles = 0;
    uint8_t lead_past_tick = 0;
    // The direct sound's side factors (FIFO A's and B's, times 48, as the low and high halves),
    // made from the DirectSoundControl bytes in `key`; no part of the saved state.
    struct DirectFactors {
        uint64_t key = 0;
        uint32_t left = 0;
        uint32_t right = 0;
        uint8_t ready = 0;
    } direct_factors;
    std::unique_ptr<FifoTraceEntry[]> trace;
    uint32_t trace_write;
    uint32_t trace_fill;
    std::unique_ptr<Mp2kShadowMixer> shadow_;
    std::vector<SoundMainCandidate> shadow_candidates;
    Mp2kGuestViews shadow_views;
    uint8_t shadow_switch;
    uint64_t shadow_sample_clock;
    uint64_t shadow_samples;
    uint64_t shadow_live_samples;
    std::string shadow_message_;  // scratch for the monitor's revert text

private:
    void trigger_tone(ToneChannel& t, bool tone1_channel);
    void produce_sample(uint32_t slot);
    // Slots [from, to) of the tick into the staging arrays: the shadow path one sample at a time,
    // the hardware mix as one run (mix_hardware_run).
    void produce_run(uint32_t from, uint32_t to);
    void finish_ticks();
    void finish_silent_ticks(uint64_t ticks);
    // `count` samples were written to the ring at `at` while `unread` were waiting: a tick that
    // finds the unread part too full to take its samples drops the oldest and leaves the ring
    // full; once full it stays so.
    void advance_ring(uint64_t at, uint64_t count, uint64_t unread) {
        ring_write = (at + count) % kRingSize;
        if (unread + count >= kRingSize) ring_read = (ring_write + 1) % kRingSize;
    }
    // Ticks holding `samples` samples are done: the next starts at slot 0, and every FIFO slot
    // holds what slot `last` of the tick played.
    void close_ticks(uint64_t samples, uint32_t last) {
        samples_generated += samples;
        position_in_tick = 0;
        std::memset(fifo_a.samples, fifo_a.samples[last], sizeof fifo_a.samples);
        std::memset(fifo_b.samples, fifo_b.samples[last], sizeof fifo_b.samples);
    }
    template <uint32_t N>
    void finish_quiet_tick();
    // The FIFOs selected play their next bytes from slot `lo` to the end of the tick (n slots).
    void play_bytes(bool a, bool b, uint32_t lo, uint32_t n);
    // play_timer_overflows after its first overflow, every tick a quiet one of N slots.
    template <uint32_t N>
    void play_quiet_overflows(bool a, bool b, uint32_t period, uint32_t overflows, uint32_t rest);
    static constexpr uint32_t kQuietBlock = 32;  // quiet ticks held before they are written out
    template <uint32_t N>
    void emit_quiet_ticks(const int8_t* sa, const int8_t* sb, uint32_t ticks);
    bool finish_tick_if_quiet();
    void finish_mixed_tick();
    void mix_hardware_run(uint32_t from, uint32_t to);
    // With kCopies, the samples and records also to out_copy and rec_copy (slot `from` first).
    template <bool kCopies = false>
    void mix_direct_run(uint32_t from, uint32_t to, int32_t* out_copy = nullptr, SampleRecord* rec_copy = nullptr);
    void refresh_direct_factors();
    template <bool kCopies>
    void mix_direct_slots(const int8_t* sa, const int8_t* sb, uint32_t count, int32_t* out, SampleRecord* rec,
                          int32_t* out_copy, SampleRecord* rec_copy);
    void push_outputs(uint32_t n);
    void record_trace(const DirectSoundFifo& f, uint8_t which, uint32_t until, uint32_t start, uint32_t slots,
                      uint8_t remaining, int8_t sample);
    template <class Out>
    uint64_t drain_rated(Out* dest, uint64_t max, uint32_t* rate_hz);
    template <class Out>
    uint64_t drain_any(Out* dest, uint64_t max);
};

// JSON description of the sound driver's work area whose address the guest keeps at 0x03007FF0,
// read through the bus's own read operations. When that pointer is not in EWRAM or IWRAM, an
// error object.
void mp2k_sound_info_json(GbaBus& bus, std::string& out);

}  // namespace gba
