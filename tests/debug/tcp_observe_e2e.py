#!/usr/bin/env python3
"""Observe mode end to end: the game program in a window on its own Xvfb display (SDL's dummy
audio driver) with --tcp-observe, driven over loopback with the standard library only.

usage: tcp_observe_e2e.py PROGRAM BIOS ROM WORKDIR
"""
import json
import os
import signal
import socket
import subprocess
import sys
import time


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def start_xvfb():
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "800x600x24", "-dpi", "96", "-nolisten", "tcp"],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    number = b""
    while not number.endswith(b"\n"):
        c = os.read(r, 1)
        if not c:
            raise AssertionError("Xvfb gave no display")
        number += c
    os.close(r)
    return xvfb, ":" + number.decode().strip()


def main():
    program, bios, rom, work = (os.path.abspath(a) for a in sys.argv[1:5])
    os.makedirs(work, exist_ok=True)
    state = os.path.join(work, "observe-state")
    xvfb, display = start_xvfb()
    try:
        env = dict(os.environ, DISPLAY=display, SDL_AUDIODRIVER="dummy")
        env.pop("WAYLAND_DISPLAY", None)
        port = free_port()
        log = open(os.path.join(work, "observe.log"), "wb")
        proc = subprocess.Popen([program, "--window", "--tcp-observe", str(port), "--bios", bios, "--rom", rom,
                                 "--state-dir", state], stdout=subprocess.PIPE, stderr=log, env=env, cwd=work)
        want = "native: tcp_debug_server listening on 127.0.0.1:%d" % port
        deadline = time.time() + 60
        while time.time() < deadline:
            line = proc.stdout.readline().decode(errors="replace")
            assert line, "the program ended before listening: " + open(log.name).read()
            if line.strip() == want:
                break
        sock = socket.create_connection(("127.0.0.1", port))
        replies = sock.makefile("rb")

        def request(**req):
            sock.sendall((json.dumps(req) + "\n").encode())
            return json.loads(replies.readline())

        assert request(cmd="step") == {"ok": False, "error": "step callback not wired"}
        status = request(cmd="run_status")
        assert status["ok"] and status["run"] == "windowed" and status["parked"] is False, status
        f0 = request(cmd="frame")["frame"]
        time.sleep(0.3)
        assert request(cmd="frame")["frame"] > f0, "the game runs at its own pace"
        for _ in range(10):
            r = request(cmd="read_ewram", addr="0x02000000", len=4)
            assert r["ok"], r
        # Touch commands reach the touch hub beside the window: an immediate down and up
        # in place is a tap.
        assert request(cmd="touch_down", x=100, y=60, pointer=5) == {"ok": True}
        assert request(cmd="touch_up", x=100, y=60, pointer=5) == {"ok": True}
        taps = [g for g in request(cmd="touch_gestures")["gestures"] if g["kind"] == "tap" and g["pointer"] == 5]
        assert len(taps) == 1 and taps[0]["source"] == "tcp", taps
        assert request(cmd="touch_fly") == {"ok": False, "error": "unknown touch command"}

        request(cmd="pause")
        for _ in range(200):
            if request(cmd="run_status")["run"] == "paused":
                break
            time.sleep(0.01)
        paused = request(cmd="run_status")
        assert paused["run"] == "paused" and paused["parked"] is True, paused
        frame = request(cmd="frame")["frame"]
        time.sleep(0.2)
        assert request(cmd="frame")["frame"] == frame, "the pause holds the run"
        saved = request(cmd="savestate_save", path="observe.state")
        assert saved == {"ok": True, "saved": "observe.state"}, saved
        assert os.path.getsize(os.path.join(state, "observe.state")) > 0
        loaded = request(cmd="savestate_load", path="observe.state")
        assert loaded["ok"], loaded
        assert request(cmd="continue") == {"ok": True, "run": "running"}
        for _ in range(200):
            if request(cmd="run_status")["run"] == "windowed":
                break
            time.sleep(0.01)
        assert request(cmd="run_status")["run"] == "windowed"

        # Ending the run while a request may still wait: the request is answered (served, or
        # "shutting down"), and the program is gone within 2 s.
        proc.send_signal(signal.SIGTERM)
        sock.sendall(b'{"cmd":"savestate_save","path":"late.state"}\n')
        t0 = time.time()
        line = replies.readline()
        if line:
            r = json.loads(line)
            assert r.get("ok") is True or r == {"ok": False, "error": "shutting down"}, r
        code = proc.wait(timeout=10)
        assert time.time() - t0 < 2.0, time.time() - t0
        assert code == 0, code
        out = proc.stdout.read().decode(errors="replace")
        assert 'observer_savestate_saved path="' in out, out
        assert "windowed observe TCP on 127.0.0.1:%d" % port in open(log.name).read()
        print("tcp_observe_e2e: ok")
    finally:
        xvfb.terminate()
        xvfb.wait()


if __name__ == "__main__":
    main()
