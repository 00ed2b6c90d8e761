#!/usr/bin/env python3
"""Two boxes on loopback, DB0AAA forwarding to DB0BBB: a user on DB0AAA sends
personal mails of a given size to DL1XYZ @ DB0BBB; each stored mail is queued
for DB0BBB and DB0AAA calls DB0BBB at once. Prints how fast the mails were
stored at DB0AAA and how fast they arrived at DB0BBB (from the first arrival
to the last). Not a test; run it by hand:

    bench/forward.py [--build DIR] [--mails N] [--size BYTES]
"""
import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_home(call, linkdrv, fwd):
    home = tempfile.mkdtemp(prefix=f"qvfwd.{call.lower()}.")
    os.makedirs(os.path.join(home, "msg"))
    shutil.copy(os.path.join(TOP, "share/msg/messages.gb"), os.path.join(home, "msg/messages.gb"))
    with open(os.path.join(home, "linkdrv.qvl"), "w") as f:
        f.write(linkdrv)
    with open(os.path.join(home, "fwd.qvl"), "w") as f:
        f.write(fwd)
    with open(os.path.join(home, "init.qvl"), "w") as f:
        f.write(f"boxaddress {call}.#BAY.DEU.EU\r\nmycall {call}\r\nsysopcall G4SYS\r\n"
                "boxheader Bench\r\ndisable 0\r\ntracelevel 0\r\n")
    return home


def stored(home, call):
    d = os.path.join(home, "user", call.lower())
    try:
        return sum(1 for e in os.listdir(d) if len(e) == 7)
    except FileNotFoundError:
        return 0


class Link:
    def __init__(self, port):
        self.s = socket.create_connection(("127.0.0.1", port), 10)
        self.buf = b""

    def until(self, text, timeout=60):
        end = time.monotonic() + timeout
        while text not in self.buf:
            self.s.settimeout(max(0.01, end - time.monotonic()))
            data = self.s.recv(65536)
            if not data:
                raise ConnectionError(self.buf[-200:])
            self.buf += data
        self.buf = self.buf[self.buf.index(text) + len(text):]

    def send(self, text):
        self.s.sendall(text.encode())


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--build", default=os.path.join(TOP, "build"))
    p.add_argument("--mails", type=int, default=1000)
    p.add_argument("--size", type=int, default=2048, help="bytes of text per mail")
    args = p.parse_args()
    pa, pb = free_port(), free_port()
    a = make_home("DB0AAA", f"listen 127.0.0.1:{pa}\nroute DB0BBB 127.0.0.1:{pb}\n", "DB0BBB - DB0BBB\n")
    b = make_home("DB0BBB", f"listen 127.0.0.1:{pb}\n", "DB0AAA\n")
    exe = os.path.join(args.build, "quorvel-basic")
    boxes = [subprocess.Popen([exe, "/N"], env=dict(os.environ, QUORVEL_HOME=h), stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL) for h in (b, a)]
    try:
        time.sleep(2)
        u = Link(pa)
        u.until(b"Callsign : ")
        u.send("DL2ABC DB0AAA\r")
        u.until(b"-->")
        text = ("y" * 70 + "\r") * max(1, args.size // 71)
        t0 = time.monotonic()
        first = None
        for n in range(args.mails):
            u.send(f"SP DL1XYZ @ DB0BBB mail {n}\r")
            u.until(b"Enter the text")
            u.send(text + "/EX\r")
            u.until(b"-->")
            if first is None and stored(b, "DL1XYZ"):
                first = time.monotonic()
        fed = time.monotonic() - t0
        print(f"{args.mails} mails of {len(text)} bytes stored at DB0AAA in {fed:.1f} s: {args.mails / fed:.1f} mails/s")
        deadline = time.monotonic() + 600
        last, seen = time.monotonic(), 0
        while time.monotonic() < deadline:
            n = stored(b, "DL1XYZ")
            if first is None and n:
                first = time.monotonic()
            if n != seen:
                seen, last = n, time.monotonic()
            if n >= args.mails or time.monotonic() - last > 60:
                break
            time.sleep(0.05)
        if seen and first:
            span = max(last - first, 1e-3)
            print(f"{seen} mails arrived at DB0BBB, {span:.1f} s from the first to the last: "
                  f"{seen / span:.1f} mails/s; all done {last - t0:.1f} s after the first was sent")
        else:
            print("no mail arrived at DB0BBB")
    finally:
        for box in boxes:
            box.send_signal(signal.SIGTERM)
        for box in boxes:
            try:
                box.wait(20)
            except subprocess.TimeoutExpired:
                box.kill()
        for h in (a, b):
            shutil.rmtree(h, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
