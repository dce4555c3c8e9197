// Fuzz target for the key and controller settings readers: keybinds.ini/config.ini rules, the
// [Touch]/[Audio] writer, and the gamepad binding store's read, repair and write round trip
// (what it writes reads back to the same default mapping, the same controllers and the same
// sections beyond the sixteen slots).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/binding_store.h"
#include "host/input_config.h"

namespace {
const char* const kNames[] = {"up", "down", "left", "right", "a", "b", "select", "start_alt"};
const char* const kDefaults[] = {"dpup", "dpdown", "dpleft", "dpright", "a", "b", "back", nullptr};
const vantor::PadBindSpec kSpec = {kNames, kDefaults, 8, 4, 20, 0, nullptr, nullptr, 0};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    vantor::InputConfig config;
    vantor::apply_keybinds(text, &config);
    vantor::apply_config_keys(text, &config);
    if (config.fast_forward_multiplier < 2 || config.fast_forward_multiplier > 10) {
        std::fprintf(stderr, "multiplier %d\n", config.fast_forward_multiplier);
        std::abort();
    }
    vantor::TouchAudioValues v;
    v.pad_visibility_saved = size & 1;
    v.enhanced_saved = size & 2;
    const std::string prefs = vantor::compose_touch_audio_prefs(text, v);
    if (prefs.find("[Touch]\n") == std::string::npos) std::abort();

    static vantor::PadBindStore first, second;
    first.spec = second.spec = &kSpec;
    vantor::pad_binds_load_text(&first, text);
    const std::string written = vantor::pad_binds_compose(first);
    vantor::pad_binds_load_text(&second, written);
    for (int i = 0; i < 8; ++i)
        if (first.mapping[i] != second.mapping[i]) {
            std::fprintf(stderr, "bind %d: '%s' read back as '%s'\n", i, first.mapping[i].c_str(), second.mapping[i].c_str());
            std::abort();
        }
    // Every controller reads back with its name, dead zone and binds (the file may list them in
    // another order), and the sections beyond the slots come back as they were.
    int devices = 0;
    for (const vantor::PadBindDevice& b : second.devices) devices += b.in_use;
    for (const vantor::PadBindDevice& a : first.devices) {
        if (!a.in_use) continue;
        --devices;
        const vantor::PadBindDevice* b = nullptr;
        for (const vantor::PadBindDevice& d : second.devices)
            if (d.in_use && d.id == a.id) b = &d;
        bool same = b && a.name == b->name && a.name_custom == b->name_custom && a.deadzone == b->deadzone;
        for (int i = 0; same && i < 8; ++i) same = a.binds[i] == b->binds[i];
        if (!same) {
            std::fprintf(stderr, "controller '%s' did not read back\n", a.id.c_str());
            std::abort();
        }
    }
    if (devices != 0) {
        std::fprintf(stderr, "%d controllers more after the write\n", devices);
        std::abort();
    }
    if (first.overflow != second.overflow) {
        std::fprintf(stderr, "the sections beyond the slots changed\n");
        std::abort();
    }
    return 0;
}
