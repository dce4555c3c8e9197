#!/usr/bin/env bash
# Records again the digests the translator digest test compares with
# (tests/translator/translator_digests.txt): builds every translation, then writes the SHA-1 of
# each generated file listed in <build>/translator_outputs.txt.
#
# Run it when a cartridge source changed (tests/roms, tests/translator/fixtures, the demo) or a
# translated image was added to the build, and say so in the commit. A change to the translator
# (finder, emitter, program writer) must leave its output byte-identical, and a differing digest
# is the fault the test is there to show. The one exception is a deliberate change to the emitted
# text: run it then only after the emitted-behaviour tests, the translated-vs-interpreted
# comparisons and the cycle-exact cartridge tests pass, and say in the commit that the emitted
# text changed on purpose.
#
#   tools/update-translator-digests.sh [build-dir]     (default: $VANTOR_BUILD_DIR or build)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-${VANTOR_BUILD_DIR:-build}}"
case "$build" in /*) ;; *) build="$here/$build" ;; esac
out="$here/tests/translator/translator_digests.txt"

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake "$build" >/dev/null
cmake --build "$build" --target translator_digest_test

manifest="$build/translator_outputs.txt"
[ -s "$manifest" ] || { echo "update-translator-digests: no generated files listed in $manifest" >&2; exit 1; }
tmp="$(mktemp)"
trap 'rm -f "$tmp"' EXIT
{
  echo "# SHA-1 of every file the build's translations generate, written by"
  echo "# tools/update-translator-digests.sh: for a changed cartridge source or a deliberate change"
  echo "# to the emitted text, never to hide a translator fault. Read by translator_digest_test."
  while read -r key path; do
    [ -n "$key" ] || continue
    digest="$(sha1sum < "$path")"
    printf '%s %s\n' "${digest%% *}" "$key"
  done < "$manifest"
} > "$tmp"
mv "$tmp" "$out"
trap - EXIT
echo "update-translator-digests: $(grep -vc '^#' "$out") digests written to tests/translator/translator_digests.txt"
