#!/usr/bin/env python3
"""Runs the Python client of a docs page (between its tcp-example markers) against the game
program in TCP-driven mode and checks that the program ends with 0 after the client's quit.

usage: readme_example.py PAGE PROGRAM BIOS ROM WORKDIR
"""
import os
import re
import socket
import subprocess
import sys


def main():
    readme, program, bios, rom, work = (os.path.abspath(a) for a in sys.argv[1:6])
    text = open(readme, encoding="utf-8").read()
    m = re.search(r"<!-- tcp-example -->\s*```python\n(.*?)```\s*<!-- /tcp-example -->", text, re.S)
    assert m, "no tcp-example block in the page"
    os.makedirs(work, exist_ok=True)
    example = os.path.join(work, "example.py")
    with open(example, "w", encoding="utf-8") as f:
        f.write(m.group(1))
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    state = os.path.join(work, "tcp-state")
    proc = subprocess.Popen([program, "--tcp", str(port), "--bios", bios, "--rom", rom, "--state-dir", state],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, cwd=work)
    want = "native: tcp_debug_server listening on 127.0.0.1:%d" % port
    while True:
        line = proc.stdout.readline().decode(errors="replace")
        assert line, "the program ended before listening"
        if line.strip() == want:
            break
    assert os.path.isdir(state), "the state folder is made"
    out = subprocess.run([sys.executable, example, str(port)], capture_output=True, text=True, timeout=120)
    sys.stdout.write(out.stdout + out.stderr)
    assert out.returncode == 0, "the page's example failed"
    proc.stdout.read()
    assert proc.wait(timeout=30) == 0, "quit ends the program with 0"
    print("readme_example: ok")


if __name__ == "__main__":
    main()
