#!/usr/bin/env python3
"""Writes the translator configuration of one of our own cartridges: the base TOML text, then a
[[code_copy]] block for every stretch of code that runs from a RAM copy.

RAM copies come from two places in the kit's images: the .iwram/.ewram sections that crt0 copies
at start-up (__iwram_start/__iwram_end/__iwram_lma and the __ewram_ equivalents), and code
templates that the program copies itself, marked by symbol pairs tpl_<name> / tpl_<name>_end.
The ELF mapping symbols ($a, $t, $d) tell ARM code, Thumb code and data apart; data is left out.

usage: code_copy_config.py NM ELF BASE.toml OUT.toml
"""
import subprocess
import sys


def main():
    nm, elf, base, out = sys.argv[1:5]
    text = open(base, encoding="utf-8").read()
    lines = subprocess.run([nm, "--special-syms", "-n", elf], check=True, capture_output=True, text=True).stdout
    symbols = {}
    maps = []  # (address, kind) of the mapping symbols, ascending
    for line in lines.splitlines():
        parts = line.split()
        if len(parts) != 3:
            continue
        addr, _, name = int(parts[0], 16), parts[1], parts[2]
        if name in ("$a", "$t", "$d"):
            maps.append((addr, name[1]))
        else:
            symbols.setdefault(name, addr)

    def segments(start, end):
        """Code stretches of [start, end) with their mode, from the mapping symbols."""
        kind = None
        for a, k in maps:
            if a <= start:
                kind = k
        cuts = [(start, kind)] + [(a, k) for a, k in maps if start < a < end] + [(end, None)]
        for (a, k), (b, _) in zip(cuts, cuts[1:]):
            if k in ("a", "t") and b > a:
                yield a, b, "arm" if k == "a" else "thumb"

    blocks = []
    for region in ("iwram", "ewram"):
        s, e, lma = (symbols.get("__%s_%s" % (region, k)) for k in ("start", "end", "lma"))
        if s is None or e is None or lma is None or e <= s:
            continue
        for a, b, mode in segments(s, e):
            blocks.append((lma + (a - s), b - a, mode, "copied to %s at start-up" % region))
    for name, addr in sorted(symbols.items(), key=lambda x: x[1]):
        if name.startswith("tpl_") and not name.endswith("_end") and name + "_end" in symbols:
            for a, b, mode in segments(addr, symbols[name + "_end"]):
                blocks.append((a, b - a, mode, "template " + name))
    for source, length, mode, note in blocks:
        size = 2 if mode == "thumb" else 4
        length -= length % size
        if length == 0 or source % size:
            continue
        text += '\n[[code_copy]]\nsource = 0x%08X\nlength = %d\nmode = "%s"\nnote = "%s"\n' % (source, length, mode, note)
    old = None
    try:
        old = open(out, encoding="utf-8").read()
    except FileNotFoundError:
        pass
    if old != text:
        with open(out + ".tmp", "w", encoding="utf-8") as f:
            f.write(text)
        import os
        os.replace(out + ".tmp", out)


if __name__ == "__main__":
    main()
