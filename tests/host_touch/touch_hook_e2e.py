#!/usr/bin/env python3
"""End to end: the demo program built with a test profile whose touch hook holds Right while a
finger is down, run with --tcp and driven by the touch commands. The hook's frames move the
demo's square and show in the key-synthesis samples.

usage: touch_hook_e2e.py PROGRAM BIOS ROM WORKDIR
"""
import json
import os
import socket
import subprocess
import sys
import threading
import time


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def main():
    program, bios, rom, work = (os.path.abspath(a) for a in sys.argv[1:5])
    os.makedirs(work, exist_ok=True)
    port = free_port()
    proc = subprocess.Popen([program, "--tcp", str(port), "--bios", bios, "--rom", rom, "--state-dir", work],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=work)
    try:
        out_lines, err_lines = [], []
        listening = threading.Event()
        want = "native: tcp_debug_server listening on 127.0.0.1:%d" % port

        def pump(stream, sink, watch):
            for raw in stream:
                line = raw.decode(errors="replace")
                sink.append(line)
                if watch and line.strip() == want:
                    listening.set()

        threading.Thread(target=pump, args=(proc.stdout, out_lines, True), daemon=True).start()
        threading.Thread(target=pump, args=(proc.stderr, err_lines, True), daemon=True).start()
        if not listening.wait(60):
            proc.kill()
            raise AssertionError("no listening line:\n" + "".join(out_lines + err_lines))

        # Every answer within two minutes: a program that stops answering fails the test, not hangs it.
        sock = socket.create_connection(("127.0.0.1", port), timeout=120)
        reader = sock.makefile("rb")

        def request(**req):
            sock.sendall((json.dumps(req) + "\n").encode())
            return json.loads(reader.readline())

        def ok(**req):
            reply = request(**req)
            assert reply.get("ok") is True, "%r -> %r" % (req, reply)
            return reply

        def square_x():
            data = bytes.fromhex(ok(cmd="read_ewram", addr=0x02000000, len=28)["data"])
            return int.from_bytes(data[12:16], "little", signed=True)

        ok(cmd="run_frames", n=30)
        status = ok(cmd="touch_status")
        # No window: the run's default layout, four times the view at 16 px per mm.
        assert status["drawable"] == [status["view"][0] * 4, status["view"][1] * 4], status
        assert status["px_per_mm"] == 16.0, status
        x0 = square_x()
        ok(cmd="touch_down", x=120, y=80, pointer=1)
        ok(cmd="run_frames", n=10)
        x1 = square_x()
        assert x1 > x0, (x0, x1)
        ok(cmd="touch_up", x=120, y=80, pointer=1)
        ok(cmd="run_frames", n=5)
        x2 = square_x()
        ok(cmd="run_frames", n=5)
        assert square_x() == x2, "the square keeps moving without a finger"

        synth = ok(cmd="key_synth", since_frame=0, limit=16384)
        held = [s for s in synth["samples"] if s["synth"] == 0x3EF]
        assert 9 <= len(held) <= 11, synth["samples"][-25:]
        assert all(s["composed"] == s["host"] & 0x3EF for s in held), held
        assert synth["total"] >= 50, synth["total"]

        # A scripted tap reaches the hook as events and a tap gesture, frame by frame.
        assert ok(cmd="touch_tap", x=60, y=40, pointer=2, hold_frames=3)["queued_steps"] == 2
        ok(cmd="run_frames", n=6)
        gestures = ok(cmd="touch_gestures")["gestures"]
        assert gestures and gestures[-1]["kind"] == "tap" and gestures[-1]["pointer"] == 2, gestures
        assert request(cmd="quit") == {"ok": True, "bye": True}
        sock.close()
        assert proc.wait(timeout=30) == 0
        time.sleep(0.2)
        hook = [l for l in err_lines if l.startswith("test_touch_hook ")]
        # The immediate down and up, and the tap's down, up and gesture frames.
        assert len(hook) >= 4, "".join(err_lines[-30:])
        assert any("events=1 gestures=0 pointers=1 view=" in l for l in hook), hook
        assert any("gestures=1" in l for l in hook), hook
    finally:
        # Whatever failed, the program does not outlive the test.
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    print("touch hook end to end: passed")


if __name__ == "__main__":
    main()
