/*
 * Mixes registered sound effects and one pulled stream into the game's audio in place. Voices and
 * stream are rendered as mono blocks at 65536 Hz, fitted to the game's rate by an adapter buffer
 * that carries leftovers from call to call, then added to the scaled game samples and clamped. All
 * entry points share one static state and take no lock, so calls must not overlap. A sound has to
 * be registered and enabled before it plays; a stream has to be attached inside a plugin scope,
 * then enabled, then played, using the token that attaching returned.
 */
#include "host/audio/host_sound.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <random>
#include <vector>

namespace {

constexpr uint32_t kSounds = 64;
constexpr uint32_t kVoices = 8;
constexpr uint32_t kBlock = 1024;

// An active voice keeps its position below the sound's length; render() relies on this when
// indexing.
struct Voice {
    int32_t sound = 0;  // 0 idle, else 1-64
    uint32_t position = 0;
    int32_t volume = 100;
    uint8_t loop = 0;
};

struct State {
    std::vector<int16_t> sounds[kSounds];
    uint8_t enabled[kSounds] = {};
    Voice voices[kVoices];
    // The voice to take over next when all eight are busy.
    uint32_t rotation = 0;
    uint64_t token = 0;
    HostSoundProvider provider = nullptr;
    void* user = nullptr;
    // The generation in which the stream was attached; attaching again is accepted only while it
    // is still current.
    int32_t stream_generation = 0;
    int32_t stream_gain = 100;
    uint8_t stream_enabled = 0;
    uint8_t stream_playing = 0;
    uint32_t depth = 0;
    uint32_t generation = 0;
    // The last 64 tokens ended by a reset, as a ring, so that new_stream_token() does not hand one
    // out again.
    uint64_t retired[kSounds] = {};
    uint64_t retired_index = 0;
    int32_t game_volume = 100;
    // Rendered 65536 Hz values not yet handed out: entries from read up to fill are pending, and
    // the buffer is empty when the two are equal.
    int32_t adapter[kBlock] = {};
    uint64_t fill = 0;
    uint64_t read = 0;
    // At the rates above 65536 Hz one value serves several outputs: this is the value, and
    // hold_count is how many outputs are still to get it.
    int32_t held = 0;
    int32_t hold_count = 0;
    // 32 bits wide because eight voices and a stream, each at up to 200 %, sum far past 16 bits;
    // clamping waits until the game sample is added.
    int32_t scratch[kBlock] = {};
    int16_t stream_buf[kBlock] = {};
};

State& st() {
    static State s;
    return s;
}

int32_t clamp16(int32_t v) { return v > 32767 ? 32767 : (v < -32768 ? -32768 : v); }

void idle(Voice& v) { v = Voice{}; }

void clear_stream(State& s) {
    s.provider = nullptr;
    s.user = nullptr;
    s.stream_generation = 0;
    s.stream_gain = 100;
    s.stream_enabled = 0;
    s.stream_playing = 0;
}

// Wraps from 0xFFFFFFFF to 1, so 0 stands only for the time before the first generation.
uint32_t next_generation(State& s) {
    s.generation = s.generation == 0xFFFFFFFFu ? 1u : s.generation + 1;
    return s.generation;
}

// An empty vector marks a free slot. The 64-bit parameter lets signed and unsigned ids be
// range-checked alike: neither -1 nor 0xFFFFFFFF passes.
bool has_sound(const State& s, int64_t n) { return n >= 1 && n <= kSounds && !s.sounds[n - 1].empty(); }

bool stream_ok(const State& s, uint64_t token) { return token != 0 && token == s.token && s.provider; }

// Draws until a value is above 0xFFFF and is neither the current token nor a retired one. After 32
// misses, or when the random device throws, it returns 0, which makes attaching fail.
uint64_t new_stream_token(const State& s) {
    try {
        std::random_device rd;
        for (int attempt = 0; attempt < 32; ++attempt) {
            const uint64_t hi = rd(), lo = rd();
            const uint64_t v = (hi << 32) | (lo & 0xFFFFFFFFu);
            if (v <= 0xFFFF || v == s.token) continue;
            if (std::find(std::begin(s.retired), std::end(s.retired), v) != std::end(s.retired)) continue;
            return v;
        }
    } catch (...) {
    }
    return 0;
}

// One block of at most 1024 host samples into s.scratch; true when nothing sounded in it (the
// block is all zeros).
bool render(State& s, uint32_t n) {
    int32_t* acc = s.scratch;
    std::memset(acc, 0, n * sizeof(int32_t));
    uint32_t stream_used = 0;
    bool quiet = true;
    if (s.stream_enabled && s.stream_playing && s.provider) {
        std::memset(s.stream_buf, 0, sizeof s.stream_buf);
        const int32_t got = s.provider(s.user, s.stream_buf, n);
        // A count that is negative or above n stops the stream and mixes nothing. A short count is
        // the end of the stream: 300 samples out of 1024 are still mixed, then it stops.
        if (got < 0 || static_cast<uint32_t>(got) > n) {
            s.stream_playing = 0;
        } else {
            if (static_cast<uint32_t>(got) < n) s.stream_playing = 0;
            stream_used = static_cast<uint32_t>(got);
        }
    }
    for (Voice& v : s.voices) {
        if (v.sound == 0) continue;
        // Drops a voice whose sound is gone, disabled or played out, which also keeps the indexing
        // below in range.
        if (!has_sound(s, v.sound) || !s.enabled[v.sound - 1] ||
            v.position >= s.sounds[v.sound - 1].size()) {
            idle(v);
            continue;
        }
        quiet = false;
        const std::vector<int16_t>& snd = s.sounds[v.sound - 1];
        const uint32_t len = static_cast<uint32_t>(snd.size());
        for (uint32_t i = 0; i < n; ++i) {
            acc[i] += snd[v.position] * v.volume / 100;
            // A looping 300-sample sound wraps three times in a 1024-sample block and ends at
            // position 124. The break after idle() is needed because the position is back at 0 and
            // the sound would start over.
            if (++v.position >= len) {
                if (v.loop) {
                    v.position = 0;
                } else {
                    idle(v);
                    break;
                }
            }
        }
    }
    if (stream_used) quiet = false;
    for (uint32_t i = 0; i < stream_used; ++i) acc[i] += s.stream_buf[i] * s.stream_gain / 100;
    return quiet;
}

// `keeps_on_silence`: put(i, 0) leaves position i as it was (the game at full volume), so a
// block where nothing sounded is not written at all.
template <class Put>
void mix_native(State& s, uint64_t count, Put put, bool keeps_on_silence) {
    for (uint64_t done = 0; done < count;) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kBlock, count - done));
        // Called even if its block is then skipped, since rendering also frees finished voices and
        // stops an ended stream.
        const bool quiet = render(s, n);
        if (!(quiet && keeps_on_silence))
            for (uint32_t i = 0; i < n; ++i) put(done + i, s.scratch[i]);
        done += n;
    }
}

// Overwrites the adapter, so it may run only once everything in it has been read. Callers pass the
// entries they still need, so a call normally ends with the adapter empty: 1096 entries come as
// 1024 and then 72.
void refill(State& s, uint64_t n) {
    const uint32_t k = static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(n, 1), kBlock));
    render(s, k);
    std::memcpy(s.adapter, s.scratch, k * sizeof(int32_t));
    s.fill = k;
    s.read = 0;
}

// Nothing can sound: no voice holds a sound and the stream does not play, so every block
// render() makes is zeros and it changes nothing else.
bool nothing_plays(const State& s) {
    for (const Voice& v : s.voices)
        if (v.sound != 0) return false;
    return !(s.stream_enabled && s.stream_playing && s.provider);
}

// What mix_at_rate's loop leaves for `count` frames when every value it hands out is 0 (see
// quiet_mix): the same adapter reads and refills, each refill rendering zeros.
void consume_silence(State& s, uint64_t count, uint32_t take, uint32_t repeat) {
    // Works out how many adapter entries the call would take. With repeat 4, one repeat left over
    // and 10 frames, 9 frames remain after the leftover; they need 3 entries, and 12 - 9 = 3
    // repeats stay for the next call.
    uint64_t entries;
    if (repeat == 1) {
        entries = count * take;
    } else {
        const uint64_t held = std::min<uint64_t>(static_cast<uint64_t>(s.hold_count), count);
        s.hold_count -= static_cast<int32_t>(held);
        const uint64_t rest = count - held;
        if (rest == 0) return;
        entries = (rest + repeat - 1) / repeat;
        s.hold_count = static_cast<int32_t>(entries * repeat - rest);
        s.held = 0;
    }
    // A refill at the j-th entry of the call asks for the entries still to come.
    for (uint64_t j = 0; j < entries;) {
        // Refills in the same sizes as the audible path: 1500 entries from an empty adapter are
        // 1024, then 476.
        if (s.read == s.fill) {
            const uint32_t k = static_cast<uint32_t>(std::min<uint64_t>(entries - j, kBlock));
            std::memset(s.adapter, 0, k * sizeof(int32_t));
            s.fill = k;
            s.read = 0;
        }
        const uint64_t n = std::min<uint64_t>(s.fill - s.read, entries - j);
        s.read += n;
        j += n;
    }
}

// The mix changes no frame (the game at full volume, nothing playing, and the adapter's unread
// values and the held value 0): only the adapter's bookkeeping moves. True when it was done.
bool quiet_mix(State& s, uint64_t count, uint32_t rate, bool keeps_on_silence) {
    if (!keeps_on_silence || !nothing_plays(s)) return false;
    // A pending nonzero value still has to be heard, so neither the held value nor the unread
    // entries may be skipped.
    if (s.hold_count != 0 && s.held != 0) return false;
    for (uint64_t i = s.read; i < s.fill; ++i)
        if (s.adapter[i] != 0) return false;
    const bool drained = s.read == s.fill && s.hold_count == 0;
    if (rate == 65536 && drained) return true;
    if (rate == 32768 || rate == 65536) {
        s.hold_count = 0;
        consume_silence(s, count, rate == 32768 ? 2 : 1, 1);
        return true;
    }
    if (rate == 131072 || rate == 262144) {
        consume_silence(s, count, 1, rate / 65536);
        return true;
    }
    return true;  // other rates: block by block from render(), which leaves nothing behind
}

// `put(i, host)` writes output position i with the host value mixed in.
template <class Put>
void mix_at_rate(uint64_t count, uint32_t rate, Put put, bool keeps_on_silence) {
    State& s = st();
    if (quiet_mix(s, count, rate, keeps_on_silence)) return;
    // With nothing left over from another rate, 65536 Hz needs no adapter and is mixed straight
    // from render(). Otherwise the leftovers are handed out first, through the adapter.
    const bool drained = s.read == s.fill && s.hold_count == 0;
    uint32_t take = 1, repeat = 1;
    if (rate == 65536 && drained) {
        mix_native(s, count, put, keeps_on_silence);
        return;
    }
    if (rate == 32768 || rate == 65536) {
        // 32768 Hz averages two rendered values per output, and the higher rates repeat one value
        // 2 or 4 times. Any other rate takes one rendered value per output, without conversion.
        take = rate == 32768 ? 2 : 1;
        s.hold_count = 0;
    } else if (rate == 131072 || rate == 262144) {
        repeat = rate / 65536;
    } else {
        mix_native(s, count, put, keeps_on_silence);
        return;
    }
    int64_t need = static_cast<int64_t>(count * take);
    for (uint64_t i = 0; i < count; ++i) {
        int32_t v;
        if (repeat == 1) {
            if (s.read == s.fill) refill(s, static_cast<uint64_t>(std::max<int64_t>(need, 1)));
            v = s.adapter[s.read++];
            if (take == 2) {
                // One entry of the pair is already taken, hence need - 1. The average truncates
                // toward zero: 100 and 201 give 150.
                if (s.read == s.fill) refill(s, static_cast<uint64_t>(std::max<int64_t>(need - 1, 1)));
                v = (v + s.adapter[s.read++]) / 2;
            }
        } else {
            if (s.hold_count == 0) {
                // Rounds up, because a partly used value still costs an entry: 5 outputs at repeat
                // 2 need 3, and the last value's second repeat is kept for the next call.
                if (s.read == s.fill) refill(s, (count - i + repeat - 1) / repeat);
                s.held = s.adapter[s.read++];
                s.hold_count = static_cast<int32_t>(repeat);
            }
            v = s.held;
            --s.hold_count;
        }
        put(i, v);
        need -= take;
    }
}

}  // namespace

extern "C" {

// Copies the samples into the lowest free slot and returns its index plus 1, because 0 means
// failure. The sound starts disabled. If memory runs out, the slot is emptied and stays free.
uint32_t host_sound_register(const int16_t* samples, uint32_t count, uint32_t rate) {
    if (rate != 65536 || count == 0 || !samples) return 0;
    State& s = st();
    for (uint32_t i = 0; i < kSounds; ++i) {
        if (!s.sounds[i].empty()) continue;
        try {
            s.sounds[i].assign(samples, samples + count);
        } catch (const std::bad_alloc&) {
            s.sounds[i].clear();
            return 0;
        }
        return i + 1;
    }
    return 0;
}

int32_t host_sound_set_enabled(int32_t sound, bool enabled) {
    State& s = st();
    if (!has_sound(s, sound)) return 0;
    s.enabled[sound - 1] = enabled ? 1 : 0;
    // Voices already playing the sound are cut off too; enabling it again does not restart them.
    if (!enabled)
        for (Voice& v : s.voices)
            if (v.sound == sound) idle(v);
    return 1;
}

int32_t host_sound_play(uint32_t sound, int32_t volume_percent, bool loop) {
    State& s = st();
    if (!has_sound(s, sound) || !s.enabled[sound - 1]) return 0;
    Voice* v = nullptr;
    for (Voice& c : s.voices)
        if (c.sound == 0) {
            v = &c;
            break;
        }
    // With all eight voices busy the ninth sound replaces voice 0, the tenth voice 1, and so on
    // round the ring.
    if (!v) {
        v = &s.voices[s.rotation];
        s.rotation = (s.rotation + 1) % kVoices;
    }
    v->sound = static_cast<int32_t>(sound);
    v->position = 0;
    v->volume = std::clamp(volume_percent, 0, 200);
    v->loop = loop ? 1 : 0;
    return 1;
}

void host_sound_stop(int32_t sound) {
    for (Voice& v : st().voices)
        if (v.sound == sound && sound != 0) idle(v);
}

int32_t host_sound_stop_voices(void) {
    State& s = st();
    for (Voice& v : s.voices) idle(v);
    // Values rendered ahead are discarded as well, or the tail of a stopped sound would be heard
    // in the next mix. The stream keeps its token and enabled flag, so it can be played again.
    std::memset(s.adapter, 0, sizeof s.adapter);
    s.fill = s.read = 0;
    s.held = s.hold_count = 0;
    s.stream_playing = 0;
    s.rotation = 0;
    return 0;
}

void host_sound_stop_all(void) {
    host_sound_stop_voices();
    st().game_volume = 100;
}

uint32_t host_sound_reset(void) {
    // Voices are idled before the sound data they refer to is freed.
    host_sound_stop_all();
    State& s = st();
    for (uint32_t i = 0; i < kSounds; ++i) {
        s.enabled[i] = 0;
        // Swapping with an empty vector releases the memory, which clear() would keep.
        std::vector<int16_t>().swap(s.sounds[i]);  // re-applied plugins register again
    }
    // Once the token is 0, stream calls with the old one fail. The 65th retired token overwrites
    // the first.
    if (s.token) {
        s.retired[s.retired_index % kSounds] = s.token;
        s.retired_index = (s.retired_index + 1) % kSounds;
    }
    s.token = 0;
    clear_stream(s);
    s.game_volume = 100;
    s.depth = 0;
    return next_generation(s);
}

// Only the outermost scope starts a new generation and returns it; a nested call returns the depth
// before it, 1 for the first nested scope.
uint32_t host_sound_begin_plugin_scope(void) {
    State& s = st();
    const uint32_t previous = s.depth++;
    return previous == 0 ? next_generation(s) : previous;
}

uint32_t host_sound_end_plugin_scope(void) {
    State& s = st();
    if (s.depth) --s.depth;
    return s.depth;
}

uint64_t host_sound_attach_stream(HostSoundProvider provider, void* user) {
    State& s = st();
    if (!provider || s.depth == 0) return 0;
    if (s.token) {
        // Within the same generation a second attach replaces the provider under the existing
        // token. In a later generation it is refused until host_sound_reset() ends the old stream.
        if (static_cast<uint32_t>(s.stream_generation) != s.generation) return 0;
    } else {
        clear_stream(s);
        s.game_volume = 100;
        const uint64_t t = new_stream_token(s);
        if (!t) return 0;
        s.token = t;
        s.stream_generation = static_cast<int32_t>(s.generation);
    }
    s.provider = provider;
    s.user = user;
    // A newly attached provider is not called until the stream has been enabled and then played.
    s.stream_enabled = 0;
    s.stream_playing = 0;
    s.stream_gain = 100;
    return s.token;
}

int32_t host_sound_stream_set_enabled(uint64_t token, bool enabled) {
    State& s = st();
    if (!stream_ok(s, token)) return 0;
    s.stream_enabled = enabled ? 1 : 0;
    if (!enabled) s.stream_playing = 0;
    return 1;
}

int32_t host_sound_stream_play(uint64_t token, int32_t gain_percent) {
    State& s = st();
    if (!stream_ok(s, token) || !s.stream_enabled) return 0;
    s.stream_gain = std::clamp(gain_percent, 0, 200);
    s.stream_playing = 1;
    return 1;
}

int32_t host_sound_stream_stop(uint64_t token) {
    State& s = st();
    if (!stream_ok(s, token)) return 0;
    s.stream_playing = 0;
    return 1;
}

// A value above 100 is refused, not clamped as the stream gain is.
int32_t host_sound_set_game_volume(uint64_t token, uint32_t volume_percent) {
    State& s = st();
    if (!stream_ok(s, token) || volume_percent > 100) return 0;
    s.game_volume = static_cast<int32_t>(volume_percent);
    return 1;
}

void host_sound_mix_frames(int32_t* frames, uint64_t count, uint32_t rate) {
    if (!frames || count == 0) return;
    // At 100 the scaling returns the sample unchanged, so silent blocks need no writing; below 100
    // each frame has to be rewritten even when no host sound plays.
    const int32_t gv = st().game_volume;
    mix_at_rate(
        count, rate,
        [&](uint64_t i, int32_t h) {
            // The left sample is in the low 16 bits and the right in the high 16; both get the
            // same host value. At game volume 50, a sample of 20000 and a host value of 25000 sum
            // to 35000 and clamp to 32767.
            const uint32_t f = static_cast<uint32_t>(frames[i]);
            const int32_t l = clamp16(h + gv * static_cast<int16_t>(f & 0xFFFFu) / 100);
            const int32_t r = clamp16(h + gv * static_cast<int16_t>(f >> 16) / 100);
            // Going through uint16_t keeps a negative left sample from sign-extending over the
            // right half.
            frames[i] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(l)) |
                                             (static_cast<uint32_t>(static_cast<uint16_t>(r)) << 16));
        },
        gv == 100);
}

// One sample per output position, unlike the packed stereo frames above; the rate handling is the
// same.
void host_sound_mix_pcm_at_rate(int16_t* samples, uint64_t count, uint32_t rate) {
    if (!samples || count == 0) return;
    const int32_t gv = st().game_volume;
    mix_at_rate(
        count, rate, [&](uint64_t i, int32_t h) { samples[i] = static_cast<int16_t>(clamp16(h + gv * samples[i] / 100)); },
        gv == 100);
}

void host_sound_mix_pcm(int16_t* samples, uint64_t count) { host_sound_mix_pcm_at_rate(samples, count, 65536); }

}  // extern "C"
