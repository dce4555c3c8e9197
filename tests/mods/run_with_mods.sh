#!/usr/bin/env bash
# End to end: the game program copied into a scratch folder with a "mods" folder beside it.
#   run_with_mods.sh PROGRAM RESTORATION_PROGRAM TOOL BIOS ROM PATCH_DIR ADAPTIVE_PROGRAM ADAPTIVE_ROM
set -euo pipefail
program="$1" restoration="$2" tool="$3" bios="$4" rom="$5" patches="$6" adaptive="$7" adaptive_rom="$8"
adaptive_sha=$(sha1sum "$adaptive_rom" | cut -d' ' -f1)
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$program" "$work/game"
sha=$(sha1sum "$rom" | cut -d' ' -f1)
fail() { echo "FAIL: $*" >&2; exit 1; }

package() {  # name, id, target sha, body -> $work/<name>.gbamod
  mkdir -p "$work/src-$1"
  printf 'format_version = 1\nid = "%s"\nversion = "1.0"\nname = "%s"\n[[target]]\ngame_id = "quillmoor-us"\nrom_sha1 = "%s"\n%b' \
    "$2" "$1" "$3" "$4" > "$work/src-$1/manifest.toml"
  (cd "$work/src-$1" && zip -q "$work/$1.gbamod" manifest.toml)
}
mods() { "$tool" --mods "$work/mods" --rom-sha1 "${MODS_SHA:-$sha}" "$@"; }
run() { (cd "$work" && ./game --bios "$bios" --rom "$rom" --no-window "$@"); }

# 1. An enabled cheat: the ENABLED and replay-capture lines, and its write in the IWRAM dump.
package cheat example.lives "$sha" '[[feature]]\nid = "lives"\nname = "Lives"\n[[cheat]]\nfeature = "lives"\nformat = "codebreaker"\ncodes = ["83000100 0009", "33000102 0077"]\n'
mods install "$work/cheat.gbamod" >/dev/null
mods enable example.lives lives on
out=$(VANTOR_IWRAM_DUMP="$work/iwram.bin" run --frames 30 2>&1) || fail "cheat run: $out"
grep -qF "[vantor:runtime] mod cheats ENABLED count=1: example.lives/lives" <<<"$out" || fail "no ENABLED line: $out"
grep -qF "[vantor:diagnostics] replay capture disabled while mod cheats are enabled" <<<"$out" || fail "no replay line"
[ "$(xxd -s 256 -l 3 -p "$work/iwram.bin")" = "090077" ] || fail "cheat write missing: $(xxd -s 256 -l 4 -p "$work/iwram.bin")"

# 2. A package for another cartridge, enabled: switching it on says why it cannot take effect
# and exits 1; the launch is refused with exit status 1, naming the package, feature and reason.
package other other.rom "$(printf x | sha1sum | cut -d' ' -f1)" '[[feature]]\nid = "f"\nname = "F"\ndefault_enabled = true\n'
mods install "$work/other.gbamod" >/dev/null
why="other.rom/f: This feature does not support the selected stock ROM."
for args in "other.rom f on" "other.rom on"; do
  set +e
  out=$(mods enable $args 2>&1); code=$?
  set -e
  [ "$code" = 1 ] || fail "enable $args exit $code: $out"
  [ "$out" = "vantor-mods: switched on, but cannot take effect: $why" ] || fail "enable $args: $out"
done
set +e
out=$(run --frames 5 2>&1); code=$?
set -e
[ "$code" = 1 ] || fail "mismatch exit $code: $out"
grep -qF "[vantor:runtime] cannot launch with selected mods: Resolve the highlighted mod conflicts before Play. $why" <<<"$out" || fail "$out"
mods enable other.rom off

# 3. A folder named state.toml: the mods are unavailable and the game runs without them.
mv "$work/mods/state.toml" "$work/state.saved"
mkdir "$work/mods/state.toml"
out=$(run --frames 5 2>&1) || fail "run without mods failed: $out"
grep -qF "[vantor:runtime] mods unavailable: cannot read mod state" <<<"$out" || fail "$out"
grep -q "mod cheats ENABLED" <<<"$out" && fail "cheats ran without mods"
rmdir "$work/mods/state.toml"
mv "$work/state.saved" "$work/mods/state.toml"
mods enable example.lives lives off

# 4. The adaptive view on a cartridge that holds the game state it reads (a level of two screens,
#    camera x 10): with a 288-wide view the native picture sits at x 10.
package view view.pack "$adaptive_sha" '[[feature]]\nid = "adaptive"\nname = "Adaptive view"\n[[plugin]]\nfeature = "adaptive"\nid = "quillmoor.adaptive-view"\n'
cp "$adaptive" "$work/adaptive"
rm -rf "$work/mods"
MODS_SHA=$adaptive_sha mods install "$work/view.gbamod" >/dev/null
MODS_SHA=$adaptive_sha mods enable view.pack adaptive on
out=$(cd "$work" && VANTOR_QMO_WS_TRACE=1 ./adaptive --bios "$bios" --rom "$adaptive_rom" --no-window --frames 4 \
      --view-width 288 --dump-png "$work/frame.png" 2>&1) || fail "view run: $out"
grep -q "^\[qmo:extended-view\] frame=[0-9]* DISPCNT=0100 BG=5E00/0000/0000/0000 .*authored=1 pillarbox=0/0/0 native_left=10$" <<<"$out" \
  || fail "no trace: $out"
python3 - "$work/frame.png" <<'PY' || fail "frame dump"
import sys, struct
d = open(sys.argv[1], "rb").read()
assert d[:8] == b"\x89PNG\r\n\x1a\n"
w, h = struct.unpack(">II", d[16:24])
assert (w, h) == (288, 160), (w, h)
PY

# 5. The restoration build: both restoration features on a 4 MiB cartridge; the prepared image's
#    SHA-1 is the one this script computes from the same patches.
python3 - "$rom" "$work/big.gba" <<'PY'
import sys
d = open(sys.argv[1], "rb").read()
open(sys.argv[2], "wb").write(d + b"\xff" * (4194304 - len(d)))
PY
big_sha=$(sha1sum "$work/big.gba" | cut -d' ' -f1)
expected=$(python3 - "$work/big.gba" "$patches" <<'PY'
import sys, hashlib
img = bytearray(open(sys.argv[1], "rb").read())
for name in ("palettes.ips", "instruments.ips", "instrument-fix.ips"):
    p = open(sys.argv[2] + "/" + name, "rb").read()
    i = 5
    while p[i:i + 3] != b"EOF":
        off = int.from_bytes(p[i:i + 3], "big"); n = int.from_bytes(p[i + 3:i + 5], "big")
        img[off:off + n] = p[i + 5:i + 5 + n]; i += 5 + n
print(hashlib.sha1(img).hexdigest())
PY
)
cp "$restoration" "$work/restored"
rm -rf "$work/mods"
MODS_SHA=$big_sha
package restore retail.restore "$big_sha" '[[feature]]\nid = "all"\nname = "Restore"\n[[plugin]]\nfeature = "all"\nid = "quillmoor.restore-palettes"\n[[plugin]]\nfeature = "all"\nid = "quillmoor.restore-instruments"\n'
mods install "$work/restore.gbamod" >/dev/null
mods enable retail.restore all on
out=$(cd "$work" && ./restored --bios "$bios" --rom "$work/big.gba" --rom-sha1 "$big_sha" --no-window --frames 2 2>&1) || fail "restoration run: $out"
grep -qF "[vantor:mods] prepared ROM data sha1=$expected" <<<"$out" || fail "expected sha1 $expected: $out"
echo "runs with mods: ok"
