# Sources compiled alone rather than in their library's batches (see UnityBatches.cmake): each
# defines a file-local helper, type or constant whose name another source of its library also
# defines, or opens a namespace with a using-directive that would reach the sources after it.
# hd_gpu.cpp is left out as well: a member of its renderer has a type of the anonymous namespace,
# which GCC warns of outside the main file.
set(VANTOR_UNITY_SKIP
  vantor_debug:src/debug/tcp_cmd_capture.cpp
  vantor_debug:src/debug/tcp_cmd_memory.cpp
  vantor_debug:src/debug/tcp_cmd_picture.cpp
  vantor_debug:src/debug/tcp_cmd_run.cpp
  vantor_driver:src/driver/run_phase_machine.cpp
  vantor_driver:src/driver/run_step.cpp
  vantor_host:src/host/hd_gpu.cpp
  vantor_host:src/host/host_window.cpp
  vantor_host_core:src/host/window_prefs.cpp
  vantor_host_input:src/host/input_config.cpp
  vantor_launcher:launcher/front/launcher_profile.cpp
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
  vantor_launcher_model:launcher/model/settings_accessors.cpp
  vantor_launcher_online:launcher/pages/mods/mods_page.cpp
  vantor_launcher_online:launcher/pages/netplay/netplay_lobby.cpp
  vantor_launcher_online:launcher/pages/saves/save_row.cpp
  vantor_launcher_online:launcher/shell/footer_play.cpp
  vantor_launcher_shell:launcher/pages/mods/mods_screen.cpp
  vantor_launcher_shell:launcher/pages/netplay/netplay_chat.cpp
  vantor_launcher_shell:launcher/pages/netplay/netplay_common.cpp
  vantor_launcher_shell:launcher/pages/netplay/netplay_home.cpp
  vantor_launcher_shell:launcher/pages/netplay/netplay_room.cpp
  vantor_launcher_shell:launcher/shell/tiles.cpp
  vantor_launcher_shell_rec:launcher/pages/mods/mods_screen.cpp
  vantor_launcher_shell_rec:launcher/pages/netplay/netplay_chat.cpp
  vantor_launcher_shell_rec:launcher/pages/netplay/netplay_common.cpp
  vantor_launcher_shell_rec:launcher/pages/netplay/netplay_home.cpp
  vantor_launcher_shell_rec:launcher/pages/netplay/netplay_room.cpp
  vantor_launcher_shell_rec:launcher/shell/tiles.cpp
  vantor_mods:src/mods/mod_state_file.cpp
  vantor_persistence_replay:src/persistence/replay/replay_playback.cpp
  vantor_persistence_savestate:src/persistence/savestate/state_file.cpp
  vantor_selfheal:src/selfheal/self_heal_manager.cpp
  vantor_translator:src/armv4t/translator/finder/image_access.cpp
  vantor_translator:src/armv4t/translator/finder/pointer_scan.cpp
  vantor_translator:src/armv4t/translator/finder/register_summary.cpp
)
