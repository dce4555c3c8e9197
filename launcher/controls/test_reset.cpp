// Start state of every binding table and path, for tests that run many cases in one process.
#include "controls/console_files.h"
#include "controls/controls.h"
#include "controls/keybinds_generic.h"
#include "host/binding_store.h"

namespace vantor::launcher {

void psx_keybinds_reset_tables_for_tests();
void n64_input_cfg_reset_tables_for_tests();
void nes_keybinds_reset_tables_for_tests();
void genesis_bindings_reset_tables_for_tests();
void gbc_keymap_reset_tables_for_tests();

void console_files_reset_for_tests() {
    psx_keybinds_reset_tables_for_tests();
    n64_input_cfg_reset_tables_for_tests();
    nes_keybinds_reset_tables_for_tests();
    genesis_bindings_reset_tables_for_tests();
    gbc_keymap_reset_tables_for_tests();
}

void controls_reset_for_tests() {
    controls_set_paths(nullptr, nullptr);
    keybinds_ini_reset_for_tests();
    console_files_reset_for_tests();
    pad_binds_reset_all_for_tests();
}

}  // namespace vantor::launcher
