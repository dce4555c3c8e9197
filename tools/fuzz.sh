#!/usr/bin/env bash
# Bounded fuzzing of the savestate loaders: a clang/libFuzzer build of the fuzz target with
# AddressSanitizer and UndefinedBehaviorSanitizer (the loaders included), run for a fixed time.
# clang comes with tools/setup.sh: without it the pass fails.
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
build="${VANTOR_FUZZ_BUILD_DIR:-build-fuzz}"
if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ not found (tools/setup.sh installs it)" >&2
  exit 1
fi
quiet cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTOR_BUILD_BENCH=OFF -DVANTOR_SANITIZE=ON
quiet cmake --build "$build" --target snapshot_fuzz window_prefs_fuzz -j "$(nproc 2>/dev/null || echo 8)"
ctest --test-dir "$build" -R '^(snapshot_fuzz|window_prefs_fuzz)$' --output-on-failure --timeout 300 | grep -E "Test +#[0-9]+: (snapshot_fuzz|window_prefs_fuzz)"

# Replay playback over (segment text, checkpoint bytes) with stub callbacks, and the capture
# switch reader over the same text.
quiet cmake --build "$build" --target replay_fuzz -j "$(nproc 2>/dev/null || echo 8)"
ctest --test-dir "$build" -R '^replay_fuzz$' --output-on-failure --timeout 300 | grep -E "Test +#[0-9]+: replay_fuzz"

# Mod system readers: DEFLATE (fast decoder against its oracle), ZIP with install, manifest,
# "state.toml", CodeBreaker, IPS, MODS section and sidecar files, each for a bounded time.
mods_fuzz_targets=(mods_fuzz_inflate mods_fuzz_zip mods_fuzz_manifest mods_fuzz_state mods_fuzz_codebreaker
  mods_fuzz_ips mods_fuzz_mods_section mods_fuzz_sidecar)
quiet cmake --build "$build" --target "${mods_fuzz_targets[@]}" -j "$(nproc 2>/dev/null || echo 8)"
ctest --test-dir "$build" -R '^mods_fuzz_' --output-on-failure --timeout 300 | grep -E "Test +#[0-9]+: mods_fuzz_|tests passed|FAILED"

# Launcher: the patch appliers and the config.ini / TOML readers.
quiet cmake --build "$build" --target launcher_patch_fuzz launcher_ini_fuzz -j "$(nproc 2>/dev/null || echo 8)"
ctest --test-dir "$build" -R '^launcher_(patch|ini)_fuzz$' --output-on-failure --timeout 300 |
  grep -E "Test +#[0-9]+: launcher_(patch|ini)_fuzz"

# The debug server: the JSON reader and one request line through the whole dispatch.
quiet cmake --build "$build" --target debug_fuzz -j "$(nproc 2>/dev/null || echo 8)"
ctest --test-dir "$build" -R '^debug_fuzz$' --output-on-failure --timeout 300 | grep -E "Test +#[0-9]+: debug_fuzz"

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
  -j "$(nproc 2>/dev/null || echo 8)"
TSAN_OPTIONS="halt_on_error=1 allocator_may_return_null=1" \
  ctest --test-dir "$tsan" -R '^(AudioBridge|HostSound|Output)\.' --output-on-failure --timeout 300 | tail -n 3
TSAN_OPTIONS="halt_on_error=1" \
  ctest --test-dir "$tsan" -R '^(ReplayWriter|Ring/WriterAtPosition|ReplayHash)\.' --output-on-failure --timeout 300 | tail -n 3
TSAN_OPTIONS="halt_on_error=1" \
  ctest --test-dir "$tsan" -R '^StateServiceTest\.' --output-on-failure --timeout 300 | tail -n 3
TSAN_OPTIONS="halt_on_error=1 exitcode=66" "$tsan/tests/debug/debug_tests" >"$tsan/debug_tests_tsan.log" 2>&1 \
  || { tail -n 60 "$tsan/debug_tests_tsan.log"; echo "debug_tests under ThreadSanitizer failed" >&2; exit 1; }
echo "debug_tests under ThreadSanitizer: passed"

# Key and controller settings: the keybinds.ini/config.ini readers and the gamepad binding
# store's read, repair and write round trip.
quiet cmake --build "$build" --target input_ini_fuzz -j "$(nproc 2>/dev/null || echo 8)"
ctest --test-dir "$build" -R '^input_ini_fuzz$' --output-on-failure --timeout 300 | grep -E "Test +#[0-9]+: input_ini_fuzz"

# Launcher online records: arbitrary bytes as netplay records through cleaning and the room view,
# and the network settings reader with its three-line writer.
quiet cmake --build "$build" --target launcher_records_fuzz launcher_netsettings_fuzz \
  -j "$(nproc 2>/dev/null || echo 8)"
ctest --test-dir "$build" -R '^launcher_(records|netsettings)_fuzz$' --output-on-failure --timeout 300 |
  grep -E "Test +#[0-9]+: launcher_(records|netsettings)_fuzz"

# Launcher netplay pages: arbitrary bytes as records and service answers through whole headless
# frames of the lobby browser, the room and the home with their modals, and the chat field's emoji
# restore.
quiet cmake --build "$build" --target launcher_netplay_frames_fuzz -j "$(nproc 2>/dev/null || echo 8)"
ctest --test-dir "$build" -R '^launcher_netplay_frames_fuzz$' --output-on-failure --timeout 300 |
  grep -E "Test +#[0-9]+: launcher_netplay_frames_fuzz"

# Launcher binding files: every reader over any bytes (and the writers' output read back), and
# the INI key writer (only the touched line changes).
quiet cmake --build "$build" --target controls_fuzz_readers controls_fuzz_ini_writer -j "$(nproc 2>/dev/null || echo 8)"
ctest --test-dir "$build" -R '^controls_fuzz_(readers|ini_writer)$' --output-on-failure --timeout 300 |
  grep -E "Test +#[0-9]+: controls_fuzz_"

# Launcher platform: moderation.ini (read, change, save, read back the same), the emoji
# sequence finder, and the KEZ_SCRIPT parser with its window-level commands.
quiet cmake --build "$build" --target launcher_moderation_fuzz launcher_emoji_fuzz launcher_script_fuzz \
  -j "$(nproc 2>/dev/null || echo 8)"
ctest --test-dir "$build" -R '^launcher_(moderation|emoji|script)_fuzz$' --output-on-failure --timeout 300 |
  grep -E "Test +#[0-9]+: launcher_(moderation|emoji|script)_fuzz"
# Launcher shell: colour emoji text, the fit functions, the browser's pattern test and the path
# conversions.
quiet cmake --build "$build" --target launcher_shell_fuzz -j "$(nproc 2>/dev/null || echo 8)"
ctest --test-dir "$build" -R '^launcher_shell_fuzz$' --output-on-failure --timeout 300 | grep -E "Test +#[0-9]+: launcher_shell_fuzz"

# Touch commands: request lines through the touch hub's command handler, with frame steps that
# play the queued scripts through the gesture recognizer.
quiet cmake --build "$build" --target touch_command_fuzz -j "$(nproc 2>/dev/null || echo 8)"
ctest --test-dir "$build" -R '^touch_command_fuzz$' --output-on-failure --timeout 300 |
  grep -E "Test +#[0-9]+: touch_command_fuzz"
