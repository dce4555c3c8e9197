/*
 * Enlarges RGB24 frames with hqx filters from a library that is loaded at run time. The chosen
 * scale is a process-wide setting that callers read and pass to hqx_scale_frame(), which does not
 * consult it itself. That function checks the size, loads the library on first use, picks the
 * filter and runs it in the caller's scratch. A null result tells the caller to show the frame
 * unsmoothed.
 */
#include "host/pixel_smoothing.h"

#include <SDL.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace vantor {
namespace {

// 0 means off, otherwise 2 to 4. Relaxed order is enough because no other data is published
// through this value.
std::atomic<uint32_t> g_scale{0};
// One flag per scale, indexed by scale - 2, so each missing filter is reported once and not on
// every frame.
std::once_flag g_unavailable_once[3];

HqxLibrary& process_library() {
    // The object is never deleted, so its destructor does not run during static teardown.
    static HqxLibrary* lib = new HqxLibrary;  // unloaded at exit by the handler below
    return *lib;
}

void unload_at_exit() { process_library().unload(); }

void load_process_library() {
    char* base = SDL_GetBasePath();
    if (base) {
        const std::string path = std::string(base) + "vantor-hqx.so";
        SDL_free(base);
        std::string error;
        if (!process_library().load(path, &error)) {
            std::fprintf(stderr, "HQ2x: cannot load %s: %s\n", path.c_str(), error.c_str());
            std::fflush(stderr);
        }
    }
    std::atexit(unload_at_exit);
}

}  // namespace

uint32_t pixel_smoothing_scale() { return g_scale.load(std::memory_order_relaxed); }

bool set_pixel_smoothing_scale(uint32_t scale) {
    // A rejected value leaves the current setting as it was.
    if (scale != 0 && (scale < 2 || scale > 4)) return false;
    g_scale.store(scale, std::memory_order_relaxed);
    return true;
}

void set_pixel_smoothing_enabled(bool on) { set_pixel_smoothing_scale(on ? 2 : 0); }
bool pixel_smoothing_is_hq2x() { return pixel_smoothing_scale() == 2; }
void hq2x_feature_enable() { set_pixel_smoothing_scale(2); }
void hq2x_feature_reset() { set_pixel_smoothing_scale(0); }

bool hqx_frame_fits(uint32_t width, uint32_t height, uint32_t scale) {
    if (scale < 2 || scale > 4 || width == 0 || height == 0) return false;
    // Dividing the limit avoids overflow in the product. At scale 4 the limit is 33554431 pixels,
    // so 8192 x 4096 is one pixel too many.
    return uint64_t(width) * uint64_t(height) <= uint64_t(0x7FFFFFFF) / (uint64_t(scale) * scale * 4);
}

HqxLibrary::~HqxLibrary() { unload(); }

bool HqxLibrary::load(const std::string& path, std::string* error) {
    // The old library goes first, so after a failed load nothing is loaded.
    unload();
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        if (error) {
            const char* e = dlerror();
            *error = e ? e : "cannot open";
        }
        return false;
    }
    using Init = void (*)();
    auto init = reinterpret_cast<Init>(dlsym(h, "hqxInit"));
    auto f2 = reinterpret_cast<Filter>(dlsym(h, "hq2x_32"));
    // Only hq2x is required; the 3x and 4x entries may stay null, which filter() then returns for
    // those scales.
    if (!init || !f2) {
        if (error) *error = "the library lacks hqxInit or hq2x_32";
        dlclose(h);
        return false;
    }
    init();
    handle_ = h;
    filters_[0] = f2;
    filters_[1] = reinterpret_cast<Filter>(dlsym(h, "hq3x_32"));
    filters_[2] = reinterpret_cast<Filter>(dlsym(h, "hq4x_32"));
    return true;
}

void HqxLibrary::unload() {
    // The pointers lead into the library's code, so they are cleared before it is closed.
    filters_[0] = filters_[1] = filters_[2] = nullptr;
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
}

const uint8_t* HqxLibrary::run(Filter f, PixelSmoothingScratch& s, const uint8_t* rgb24, uint32_t w, uint32_t h,
                               uint32_t scale) {
    // For 240 x 160 at scale 2, n is 38400 and out_n 153600, which makes a result of 460800 bytes.
    const uint64_t n = uint64_t(w) * h, out_n = n * scale * scale;
    s.input.resize(n);
    s.output.resize(out_n);
    s.result.resize(out_n * 3);
    for (uint64_t i = 0; i < n; ++i)
        s.input[i] = 0xFF000000u | uint32_t(rgb24[i * 3]) << 16 | uint32_t(rgb24[i * 3 + 1]) << 8 | rgb24[i * 3 + 2];
    {
        // Only the filter call is serialised; packing and unpacking touch just the caller's
        // scratch, so each thread needs its own.
        std::lock_guard<std::mutex> lock(call_mutex_);
        f(s.input.data(), s.output.data(), int(w), int(h));
    }
    for (uint64_t i = 0; i < out_n; ++i) {
        const uint32_t t = s.output[i];
        s.result[i * 3] = uint8_t(t >> 16);
        s.result[i * 3 + 1] = uint8_t(t >> 8);
        s.result[i * 3 + 2] = uint8_t(t);
    }
    return s.result.data();
}

const uint8_t* hqx_scale_frame(PixelSmoothingScratch& scratch, const uint8_t* rgb24, uint32_t width, uint32_t height,
                               uint32_t scale) {
    if (!rgb24 || !hqx_frame_fits(width, height, scale)) return nullptr;
    static std::once_flag loaded;
    // Loading is tried once per process; a failure is not retried on later frames.
    std::call_once(loaded, load_process_library);
    HqxLibrary& lib = process_library();
    HqxLibrary::Filter f = lib.filter(scale);
    if (!f) {
        std::call_once(g_unavailable_once[scale - 2], [scale] {
            std::fprintf(stderr, "Pixel smoothing: HQ%ux is unavailable; using normal pixels.\n", scale);
            std::fflush(stderr);
        });
        return nullptr;
    }
    return lib.run(f, scratch, rgb24, width, height, scale);
}

}  // namespace vantor
