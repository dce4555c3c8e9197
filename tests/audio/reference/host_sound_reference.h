// The host sound mixer's operations, one sample at a time (reference/host_sound_reference.cpp).
#pragma once

#include <cstdint>

#include "host/audio/host_sound.h"

namespace host_sound_ref {

// The names repeat those of the mixer in host/audio/host_sound.h, so the namespace lets one
// program link both and drive them with the same calls.
uint32_t host_sound_register(const int16_t* samples, uint32_t count, uint32_t rate);
int32_t host_sound_set_enabled(int32_t sound, bool enabled);
int32_t host_sound_play(uint32_t sound, int32_t volume_percent, bool loop);
void host_sound_stop(int32_t sound);
int32_t host_sound_stop_voices(void);
void host_sound_stop_all(void);
uint32_t host_sound_reset(void);
uint32_t host_sound_begin_plugin_scope(void);
uint32_t host_sound_end_plugin_scope(void);
// HostSoundProvider comes from the included mixer header, so one callback can be attached to
// either version.
uint64_t host_sound_attach_stream(HostSoundProvider provider, void* user);
int32_t host_sound_stream_set_enabled(uint64_t token, bool enabled);
int32_t host_sound_stream_play(uint64_t token, int32_t gain_percent);
int32_t host_sound_stream_stop(uint64_t token);
int32_t host_sound_set_game_volume(uint64_t token, uint32_t volume_percent);
// A frame is one 32-bit word, while the two PCM calls below take 16-bit samples; mix_pcm is the
// one that is given no rate.
void host_sound_mix_frames(int32_t* frames, uint64_t count, uint32_t rate);
void host_sound_mix_pcm(int16_t* samples, uint64_t count);
void host_sound_mix_pcm_at_rate(int16_t* samples, uint64_t count, uint32_t rate);

}  // namespace host_sound_ref
