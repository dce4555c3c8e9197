/*
 * Models the sound driver from its guest-memory state and judges whether that model matches the
 * real output. find_mp2k_sound_main yields entry addresses for load_candidates, without which
 * driver_tick returns at once. Each driver_tick turns the channel records into wave positions,
 * steps and volume targets; mix_sample then runs once per output sample, interpolating waves and
 * ramping volumes between ticks. It builds a smooth mix and a held-sample imitation together, and
 * passes the imitation with the FIFO samples to ShadowCanonMonitor::step. The monitor's verdicts
 * feed back through its gain and through alternate_start, which changes where later waves begin.
 */
#include "gba/audio/mp2k_shadow.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace gba {

namespace {

uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// The table is built once, on first use, for the reflected CRC-32 polynomial. It lives in static
// storage, so the returned pointer stays valid.
const uint32_t* crc_table() {
    static const auto table = [] {
        static uint32_t t[256];
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            // 0 - (c & 1) is all ones when the low bit is set and zero otherwise, so the
            // polynomial is applied without a branch.
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
            t[i] = c;
        }
        return t;
    }();
    return table;
}

// Squares of 0 to 7, then the negated squares of 8 down to 1: code 3 adds 9, code 15 subtracts 1.
constexpr int8_t kDelta[16] = {0, 1, 4, 9, 16, 25, 36, 49, -64, -49, -36, -25, -16, -9, -4, -1};

}  // namespace

// ---------------------------------------------------------------- guest views

const uint8_t* mp2k_view_span(const Mp2kGuestViews& v, uint32_t addr, uint32_t n) {
    const uint8_t* base;
    uint64_t size, off;
    const uint32_t top = addr >> 24;
    if (top == 3) {
        // The masks fold mirrors onto one copy: 32 KB for IWRAM, 256 KB for EWRAM, 32 MB for ROM.
        // So 0x03FFFFF0 and 0x03007FF0 both give offset 0x7FF0.
        base = v.iwram, size = v.iwram_size, off = addr & 0x7FFFu;
    } else if (top == 2) {
        base = v.ewram, size = v.ewram_size, off = addr & 0x3FFFFu;
    } else if (top >= 8 && top <= 13) {
        base = v.rom, size = v.rom_size, off = addr & 0x1FFFFFFu;
    } else {
        return nullptr;
    }
    // off >= size is tested first so that size - off cannot wrap. A span that runs past the end of
    // a region gives null; it does not continue into the next mirror.
    if (!base || off >= size || n > size - off) return nullptr;
    return base + off;
}

bool mp2k_view_read8(const Mp2kGuestViews& v, uint32_t addr, uint8_t* out) {
    const uint8_t* p = mp2k_view_span(v, addr, 1);
    if (!p) return false;
    if (out) *out = *p;
    return true;
}

bool mp2k_view_read32(const Mp2kGuestViews& v, uint32_t addr, uint32_t* out) {
    const uint8_t* p = mp2k_view_span(v, addr, 4);
    if (!p) return false;
    if (out) *out = le32(p);
    return true;
}

// ---------------------------------------------------------------- detection

std::vector<SoundMainCandidate> find_mp2k_sound_main(const uint8_t* image, uint64_t size) {
    std::vector<SoundMainCandidate> out;
    if (!image || size < 20) return out;
    for (uint64_t o = 0; o + 20 <= size; o += 4) {
        const uint8_t* p = image + o;
        // Five consecutive aligned words form the pattern; the third varies between images and is
        // the entry address read below.
        if (le32(p) != 0x03007FF0u || le32(p + 4) != 0x68736D53u || le32(p + 12) != 0x04000006u ||
            le32(p + 16) != 848u)
            continue;
        const uint32_t e = le32(p + 8);
        const uint32_t top = e >> 24;
        // The entry must lie in RAM and be either a Thumb address (bit 0 set) or word-aligned ARM
        // code, so an address ending in binary 10 is refused.
        if ((top != 2 && top != 3) || !((e & 1u) || (e & 3u) == 0)) continue;
        if (out.size() >= 4) continue;
        if (std::any_of(out.begin(), out.end(), [&](const SoundMainCandidate& c) { return c.entry == e; })) continue;
        out.push_back({o, e});
    }
    if (!out.empty() || size < 52) return out;
    // Fallback: a rolling CRC-32 register over 48-byte windows at even offsets.
    const uint32_t* t = crc_table();
    uint32_t drop[256];  // the effect of the byte leaving the window after 48 more bytes
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t c = t[b];  // a lone byte b fed into a zero register...
        for (int k = 0; k < 48; ++k) c = (c >> 8) ^ t[c & 0xFF];  // ...then 48 zero bytes
        drop[b] = c;
    }
    // Register over the window at j: R(j) = crc_init_effect ^ linear part of the window bytes.
    // With the initial value 0xFFFFFFFF shifted through 48 bytes as a constant.
    uint32_t init = 0xFFFFFFFFu;
    for (int k = 0; k < 48; ++k) init = (init >> 8) ^ t[init & 0xFF];
    uint32_t lin = 0;  // the window's bytes fed into a zero register
    for (int k = 0; k < 48; ++k) lin = (lin >> 8) ^ t[(lin ^ image[k]) & 0xFF];
    for (uint64_t j = 0; j + 52 <= size; j += 2) {
        // CRC is linear, so the effect of the initial value and that of the bytes can be kept
        // apart and XORed here. The comparison uses the raw register, without the usual final
        // inversion.
        if ((lin ^ init) == 0xD8158030u) {
            // The entry is the word 116 bytes after the window's start, hence the need for 120
            // bytes. The search ends at the first match even if that word is not a RAM address.
            if (j + 120 <= size) {
                const uint32_t w = le32(image + j + 116);
                if ((w >> 24) == 2 || (w >> 24) == 3) out.push_back({j, w});
            }
            break;
        }
        // Slide two bytes: out with image[j], image[j+1], in with image[j+48], image[j+49].
        for (uint64_t k = 0; k < 2; ++k) {
            if (j + 48 + k >= size) break;
            lin = (lin >> 8) ^ t[(lin ^ image[j + 48 + k]) & 0xFF];
            lin ^= drop[image[j + k]];
        }
    }
    return out;
}

// ---------------------------------------------------------------- monitor

bool ShadowCanonMonitor::window(float a, float b, float r, float l, float* correlation, float* ratio) {
    const float x[4] = {a, b, r, l};
    for (int i = 0; i < 4; ++i) {
        levels[i] += (std::fabs(x[i]) - levels[i]) * 0.0075f;
        if (levels[i] < 1e-30f) levels[i] = 0.0f;  // silence decays to 0, not to denormal floats
    }
    if (++sample_counter < 64) return false;
    sample_counter = 0;
    for (int i = 0; i < 4; ++i) hist[i][hist_count] = levels[i];
    if (++hist_count < kHistory) return false;
    hist_count = 0;
    double m[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        for (int k = 0; k < kHistory; ++k) m[i] += hist[i][k];
        m[i] /= kHistory;
    }
    const double q = (m[0] + m[1]) * 0.5;
    // Near-silent FIFO output proves nothing, and this return also keeps q from being a zero
    // divisor in the ratio.
    if (q < 0.002) return false;
    double spread = 0;
    for (int k = 0; k < kHistory; ++k) spread += (hist[0][k] - m[0]) * (hist[0][k] - m[0]) + (hist[1][k] - m[1]) * (hist[1][k] - m[1]);
    double corr = 0;
    // A steady FIFO level has no variation to correlate, so it counts as a full match and the
    // ratio alone decides.
    if (spread / kHistory <= 1e-10) {
        corr = 1;
    } else {
        bool any = false;
        double best = 0;
        // The shadow may run ahead of the FIFOs, so its history is tried at delays of up to 56
        // entries, or 3584 samples (about 55 ms), and the best average over both pairs wins.
        for (int lag = 0; lag <= 56; lag += 2) {
            double sum = 0;
            int pairs = 0;
            for (int pr = 0; pr < 2; ++pr) {
                const float* c = hist[pr];
                const float* s = hist[2 + pr];
                double mc = 0, ms = 0;
                // Starting at 56 keeps k - lag from going below zero and gives each lag the same
                // 1024 - 56 = 968 pairs, the divisor used for the means.
                for (int k = 56; k < kHistory; ++k) {
                    mc += c[k];
                    ms += s[k - lag];
                }
                mc /= 968;
                ms /= 968;
                double sxy = 0, sxx = 0, syy = 0;
                for (int k = 56; k < kHistory; ++k) {
                    const double dx = c[k] - mc, dy = s[k - lag] - ms;
                    sxy += dx * dy;
                    sxx += dx * dx;
                    syy += dy * dy;
                }
                // A flat side would divide by nearly zero, so that pair is left out of the average
                // for this lag.
                if (sxx > 1e-12 && syy > 1e-12) {
                    sum += sxy / std::sqrt(sxx * syy);
                    ++pairs;
                }
            }
            if (pairs) {
                const double v = sum / pairs;
                // The any flag lets a negative correlation become the best; starting from 0 alone
                // would hide it.
                if (!any || v > best) best = v;
                any = true;
            }
        }
        corr = any ? best : 0;
    }
    *correlation = static_cast<float>(corr);
    *ratio = static_cast<float>(((m[2] + m[3]) * 0.5) / q);
    return true;
}

void ShadowCanonMonitor::do_revert(float c, float k) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported feature)",
                  static_cast<double>(c), static_cast<double>(k));
    message = buf;
    // Each revert doubles the run of good windows needed for acceptance: 1, 2, 4, 8, then 16 at
    // most. Gain and calibration are kept.
    required_good = std::min<uint32_t>(16, 2 * required_good);
    accepted = 0;
    fail_streak = 0;
    good_streak = 0;
    ++reverts;
}

void ShadowCanonMonitor::revert(const std::string& reason) {
    message = reason;
    required_good = std::min<uint32_t>(16, 2 * required_good);
    accepted = 0;
    fail_streak = 0;
    good_streak = 0;
    ++reverts;
}

// Takes one sample from each side and mostly returns 0; a verdict comes when window() completes
// one. Poor correlation or a finished calibration leads to the plain test. Otherwise a
// well-correlated window with a level ratio off by more than 15% is used to calibrate the gain.
int ShadowCanonMonitor::step(float a, float b, float r, float l) {
    float c = 0, k = 0;
    if (!window(a, b, r, l, &c, &k)) return 0;
    const bool in_band = k >= 0.55f && k <= 1.6f;
    enum { kGood, kBad, kCalibrate } verdict;
    if (calibrated || c < 0.7f) {
        verdict = in_band && c >= 0.5f ? kGood : kBad;
    } else if (k >= 0.85f && k <= 1.15f) {
        verdict = kGood;
    } else if (k > 1.15f && k <= 5.0f) {
        // After six calibration windows without agreement, the ratio is judged against the wider
        // 0.55 to 1.6 band, so calibration cannot postpone a verdict forever.
        verdict = calib_count < 6 ? kCalibrate : (k <= 1.6f ? kGood : kBad);
    } else if (k > 5.0f) {
        verdict = kBad;
    } else if (k >= 0.2f) {
        verdict = calib_count < 6 ? kCalibrate : (k >= 0.55f ? kGood : kBad);
    } else {
        verdict = kBad;
    }
    if (verdict == kCalibrate) {
        // The last three ratios are kept in a ring and must each lie within 10% of their mean.
        // With 0.50, 0.52 and 0.48 the mean is 0.50, so a gain of 1 becomes 2. The window itself
        // yields no verdict, and the streaks change only on agreement, which clears fail_streak.
        calib_ratios[calib_count % 3] = k;
        ++calib_count;
        if (calib_count >= 3) {
            const float u = (calib_ratios[0] + calib_ratios[1] + calib_ratios[2]) / 3.0f;
            bool agree = u > 0;
            for (float x : calib_ratios) agree = agree && std::fabs(x / u - 1.0f) < 0.1f;
            if (agree) {
                calibrated = 1;
                fail_streak = 0;
                gain = std::clamp(gain / u, 0.25f, 4.0f);
            }
        }
        return 0;
    }
    if (verdict == kGood) {
        // Once accepted, a good window cancels one earlier bad one, so scattered failures do not
        // add up to the three that cause a revert. Before acceptance the good windows must be
        // consecutive.
        if (accepted) {
            if (fail_streak > 0) --fail_streak;
        } else if (++good_streak >= required_good) {
            accepted = 1;
            fail_streak = 0;
        }
        level_ok_poor_corr = 0;
        return 1;
    }
    if (!accepted) {
        good_streak = 0;
    } else if (++fail_streak >= 3) {
        do_revert(c, k);
    }
    // Marks a bad window whose loudness fits but whose shape does not; mix_sample takes this as a
    // hint that waves start at the wrong position.
    level_ok_poor_corr = in_band && c < 0.5f ? 1 : 0;
    return 2;
}

// ---------------------------------------------------------------- mixer

Mp2kShadowMixer::Mp2kShadowMixer() : reverb_ring(std::make_unique<float[]>(2 * kReverbFrames)) {}

void Mp2kShadowMixer::reset() {
    // The ring is taken out before the assignment replaces every member, then cleared and put
    // back, so its allocation survives the reset. The candidates are wiped too, so load_candidates
    // has to run again before driver_tick does any work.
    std::unique_ptr<float[]> ring = std::move(reverb_ring);
    *this = Mp2kShadowMixer();
    if (ring) {
        std::memset(ring.get(), 0, 2 * kReverbFrames * sizeof(float));
        reverb_ring = std::move(ring);
    }
}

void Mp2kShadowMixer::load_candidates(const std::vector<SoundMainCandidate>& list) {
    candidate_count = static_cast<uint8_t>(std::min<size_t>(4, list.size()));
    for (uint8_t i = 0; i < candidate_count; ++i) {
        const uint32_t e = list[i].entry;
        entry_candidates[i] = (e & 1u) ? e : (e & ~3u);
    }
    model_ready = 1;
}

// Validates the 16-byte wave header and the data span before writing to the channel, so a refused
// wave leaves the channel's old state intact. Smoothed volume and hold timing carry over from the
// previous note.
bool Mp2kShadowMixer::start_channel(const Mp2kGuestViews& v, ShadowChannel& c, uint8_t type, uint32_t count,
                                    uint32_t wav) {
    const uint8_t* h = mp2k_view_span(v, wav, 16);
    if (!h) return false;
    const uint32_t loop_word = static_cast<uint32_t>(h[2] | (h[3] << 8));
    const uint32_t loop_start = le32(h + 8), size = le32(h + 12);
    if (size < 1 || size > 0x1000000u || size < loop_start) return false;
    const bool compressed = (type & 0x20) != 0;
    // A compressed block stores 64 samples in 33 bytes, and the total is rounded up: 64 samples
    // need 33 bytes, 65 need 34.
    const uint32_t bytes = compressed ? static_cast<uint32_t>((uint64_t{size} * 33 + 63) / 64) : size;
    const uint8_t* host = mp2k_view_span(v, wav + 16, bytes);
    if (!host) return false;
    c.host_data = host;
    c.host_bytes = bytes;
    c.data = wav + 16;
    c.size = size;
    c.loop_start = loop_start;
    c.looping = loop_word > 0x3FFF ? 1 : 0;
    c.compressed = compressed ? 1 : 0;
    c.position = alternate_start ? static_cast<double>(std::min(size, count)) : 0.0;
    // The decoded block belongs to the previous wave; without this, a new wave starting in the
    // same block number would play old samples.
    c.cached_block = 0xFFFFFFFFu;
    return true;
}

int8_t Mp2kShadowMixer::fetch_sample(const Mp2kGuestViews& v, ShadowChannel& c, uint32_t i) {
    // Every index below `size` lies inside the span resolved when the wave started.
    if (!c.compressed) {
        if (c.host_data && i < c.size) return static_cast<int8_t>(c.host_data[i]);
        uint8_t b = 0;
        return mp2k_view_read8(v, c.data + i, &b) ? static_cast<int8_t>(b) : 0;
    }
    const uint32_t k = i / 64;
    if (k != c.cached_block) {
        const uint8_t* p =
            c.host_data && 33 * k + 33 <= c.host_bytes ? c.host_data + 33 * k : mp2k_view_span(v, c.data + 33 * k, 33);
        if (!p) return 0;
        int8_t s = static_cast<int8_t>(p[0]);
        c.block[0] = s;
        // The first byte is a plain sample and the rest are running 8-bit sums of deltas, high
        // nibble first, with the high nibble of byte 1 unused. Bytes 10, 0x03, 0xF2 decode to 10,
        // 19, 18, 22.
        for (uint32_t n = 1; n < 64; ++n) {
            const uint8_t byte = p[1 + n / 2];
            const uint8_t code = (n & 1) ? (byte & 0xF) : (byte >> 4);
            s = static_cast<int8_t>(static_cast<uint8_t>(s + kDelta[code]));
            c.block[n] = s;
        }
        c.cached_block = k;
    }
    return c.block[i % 64];
}

float Mp2kShadowMixer::channel_sample(const Mp2kGuestViews& v, ShadowChannel& c) {
    if (c.position >= c.size) {
        // A finished one-shot gives silence but stays active until a tick ends it. A loop start
        // equal to the size passes start_channel, and is caught here before it becomes a zero
        // divisor in fmod.
        if (!c.looping || c.loop_start >= c.size) return 0.0f;
        // The overshoot is carried into the loop: size 100, loop start 40 and position 101.5 give
        // 41.5.
        c.position = c.loop_start + std::fmod(c.position - c.loop_start, static_cast<double>(c.size - c.loop_start));
    }
    const uint32_t i = static_cast<uint32_t>(c.position);
    const float s0 = fetch_sample(v, c, i);
    uint32_t j = i + 1;
    // The last sample blends towards the loop start, or towards itself in a one-shot, so no index
    // reaches size.
    if (j >= c.size) j = c.looping ? c.loop_start : i;
    const float s1 = fetch_sample(v, c, j);
    const float out = (s0 + (s1 - s0) * static_cast<float>(c.position - i)) / 128.0f;
    c.position += c.step;
    return out;
}

// Reads the driver's records and sets each channel's volume at the start and the expected end of
// this frame. If the work area fails a check, the tick counts as stale and the channels keep their
// previous state. The value now must count output samples, since its differences become the ramp
// length.
void Mp2kShadowMixer::driver_tick(const Mp2kGuestViews& v, uint64_t now, uint32_t entry) {
    (void)entry;
    if (!model_ready || candidate_count == 0) return;
    ++driver_ticks;
    const uint64_t delta = now - last_tick_sample;
    // Ticks fewer than 64 samples apart do not restart the volume ramp; the clamp keeps odd gaps
    // from making it extremely short or long.
    if (delta > 63) {
        last_tick_sample = now;
        samples_since_tick = 0;
        tick_interval = static_cast<uint32_t>(std::clamp<uint64_t>(delta, 256, 8192));
    }
    uint32_t p = 0;
    if (!v.iwram || v.iwram_size < 0x7FF4 || !mp2k_view_read32(v, 0x03007FF0u, &p) || ((p >> 24) != 2 && (p >> 24) != 3)) {
        ++stale_ticks;
        return;
    }
    const uint8_t* si = mp2k_view_span(v, p, 80);
    // This ident is one higher than the one searched for in the image; any other value makes the
    // tick stale.
    if (!si || le32(si) != 0x68736D54u) {
        ++stale_ticks;
        return;
    }
    reverb = si[5] & 0x7F;
    // A zero pcm_freq would make hold_period a division by zero below.
    const uint32_t spv = le32(si + 16), pcm_freq = le32(si + 20);
    if (spv == 0 || pcm_freq == 0) {
        ++stale_ticks;
        return;
    }
    const uint32_t m = (si[7] & 15u) + 1;
    uint32_t n = si[6];
    if (n == 0) n = 1;
    if (n > 12) n = 12;
    driver_live = 1;
    // Limiting this to 16 keeps the reverb delay within the ring, because 16 x 1097 is its full
    // length.
    dma_period = si[11] == 0 ? 1 : std::min<uint8_t>(16, si[11]);
    hold_period = 65536.0 / pcm_freq;
    for (uint32_t k = 0; k < n; ++k) {
        ShadowChannel& c = channels[k];
        const uint8_t* s = mp2k_view_span(v, p + 80 + 64 * k, 40);
        if (!s || (((p + 80 + 64 * k) >> 24) != 2 && ((p + 80 + 64 * k) >> 24) != 3)) {
            c.active = 0;
            continue;
        }
        // Ends a note softly: with zero targets, mix_sample fades the smoothed volume and then
        // deactivates the channel. Clearing active, as the cases below do, cuts at once.
        auto off = [&] {
            if (c.active) {
                c.releasing = 1;
                c.start_volume[0] = c.start_volume[1] = c.end_volume[0] = c.end_volume[1] = 0;
            }
        };
        const uint8_t status = s[0], type = s[1];
        if ((status & 0xC7) == 0) {
            off();
            continue;
        }
        if (type & 7) {
            c.active = 0;
            continue;
        }
        if (type & 0x10) {
            c.active = 0;
            ++unsupported_waves;
            continue;
        }
        const int e = s[9], a = s[4], d = s[5], su = s[6], r = s[7], ev = s[12], el = s[13];
        // P is the envelope level for this frame and O the level predicted for the next, so the
        // mixer can ramp between them. In a decay with e = 200, d = 240 and su = 100, P is 187 and
        // O is 175.
        int P = -1, O = 0;
        if (status & 0x80) {
            // Start and stop bits set together mean the note ends before it sounds, so no wave is
            // loaded.
            if (status & 0x40) {
                off();
                continue;
            }
            if (!start_channel(v, c, type, le32(s + 24), le32(s + 36))) {
                ++unsupported_waves;
                off();
                continue;
            }
            if (a == 255) {
                P = 255;
                O = std::max((d * 255) >> 8, su);
            } else {
                P = a;
                O = std::min(255, 2 * a);
            }
        } else if (status & 0x04) {
            if (el <= 1) {
                off();
                continue;
            }
            P = O = e;
        } else if (status & 0x40) {
            // Release multiplies the level by r / 256 each frame until it reaches the floor ev,
            // which is then held; with a zero floor the note fades out.
            const int t = (e * r) >> 8;
            if (ev < t) {
                P = t;
                O = std::max((r * t) >> 8, ev);
            } else if (ev > 0) {
                P = O = ev;
            } else {
                off();
                continue;
            }
        } else if ((status & 3) == 3) {
            // Attack adds a per frame up to 255. On reaching the top, the predicted level is
            // already the first decay step, not below su.
            if (e + a >= 255) {
                P = 255;
                O = std::max((d * 255) >> 8, su);
            } else {
                P = e + a;
                O = std::min(255, e + 2 * a);
            }
        } else if ((status & 3) == 2) {
            const int t = (e * d) >> 8;
            if (su < t) {
                P = t;
                O = std::max((d * t) >> 8, su);
            } else if (su > 0) {
                P = O = su;
            } else if (ev > 0) {
                P = O = ev;
            } else {
                off();
                continue;
            }
        } else {
            P = O = e;
        }
        auto volumes = [&](int level, float out[2]) {
            // Integer shifts drop fractions at both stages: level 255, m = 16 and a side volume of
            // 127 give 126 / 256, about 0.49.
            const uint32_t l2 = (static_cast<uint32_t>(level) * m) >> 4;
            out[0] = static_cast<float>((l2 * s[2]) >> 8) / 256.0f;
            out[1] = static_cast<float>((l2 * s[3]) >> 8) / 256.0f;
        };
        volumes(P, c.start_volume);
        volumes(O, c.end_volume);
        c.releasing = 0;
        // Steps are in wave samples per output sample at 65536 Hz; a rate of 13379 advances about
        // 0.204.
        c.step = (type & 0x08) ? pcm_freq / 65536.0 : le32(s + 32) / 65536.0;
        c.active = 1;
    }
    for (uint32_t k = n; k < 12; ++k) channels[k].active = 0;
}

void Mp2kShadowMixer::mix_sample(const Mp2kGuestViews& v, int8_t fifo_a, int8_t fifo_b, float* left, float* right,
                                 std::string* message) {
    if (message) message->clear();
    const uint32_t d = samples_since_tick, cint = tick_interval;
    if (samples_since_tick != 0xFFFFFFFFu) ++samples_since_tick;
    float* ring = reverb_ring.get();
    const uint64_t N = kReverbFrames;
    float rv = 0;
    if (reverb) {
        // The delay is dma_period x 1097 frames. At 16 it equals the ring length and lands on the
        // slot about to be overwritten, the oldest one.
        const uint64_t i = (reverb_write + N - (uint64_t{dma_period} * 1097) % N) % N, j = (i + 1) % N;
        // The average of four values, two adjacent frames on both sides, scaled by reverb / 128;
        // the result is the same for left and right.
        rv = (ring[2 * i] + ring[2 * i + 1] + ring[2 * j] + ring[2 * j + 1]) * reverb / 512.0f;
    }
    const float g = monitor.gain;
    // Progress through the tick runs from 0 to 1 and stays at 1 when the next tick is late.
    const float f = std::min(1.0f, static_cast<float>(d) / static_cast<float>(cint));
    // Both mixes start from the reverb, which is not multiplied by the gain because the ring's
    // contents already include it.
    float sr = rv, sl = rv, hr = rv, hl = rv;
    for (ShadowChannel& c : channels) {
        if (!c.active) continue;
        const float u = channel_sample(v, c);
        c.hold_countdown -= 1;
        if (c.hold_countdown <= 0) {
            // Adding the period, not assigning it, carries the fraction over: at 13379 Hz it is
            // about 4.9, so samples are held for 4 or 5 outputs.
            c.hold_countdown += hold_period;
            c.held_sample = u;
        }
        // Scalars, not the two-element arrays: a packed update here stalls on store forwarding.
        const float s0 = c.start_volume[0], s1 = c.start_volume[1];
        float v0 = c.smoothed_volume[0], v1 = c.smoothed_volume[1];
        const float t0 = s0 + (c.end_volume[0] - s0) * f, t1 = s1 + (c.end_volume[1] - s1) * f;
        v0 += (t0 - v0) * 0.05f;
        v1 += (t1 - v1) * 0.05f;
        // A volume closing in on its target would otherwise end in denormal floats (very slow).
        if (std::fabs(v0 - t0) < 1e-30f) v0 = t0;
        if (std::fabs(v1 - t1) < 1e-30f) v1 = t1;
        c.smoothed_volume[0] = v0;
        c.smoothed_volume[1] = v1;
        sr += u * v0 * g;
        sl += u * v1 * g;
        if (!c.releasing) {
            // The imitation uses the flat volume of the frame's start, without ramp or smoothing,
            // and leaves out channels that are fading.
            hr += s0 * c.held_sample * g;
            hl += s1 * c.held_sample * g;
        } else if (v0 < 0.0000152587890625f && v1 < 0.0000152587890625f) {
            c.active = 0;
            c.releasing = 0;
            c.smoothed_volume[0] = c.smoothed_volume[1] = 0;
        }
    }
    // The limits are those of a signed 8-bit sample divided by 128, the same range as the FIFO
    // inputs.
    hr = std::clamp(hr, -1.0f, 0.9921875f);
    hl = std::clamp(hl, -1.0f, 0.9921875f);
    if (std::fabs(hr) < 1e-30f) hr = 0.0f;  // a decaying reverb never reaches denormal floats
    if (std::fabs(hl) < 1e-30f) hl = 0.0f;
    // The ring is fed from the imitation, so the enhanced mix borrows its reverb from there.
    ring[2 * reverb_write] = hr;
    ring[2 * reverb_write + 1] = hl;
    reverb_write = (reverb_write + 1) % N;
    const int result = monitor.step(fifo_a / 128.0f, fifo_b / 128.0f, hr, hl);
    // Two windows with fitting level but poor correlation, before acceptance and with no good
    // window between them, flip the start-position rule. It takes effect for waves started
    // afterwards.
    if (result == 2 && monitor.level_ok_poor_corr && !monitor.accepted) {
        if (++alternate_votes >= 2) {
            alternate_start ^= 1;
            alternate_votes = 0;
        }
    } else if (result == 1) {
        alternate_votes = 0;
    }
    if (!monitor.message.empty()) {
        if (message) *message = std::move(monitor.message);
        monitor.message.clear();
    }
    // The outputs are written whatever monitor.accepted says.
    if (left) *left = sl * 0.25f;
    if (right) *right = sr * 0.25f;
}

}  // namespace gba
