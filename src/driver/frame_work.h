// Pieces of the per-frame work shared by the run loops: the frame-phase ring (VANTOR_FRAME_PHASE)
// and the numbered frame dumps (VANTOR_FRAMEDUMP_DIR).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantor {

struct FramePhaseRecord {
    uint64_t frame;
    uint32_t guest_us, render_us, present_us, audio_us, pump_us, pacer_us, compile_us;
};

class FramePhaseRing {
public:
    static constexpr uint64_t kCapacity = 16384;
    FramePhaseRing() : records_(kCapacity) {}
    // Appends one record from the monotonic times of the frame's phases (nanoseconds).
    void record(uint64_t frame, int64_t t_start, int64_t t_render, int64_t t_present, int64_t t_audio,
                int64_t t_pump, int64_t t_end, uint64_t compile_ns_total);
    uint64_t count() const { return count_; }
    // The newest min(count, capacity) records, oldest first.
    std::vector<FramePhaseRecord> ordered() const;
    // Writes the CSV and prints the dumped line; false when the file cannot be written.
    bool write_csv(const std::string& path) const;

private:
    std::vector<FramePhaseRecord> records_;
    uint64_t count_ = 0;
    int64_t previous_end_ = 0;
    bool have_previous_ = false;
    uint64_t previous_compile_ns_ = 0;
};

// Microseconds between two monotonic times; 0 when the later is not after the earlier.
uint32_t phase_us(int64_t from, int64_t to);

// The frame dump series: "<folder>/f_%06llu.png". False (nothing written) when the path would be
// longer than 511 characters or the file could not be written completely.
bool write_frame_dump(const std::string& folder, uint64_t frame, const uint8_t* rgb, uint32_t width,
                      uint32_t height, std::string* path_out = nullptr);

}  // namespace vantor
