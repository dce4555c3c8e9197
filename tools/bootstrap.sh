#!/usr/bin/env bash
# vantor's two entry points:
#   tools/bootstrap.sh run    install what is needed, build, run the main job
#   tools/bootstrap.sh test   install what is needed, build, run every test
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
mode="${1:-run}"
build="${VANTOR_BUILD_DIR:-build}"
jobs="$(nproc 2>/dev/null || echo 8)"

bash tools/setup.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs"

case "$mode" in
  run)
    exec bash tools/run-main.sh "$build"
    ;;
  test)
    bash tools/fuzz.sh
    bash tools/sanitize.sh
    cd "$build"
    exec ctest --output-on-failure -j "$jobs" --timeout 600
    ;;
  *)
    echo "usage: tools/bootstrap.sh run|test" >&2
    exit 2
    ;;
esac
