// JSON view of the sound driver's work area for the hang report and the debug server.
#include <cstdio>
#include <string>

#include "gba/audio/gba_apu.h"
#include "gba/core/gba_bus.h"

namespace gba {

// Appends one JSON object to out without clearing it, reading the same work-area offsets as
// Mp2kShadowMixer::driver_tick but through the bus. A pointer outside RAM produces a short object
// with no channel list.
void mp2k_sound_info_json(GbaBus& bus, std::string& out) {
    char buf[512];
    const uint32_t p = bus.read32(0x03007FF0u);
    if ((p >> 24) != 0x02 && (p >> 24) != 0x03) {
        std::snprintf(buf, sizeof buf,
                      "{\"ok\":true,\"live\":false,\"reason\":\"SoundInfo ptr 0x%08x out of RAM\",\"sound_info\":%u}", p,
                      p);
        out += buf;
        return;
    }
    const uint32_t ident = bus.read32(p);
    uint32_t max_chans = bus.read8(p + 6);
    // The same 1 to 12 limit as in the mixer, though here it affects just the reported number: the
    // loop below lists all twelve records.
    if (max_chans == 0) max_chans = 1;
    if (max_chans > 12) max_chans = 12;
    std::snprintf(buf, sizeof buf,
                  "{\"ok\":true,\"sound_info\":%u,\"ident\":%u,\"live\":%s,\"master_vol\":%u,\"reverb\":%u,"
                  "\"max_chans\":%u,\"pcm_freq\":%u,\"spv\":%u,\"channels\":[",
                  p, ident, ident == 0x68736D54u ? "true" : "false", bus.read8(p + 7) & 15u, bus.read8(p + 5) & 0x7Fu,
                  max_chans, bus.read32(p + 20), bus.read32(p + 16));
    out += buf;
    auto in_ram = [](uint32_t a) { return a >= 0x02000000u && a <= 0x03FFFFFFu; };
    auto in_rom = [](uint32_t a) { return (a >> 24) >= 8 && (a >> 24) <= 13; };
    bool any_corrupt = false;
    for (int i = 0; i < 12; ++i) {
        const uint32_t c = p + 80 + 64 * static_cast<uint32_t>(i);
        const uint32_t status = bus.read8(c), type = bus.read8(c + 1);
        const bool active = (status & 0xC7u) != 0;
        const uint32_t count = bus.read32(c + 24), freq = bus.read32(c + 32), wav = bus.read32(c + 36);
        const bool region_ok = in_ram(wav) || in_rom(wav);
        uint32_t wav_size = 0, wav_loop = 0;
        bool loop = false, hdr_ok = false;
        // The wave header is read only when its address lies in RAM or ROM; otherwise the size and
        // loop fields stay zero.
        if (region_ok) {
            wav_size = bus.read32(wav + 12);
            wav_loop = bus.read32(wav + 8);
            loop = bus.read16(wav + 2) > 0x3FFFu;
            // These are the size limits that start_channel applies.
            hdr_ok = wav_size >= 1 && wav_size <= 0x1000000u && wav_size >= wav_loop;
        }
        // The 32-bit sum may wrap: wav 0x08100000 with count 0xF8000000 gives 0x00100000, which is
        // outside both regions and marks the channel corrupt.
        const uint32_t end = count + wav;
        // Idle channels, and types with any of the low three bits set, are not judged.
        const bool corrupt = active && (type & 7u) == 0 &&
                             (!region_ok || !hdr_ok || (!in_ram(end) && !(end >= 0x08000000u && end <= 0x0DFFFFFFu)));
        any_corrupt = any_corrupt || corrupt;
        std::snprintf(buf, sizeof buf,
                      "%s{\"ch\":%d,\"active\":%s,\"status\":%u,\"type\":%u,\"vol_r\":%u,\"vol_l\":%u,\"env\":%u,"
                      "\"count\":%u,\"freq\":%u,\"wav\":%u,\"wav_region_ok\":%s,\"wav_hdr_ok\":%s,\"wav_size\":%u,"
                      "\"wav_loop\":%u,\"loop\":%s,\"corrupt\":%s}",
                      i == 0 ? "" : ",", i, active ? "true" : "false", status, type, bus.read8(c + 2), bus.read8(c + 3),
                      bus.read8(c + 9), count, freq, wav, region_ok ? "true" : "false", hdr_ok ? "true" : "false",
                      wav_size, wav_loop, loop ? "true" : "false", corrupt ? "true" : "false");
        out += buf;
    }
    // Closes the channel array and the object opened before the loop.
    out += any_corrupt ? "],\"any_corrupt\":true}" : "],\"any_corrupt\":false}";
}

}  // namespace gba
