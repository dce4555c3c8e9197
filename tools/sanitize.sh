#!/usr/bin/env bash
# The sanitizer suite: a clang build with AddressSanitizer and UndefinedBehaviorSanitizer
# (-DVANTOR_SANITIZE=ON, in build-asan/) of everything, translated programs included, and a run
# of every test but those labelled `unsanitized` (cmake/VantorSanitize.cmake) and the fuzz targets
# (tools/fuzz.sh runs them). Any sanitizer report fails the test it comes from.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
build="${VANTOR_ASAN_BUILD_DIR:-build-asan}"
jobs="$(nproc 2>/dev/null || echo 8)"
if ! command -v clang++ >/dev/null 2>&1; then
  echo "sanitize: clang++ not found (tools/setup.sh installs it)" >&2
  exit 1
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTOR_BUILD_BENCH=OFF -DVANTOR_SANITIZE=ON >/dev/null
cmake --build "$build" -j "$jobs"
# allocator_may_return_null: a failed allocation returns null as the real allocator does (the code
# under test handles it; some tests ask for impossible sizes on purpose).
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=0:detect_stack_use_after_return=0:strict_string_checks=1:allocator_may_return_null=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$here/tools/lsan.supp:print_suppressions=0}"
ctest --test-dir "$build" -LE unsanitized -E '(^|_)fuzz($|_)' --output-on-failure -j "$jobs" --timeout 900
