// Host sounds mixed into the game's audio: up to 64 registered 16-bit mono sounds at 65536 Hz
// played on 8 voices, and one streamed source pulled from a provider callback. Trusted plugins of
// the mod system are the clients; a stream can only be attached inside a plugin scope, which the
// mod system opens around each plugin's apply step. The run driver's audio pump mixes every batch
// of drained frames with host_sound_mix_frames before pushing it to the audio output.
//
// Process-wide state, used on the emulation thread only (no lock). Every operation accepts null
// arguments; 1 (or a handle) means success, 0 refusal; nothing is printed.
#pragma once

#include <cstdint>

extern "C" {

// Writes up to `n` (at most 1024) mono samples at 65536 Hz into `dest` (zeroed on entry) and
// returns how many it wrote. A count below 0 or above `n` stops the stream and drops the block;
// fewer than `n` stops it after those samples.
typedef int32_t (*HostSoundProvider)(void* user, int16_t* dest, uint32_t n);

// Registers a copy of `count` samples at exactly 65536 Hz: the sound number 1-64, or 0. A new
// sound starts disabled.
uint32_t host_sound_register(const int16_t* samples, uint32_t count, uint32_t rate);
int32_t host_sound_set_enabled(int32_t sound, bool enabled);
// Starts a voice (volume 0-200 percent): the first idle one, else the voices in rotation.
int32_t host_sound_play(uint32_t sound, int32_t volume_percent, bool loop);
void host_sound_stop(int32_t sound);
// Idles all voices, clears the rate adapter and stops the stream's playing; returns 0.
int32_t host_sound_stop_voices(void);
// As host_sound_stop_voices and the game audio volume back to 100 (after a savestate load).
void host_sound_stop_all(void);
// Stops everything, frees every registered sound, retires the stream token and closes every
// plugin scope; returns the new scope generation.
uint32_t host_sound_reset(void);
uint32_t host_sound_begin_plugin_scope(void);
uint32_t host_sound_end_plugin_scope(void);

uint64_t host_sound_attach_stream(HostSoundProvider provider, void* user);
int32_t host_sound_stream_set_enabled(uint64_t token, bool enabled);
int32_t host_sound_stream_play(uint64_t token, int32_t gain_percent);
int32_t host_sound_stream_stop(uint64_t token);
// Scales the game's samples (0-100 percent) before the host sounds are added.
int32_t host_sound_set_game_volume(uint64_t token, uint32_t volume_percent);

// Mixes into packed stereo frames (left in bits 0-15) at the sound unit's rate (32768, 65536,
// 131072 or 262144 Hz), continuous across calls of any size.
void host_sound_mix_frames(int32_t* frames, uint64_t count, uint32_t rate);
void host_sound_mix_pcm(int16_t* samples, uint64_t count);
void host_sound_mix_pcm_at_rate(int16_t* samples, uint64_t count, uint32_t rate);

}  // extern "C"
