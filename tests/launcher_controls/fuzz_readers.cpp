// Fuzz target: every binding-file reader takes any bytes, and what a writer makes of the tables
// reads back to the same file (the writers' output is a fixed point of read + write).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "controls/console_files.h"
#include "controls/controls.h"
#include "controls/keybinds_generic.h"
#include "model/launcher_model.h"

using namespace vantor::launcher;

namespace {
// Works on whatever the tables hold on entry, so the fuzz text must be applied first. That text
// itself need not survive; only the composed form has to come back byte for byte, and abort()
// makes a mismatch count as a crash.
void check_fixed_point(std::string (*compose)(), void (*apply)(std::string_view), const char* what) {
    const std::string once = compose();
    apply(once);
    if (compose() != once) {
        std::fprintf(stderr, "%s: the written file does not read back\n", what);
        std::abort();
    }
}
// Gives the reader the exact void(std::string_view) pointer type that check_fixed_point takes.
void apply_psx(std::string_view t) { psx_keybinds_apply_text(t); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The tables outlive a call, so without this reset a failure could depend on earlier inputs
    // and not replay from its own.
    controls_reset_for_tests();
    keybinds_ini_apply_text(text);
    check_fixed_point(keybinds_ini_compose, keybinds_ini_apply_text, "keybinds.ini");
    psx_keybinds_apply_text(text);
    check_fixed_point(psx_keybinds_compose, apply_psx, "psx keybinds.ini");
    n64_input_cfg_apply_text(text);
    check_fixed_point(n64_input_cfg_compose, n64_input_cfg_apply_text, "input.cfg");
    nes_keybinds_apply_text(text);
    genesis_bindings_apply_text(text);
    for (int p = 0; p < 4; ++p) {
        const std::string merged = genesis_bindings_merge(std::string(text), p);
        if (genesis_bindings_merge(merged, p) != merged) std::abort();  // a second merge changes nothing
    }
    gbc_keymap_apply_text(text);
    // Runs before the merge so that the text is built from the resolved table.
    gbc_keymap_resolve_doubles();
    const std::string prefs = gbc_keymap_merge(std::string(text));
    if (gbc_keymap_merge(prefs) != prefs) std::abort();

    // The config.ini readers go through a file.
    static const std::string path = "/tmp/vantor_controls_fuzz_" + std::to_string(::getpid()) + ".ini";
    // Mode "wb" truncates, so no tail of a longer earlier input remains.
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    controls_set_paths(path.c_str(), nullptr);
    char names[12][48];
    // Index 0 reads "Controls" and 1 to 7 read the numbered keys, so 7 reads "ControlsP8".
    for (int p = 0; p < 8; ++p) controls_snes_read_gamepad_map(p, names);
    char out[64];
    controls_read_controller_key("abc", "Name", out, sizeof out);
    // Static storage starts zeroed but keeps what earlier inputs loaded.
    static LauncherModel model;
    model.platform_profile = launcher_platform_profile_by_id("psx");
    model.shortcut_count = 4;
    controls_load_hotkeys(&model);
    std::remove(path.c_str());
    return 0;
}
