#!/usr/bin/env bash
# The main job: the game program (translated from the demo cartridge unless the build was pointed
# at another image) on the test BIOS, in a window when a display is present, headless otherwise.
set -euo pipefail
build="${1:-build}"
[ $# -gt 0 ] && shift
game="$build/bin/QuillmoorCorvane"
bios="$build/roms/test_bios.bin"
rom="$build/roms/demo.gba"
if [ ! -x "$game" ]; then
  echo "run-main: $game was not built" >&2
  exit 1
fi
args=(--bios "$bios" --rom "$rom")
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  # No display: run a few seconds of frames headless and keep a picture of the last one.
  mkdir -p "$build/out"
  args+=(--no-window --frames "${VANTOR_MAIN_FRAMES:-600}" --dump-png "$build/out/last_frame.png")
  echo "run-main: no display found, running headless (last frame: $build/out/last_frame.png)" >&2
fi
exec "$game" "${args[@]}" "$@"
