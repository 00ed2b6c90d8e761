#!/usr/bin/env python3
"""Drives a headless box over its link port with N users at once and prints
what they see: messages stored per second, the time from a command line to
the first byte of its answer (p50/p99), CPU time per message and the box's
resident memory. Not a test; run it by hand:

    bench/users.py [--build DIR] [--users N] [--messages M] [--size BYTES]
    bench/users.py --idle SECONDS [--build DIR] [--users N] [--messages M]

Each user logs in (CR line ends, as a packet terminal), then M times sends a
personal message to the next user ("SP <call> <subject>", the text, "/EX")
and reads the newest message of its own mailbox ("R <n>"); at the end all
users send LIST at the same moment and the time until each answer starts is
measured. Everything runs on loopback in a fresh temporary home.

With --idle, the users (any number, 0 too) first sit idle after their login
and the box's CPU time over SECONDS is printed per minute, with how often the
box woke up (its voluntary context switches) per second; the message work
follows only when --messages is given.

With --list N (two users at least), the first user's mailbox gets N messages
(one stored, its index line copied) and he lists them all ("L") while the
second user asks for the DATE over and over: the listing's time and the DATE
answers' times are printed.
"""
import argparse
import asyncio
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROMPT = b"-->"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def wakeups(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("voluntary_ctxt_switches:"):
                return int(line.split()[1])
    return 0


def rss_kb(pid, key="VmRSS"):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def make_home(port, users):
    home = tempfile.mkdtemp(prefix="qvbench.")
    os.makedirs(os.path.join(home, "msg"))
    shutil.copy(os.path.join(TOP, "share/msg/messages.gb"), os.path.join(home, "msg/messages.gb"))
    with open(os.path.join(home, "linkdrv.qvl"), "w") as f:
        f.write(f"listen 127.0.0.1:{port}\n")
    with open(os.path.join(home, "init.qvl"), "w") as f:
        f.write("boxaddress DB0TST.#BAY.DEU.EU\r\nmycall DB0TST\r\nsysopcall G4SYS\r\n"
                "boxheader Bench\r\ndisable 0\r\ntracelevel 0\r\nmaxlogins 0\r\n")
    return home


class User:
    def __init__(self, call):
        self.call = call
        self.reader = self.writer = None
        self.buf = b""

    async def connect(self, port):
        self.reader, self.writer = await asyncio.open_connection("127.0.0.1", port)

    async def until(self, text, timeout=60):
        """Reads until text arrived; the time of the first byte after the call."""
        first = None
        end = time.monotonic() + timeout
        while text not in self.buf:
            left = end - time.monotonic()
            if left <= 0:
                raise TimeoutError(f"{self.call}: no {text!r} in {self.buf[-200:]!r}")
            try:
                data = await asyncio.wait_for(self.reader.read(65536), left)
            except asyncio.TimeoutError:
                raise TimeoutError(f"{self.call}: no {text!r} in {self.buf[-200:]!r}") from None
            if not data:
                raise ConnectionError(f"{self.call}: link closed after {self.buf[-200:]!r}")
            if first is None:
                first = time.monotonic()
            self.buf += data
        self.buf = self.buf[self.buf.index(text) + len(text):]
        return first

    async def command(self, line, until=PROMPT):
        """Sends a line; the seconds to the first byte of the answer."""
        self.buf = b""
        sent = time.monotonic()
        self.writer.write(line.encode() + b"\r")
        await self.writer.drain()
        first = await self.until(until)
        return first - sent

    async def login(self, port):
        await self.connect(port)
        await self.until(b"Callsign : ")
        self.writer.write(f"{self.call} DB0TST\r".encode())
        await self.writer.drain()
        await self.until(PROMPT)
        # A home BBS makes the user known here, so others may write to him.
        await self.command("MYBBS DB0TST")


async def list_bench(args, home, calls, users):
    lister, other = users[0], users[1]
    await other.command(f"SP {calls[0]} bench list", b"Enter the text")
    other.buf = b""
    other.writer.write(b"one line\r/EX\r")
    await other.writer.drain()
    await other.until(PROMPT)
    index = os.path.join(home, "user", calls[0].lower(), "list.qvl")
    with open(index, "rb") as f:
        line = f.read()[-128:]
    with open(index, "ab") as f:
        f.write(line * (args.list - 1))
    await asyncio.sleep(0.5)   # the news of the message has come
    lister.buf = b""
    while True:
        try:
            lister.buf += await asyncio.wait_for(lister.reader.read(65536), 0.2)
        except asyncio.TimeoutError:
            break
    lister.buf = b""
    waits = []
    done = False

    async def dates():
        while not done:
            waits.append(await other.command("DATE"))
            await asyncio.sleep(0.02)

    pinger = asyncio.create_task(dates())
    await asyncio.sleep(0.2)
    t0 = time.monotonic()
    lister.writer.write(b"L\r")
    await lister.writer.drain()
    await lister.until(b"(" + calls[0].encode() + b")" + PROMPT, timeout=600)
    secs = time.monotonic() - t0
    lines = lister.buf.count(b")")
    done = True
    await pinger
    w = sorted(waits)
    if os.environ.get("QV_BENCH_VERBOSE"):
        print("  DATE answers (ms):", " ".join(f"{x * 1000:.0f}" for x in waits))
    print(f"  L of {args.list} messages in {secs:.2f} s; meanwhile {len(w)} DATE answers: "
          f"p50 {w[len(w) // 2] * 1000:.1f} ms, max {w[-1] * 1000:.1f} ms")


async def run(args):
    port = free_port()
    home = make_home(port, args.users)
    exe = os.path.join(args.build, "quorvel-basic")
    box = subprocess.Popen([exe, "/N"], env=dict(os.environ, QUORVEL_HOME=home),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(200):
            try:
                socket.create_connection(("127.0.0.1", port), 0.2).close()
                break
            except OSError:
                await asyncio.sleep(0.05)
        calls = [f"DL{i // 26 % 10}{chr(65 + i % 26)}{chr(65 + i // 260 % 26)}B" for i in range(args.users)]
        users = [User(c) for c in calls]
        t0 = time.monotonic()

        async def login(i, u):
            await asyncio.sleep(i * args.login_gap / 1000)
            await u.login(port)

        await asyncio.gather(*(login(i, u) for i, u in enumerate(users)))
        login_s = time.monotonic() - t0
        print(f"{args.users} users logged in in {login_s:.2f} s")

        if args.list:
            await list_bench(args, home, calls, users)
            return

        if args.idle:
            await asyncio.sleep(2)
            cpu0, wake0, t0 = cpu_seconds(box.pid), wakeups(box.pid), time.monotonic()
            await asyncio.sleep(args.idle)
            secs = time.monotonic() - t0
            cpu, woke = cpu_seconds(box.pid) - cpu0, wakeups(box.pid) - wake0
            print(f"  idle with {args.users} users for {secs:.0f} s: CPU {cpu * 60 / secs:.2f} s per minute, "
                  f"{woke / secs:.1f} wakeups/s")
            if not args.messages:
                return

        text = ("x" * 70 + "\r") * max(1, args.size // 71)
        sp_waits, other_waits = [], []

        async def work(i, u):
            to = calls[(i + 1) % len(calls)]
            for n in range(args.messages):
                sp_waits.append(await u.command(f"SP {to} bench {n}", b"Enter the text"))
                u.buf = b""
                sent = time.monotonic()
                u.writer.write(text.encode() + b"/EX\r")
                await u.writer.drain()
                first = await u.until(PROMPT)
                other_waits.append(first - sent)
                if args.read:
                    other_waits.append(await u.command("R 1"))

        cpu0, t0 = cpu_seconds(box.pid), time.monotonic()
        await asyncio.gather(*(work(i, u) for i, u in enumerate(users)))
        secs, cpu = time.monotonic() - t0, cpu_seconds(box.pid) - cpu0
        stored = args.users * args.messages
        waits = sorted(sp_waits + other_waits)
        sp = sorted(sp_waits)

        def pct(v, p):
            return v[min(len(v) - 1, int(len(v) * p))] * 1000 if v else 0

        print(f"{stored} messages of {len(text)} bytes in {secs:.2f} s: {stored / secs:.1f} messages/s")
        print(f"  SP to text prompt: p50 {pct(sp, 0.5):.1f} ms, p99 {pct(sp, 0.99):.1f} ms, max {sp[-1] * 1000:.1f} ms")
        print(f"  any command to its answer: p50 {pct(waits, 0.5):.1f} ms, p99 {pct(waits, 0.99):.1f} ms")
        print(f"  CPU {cpu:.2f} s, {cpu / stored * 1000:.2f} ms per message")

        # Everybody lists at the same moment.
        list_waits = await asyncio.gather(*(u.command("L") for u in users))
        lw = sorted(list_waits)
        print(f"  LIST by all {args.users} at once: p50 {pct(lw, 0.5):.1f} ms, max {lw[-1] * 1000:.1f} ms")
        print(f"  RSS {rss_kb(box.pid) / 1024:.1f} MB (peak {rss_kb(box.pid, 'VmHWM') / 1024:.1f} MB)")
        for u in users:
            u.writer.close()
    finally:
        box.send_signal(signal.SIGTERM)
        try:
            box.wait(20)
        except subprocess.TimeoutExpired:
            box.kill()
            box.wait()
        shutil.rmtree(home, ignore_errors=True)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--build", default=os.path.join(TOP, "build"))
    p.add_argument("--users", type=int, default=10)
    p.add_argument("--messages", type=int, default=None, help="per user (default 100, with --idle 0)")
    p.add_argument("--size", type=int, default=500, help="bytes of text per message")
    p.add_argument("--login-gap", type=int, default=0, help="ms between two users' connects")
    p.add_argument("--list", type=int, default=0, help="messages one user lists while another asks the DATE")
    p.add_argument("--idle", type=float, default=0, help="seconds of idle users to measure first")
    p.add_argument("--no-read", dest="read", action="store_false", help="only send, never read")
    args = p.parse_args()
    if args.messages is None:
        args.messages = 0 if args.idle else 100
    asyncio.run(run(args))


if __name__ == "__main__":
    sys.exit(main())
