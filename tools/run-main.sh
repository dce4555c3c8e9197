#!/usr/bin/env bash
# The main job: the game program (translated from the demo cartridge unless the build was pointed
# at another image) on the test BIOS. Where a display exists it opens the game's window until the
# window is closed; otherwise the run is headless: a few seconds of frames, the report lines, and
# a picture of the last frame.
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
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "run-main: opening the game's window (close it to end the run)" >&2
  exec "$game" --bios "$bios" --rom "$rom" --window "$@"
fi
mkdir -p "$build/out"
echo "run-main: running headless (last frame: $build/out/last_frame.png)" >&2
exec "$game" --bios "$bios" --rom "$rom" --no-window --frames "${VANTOR_MAIN_FRAMES:-600}" \
  --dump-png "$build/out/last_frame.png" "$@"
