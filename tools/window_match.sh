#!/usr/bin/env bash
# Runs the still-picture program windowed under xvfb-run, captures its window through the X
# server (tools/xcapture) and reports whether it equals the headless frame dump enlarged by
# nearest at the window's scale.   tools/window_match.sh [build] [scale] [extra options...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build}"
scale="${2:-3}"
[ $# -gt 0 ] && shift
[ $# -gt 0 ] && shift
prog="$build/bin/vantor_still_program"
xcapture="$build/tools/xcapture/xcapture"
rom="$build/roms/still.gba"
for f in "$prog" "$xcapture" "$rom"; do
  [ -e "$f" ] || { echo "window_match: $f was not built" >&2; exit 2; }
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
head -c 16384 /dev/zero > "$work/bios.bin"
common=(--bios "$work/bios.bin" --rom "$rom" --bios-skip-intro "$@")

"$prog" "${common[@]}" --no-window --frames 90 --dump-png "$work/headless.png" >/dev/null 2>"$work/headless.log"

cat > "$work/windowed.sh" <<SCRIPT
set -u
"$prog" ${common[*]@Q} --window --scale $scale --frames 300 >"$work/windowed.out" 2>"$work/windowed.log" &
pid=\$!
"$xcapture" --prefix --timeout-ms 15000 --delay-ms 2500 "" "$work/window.png"
rc=\$?
wait \$pid || rc=1
exit \$rc
SCRIPT
if ! SDL_AUDIODRIVER=dummy xvfb-run -a -s "-screen 0 1600x1200x24 -dpi 96" bash "$work/windowed.sh" >/dev/null; then
  echo "window_match: the windowed run or its capture failed" >&2
  cat "$work/windowed.log" >&2 || true
  exit 1
fi
grep -h "bounded_window" "$work/windowed.out" || true
"$xcapture" --compare "$work/window.png" "$work/headless.png" "$scale"
