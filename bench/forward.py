#!/usr/bin/env python3
"""Two boxes on loopback, DB0AAA forwarding to DB0BBB in FBB with compressed
transfer: the sysop of DB0AAA imports an import file of personal mails of a
given size for DL1XYZ @ DB0BBB, each with its own BID; they queue for DB0BBB
(which waits for the sysop's start, option -D), then the sysop starts the
session with SF. Prints how fast the import stored them, how fast they
arrived at DB0BBB (from SF to the last arrival) and the CPU time per mail that
each box spent on the forwarding. Not a test; run it by hand:

    bench/forward.py [--build DIR] [--size BYTES] [QUEUE]

QUEUE (or --mails) is the number of mails, so the length the queue for DB0BBB
reaches before the session starts: compare 100, 1000 and 10000 to see whether
queueing or sending a mail costs more when the queue is long.
"""
import argparse
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

SYSOPPW = "Qu1ckBrownFox"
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
    with open(os.path.join(home, "passwd.qvl"), "w") as f:
        f.write(SYSOPPW + "\r\n")
    return home


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def sysop_answer(challenge, pw, own):
    """The characters of pw at the positions of the box's challenge line."""
    line = challenge[challenge.index(own + b"> ") + len(own) + 2:].split(b"\r")[0].split(b"\n")[0]
    return "".join(pw[int(n) - 1] for n in line.split() if 1 <= int(n) <= len(pw))


# Words for mail text that packs about as well as real text does.
WORDS = ("the of and to in is it that for on with as was at by be this are from or have an they which "
         "one you were all we when there can been has more if will would who so no what up out into "
         "antenna packet radio beacon digipeater node mailbox bulletin frequency station contest "
         "propagation repeater callsign satellite").split()


def mail_text(rng, size):
    lines, line, total = [], [], 0
    while total < size:
        w = rng.choice(WORDS)
        if sum(len(x) + 1 for x in line) + len(w) > 70:
            lines.append(" ".join(line))
            total += len(lines[-1]) + 1
            line = []
        line.append(w)
    return "\n".join(lines) + "\n"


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
        at = self.buf.index(text) + len(text)
        self.last, self.buf = self.buf[:at], self.buf[at:]

    def send(self, text):
        self.s.sendall(text.encode())


def queued(path):
    try:
        with open(path, "rb") as f:
            return sum(1 for line in f if line.strip())
    except FileNotFoundError:
        return 0


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--build", default=os.path.join(TOP, "build"))
    p.add_argument("--mails", type=int, default=1000)
    p.add_argument("--size", type=int, default=2048, help="bytes of text per mail")
    p.add_argument("--limit", type=int, default=600, help="seconds allowed for each of the two phases")
    p.add_argument("queue", type=int, nargs="?", help="queue length (same as --mails)")
    args = p.parse_args()
    if args.queue:
        args.mails = args.queue
    pa, pb = free_port(), free_port()
    a = make_home("DB0AAA", f"listen 127.0.0.1:{pa}\nroute DB0BBB 127.0.0.1:{pb}\n", "DB0BBB - DB0BBB\n -D\n")
    b = make_home("DB0BBB", f"listen 127.0.0.1:{pb}\n", "DB0AAA\n")
    rng = random.Random(7)
    with open(os.path.join(a, "bench.imp"), "w") as f:
        for n in range(args.mails):
            f.write(f"SP DL1XYZ @ DB0BBB < DL2ABC Bench mail {n} ${n:06d}BENCH\n")
            f.write(mail_text(rng, args.size) + "nnnn\n")
    exe = os.path.join(args.build, "quorvel-basic")
    boxes = [subprocess.Popen([exe, "/N"], env=dict(os.environ, QUORVEL_HOME=h), stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL) for h in (a, b)]
    try:
        time.sleep(2)
        u = Link(pa)
        u.until(b"Callsign : ")
        u.send("G4SYS DB0AAA\r")
        u.until(b"-->")
        u.send("SYSOP\r")
        u.until(b"DB0AAA> ")
        u.until(b"\r")
        u.send(sysop_answer(b"DB0AAA> " + u.last, SYSOPPW, b"DB0AAA") + "\r")
        u.until(b"-->")
        cpu_a0 = cpu_seconds(boxes[0].pid)
        t0 = time.monotonic()
        u.send("IMPORT bench\r")
        queue = os.path.join(a, "fwd", "u_db0bbb.qvl")
        while stored(a, "DL1XYZ") < args.mails or queued(queue) < args.mails:
            if time.monotonic() - t0 > args.limit:
                print(f"only {stored(a, 'DL1XYZ')} of {args.mails} mails imported")
                return 1
            time.sleep(0.05)
        fed = time.monotonic() - t0
        print(f"{args.mails} mails of {args.size} bytes imported and queued at DB0AAA in {fed:.1f} s: "
              f"{args.mails / fed:.1f} mails/s, CPU per mail (storing and queueing) "
              f"{1000 * (cpu_seconds(boxes[0].pid) - cpu_a0) / args.mails:.2f} ms")
        cpu0 = [cpu_seconds(box.pid) for box in boxes]
        t1 = time.monotonic()
        u.send("SF DB0BBB\r")
        last, seen = time.monotonic(), 0
        while time.monotonic() - t1 < args.limit:
            n = stored(b, "DL1XYZ")
            if n != seen:
                seen, last = n, time.monotonic()
            if n >= args.mails or time.monotonic() - last > 60:
                break
            time.sleep(0.02)
        cpu1 = [cpu_seconds(box.pid) for box in boxes]
        span = max(last - t1, 1e-3)
        print(f"{seen} mails arrived at DB0BBB {span:.1f} s after SF: {seen / span:.1f} mails/s")
        if seen:
            print(f"CPU per mail: DB0AAA (sending) {1000 * (cpu1[0] - cpu0[0]) / seen:.2f} ms, "
                  f"DB0BBB (receiving) {1000 * (cpu1[1] - cpu0[1]) / seen:.2f} ms")
        return 0 if seen >= args.mails else 1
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
