#!/usr/bin/env bash
# Installs the Debian packages vantor needs. Idempotent: quiet and quick when all are present.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ gcc python3 clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  gcc-arm-none-eabi libnewlib-arm-none-eabi binutils-arm-none-eabi
  libsdl2-dev libimgui-dev libstb-dev libgl-dev
  libtomlplusplus-dev
  tcc xvfb xauth zenity xdotool
  libx11-dev
  zlib1g-dev zip
  fonts-lato fonts-noto-cjk fonts-noto-core python3-fonttools
  libfreetype-dev libharfbuzz-dev libfontconfig-dev fonts-noto-color-emoji x11-utils pkg-config
)

# One query for the whole list (a query a package took a second and more of every build); it
# fails when a package is unknown to dpkg, which then counts as missing.
installed=" $({ dpkg-query -W -f='${Package}=${Status}\n' "${PACKAGES[@]}" 2>/dev/null || true; } |
  sed -n 's/=install ok installed$//p' | tr '\n' ' ') "
missing=()
for p in "${PACKAGES[@]}"; do
  [[ "$installed" == *" $p "* ]] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
