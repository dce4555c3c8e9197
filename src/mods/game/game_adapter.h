// The game adapter: this game's native features. The adaptive extended view (keeps the wide
// picture inside the level), pixel smoothing, and the restoration patches register themselves
// as trusted plugins at static initialisation; the game profile carries the adapter's three
// hooks (restoration on the cartridge image, installing the extended-view callbacks, laying out
// each frame). The guest addresses below belong to this game.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/run_options.h"

// Game-profile hooks.
void install_extended_view_hooks(uint32_t left, uint32_t right, bool* installed);
void extended_view_layout(const vantor::FrameViewContext* frame);
vantor::RomPrepareStatus apply_restoration_patches(uint8_t* image, uint64_t size, const char** message,
                                                   std::string* error);

// Picture-unit callbacks.
int extended_view_window_clamp(uint32_t layer, uint32_t x, uint32_t line, int* native_x);
int extended_view_window_trace(uint32_t layer, uint32_t x, uint32_t line, uint16_t* entry);

// Feature entries.
int adaptive_view_apply();
void adaptive_view_reset();
int pixel_smoothing_apply();
void pixel_smoothing_reset();
int restore_palettes_apply();
int restore_instruments_apply();
void restoration_reset();

// Restoration, with the patches and the supported image size passed in (the built-in ones are
// build inputs; tests pass synthetic ones).
struct RestorationRecord {
    uint64_t offset;
    std::vector<uint8_t> data;
};
struct RestorationPatchSet {
    const uint8_t* palettes;
    size_t palettes_size;
    const uint8_t* instruments;
    size_t instruments_size;
    const uint8_t* instrument_fix;
    size_t instrument_fix_size;
    uint64_t image_size;
};
bool read_ips_patch(const uint8_t* patch, size_t size, uint64_t cartridge_size, std::vector<RestorationRecord>& records,
                    const char** message);
int apply_restoration_patches_with(const RestorationPatchSet& set, bool palettes, bool instruments, uint8_t* image,
                                   uint64_t size, const char** message);
void extended_view_hooks_forget_for_tests();

// True when the program was built with the restoration patches (then both plugins register).
bool restoration_patches_built_in();
