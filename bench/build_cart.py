#!/usr/bin/env python3
"""Writes and builds a cartridge image for measuring the owner's build (tools/vantorgen/build-game.sh).

    bench/build_cart.py code OUT.gba    about 150 KB, all code: 1,000 Thumb routines of about
                                        150 bytes, each with branches and a loop, called from main
    bench/build_cart.py data OUT.gba    about 150 KB, mostly data: 1,600 small routines (about
                                        22 KB of code) and 128 KB of tables they read

The C source is generated into a temporary folder beside OUT and built with arm-none-eabi-gcc on
the cartridge kit of tests/roms/kit; the same seed gives the same image. The image is only
translated and compiled, never run to an end: main calls every routine once and then loops.
"""
import os
import random
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
KIT = os.path.join(ROOT, "tests", "roms", "kit")


def body_code(rng, i, count, statements):
    lines = ["  u32 x = a * %du + b;" % rng.randrange(3, 1 << 16, 2)]
    for s in range(statements):
        k = rng.randrange(1, 31)
        c = rng.randrange(1, 1 << 12)
        pick = rng.randrange(5)
        if pick == 0:
            lines.append("  if (x & %du) x ^= b << %d; else x += a >> %d;" % (c, k, 31 - k))
        elif pick == 1:
            lines.append("  for (u32 j = 0; j < (b & 7u); ++j) x = x * %du + j;" % (2 * c + 1))
        elif pick == 2:
            lines.append("  x = (x << %d) | (x >> %d);" % (k, 32 - k))
            lines.append("  if ((int)x < %d) b += x; else b -= %du;" % (c, c))
        elif pick == 3:
            lines.append("  switch (x & 3u) { case 0: x += %du; break; case 1: x ^= b; break;"
                         " case 2: x -= a; break; default: x = ~x; }" % c)
        else:
            lines.append("  while (x > %du) x = (x >> 1) + %du;" % (c << 8, k))
    lines.append("  return %s;" % ("r%04d(x, b)" % (i + 1) if i + 1 < count else "x ^ b"))
    return lines


def source(kind):
    rng = random.Random(35)
    out = ['#include "vt.h"', ""]
    if kind == "code":
        count, statements = 1000, 5
    else:
        count, statements = 1600, 0
        out.append("const u32 table[30720] = {")
        row = []
        for n in range(30720):
            row.append("0x%08xu" % rng.getrandbits(32))
            if len(row) == 8:
                out.append("  " + ", ".join(row) + ",")
                row = []
        out.append("};")
    for i in range(count):
        out.append("u32 r%04d(u32 a, u32 b);" % i)
    for i in range(count):
        out.append("__attribute__((noinline)) u32 r%04d(u32 a, u32 b) {" % i)
        if kind == "code":
            out.extend(body_code(rng, i, count, statements))
        else:
            tail = "r%04d(a + %du, b)" % (i + 1, rng.randrange(1, 256)) if i + 1 < count else "a"
            if i % 16 == 0:
                tail = "table[(a + %du) & 16383u] + %s" % (rng.randrange(16384), tail)
            out.append("  return %s;" % tail)
        out.append("}")
    out.append("int main(void) {")
    out.append("  u32 acc = r0000(1, 2);")
    out.append("  *(volatile u32*)0x0203FF00 = acc;")
    out.append("  for (;;) {}")
    out.append("}")
    return "\n".join(out) + "\n"


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("code", "data"):
        print(__doc__, file=sys.stderr)
        return 2
    kind, image = sys.argv[1], os.path.abspath(sys.argv[2])
    with tempfile.TemporaryDirectory(dir=os.path.dirname(image)) as tmp:
        src = os.path.join(tmp, "cart.c")
        with open(src, "w") as f:
            f.write(source(kind))
        elf, raw = os.path.join(tmp, "cart.elf"), os.path.join(tmp, "cart.raw")
        subprocess.check_call([
            "arm-none-eabi-gcc", "-mcpu=arm7tdmi", "-mthumb-interwork", "-mthumb", "-O2",
            "-std=gnu11", "-ffreestanding", "-fno-builtin", "-fno-strict-aliasing",
            "-fno-tree-loop-distribute-patterns", "-fomit-frame-pointer", "-I" + KIT,
            "-nostdlib", "-nostartfiles", "-T", os.path.join(KIT, "gba.ld"),
            "-Wl,--no-warn-rwx-segments", os.path.join(KIT, "crt0.s"),
            os.path.join(KIT, "vt_check.c"), os.path.join(KIT, "vt_asm.s"), src, "-lgcc", "-o", elf])
        subprocess.check_call(["arm-none-eabi-objcopy", "-O", "binary", elf, raw])
        subprocess.check_call([sys.executable, os.path.join(ROOT, "tools", "gbahdr", "gbahdr.py"),
                               "header", raw, image, "--title", "BUILD" + kind.upper(),
                               "--game-code", "VBLD"])
        sizes = subprocess.check_output(["arm-none-eabi-size", elf], text=True)
        print(sizes.strip())
    print("wrote %s (%d bytes)" % (image, os.path.getsize(image)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
