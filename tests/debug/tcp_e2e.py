#!/usr/bin/env python3
"""End to end: the game program built from the demo cartridge, run with --tcp on a free port and
driven over loopback with the standard library only.

usage: tcp_e2e.py PROGRAM BIOS ROM WORKDIR
"""
import json
import os
import socket
import subprocess
import sys
import time

FNV_BASIS = 0x14650FB0739D0383
FNV_PRIME = 0x100000001B3
MASK = (1 << 64) - 1


def fnv1a(data, h=FNV_BASIS):
    for b in data:
        h = ((h ^ b) * FNV_PRIME) & MASK
    return h


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Game:
    """One run of the program in TCP-driven mode, and one connection to it."""

    def __init__(self, program, bios, rom, state_dir, env=None):
        self.port = free_port()
        os.makedirs(state_dir, exist_ok=True)
        self.proc = subprocess.Popen(
            [program, "--tcp", str(self.port), "--bios", bios, "--rom", rom, "--state-dir", state_dir],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, cwd=state_dir)
        want = "native: tcp_debug_server listening on 127.0.0.1:%d" % self.port
        deadline = time.time() + 60
        seen = []
        while time.time() < deadline:
            line = self.proc.stdout.readline().decode(errors="replace")
            if not line:
                break
            seen.append(line)
            if line.strip() == want:
                break
        else:
            raise AssertionError("no listening line")
        if not seen or seen[-1].strip() != want:
            raise AssertionError("no listening line:\n" + "".join(seen))
        self.sock = socket.create_connection(("127.0.0.1", self.port))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.reader = self.sock.makefile("rb")

    def request(self, **req):
        self.sock.sendall((json.dumps(req) + "\n").encode())
        line = self.reader.readline()
        assert line.endswith(b"\n"), "no reply to %r" % (req,)
        return json.loads(line)

    def ok(self, **req):
        reply = self.request(**req)
        assert reply["ok"] is True, "%r -> %r" % (req, reply)
        return reply

    def read(self, cmd, addr, length):
        return bytes.fromhex(self.ok(cmd=cmd, addr=addr, len=length)["data"])

    def demo(self):
        b = self.read("read_ewram", 0x02000000, 28)
        w = [int.from_bytes(b[i:i + 4], "little", signed=(i in (12, 16))) for i in range(0, 28, 4)]
        return {"magic": b[:4], "frames": w[1], "vblanks": w[2], "x": w[3], "y": w[4], "keys": w[5], "scene": w[6]}

    def quit(self):
        assert self.request(cmd="quit") == {"ok": True, "bye": True}
        self.sock.close()
        return self.proc.wait(timeout=30)


def expand5(c):
    return (c << 3) | (c >> 2)


def main():
    program, bios, rom, work = (os.path.abspath(a) for a in sys.argv[1:5])
    env = dict(os.environ)
    g = Game(program, bios, rom, os.path.join(work, "state-a"), env)

    status = g.ok(cmd="run_status")
    assert status["run"] == "paused" and status["parked"] is True, status

    # Let the demo boot (its start-up code copies the record into EWRAM) and settle.
    g.ok(cmd="run_frames", n=20)
    d = g.demo()
    assert d["magic"] == b"DEMO", d
    before = g.ok(cmd="frame")["frame"]
    d0 = g.demo()
    r = g.ok(cmd="run_frames", n=10)
    assert r["frames"] == 10 and r["frame"] == before + 10, (before, r)
    d1 = g.demo()
    assert d1["frames"] == d0["frames"] + 10, (d0, d1)

    # Right held: the square moves 2 pixels a frame.
    right = 0x3FF & ~0x010
    g.ok(cmd="run_frames", n=5, keyinput=right)
    d2 = g.demo()
    assert d2["x"] == min(d1["x"] + 10, 232) and d2["y"] == d1["y"], (d1, d2)
    g.ok(cmd="run_frames", n=2, keyinput=0x3FF)
    d3 = g.demo()
    assert d3["scene"] == 0, d3

    shot = g.ok(cmd="screenshot")
    assert shot["w"] == 240 and shot["h"] == 160, shot["w"]
    px = bytes.fromhex(shot["data"])
    assert len(px) == 240 * 160 * 3

    def pixel(x, y):
        i = 3 * (y * 240 + x)
        return tuple(px[i:i + 3])

    square = (expand5(31), expand5(31), expand5(0))   # colours[0] = 0x03FF
    sky = (expand5(4), expand5(8), expand5(28))       # scene(0, 0)
    assert pixel(d3["x"] + 4, d3["y"] + 4) == square, pixel(d3["x"] + 4, d3["y"] + 4)
    assert pixel(0, 0) == sky, pixel(0, 0)

    # The translated program knows its routines' names: the pc lies in one of them.
    regs = g.ok(cmd="registers")
    sym = g.ok(cmd="symbol", addr=regs["r15"])
    assert sym["addr"] == regs["r15"] and list(sym)[:6] == ["ok", "addr", "name", "offset", "data_name", "data_offset"], sym
    assert sym["data_name"] is None and sym["data_offset"] == 0, sym

    # write_mem, read back.
    g.ok(cmd="write_mem", addr=0x02030000, hex="deadbeef")
    assert g.read("read_ewram", 0x02030000, 4) == bytes.fromhex("deadbeef")

    # state_hash recomputed from region reads.
    h = g.ok(cmd="state_hash")
    regions = [("read_iwram", 0x03000000, 0x8000, "iwram"), ("read_ewram", 0x02000000, 0x40000, "ewram"),
               ("read_vram", 0x06000000, 0x18000, "vram"), ("read_pal", 0x05000000, 0x400, "pal"),
               ("read_oam", 0x07000000, 0x400, "oam")]
    parts = []
    for cmd, base, size, key in regions:
        v = fnv1a(g.read(cmd, base, size))
        assert "%016x" % v == h[key], (key, "%016x" % v, h[key])
        parts.append(v)
    parts.append(h["cycles"])
    combined = fnv1a(b"".join(p.to_bytes(8, "little") for p in parts))
    assert "%016x" % combined == h["hash"], ("%016x" % combined, h["hash"])

    # Save, run on, load: the machine is back where it was.
    saved = g.ok(cmd="savestate_save", path="e2e.state")
    assert saved["saved"] == "e2e.state", saved
    at_save = g.ok(cmd="state_hash")
    g.ok(cmd="savestate_load", path="e2e.state")
    after_first_load = g.ok(cmd="state_hash")
    g.ok(cmd="run_frames", n=30)
    assert g.ok(cmd="state_hash")["ewram"] != at_save["ewram"]
    g.ok(cmd="savestate_load", path="e2e.state")
    after_load = g.ok(cmd="state_hash")
    for key in ("iwram", "ewram", "vram", "pal", "oam"):
        assert after_load[key] == at_save[key], key
    assert after_load["hash"] == after_first_load["hash"]

    # Paths outside the state folder are refused and create nothing.
    outside = os.path.join(work, "outside.state")
    r = g.request(cmd="savestate_save", path=outside)
    assert r["ok"] is False and not os.path.exists(outside), r
    r = g.request(cmd="savestate_save", path="../escape.state")
    assert r["ok"] is False and not os.path.exists(os.path.join(work, "escape.state")), r

    # Without fingerprinting the ring is empty: a count of 0, not a failure.
    assert g.ok(cmd="fp_save", path="fp.bin")["count"] == 0

    # Running core: reads are served with the core held at a frame boundary.
    g.ok(cmd="continue")
    for _ in range(20):
        assert g.read("read_ewram", 0x02000000, 4) == b"DEMO"
    assert g.ok(cmd="run_status")["run"] == "running"
    assert g.ok(cmd="pause")["run"] == "paused"

    assert g.quit() == 0

    # Two runs from power-on hash equal after 120 frames.
    hashes = []
    for name in ("state-b", "state-c"):
        run = Game(program, bios, rom, os.path.join(work, name), env)
        run.ok(cmd="run_frames", n=120)
        hashes.append(run.ok(cmd="state_hash")["hash"])
        assert run.quit() == 0
    assert hashes[0] == hashes[1], hashes
    print("tcp_e2e: ok")


if __name__ == "__main__":
    main()
