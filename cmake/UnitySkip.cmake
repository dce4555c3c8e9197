# The sources of the batched libraries (see UnityBatches.cmake) that need care.
# VANTOR_UNITY_ALONE: compiled alone. Each opens a namespace with a using-directive at file scope,
# which would reach the sources after it in a batch; hd_gpu.cpp has a member whose type is of the
# anonymous namespace, which GCC warns of outside the main file.
# VANTOR_UNITY_APART: "<target>:<source>,<source>...": sources that each define a file-local
# helper, type or constant of the same name, so that no two of them share a batch.
set(VANTOR_UNITY_ALONE
  vantor_debug:src/debug/tcp_cmd_audio.cpp
  vantor_host:src/host/hd_gpu.cpp
  vantor_launcher_controls:launcher/controls/config_sections.cpp
  vantor_launcher_controls:launcher/controls/console_controls.cpp
  vantor_launcher_controls:launcher/controls/controls_backend.cpp
  vantor_launcher_controls:launcher/controls/controls_profiles.cpp
  vantor_launcher_controls:launcher/controls/gbc_keymap.cpp
  vantor_launcher_controls:launcher/controls/genesis_bindings.cpp
  vantor_launcher_controls:launcher/controls/hotkeys.cpp
  vantor_launcher_controls:launcher/controls/input_cfg_n64.cpp
  vantor_launcher_controls:launcher/controls/keybinds_generic.cpp
  vantor_launcher_controls:launcher/controls/keybinds_nes.cpp
  vantor_launcher_controls:launcher/controls/keybinds_psx.cpp
  vantor_launcher_shell:launcher/pages/netplay/netplay_browser.cpp
  vantor_launcher_shell:launcher/pages/netplay/netplay_home.cpp
  vantor_launcher_shell:launcher/pages/netplay/netplay_room.cpp
  vantor_launcher_shell_rec:launcher/pages/netplay/netplay_browser.cpp
  vantor_launcher_shell_rec:launcher/pages/netplay/netplay_home.cpp
  vantor_launcher_shell_rec:launcher/pages/netplay/netplay_room.cpp
  vantor_persistence_replay:src/persistence/replay/replay_capture.cpp
)
set(VANTOR_UNITY_APART
  vantor_debug:src/debug/tcp_cmd_capture.cpp,src/debug/tcp_cmd_memory.cpp,src/debug/tcp_cmd_picture.cpp,src/debug/tcp_cmd_run.cpp
  vantor_driver:src/driver/run_exit.cpp,src/driver/run_game.cpp,src/driver/run_phase_machine.cpp,src/driver/run_phase_services.cpp,src/driver/run_step.cpp
  vantor_driver:src/driver/run_mods.cpp,src/driver/run_replay.cpp
  vantor_host:src/host/host_present.cpp,src/host/host_window.cpp
  vantor_host_core:src/host/screen_color.cpp,src/host/window_prefs.cpp
  vantor_host_input:src/host/binding_store.cpp,src/host/input_config.cpp
  vantor_launcher:launcher/front/launcher_front.cpp,launcher/front/launcher_profile.cpp
  vantor_launcher_model:launcher/model/content_extras.cpp,launcher/model/patched_rom.cpp
  vantor_launcher_model:launcher/model/device_accessors.cpp,launcher/model/settings_accessors.cpp
  vantor_launcher_online:launcher/pages/mods/mod_files.cpp,launcher/pages/mods/mods_page.cpp
  vantor_launcher_online:launcher/pages/mods/mod_files.cpp,launcher/pages/mods/mods_page.cpp,launcher/pages/saves/save_row.cpp,launcher/shell/footer_play.cpp
  vantor_launcher_online:launcher/pages/netplay/netplay_flow.cpp,launcher/pages/netplay/netplay_lobby.cpp
  vantor_launcher_shell:launcher/pages/cards/card_manager_page.cpp,launcher/shell/tiles.cpp
  vantor_launcher_shell:launcher/pages/mods/mod_options_page.cpp,launcher/pages/mods/mods_screen.cpp
  vantor_launcher_shell:launcher/pages/mods/mods_screen.cpp,launcher/pages/netplay/netplay_common.cpp
  vantor_launcher_shell:launcher/pages/settings/controller_page.cpp,launcher/shell/input_poll.cpp
  vantor_launcher_shell:launcher/pages/wizard/setup_wizard.cpp,launcher/shell/tiles.cpp
  vantor_launcher_shell_rec:launcher/pages/cards/card_manager_page.cpp,launcher/shell/tiles.cpp
  vantor_launcher_shell_rec:launcher/pages/mods/mod_options_page.cpp,launcher/pages/mods/mods_screen.cpp
  vantor_launcher_shell_rec:launcher/pages/mods/mods_screen.cpp,launcher/pages/netplay/netplay_common.cpp
  vantor_launcher_shell_rec:launcher/pages/settings/controller_page.cpp,launcher/shell/input_poll.cpp
  vantor_launcher_shell_rec:launcher/pages/wizard/setup_wizard.cpp,launcher/shell/tiles.cpp
  vantor_mods:src/mods/install.cpp,src/mods/mod_state_file.cpp
  vantor_mods:src/mods/mod_state_registry.cpp,src/mods/zip_reader.cpp
  vantor_persistence_savestate:src/persistence/savestate/snapshot.cpp,src/persistence/savestate/state_file.cpp
  vantor_selfheal:src/selfheal/bridge.cpp,src/selfheal/self_heal_manager.cpp
)
