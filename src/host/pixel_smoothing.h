// Pixel smoothing: hq2x/hq3x/hq4x from an optional library beside the executable
// ("vantor-hqx.so"), loaded on the first smoothed frame; without it frames stay unsmoothed.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace vantor {

// Per-window scratch, grown to the largest frame and reused.
struct PixelSmoothingScratch {
    std::vector<uint32_t> input, output;
    std::vector<uint8_t> result;
};

uint32_t pixel_smoothing_scale();
bool set_pixel_smoothing_scale(uint32_t scale);
void set_pixel_smoothing_enabled(bool on);
bool pixel_smoothing_is_hq2x();
void hq2x_feature_enable();
void hq2x_feature_reset();

// The smoothed RGB24 picture (scale*w by scale*h), owned by the scratch; null when nothing was done.
const uint8_t* hqx_scale_frame(PixelSmoothingScratch& scratch, const uint8_t* rgb24, uint32_t width, uint32_t height,
                               uint32_t scale);

// One loaded filter library; the process-wide one is found beside the executable.
class HqxLibrary {
public:
    using Filter = void (*)(const uint32_t*, uint32_t*, int, int);
    ~HqxLibrary();
    // Loads and initialises; false (with SDL's or dlopen's error text) when unusable.
    bool load(const std::string& path, std::string* error);
    bool loaded() const { return handle_ != nullptr; }
    Filter filter(uint32_t scale) const { return scale >= 2 && scale <= 4 ? filters_[scale - 2] : nullptr; }
    // The picture through filter `f`: packed to 32-bit pixels, filtered (one call at a time
    // across threads), unpacked to RGB24 in `s`; returns the unpacked picture.
    const uint8_t* run(Filter f, PixelSmoothingScratch& s, const uint8_t* rgb24, uint32_t w, uint32_t h, uint32_t scale);
    void unload();

private:
    void* handle_ = nullptr;
    Filter filters_[3] = {nullptr, nullptr, nullptr};
    std::mutex call_mutex_;
};

// Whether a frame of this size can be smoothed at `scale` (the result's byte count fits 31 bits).
bool hqx_frame_fits(uint32_t width, uint32_t height, uint32_t scale);

}  // namespace vantor
