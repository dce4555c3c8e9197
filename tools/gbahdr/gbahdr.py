#!/usr/bin/env python3
"""Cartridge header, BIOS padding and image identity for the images built from source.

  gbahdr.py header IN OUT [--title T] [--game-code CCCC] [--maker-code MM] [--version N]
      Writes a valid cartridge header over bytes 0x00-0xBF of IN: the entry branch to
      0x080000C0, a neutral pattern in the logo area, title, game and maker codes, the fixed
      byte 0x96, unit code 0 and the complement checksum. The image is padded to a multiple
      of 4 bytes.
  gbahdr.py pad IN OUT --size N
      Pads IN with zero bytes to exactly N bytes (fails when IN is larger).
  gbahdr.py identity IMAGE --name NAME --identity FILE --header FILE
      Writes "sha1=<hex> crc32=<hex8> size=<dec>" and a C++ header with the same values.
  gbahdr.py check IMAGE
      Verifies an existing header (entry branch, fixed byte, unit code, checksum).
"""
import argparse
import hashlib
import os
import re
import sys
import zlib

HEADER_SIZE = 0xC0
ENTRY_BRANCH = 0xEA00002E  # B 0x080000C0 from 0x08000000
# The logo area holds our own neutral text (never the handheld maker's logo bytes).
LOGO_TEXT = b"vantor test image - built from source - no logo data here. "


def complement_checksum(image):
    total = 0x19 + sum(image[0xA0:0xBD])
    return (-total) & 0xFF


def write_atomic(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def ascii_field(text, length, what):
    raw = text.encode("ascii", "strict")
    if len(raw) > length:
        raise SystemExit("gbahdr: %s '%s' is longer than %d characters" % (what, text, length))
    return raw + b"\0" * (length - len(raw))


def make_header(image, title, game_code, maker_code, version):
    if len(image) < HEADER_SIZE:
        image = image + b"\0" * (HEADER_SIZE - len(image))
    out = bytearray(image)
    out[0:4] = ENTRY_BRANCH.to_bytes(4, "little")
    logo = (LOGO_TEXT * 4)[:0x9C]
    out[0x04:0xA0] = logo
    out[0xA0:0xAC] = ascii_field(title.upper(), 12, "title")
    if len(game_code) != 4:
        raise SystemExit("gbahdr: game code must have 4 characters")
    out[0xAC:0xB0] = ascii_field(game_code, 4, "game code")
    if len(maker_code) != 2:
        raise SystemExit("gbahdr: maker code must have 2 characters")
    out[0xB0:0xB2] = ascii_field(maker_code, 2, "maker code")
    out[0xB2] = 0x96
    out[0xB3] = 0  # main unit code
    out[0xB4] = 0  # device type
    out[0xB5:0xBC] = b"\0" * 7
    out[0xBC] = version & 0xFF
    out[0xBD] = complement_checksum(out)
    out[0xBE:0xC0] = b"\0\0"
    while len(out) % 4:
        out.append(0)
    return bytes(out)


def check_header(image):
    problems = []
    if len(image) < HEADER_SIZE:
        return ["image smaller than its header"]
    entry = int.from_bytes(image[0:4], "little")
    if (entry >> 28) != 0xE or ((entry >> 25) & 7) != 5:
        problems.append("entry word 0x%08x is not a branch" % entry)
    if image[0xB2] != 0x96:
        problems.append("fixed byte is 0x%02x" % image[0xB2])
    if image[0xB3] != 0:
        problems.append("unit code is 0x%02x" % image[0xB3])
    if image[0xBD] != complement_checksum(image):
        problems.append("checksum 0x%02x, expected 0x%02x" % (image[0xBD], complement_checksum(image)))
    return problems


def identity_text(data):
    sha1 = hashlib.sha1(data).hexdigest()
    crc = zlib.crc32(data) & 0xFFFFFFFF
    return sha1, crc, len(data)


def main(argv):
    ap = argparse.ArgumentParser(prog="gbahdr")
    sub = ap.add_subparsers(dest="cmd", required=True)
    h = sub.add_parser("header")
    h.add_argument("input")
    h.add_argument("output")
    h.add_argument("--title", default="VANTOR")
    h.add_argument("--game-code", default="VTST")
    h.add_argument("--maker-code", default="VT")
    h.add_argument("--version", type=int, default=0)
    p = sub.add_parser("pad")
    p.add_argument("input")
    p.add_argument("output")
    p.add_argument("--size", type=int, required=True)
    i = sub.add_parser("identity")
    i.add_argument("image")
    i.add_argument("--name", required=True)
    i.add_argument("--identity", required=True)
    i.add_argument("--header", required=True)
    c = sub.add_parser("check")
    c.add_argument("image")
    a = ap.parse_args(argv)

    if a.cmd == "header":
        with open(a.input, "rb") as f:
            data = f.read()
        write_atomic(a.output, make_header(data, a.title, a.game_code, a.maker_code, a.version))
    elif a.cmd == "pad":
        with open(a.input, "rb") as f:
            data = f.read()
        if len(data) > a.size:
            raise SystemExit("gbahdr: %s has %d bytes, more than %d" % (a.input, len(data), a.size))
        write_atomic(a.output, data + b"\0" * (a.size - len(data)))
    elif a.cmd == "identity":
        if not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", a.name):
            raise SystemExit("gbahdr: '%s' is not a usable identifier" % a.name)
        with open(a.image, "rb") as f:
            data = f.read()
        sha1, crc, size = identity_text(data)
        write_atomic(a.identity, ("sha1=%s crc32=%08x size=%d\n" % (sha1, crc, size)).encode())
        hdr = (
            "// Generated from %s at build time.\n"
            "#pragma once\n"
            "#include <cstdint>\n\n"
            "namespace vantor::images::%s {\n"
            "inline constexpr const char sha1[] = \"%s\";\n"
            "inline constexpr std::uint32_t crc32 = 0x%08xu;\n"
            "inline constexpr std::uint64_t size = %du;\n"
            "}  // namespace vantor::images::%s\n"
            % (os.path.basename(a.image), a.name, sha1, crc, size, a.name))
        write_atomic(a.header, hdr.encode())
    elif a.cmd == "check":
        with open(a.image, "rb") as f:
            data = f.read()
        problems = check_header(data)
        for p in problems:
            print("gbahdr: %s: %s" % (a.image, p), file=sys.stderr)
        return 1 if problems else 0
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
