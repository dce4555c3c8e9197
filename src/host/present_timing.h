// How regularly frames reach the screen: session health (always on: late frames, hitches, audio
// dry and dropped time over normal frames) and the present-cadence recorder (a developer switch:
// a ring of per-present records, a summary line every 360 presents and a CSV file at shutdown).
// Clock values are passed in, so both run on an injected counter in tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vantor {

struct SessionHealth {
    uint64_t frames = 0;
    uint64_t late_frames = 0;
    uint64_t hitches = 0;
    uint64_t max_gap_us = 0;
    uint64_t last_present = 0;
    uint64_t session_start = 0;
    uint32_t hitches_logged = 0;
    uint64_t pending_gap_us = 0;
    uint64_t pending_gap_frame = 0;
    uint64_t pending_gap_counter = 0;
    uint64_t last_underrun_frames = 0, last_overflow_drops = 0;
    uint64_t underrun_frames = 0, overflow_drops = 0;
};

// What the audio output reports for the health line; `ready` false without a bridge.
struct AudioHealthCounters {
    bool ready = false;
    uint64_t underrun_frames = 0, overflow_drops = 0;
    uint32_t output_rate = 0, input_rate = 0;
};

void note_present_timing(SessionHealth& h, uint64_t now, uint64_t frequency, const AudioHealthCounters& audio,
                         FILE* log = stderr);
void log_session_health(SessionHealth& h, const char* reason, const AudioHealthCounters& audio, FILE* log = stderr);

// Partial selection; the element at floor((n - 1) * p), 0 when empty.
uint32_t percentile(std::vector<uint32_t>& values, double p);

struct CadenceRecord {
    uint64_t start = 0;
    uint64_t dwm_refresh = 0;
    uint32_t block_us = 0;
    uint32_t gap_us = 0;
    uint8_t fullscreen = 0;
};

struct PresentCadence {
    static constexpr size_t kRing = 16384;
    std::vector<CadenceRecord> ring;
    uint64_t count = 0;
    uint64_t frequency = 0;
    uint64_t prev_start = 0;
    bool enabled = false;
    std::string dump_path;

    void enable(uint64_t frequency, std::string path);
    // One present: counter values just before and after SDL_RenderPresent. This platform has no
    // compositor timing query, so the refresh count is always 0.
    void record(uint64_t start, uint64_t end, bool fullscreen, FILE* log = stderr);
    // Writes the CSV; prints "dumped" only when every line was written and the file closed.
    bool dump(FILE* log = stderr) const;
};

}  // namespace vantor
