/*
 * Keeps the shadow mixer and the sound output in step with the emulated clock: the entry watch
 * ticks the mixer, and the pump drains what was made. Both first let the runtime catch up on the
 * attached bus, so no sample due before now is missed. The watch lives in runtime globals, so
 * arming or clearing it affects the whole program.
 */
#include "driver/run_audio.h"

#include <vector>

#include "gba/audio/mp2k_shadow.h"
#include "host/audio/host_sound.h"
#include "runtime/runtime.h"

namespace vantor {

void audio_shadow_entry_hook(uint32_t pc, bool thumb) {
    if (gba::GbaBus* bus = runtime_bus()) {
        runtime_sound_catch_up();  // the driver's clock counts the samples made up to now
        bus->apu.on_driver_entry(pc, thumb);
    }
}

void setup_audio_shadow(Run& r, bool player_choice) {
    gba::GbaBus& bus = *r.machine.bus;
    const std::vector<uint8_t>& image = r.images.image;
    const std::vector<gba::SoundMainCandidate> found = gba::find_mp2k_sound_main(image.data(), image.size());
    bus.apu.arm_shadow_mixer(found, image.data(), image.size(), bus.ewram, sizeof bus.ewram, bus.iwram,
                             sizeof bus.iwram, player_choice);
    // At most 4 addresses are watched; when n is 0 the hook stays null.
    const uint64_t n = bus.apu.shadow_watch_pcs(g_runtime_watch_pcs, 4);
    g_runtime_watch_count = static_cast<uint32_t>(n);
    g_runtime_watch_hook = n ? &audio_shadow_entry_hook : nullptr;
}

void clear_audio_shadow() {
    g_runtime_watch_count = 0;
    g_runtime_watch_hook = nullptr;
}

void pump_audio(gba::GbaBus& bus, const AudioPumpTarget& target, bool hold) {
    static uint64_t seen_generation = 0;
    // The reset precedes the push below, so new frames are not dropped with the old output.
    if (g_runtime_state_generation != seen_generation) {
        seen_generation = g_runtime_state_generation;
        if (target.reset) target.reset(target.user);
    }
    static int32_t frames[2048];
    if (&bus == runtime_bus()) runtime_sound_catch_up();  // every tick that ended before now
    uint32_t rate = 0;
    const uint64_t n = bus.apu.drain_frames(frames, 2048, &rate);
    // Tested after the drain, so a held pump still empties the ring.
    if (n == 0 || hold) return;
    host_sound_mix_frames(frames, n, rate);
    // Each int32_t holds one stereo pair, so n counts pairs.
    if (target.push) target.push(target.user, reinterpret_cast<const int16_t*>(frames), n, static_cast<int>(rate));
}

void report_audio_exit(const Run& r) {
    if (!r.machine.bus) return;
    if (r.machine.bus.get() == runtime_bus()) runtime_sound_catch_up();
    r.machine.bus->apu.report_shadow_mixer("exit");
}

}  // namespace vantor
