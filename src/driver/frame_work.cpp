/*
 * Turns the timestamps of a frame's phases into microsecond durations, keeps the newest of them in
 * a ring for a CSV dump, and writes single frames as numbered PNG files. A record depends on the
 * one before it, because guest time and compile time are differences from the previous call, so
 * frames must be recorded in order.
 */
#include "driver/frame_work.h"

#include <cstdio>

#include "persistence/files/image_dump.h"

namespace vantor {

uint32_t phase_us(int64_t from, int64_t to) {
    if (to <= from) return 0;
    uint64_t us = uint64_t(to - from) / 1000;
    // Saturates rather than wraps, at about 71 minutes.
    return us > UINT32_MAX ? UINT32_MAX : uint32_t(us);
}

void FramePhaseRing::record(uint64_t frame, int64_t t_start, int64_t t_render, int64_t t_present, int64_t t_audio,
                            int64_t t_pump, int64_t t_end, uint64_t compile_ns_total) {
    // The mask works as a modulo only while kCapacity is a power of two. count_ itself never wraps
    // back to the start, so it also tells how many records were made.
    FramePhaseRecord& r = records_[count_ & (kCapacity - 1)];
    r.frame = frame;
    // Guest time is the gap between the end of the last recorded frame and the start of this one;
    // the first record has no such gap and gets 0.
    r.guest_us = have_previous_ ? phase_us(previous_end_, t_start) : 0;
    r.render_us = phase_us(t_start, t_render);
    r.present_us = phase_us(t_render, t_present);
    r.audio_us = phase_us(t_present, t_audio);
    r.pump_us = phase_us(t_audio, t_pump);
    r.pacer_us = phase_us(t_pump, t_end);
    // The caller passes a running total, so the growth since the last record is stored. A total
    // that went down counts as 0 instead of underflowing.
    uint64_t grown = compile_ns_total >= previous_compile_ns_ ? compile_ns_total - previous_compile_ns_ : 0;
    r.compile_us = uint32_t(grown / 1000 > UINT32_MAX ? UINT32_MAX : grown / 1000);
    previous_compile_ns_ = compile_ns_total;
    previous_end_ = t_end;
    have_previous_ = true;
    ++count_;
}

std::vector<FramePhaseRecord> FramePhaseRing::ordered() const {
    uint64_t n = count_ < kCapacity ? count_ : kCapacity;
    std::vector<FramePhaseRecord> out;
    out.reserve(n);
    // After 20000 records this runs from 3616 to 19999, starting at the oldest slot not yet
    // overwritten.
    for (uint64_t i = count_ - n; i < count_; ++i) out.push_back(records_[i & (kCapacity - 1)]);
    return out;
}

bool FramePhaseRing::write_csv(const std::string& path) const {
    // An empty ring counts as success and creates no file.
    if (count_ == 0) return true;
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    std::fputs("frame,guest_us,render_us,present_us,audio_us,pump_us,pacer_us,compile_us\n", f);
    auto rows = ordered();
    for (const FramePhaseRecord& r : rows)
        std::fprintf(f, "%llu,%u,%u,%u,%u,%u,%u,%u\n", (unsigned long long)r.frame, r.guest_us, r.render_us,
                     r.present_us, r.audio_us, r.pump_us, r.pacer_us, r.compile_us);
    bool ok = std::fclose(f) == 0;
    std::fprintf(stderr, "[frame-phase] dumped %llu frames -> %s\n", (unsigned long long)rows.size(), path.c_str());
    std::fflush(stderr);
    return ok;
}

bool write_frame_dump(const std::string& folder, uint64_t frame, const uint8_t* rgb, uint32_t width,
                      uint32_t height, std::string* path_out) {
    char path[512];
    int n = std::snprintf(path, sizeof path, "%s/f_%06llu.png", folder.c_str(), (unsigned long long)frame);
    if (n < 0 || n >= int(sizeof path)) return false;
    // Set before the write, so the caller gets the path even when write_png fails.
    if (path_out) *path_out = path;
    return write_png(path, rgb, width, height);
}

}  // namespace vantor
