#!/usr/bin/env bash
# Bounded fuzzing: clang/libFuzzer builds of the fuzz targets with AddressSanitizer and
# UndefinedBehaviorSanitizer (the code under them included), each run for a fixed time; then the
# ThreadSanitizer runs of the threaded parts. clang comes with tools/setup.sh: without it the pass
# fails.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
# A build step's output is shown only when it fails (its last 40 lines).
quiet() {
  local log
  log="$(mktemp)"
  if ! "$@" >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    rm -f "$log"
    return 1
  fi
  rm -f "$log"
}
# The fuzz targets are built in the sanitizer build folder (tools/sanitize.sh): the configuration
# is the same, so the libraries under them are compiled once for both passes.
build="${VANTOR_FUZZ_BUILD_DIR:-${VANTOR_ASAN_BUILD_DIR:-build-asan}}"
jobs="$(nproc 2>/dev/null || echo 8)"
if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ not found (tools/setup.sh installs it)" >&2
  exit 1
fi
quiet cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTOR_BUILD_BENCH=OFF -DVANTOR_SANITIZE=ON

# The targets, each run for its own bounded time (its test's -max_total_time), side by side:
fuzz_targets=(
  # savestate loaders, and the window's config.ini lines
  snapshot_fuzz window_prefs_fuzz
  # replay playback over (segment text, checkpoint bytes) with stub callbacks, and the capture
  # switch reader over the same text
  replay_fuzz
  # mod system readers: DEFLATE (fast decoder against its oracle), ZIP with install, manifest,
  # "state.toml", CodeBreaker, IPS, MODS section and sidecar files
  mods_fuzz_inflate mods_fuzz_zip mods_fuzz_manifest mods_fuzz_state mods_fuzz_codebreaker
  mods_fuzz_ips mods_fuzz_mods_section mods_fuzz_sidecar
  # launcher: the patch appliers and the config.ini / TOML readers
  launcher_patch_fuzz launcher_ini_fuzz
  # the debug server: the JSON reader and one request line through the whole dispatch
  debug_fuzz
  # key and controller settings: the keybinds.ini/config.ini readers and the gamepad binding
  # store's read, repair and write round trip
  input_ini_fuzz
  # launcher online records: arbitrary bytes as netplay records through cleaning and the room
  # view, and the network settings reader with its three-line writer
  launcher_records_fuzz launcher_netsettings_fuzz
  # launcher netplay pages: arbitrary bytes as records and service answers through whole headless
  # frames of the lobby browser, the room and the home with their modals, and the chat field's
  # emoji restore
  launcher_netplay_frames_fuzz
  # launcher binding files: every reader over any bytes (and the writers' output read back), and
  # the INI key writer (only the touched line changes)
  controls_fuzz_readers controls_fuzz_ini_writer
  # launcher platform: moderation.ini (read, change, save, read back the same), the emoji
  # sequence finder, and the KEZ_SCRIPT parser with its window-level commands
  launcher_moderation_fuzz launcher_emoji_fuzz launcher_script_fuzz
  # launcher shell: colour emoji text, the fit functions, the browser's pattern test and the path
  # conversions
  launcher_shell_fuzz
  # touch commands: request lines through the touch hub's command handler, with frame steps that
  # play the queued scripts through the gesture recognizer
  touch_command_fuzz
)
quiet cmake --build "$build" --target "${fuzz_targets[@]}" -j "$jobs"
fuzz_regex="^($(IFS='|'; echo "${fuzz_targets[*]}"))\$"
ctest --test-dir "$build" -R "$fuzz_regex" --output-on-failure -j "$jobs" --timeout 300 |
  grep -E "Test +#[0-9]+: |tests passed|FAILED"

# ThreadSanitizer, one clang build folder: the audio bridge and output (the device's callback
# thread against the emulation thread's pushes, resets and counter copies), the replay writer (its
# ring and thread against the capture's enqueues), the state service (the debug server's
# observer requests posted from another thread, the pause loop's debug switches) and the debug server's in-process tests (a core
# runner that really runs beside the server thread). The picture unit's ifunc resolvers run before
# the sanitizer is up, so function entry/exit hooks stay off (races are still reported, with
# shorter stacks).
tsan="${VANTOR_TSAN_BUILD_DIR:-build-tsan}"
tsan_flags="-fsanitize=thread -fno-sanitize-thread-func-entry-exit"
quiet cmake -S . -B "$tsan" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTOR_BUILD_BENCH=OFF "-DCMAKE_C_FLAGS=$tsan_flags" \
  "-DCMAKE_CXX_FLAGS=$tsan_flags" "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread"
quiet cmake --build "$tsan" --target audio_host_tests audio_output_tests persistence_replay_tests \
  persistence_state_tests debug_tests \
  -j "$jobs"
TSAN_OPTIONS="halt_on_error=1 allocator_may_return_null=1" \
  ctest --test-dir "$tsan" -R '^(AudioBridge|HostSound|Output)\.' --output-on-failure -j "$jobs" --timeout 300 | tail -n 3
TSAN_OPTIONS="halt_on_error=1" \
  ctest --test-dir "$tsan" -R '^(ReplayWriter|Ring/WriterAtPosition|ReplayHash)\.' --output-on-failure -j "$jobs" --timeout 300 | tail -n 3
TSAN_OPTIONS="halt_on_error=1" \
  ctest --test-dir "$tsan" -R '^StateServiceTest\.' --output-on-failure -j "$jobs" --timeout 300 | tail -n 3
TSAN_OPTIONS="halt_on_error=1 exitcode=66" "$tsan/tests/debug/debug_tests" >"$tsan/debug_tests_tsan.log" 2>&1 \
  || { tail -n 60 "$tsan/debug_tests_tsan.log"; echo "debug_tests under ThreadSanitizer failed" >&2; exit 1; }
echo "debug_tests under ThreadSanitizer: passed"
