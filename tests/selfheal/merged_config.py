#!/usr/bin/env python3
"""Writes the translator config of the self-heal cartridge with its miss proposal merged in: the
[[extra_func]] block that the recovery path proposes for the routine it had to bridge."""
import subprocess
import sys

nm, elf, out = sys.argv[1:4]
addr = None
for line in subprocess.run([nm, elf], check=True, capture_output=True, text=True).stdout.splitlines():
    parts = line.split()
    if len(parts) == 3 and parts[2] == "sh_hidden":
        addr = int(parts[0], 16) & ~1
if addr is None:
    sys.exit("sh_hidden not found in " + elf)
with open(out, "w") as f:
    f.write('[[extra_func]]\naddr = 0x%08X\nmode = "thumb"\nnote = "proposed from self-heal miss-log; bridged x2"\n' % addr)
