/*
 * Keeps two independent records of frame presentation. The session health part counts late frames,
 * hitches and audio losses from one present to the next, and log_session_health() prints the
 * totals. The cadence part, once enabled, stores start, blocking time and gap of each present in a
 * ring, logs a summary every 360 presents and can write the ring to a CSV file. Times arrive as
 * raw counter ticks and are converted with the counter's frequency.
 */
#include "host/present_timing.h"

#include <algorithm>
#include <cinttypes>
#include <cstddef>

namespace vantor {

void note_present_timing(SessionHealth& h, uint64_t now, uint64_t frequency, const AudioHealthCounters& audio, FILE* log) {
    // A gap is counted one present after it was measured. One that turns out to be the last before
    // a health report is therefore left out of the totals, as log_session_health() discards it.
    if (h.pending_gap_us) {
        const uint64_t gap = h.pending_gap_us;
        h.pending_gap_us = 0;
        // The classes overlap: a gap of 130 ms is both a late frame and a hitch, one of 30 ms only
        // late.
        if (gap > 25000) ++h.late_frames;
        if (gap > 100000) {
            ++h.hitches;
            // Limits the log to 20 lines per session; the hitch counter goes on.
            if (h.hitches_logged < 20) {
                const double into = frequency ? double(h.pending_gap_counter - h.session_start) / double(frequency) : 0.0;
                std::fprintf(log, "host_window: hitch %.1f ms at frame %llu, %.1f s into the session\n", gap / 1000.0,
                             (unsigned long long)h.pending_gap_frame, into);
                std::fflush(log);
                ++h.hitches_logged;
            }
        }
        h.max_gap_us = std::max(h.max_gap_us, gap);
    }
    bool have_gap = false;
    uint64_t gap_us = 0;
    if (h.last_present && frequency) {
        // Ticks to microseconds: 300000 ticks at 10 MHz are 30000 us. Gaps of two seconds or more
        // are taken as a break in presentation and enter no statistic.
        gap_us = (now - h.last_present) * 1000000 / frequency;
        if (gap_us <= 1999999) {
            h.pending_gap_us = gap_us;
            h.pending_gap_frame = h.frames;
            h.pending_gap_counter = now;
            have_gap = true;
        }
    }
    if (!h.session_start) h.session_start = now;
    if (audio.ready) {
        // Losses are charged only across an ordinary gap. The baselines below move on regardless,
        // so what was lost during a long stall is skipped and not added to the next frame.
        if (have_gap && gap_us <= 100000) {
            // A counter lower than its baseline has restarted; subtracting would wrap around to a
            // huge unsigned number.
            if (audio.underrun_frames >= h.last_underrun_frames)
                h.underrun_frames += audio.underrun_frames - h.last_underrun_frames;
            if (audio.overflow_drops >= h.last_overflow_drops) h.overflow_drops += audio.overflow_drops - h.last_overflow_drops;
        }
        h.last_underrun_frames = audio.underrun_frames;
        h.last_overflow_drops = audio.overflow_drops;
    }
    ++h.frames;
    h.last_present = now;
}

void log_session_health(SessionHealth& h, const char* reason, const AudioHealthCounters& audio, FILE* log) {
    if (h.pending_gap_us > 100000)
        std::fprintf(log, "host_window: %.1f ms before the last frame (%s), not counted\n", h.pending_gap_us / 1000.0, reason);
    h.pending_gap_us = 0;
    // Underruns are counted at the output rate and drops at the input rate, so each is converted
    // with its own: 480 frames at 48000 Hz are 10 ms.
    const double dry = audio.ready && audio.output_rate ? double(h.underrun_frames) * 1000.0 / audio.output_rate : 0.0;
    const double dropped = audio.ready && audio.input_rate ? double(h.overflow_drops) * 1000.0 / audio.input_rate : 0.0;
    std::fprintf(log,
                 "host_window: session_health (%s) frames=%llu late_frames=%llu hitches=%llu max_gap_ms=%.1f "
                 "audio_dry_ms=%.1f audio_dropped_ms=%.1f\n",
                 reason, (unsigned long long)h.frames, (unsigned long long)h.late_frames, (unsigned long long)h.hitches,
                 h.max_gap_us / 1000.0, dry, dropped);
    std::fflush(log);
}

// Reorders v, so callers must not need its order afterwards. p runs from 0 to 1 and the index is
// rounded down: 360 values at 0.95 pick sorted position 341.
uint32_t percentile(std::vector<uint32_t>& v, double p) {
    if (v.empty()) return 0;
    const size_t k = size_t(double(v.size() - 1) * p);
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(k), v.end());
    return v[k];
}

void PresentCadence::enable(uint64_t freq, std::string path) {
    enabled = true;
    // Allocates the whole ring in advance, so record() only overwrites entries. An empty ring
    // makes record() and dump() do nothing.
    ring.assign(kRing, CadenceRecord{});
    frequency = freq;
    dump_path = std::move(path);
}

namespace {
// Clamps instead of wrapping, so a pause of more than about 71 minutes does not look like a short
// one.
uint32_t saturate_us(uint64_t v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(v); }
}  // namespace

void PresentCadence::record(uint64_t start, uint64_t end, bool fullscreen, FILE* log) {
    if (!enabled || ring.empty()) return;
    CadenceRecord r;
    r.start = start;
    if (frequency) {
        r.block_us = saturate_us((end - start) * 1000000 / frequency);
        // Measured from start to start, so it includes the blocking time. The first present has no
        // predecessor and stores 0, which the summary leaves out of its gap figures.
        r.gap_us = prev_start ? saturate_us((start - prev_start) * 1000000 / frequency) : 0;
    }
    prev_start = start;
    r.dwm_refresh = 0;
    r.fullscreen = fullscreen ? 1 : 0;
    // count is the running number of presents; its remainder picks the slot, so the oldest record
    // is overwritten once the ring is full.
    ring[count % kRing] = r;
    ++count;
    if (count % 360 != 0 || count <= 1) return;
    const uint64_t n = std::min<uint64_t>(count, 360);
    std::vector<uint32_t> blocks, gaps;
    blocks.reserve(n);
    gaps.reserve(n);
    uint64_t gap_sum = 0;
    uint32_t block_max = 0;
    int fs = 0, na = 0;
    int buckets[6] = {0, 0, 0, 0, 0, 0};
    uint64_t prev_refresh = 0;
    for (uint64_t i = count - n; i < count; ++i) {
        const CadenceRecord& c = ring[i % kRing];
        blocks.push_back(c.block_us);
        block_max = std::max(block_max, c.block_us);
        if (c.gap_us) {
            gaps.push_back(c.gap_us);
            gap_sum += c.gap_us;
        }
        if (c.fullscreen) ++fs;
        if (!c.dwm_refresh) {
            ++na;
            prev_refresh = 0;
        } else {
            if (prev_refresh) ++buckets[std::min<uint64_t>(c.dwm_refresh - prev_refresh, 5)];
            prev_refresh = c.dwm_refresh;
        }
    }
    // The mean rate over the measured gaps: 360 gaps of 16667 us give about 60 fps. The first
    // summary has 359 gaps, as the first record has none.
    const double fps = gap_sum ? double(gaps.size()) * 1000000.0 / double(gap_sum) : 0.0;
    const uint32_t b50 = percentile(blocks, 0.5), b95 = percentile(blocks, 0.95), g50 = percentile(gaps, 0.5);
    std::fprintf(log,
                 "[present-cadence] n=%llu fps=%.2f block_us p50=%u p95=%u max=%u gap_us p50=%u "
                 "rdel{0:%d 1:%d 2:%d 3:%d 4:%d 5+:%d na:%d} dwm_hz=%.2f fs=%d/%d\n",
                 (unsigned long long)count, fps, b50, b95, block_max, g50, buckets[0], buckets[1], buckets[2], buckets[3],
                 buckets[4], buckets[5], na, 0.0, fs, int(n));
    std::fflush(log);
}

bool PresentCadence::dump(FILE* log) const {
    if (count == 0 || ring.empty()) return false;
    FILE* f = std::fopen(dump_path.c_str(), "w");
    if (!f) {
        std::fprintf(log, "[present-cadence] cannot write %s\n", dump_path.c_str());
        std::fflush(log);
        return false;
    }
    const uint64_t n = std::min<uint64_t>(count, kRing);
    bool ok = std::fputs("idx,t_ms,gap_us,block_us,dwm_refresh,rdelta,fullscreen\n", f) >= 0;
    // The number of the oldest record still held; the idx column therefore continues the running
    // count even after older records are overwritten.
    const uint64_t first = count - n;
    const uint64_t t0 = ring[first % kRing].start;
    uint64_t last_refresh = 0;
    for (uint64_t i = 0; i < n && ok; ++i) {
        const CadenceRecord& c = ring[(first + i) % kRing];
        const double t_ms = frequency ? double(c.start - t0) * 1000.0 / double(frequency) : 0.0;
        // -1 marks a row without two refresh values to compare.
        long long rdelta = -1;
        if (c.dwm_refresh && last_refresh) rdelta = (long long)(c.dwm_refresh - last_refresh);
        if (c.dwm_refresh) last_refresh = c.dwm_refresh;
        ok = std::fprintf(f, "%llu,%.3f,%u,%u,%llu,%lld,%u\n", (unsigned long long)(first + i), t_ms, c.gap_us, c.block_us,
                          (unsigned long long)c.dwm_refresh, rdelta, unsigned(c.fullscreen)) > 0;
    }
    // Writes are buffered, so a full disk may show up only on flush or close. Each result is
    // checked, and the file is closed even after an earlier failure.
    if (std::fflush(f) != 0) ok = false;
    if (std::ferror(f)) ok = false;
    if (std::fclose(f) != 0) ok = false;
    if (ok)
        std::fprintf(log, "[present-cadence] dumped %llu presents -> %s\n", (unsigned long long)n, dump_path.c_str());
    else
        std::fprintf(log, "[present-cadence] cannot write %s\n", dump_path.c_str());
    std::fflush(log);
    return ok;
}

}  // namespace vantor
