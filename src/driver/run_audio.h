// The run's sound steps: the sound driver's shadow mixer armed after the machine is built (with
// the dispatcher's driver-entry watch), the per-frame audio pump, and the shadow mixer's status
// line at the end of every run.
#pragma once

#include <cstdint>

#include "driver/run_context.h"

namespace vantor {

// Where the pump's frames go: the host window's audio (push_audio / reset_audio), or nowhere
// (null functions: the frames are drained and dropped, so the ring never holds stale audio).
struct AudioPumpTarget {
    void* user = nullptr;
    // Interleaved stereo 16-bit frames at `rate` Hz (32768, 65536, 131072 or 262144).
    void (*push)(void* user, const int16_t* frames, uint64_t count, int rate) = nullptr;
    // Drops buffered output (a machine state was loaded since the last pump).
    void (*reset)(void* user) = nullptr;
};

// The dispatcher's function-entry watch callback: one driver tick of the attached bus's shadow
// mixer per entry into the sound driver's main routine.
void audio_shadow_entry_hook(uint32_t pc, bool thumb);

// Detects the sound driver in the cartridge, arms the shadow mixer over the cartridge image and
// work RAM with the player's choice (VANTOR_AUDIO_SHADOW overrides it) and installs the entry
// watch (none without candidates). Once, after the machine is built.
void setup_audio_shadow(Run& r, bool player_choice);
// Removes the entry watch (end of the run).
void clear_audio_shadow();

// Once per video frame: resets the target's audio when the state generation changed, drains at
// most 2048 frames of one rate, mixes the host sounds in and pushes them; nothing is pushed while
// `hold` is set.
void pump_audio(gba::GbaBus& bus, const AudioPumpTarget& target, bool hold);

// The shadow mixer's status line with the label "exit".
void report_audio_exit(const Run& r);

}  // namespace vantor
