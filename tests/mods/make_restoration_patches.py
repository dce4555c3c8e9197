#!/usr/bin/env python3
"""Synthetic restoration patches of the sizes the game's patches have (5,975, 4,040 and 15
bytes), each a complete IPS patch writing into the padding of a 4 MiB test cartridge."""
import sys, os

def ips(records):
    out = b"PATCH"
    for off, data in records:
        out += off.to_bytes(3, "big") + len(data).to_bytes(2, "big") + data
    return out + b"EOF"

def main(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    pal = ips([(0x10000, bytes((i * 7) & 0xFF for i in range(5975 - 13)))])
    ins = ips([(0x20000, bytes((i * 13 + 1) & 0xFF for i in range(4040 - 13)))])
    fix = ips([(0x30000, b"\x5a\xa5")])
    assert (len(pal), len(ins), len(fix)) == (5975, 4040, 15)
    for name, data in (("palettes.ips", pal), ("instruments.ips", ins), ("instrument-fix.ips", fix)):
        path = os.path.join(out_dir, name)
        if not os.path.exists(path) or open(path, "rb").read() != data:
            open(path, "wb").write(data)

if __name__ == "__main__":
    main(sys.argv[1])
