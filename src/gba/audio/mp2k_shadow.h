// The MP2K sound driver's shadow mixer: re-synthesises the driver's direct-sound channels at
// 65536 Hz straight from the driver's own state in guest memory (linear interpolation, volumes
// ramped across each driver frame, the driver's reverb), and beside it an imitation of what the
// hardware path plays (each channel's sample held for one driver PCM period at the frame's
// volume). The correlation monitor compares that imitation with the real FIFO samples and lets
// the enhanced mix through only while the two agree.
//
// Detection looks for the driver's literal pool in the cartridge image (or, failing that, a CRC
// of a 48-byte window of its main routine). Everything runs on the emulation thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace gba {

struct SoundMainCandidate {
    uint64_t offset;  // of the match in the cartridge image
    uint32_t entry;   // the driver main routine's RAM address (bit 0 set for Thumb)
};

// Where the mixer reads guest memory (not owned).
struct Mp2kGuestViews {
    const uint8_t* rom = nullptr;
    uint64_t rom_size = 0;
    const uint8_t* ewram = nullptr;
    uint64_t ewram_size = 0;
    const uint8_t* iwram = nullptr;
    uint64_t iwram_size = 0;
};

// Host pointer to `n` bytes at guest `addr` (top byte 3 IWRAM, 2 EWRAM, 8-13 ROM), or null.
const uint8_t* mp2k_view_span(const Mp2kGuestViews& v, uint32_t addr, uint32_t n);
bool mp2k_view_read8(const Mp2kGuestViews& v, uint32_t addr, uint8_t* out);
bool mp2k_view_read32(const Mp2kGuestViews& v, uint32_t addr, uint32_t* out);

// At most four pool matches with distinct entries, or one from the CRC fallback.
std::vector<SoundMainCandidate> find_mp2k_sound_main(const uint8_t* image, uint64_t size);

class ShadowCanonMonitor {
public:
    static constexpr int kHistory = 1024;

    // 0 no decision, 1 good window, 2 bad window.
    int step(float canon_a, float canon_b, float shadow_right, float shadow_left);
    // Followers and histories; true once a completed window gives a decision.
    bool window(float a, float b, float r, float l, float* correlation, float* ratio);
    void revert(const std::string& reason);

    float levels[4] = {0, 0, 0, 0};
    float hist[4][kHistory] = {};
    int hist_count = 0;
    int32_t sample_counter = 0;
    int32_t fail_streak = 0;
    float gain = 1.0f;
    uint8_t calibrated = 0;
    float calib_ratios[3] = {0, 0, 0};
    uint32_t calib_count = 0;
    uint8_t accepted = 0;
    uint32_t required_good = 1;
    uint32_t good_streak = 0;
    uint64_t reverts = 0;
    std::string message;
    uint8_t level_ok_poor_corr = 0;

private:
    void do_revert(float c, float k);
};

struct ShadowChannel {
    uint8_t active = 0;
    uint32_t data = 0, size = 0, loop_start = 0;
    uint8_t looping = 0, compressed = 0;
    double position = 0, step = 0;
    float start_volume[2] = {0, 0};  // right, left
    float end_volume[2] = {0, 0};
    uint32_t cached_block = 0xFFFFFFFFu;
    int8_t block[64] = {};
    float held_sample = 0;
    double hold_countdown = 0;
    float smoothed_volume[2] = {0, 0};
    uint8_t releasing = 0;
    const uint8_t* host_data = nullptr;  // `data` resolved once when the wave starts
    uint32_t host_bytes = 0;             // bytes readable there
};

class Mp2kShadowMixer {
public:
    static constexpr uint32_t kReverbFrames = 17552;  // 16 x 1097

    Mp2kShadowMixer();
    // The initial state: a zeroed reverb ring, channels, counters, tick timing and monitor.
    void reset();
    void load_candidates(const std::vector<SoundMainCandidate>& list);
    // One entry of the driver's main routine: re-reads SoundInfo and the channel records.
    void driver_tick(const Mp2kGuestViews& v, uint64_t now, uint32_t entry);
    // One output sample: `left` replaces FIFO B's contribution, `right` FIFO A's; `message`
    // receives the monitor's revert text, else stays empty.
    void mix_sample(const Mp2kGuestViews& v, int8_t fifo_a, int8_t fifo_b, float* left, float* right,
                    std::string* message);
    bool start_channel(const Mp2kGuestViews& v, ShadowChannel& c, uint8_t type, uint32_t count, uint32_t wav);
    float channel_sample(const Mp2kGuestViews& v, ShadowChannel& c);
    int8_t fetch_sample(const Mp2kGuestViews& v, ShadowChannel& c, uint32_t i);

    uint32_t entry_candidates[4] = {};
    uint8_t candidate_count = 0;
    uint8_t model_ready = 1;
    uint8_t driver_live = 0;
    uint64_t driver_ticks = 0, stale_ticks = 0, unsupported_waves = 0;
    ShadowChannel channels[12];
    uint32_t samples_since_tick = 0;
    uint32_t tick_interval = 1097;
    uint64_t last_tick_sample = 0;
    uint8_t reverb = 0;
    uint8_t dma_period = 7;
    std::unique_ptr<float[]> reverb_ring;  // kReverbFrames pairs (right, left)
    uint64_t reverb_write = 0;
    ShadowCanonMonitor monitor;
    uint8_t alternate_start = 0;
    uint32_t alternate_votes = 0;
    double hold_period = 65536.0 / 13379.0;
};

}  // namespace gba
