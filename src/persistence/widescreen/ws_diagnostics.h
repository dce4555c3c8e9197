// Widescreen diagnostics: two developer tools for the extended view, configured by environment
// variables that hold guest addresses of the running game's routines and data, both fed from the
// entry of the game's metatile routine (the guest routine that draws one 2 x 2-tile metatile: r0
// map layout, r1 top-left tilemap slot 0..1023, r2/r3 world x/y in metatiles).
//
//   probe    (VANTOR_WS_PROBE_*): which world metatile last drew each of the 1024 slots of a
//            32 x 32 tilemap; at the end of a run a provenance report shows whether the
//            256-pixel background ring can supply the extended view's wider span.
//   sidecar  (VANTOR_WS_SIDECAR, VANTOR_WS_SC_*): the same ownership in tile units plus a
//            64 x 32 cache of the BG1-BG3 entries by world tile, filled from what the game drew
//            or, in active mode, by calling the metatile routine speculatively into scratch
//            video memory; serves the extended view's margin tiles and sets its pillarbox
//            switch from the game's main callback; writes a verify report.
//
// Arming is once per process and replaces the runtime's function-entry hook (the sidecar also the
// extended view's margin tile hook); neither is put back. Everything runs on the emulation thread.
// Guest memory outside EWRAM, IWRAM and VRAM reads as 0.
#pragma once

#include <cstdint>

namespace gba {
class GbaBus;
}

namespace vantor {

void ws_probe_arm();
bool ws_probe_armed();
void ws_probe_entry_hook(uint32_t pc);
// Writes the provenance report; `extra` is the width of the wider side margin in pixels. False
// (nothing printed) when the probe is off, the path is empty, there is no bus or the file cannot
// be written completely.
bool ws_probe_report(const char* path, int32_t extra);

void ws_sidecar_init();
bool ws_sidecar_enabled();
bool ws_sidecar_active();
void ws_sidecar_entry_hook(uint32_t pc);
// Side-effect-free read of two little-endian halves at `address` and `address + 2`; a half whose
// bytes do not both lie inside one of EWRAM, IWRAM or VRAM reads as 0.
uint32_t ws_peek_u32(const gba::GbaBus* bus, uint32_t address);
// Copies the BG1-BG3 entries of every owned slot into the cache (passive mode).
void ws_sidecar_sync();
// The pillarbox decision and, when the three tilemap pointers all lie in IWRAM, the active fill
// of the view's margins. The guest CPU, the pointers, the scratch video memory and the runtime's
// shadow tick are restored on every exit.
void ws_sidecar_update();
// The extended view's margin tile hook: 1 with the cached entry, 0 when the cache cannot supply it.
int ws_sidecar_tile_provider(uint32_t bg, uint32_t x, uint32_t y, uint16_t* out);
bool ws_sidecar_verify_report(const char* path, int32_t extra);

// The run driver's per-frame step: the active update while the sidecar is enabled, active and the
// view is wider than 240 columns, else the sync while it is enabled and passive. True when an
// update ran.
bool ws_frame_step(uint32_t view_width);
// The end-of-run reports to VANTOR_WS_PROBE_DUMP and VANTOR_WS_SC_DUMP (when armed and non-empty).
void ws_write_reports(int32_t extra);

// Both tools back to off, grids and cache cleared, counters zero (tests arm them again; the hooks
// they installed stay where they are).
void ws_diagnostics_reset();

}  // namespace vantor
