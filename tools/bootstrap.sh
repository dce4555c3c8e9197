#!/usr/bin/env bash
# vantor's two entry points:
#   tools/bootstrap.sh run    install what is needed, build the game program (with its libraries
#                             and the images it runs on), run the main job
#   tools/bootstrap.sh test   install what is needed, build everything, run every test
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
mode="${1:-run}"
build="${VANTOR_BUILD_DIR:-build}"
jobs="$(nproc 2>/dev/null || echo 8)"
case "$mode" in
  run|test) ;;
  *)
    echo "usage: tools/bootstrap.sh run|test" >&2
    exit 2
    ;;
esac

bash tools/setup.sh
# The main job needs neither the tests nor the benchmarks: leaving them out of its configuration
# saves their part of the configure step (about 40% of it); "test" switches them back on. Nor
# does it need debug information, which takes a fifth or more of each library's compile: it is
# built in Release, the tests in RelWithDebInfo.
# Built once, it compiles its batched libraries in larger batches too (fewer header parses).
parts=ON
type=RelWithDebInfo
batch=8
if [ "$mode" = run ]; then
  parts=OFF
  type=Release
  batch=16
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$type" \
  -DVANTOR_BUILD_TESTS="$parts" -DVANTOR_BUILD_BENCH="$parts" -DVANTOR_UNITY_BATCH_SIZE="$batch" >/dev/null

case "$mode" in
  run)
    cmake --build "$build" -j "$jobs" --target QuillmoorCorvane
    exec bash tools/run-main.sh "$build"
    ;;
  test)
    cmake --build "$build" -j "$jobs"
    bash tools/fuzz.sh
    bash tools/sanitize.sh
    cd "$build"
    exec ctest --output-on-failure -j "$jobs" --timeout 600
    ;;
esac
