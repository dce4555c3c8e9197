#!/usr/bin/env bash
# The vantor-mods tool and a plain-C walk of the provider table, on a package built with
# Debian's zip: install, list, enable, option, select, remove.
set -euo pipefail
tool="$1" walk="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
sha=$(printf 'ROM' | sha1sum | cut -d' ' -f1)
printf 'ROM' > "$work/game.gba"
mk() {  # version, default of the option
  mkdir -p "$work/src-$1"
  cat > "$work/src-$1/manifest.toml" <<EOT
format_version = 1
id = "demo.cheats"
version = "$1"
name = "Demo cheats"
[[target]]
game_id = "quillmoor-us"
rom_sha1 = "$sha"
[[feature]]
id = "lives"
name = "Infinite lives"
[[cheat]]
feature = "lives"
format = "codebreaker"
codes = ["83000010 0063"]
[[feature]]
id = "look"
name = "Look"
[[option]]
feature = "look"
id = "filter"
label = "Filter"
type = "choice"
default = "$2"
[[option.choice]]
value = "hq2x"
label = "2x"
[[option.choice]]
value = "hq3x"
label = "3x"
EOT
  (cd "$work/src-$1" && zip -q -r "$work/demo-$1.gbamod" manifest.toml)
}
mk 1.0 hq2x
mk 1.1 hq3x
m="$work/mods"
"$tool" --mods "$m" --rom "$work/game.gba" install "$work/demo-1.0.gbamod" | grep -qx "Package installed. Changes apply when you press PLAY."
"$tool" --mods "$m" --rom "$work/game.gba" install "$work/demo-1.1.gbamod" >/dev/null
if "$tool" --mods "$m" --rom "$work/game.gba" install "$work/demo-1.1.gbamod" 2>"$work/err"; then exit 1; fi
grep -qx "vantor-mods: demo.cheats 1.1 is already installed" "$work/err"
"$tool" --mods "$m" --rom "$work/game.gba" enable demo.cheats lives on
"$tool" --mods "$m" --rom-sha1 "$sha" option demo.cheats look filter hq3x
if "$tool" --mods "$m" --rom "$work/game.gba" option demo.cheats look filter hq9x 2>"$work/err"; then exit 1; fi
grep -qx "vantor-mods: Filter has an unknown choice" "$work/err"
"$tool" --mods "$m" --rom "$work/game.gba" select demo.cheats 1.0
grep -q 'version = "1.0"' "$m/state.toml"
grep -q 'enabled = true' "$m/state.toml"
out=$("$walk" "$m" quillmoor-us "$sha")
echo "$out"
grep -qx "package demo.cheats 1.0 Enabled" <<<"$out"
grep -qx "version 1.0 active=1" <<<"$out"
grep -qx "version 1.1 active=0" <<<"$out"
grep -qx "feature demo.cheats/lives Enabled" <<<"$out"
grep -qx "option filter=hq3x" <<<"$out"
grep -qx "choice hq3x" <<<"$out"
grep -qx "prepare ok" <<<"$out"
"$tool" --mods "$m" --rom "$work/game.gba" remove demo.cheats 1.1
if "$tool" --mods "$m" --rom "$work/game.gba" remove demo.cheats 1.0 2>"$work/err"; then exit 1; fi
grep -qx "vantor-mods: Disable this package's features before removing it." "$work/err"
"$tool" --mods "$m" --rom "$work/game.gba" list | grep -q "feature demo.cheats/lives"
echo "tool and provider walk: ok"
