#!/bin/sh
# The window's own cost per frame: one cartridge program run for a fixed number of frames with
# --window on a private Xvfb (sound to SDL's dummy driver) and with --no-window, both uncapped.
# Prints the wall time per frame of each, their difference, and the window run's frame phases
# (medians of VANTOR_FRAME_PHASE: render/copy, present = upload + draw + swap, sound, input and
# state service, pacing). Figures from a loaded machine are noisy: run it several times.
#
#   bench/window_cost.sh PROGRAM IMAGE [BIOS] [FRAMES]
#
# Set VANTOR_HEAL_CACHE to a folder of your own and run once first for a cartridge whose
# routines are healed at run time, so both runs start from a warm cache.
set -eu

if [ $# -lt 2 ]; then
    echo "usage: $0 PROGRAM IMAGE [BIOS] [FRAMES]" >&2
    exit 2
fi
program=$1
image=$2
bios=${3:-}
frames=${4:-3000}
command -v Xvfb >/dev/null || { echo "$0: Xvfb is needed" >&2; exit 2; }

work=$(mktemp -d)
xvfb_pid=
cleanup() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

# The server picks a free display and writes its number to the pipe.
mkfifo "$work/displayfd"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/displayfd" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
read -r display <"$work/displayfd" || { echo "$0: Xvfb reported no display" >&2; exit 1; }
export DISPLAY=":$display" SDL_AUDIODRIVER=dummy

set -- --frames "$frames" --uncapped --quiet --rom "$image"
[ -n "$bios" ] && set -- "$@" --bios "$bios"

now_ns() { date +%s%N; }
run() {  # MODE ARGS...: prints the run's wall nanoseconds
    mode=$1
    shift
    start=$(now_ns)
    "$program" "$mode" "$@" >"$work/run$mode.log" 2>&1 ||
        { echo "$0: $program $mode failed, see:" >&2; tail -5 "$work/run$mode.log" >&2; exit 1; }
    echo $(( $(now_ns) - start ))
}

headless=$(run --no-window "$@")
windowed=$(VANTOR_FRAME_PHASE="$work/phase.csv" run --window "$@")

awk -v h="$headless" -v w="$windowed" -v n="$frames" 'BEGIN {
    printf "headless  %8.1f us/frame\nwindowed  %8.1f us/frame\nwindow    %8.1f us/frame\n",
           h / n / 1000, w / n / 1000, (w - h) / n / 1000 }'

# Frame phases of the window run, the first 100 frames (start-up) left out.
if [ -s "$work/phase.csv" ]; then
    for column in 3 4 5 6 7; do
        name=$(head -1 "$work/phase.csv" | cut -d, -f"$column")
        tail -n +102 "$work/phase.csv" | cut -d, -f"$column" | sort -n |
            awk -v name="$name" '{ v[NR] = $1; s += $1 } END {
                if (NR) printf "  %-11s median %7d  mean %8.1f\n", name, v[int((NR + 1) / 2)], s / NR }'
    done
fi
