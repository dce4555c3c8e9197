#!/usr/bin/env bash
# The main job: the game program on the demo cartridge, in a window when a display is
# present, headless otherwise.
set -euo pipefail
build="${1:-build}"
if [ -x "$build/tools/armv4t_tool/armv4t_tool" ] && [ -f "$build/tests/roms/demo.gba" ]; then
  exec "$build/tools/armv4t_tool/armv4t_tool" run-gba "$build/tests/roms/demo.gba"
fi
echo "run-main: nothing to run yet" >&2
