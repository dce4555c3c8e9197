#!/bin/sh
# Builds the translated game program QuillmoorCorvane from a cartridge image you own:
#   tools/vantorgen/build-game.sh /path/to/cartridge.gba [/path/to/translator.toml] [build-dir]
# Only the program, its libraries and the images it runs on are built (no tests, no benchmarks),
# in Release, whose programs are linked without a symbol table (the program reads none; most of
# it would be the names of the translated routines): set CMAKE_BUILD_TYPE (for example
# RelWithDebInfo, for a program with debug information and symbols) to build another type.
# Built once, its batched libraries are compiled in batches of 16 sources (fewer header parses).
# Guest code the translator does not find runs through the recovery path at run time; the
# dispatch misses it reports can be added to the translator configuration ([[extra_func]]).
set -eu
if [ $# -lt 1 ]; then
    echo "usage: $0 CARTRIDGE.gba [CONFIG.toml] [BUILD_DIR]" >&2
    exit 2
fi
rom=$(realpath "$1")
config=""
if [ $# -ge 2 ] && [ -n "$2" ]; then config=$(realpath "$2"); fi
build=${3:-build}
here=$(cd "$(dirname "$0")/../.." && pwd)
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-Release}" \
    -DVANTOR_BUILD_TESTS=OFF -DVANTOR_BUILD_BENCH=OFF -DCMAKE_EXE_LINKER_FLAGS_RELEASE=-s -DVANTOR_UNITY_BATCH_SIZE=16 \
    -DVANTOR_GAME_ROM="$rom" -DVANTOR_GAME_CONFIG="$config"
cmake --build "$build" --target QuillmoorCorvane
echo "built $build/bin/QuillmoorCorvane"
