#!/usr/bin/env python3
"""End-to-end cases of nasscout-cli under pressure: a reader who stops reading, and a flood of
made-up devices beside real ones.

Run inside the sandbox LAN (tests/net/sandbox ... -- cli_stress_e2e.py CASE CLI). Every wait
has a deadline; no figure is asserted (the flood case prints what it measured, for the record).
Exit status 0 when the case holds, 1 with a reason otherwise.
"""
import fcntl
import json
import os
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

from cli_e2e import GROUP, CaseFailed, LineReader, check, devsim_pids, notify, run_case, run_cli
from forge import Forger, ssdp_notify

F_SETPIPE_SZ = 1031
PIPE_SIZE = 4096  # the smallest pipe there is: a few lines fill it
# Generous: a program that ends at all ends long before this.
STOP_DEADLINE = 10


class StderrLines:
    """Reads a child's stderr on a thread (so that it never blocks on it) and counts lines."""

    def __init__(self, stream):
        self.stream = stream
        self.cond = threading.Condition()
        self.lines = []
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        for raw in self.stream:
            with self.cond:
                self.lines.append(raw.decode(errors="replace").rstrip("\n"))
                self.cond.notify_all()

    def wait_count(self, needle, count, seconds, what):
        deadline = time.monotonic() + seconds
        with self.cond:
            while sum(needle in l for l in self.lines) < count:
                left = deadline - time.monotonic()
                check(left > 0, "no %s within %ss (have %d)"
                      % (what, seconds, sum(needle in l for l in self.lines)))
                self.cond.wait(left)


def announce_batches(err, first, count, vendor="QEV", batch=50):
    """count alive announcements of made-up devices, in batches that the program has taken in
    (its registry line seen) before the next goes out, so that none is lost to a full buffer."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1)
    needle = "NewDeviceInfo.factory = " + vendor
    seen = sum(needle in l for l in err.lines)
    for start in range(first, first + count, batch):
        n = min(batch, first + count - start)
        for i in range(start, start + n):
            # Made-up addresses: they appear only as text in the announcements.
            notify("stall-%d" % i, "10.77.%d.%d" % (20 + i // 200, 1 + i % 200), vendor,
                   alive=True, sock=sock)
        seen += n
        err.wait_count(needle, seen, 10, "registry lines for devices up to %d" % (start + n))
    sock.close()


def case_stall(cli):
    """Standard output into a pipe that is never read: the search goes on (new records still
    reach the registry after the pipe is full) and SIGTERM or SIGINT ends the program well
    before a deadline, with the documented status. Two hundred devices answer."""
    cases = [(["--watch", "--json"], signal.SIGTERM, 0),
             (["--watch"], signal.SIGINT, 0),
             (["--watch", "--raw", "--json"], signal.SIGTERM, 0),
             (["--raw", "--timeout", "600"], signal.SIGTERM, 143),
             (["--raw", "--json", "--timeout", "600"], signal.SIGINT, 130)]
    for args, stop, status in cases:
        read_end, write_end = os.pipe()
        fcntl.fcntl(write_end, F_SETPIPE_SZ, PIPE_SIZE)
        log_dir = tempfile.mkdtemp(prefix="nasscout-stall-")
        # With the log on, its lines come to stderr too: the first probe shows that the
        # workers are bound and in the group.
        proc = subprocess.Popen([cli, "--verbose", "--log", log_dir + "/"] + args,
                                stdout=write_end, stderr=subprocess.PIPE)
        os.close(write_end)
        try:
            err = StderrLines(proc.stderr)
            err.wait_count("SendMessage : pdhcp is NULL", 1, 10, "the first probe")
            # The 200 devices' answers are far more output than the pipe holds: once the first
            # of it has arrived, the rest cannot follow, as nothing reads.
            err.wait_count("NewDeviceInfo.factory = ", 200, 15, "the devices' answers")
            readable, _, _ = select.select([read_end], [], [], 10)
            check(readable, "%s: no output within 10s" % args)
            check(proc.poll() is None, "%s: ended early with %r" % (args, proc.returncode))
            # The pipe is full and stays unread; discovery must still take in new records.
            announce_batches(err, 1000, 100, vendor="STALLMARK")
            check(proc.poll() is None, "%s: ended early with %r" % (args, proc.returncode))
            proc.send_signal(stop)
            try:
                proc.wait(timeout=STOP_DEADLINE)
            except subprocess.TimeoutExpired:
                raise CaseFailed("%s: still running %ss after %s" % (args, STOP_DEADLINE, stop.name))
            check(proc.returncode == status, "%s: exit %r after %s, expected %d"
                  % (args, proc.returncode, stop.name, status))
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            os.close(read_end)
            shutil.rmtree(log_dir)


# The number of write(2) in /proc/PID/task/TID/syscall, where it is known.
WRITE_SYSCALL = {"x86_64": 1, "aarch64": 64}.get(os.uname().machine)


def threads_blocked_writing(pid, pipe_inode):
    """Threads of pid that are inside a write to the pipe with this inode."""
    blocked = 0
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/syscall" % (pid, tid)) as f:
                fields = f.read().split()
            if not fields or fields[0] != str(WRITE_SYSCALL):
                continue
            target = os.readlink("/proc/%d/fd/%d" % (pid, int(fields[1], 16)))
        except (OSError, ValueError, IndexError):
            continue
        if target == "pipe:[%d]" % pipe_inode:
            blocked += 1
    return blocked


def case_stall_merged(cli):
    """--watch --json --verbose 2>&1 into a pipe that is never read (as with '| sleep 1000'):
    the results, the registry's lines and the library's log all stall on the one pipe, and
    SIGTERM or SIGINT still ends the program. The time to the end is printed, for the record."""
    for stop in (signal.SIGTERM, signal.SIGINT):
        read_end, write_end = os.pipe()
        fcntl.fcntl(write_end, F_SETPIPE_SZ, PIPE_SIZE)
        log_dir = tempfile.mkdtemp(prefix="nasscout-stall-")
        proc = subprocess.Popen([cli, "--watch", "--json", "--verbose", "--log", log_dir + "/"],
                                stdout=write_end, stderr=write_end)
        os.close(write_end)
        try:
            # Announcements until a writer of the program is stuck in a write to the pipe
            # (every one is a registry line at least, and the first also a result line).
            if WRITE_SYSCALL is None:
                raise CaseFailed("no write(2) number known for %s" % os.uname().machine)
            inode = os.fstat(read_end).st_ino
            sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1)
            deadline = time.monotonic() + 20
            n = 0
            while threads_blocked_writing(proc.pid, inode) == 0:
                check(time.monotonic() < deadline, "no write stalled on the pipe")
                check(proc.poll() is None, "ended early with %r" % proc.returncode)
                for _ in range(20):
                    notify("merged-%d" % n, "10.77.30.%d" % (1 + n % 200), "QEV",
                           alive=True, sock=sock)
                    n += 1
                select.select([], [], [], 0.01)  # let the program take them in
            # More records while everything is stalled: discovery must not be held up.
            for i in range(500):
                notify("merged-late-%d" % i, "10.77.31.%d" % (1 + i % 200), "KOLDA",
                       alive=True, sock=sock)
            sock.close()
            check(proc.poll() is None, "ended early with %r" % proc.returncode)
            sent = time.monotonic()
            proc.send_signal(stop)
            try:
                proc.wait(timeout=STOP_DEADLINE)
            except subprocess.TimeoutExpired:
                raise CaseFailed("still running %ss after %s" % (STOP_DEADLINE, stop.name))
            print("%s: ended %.3f s after the signal" % (stop.name, time.monotonic() - sent))
            check(proc.returncode == 0, "exit %r after %s" % (proc.returncode, stop.name))
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            os.close(read_end)
            shutil.rmtree(log_dir)


def lines_until(out, until):
    """Every line of a LineReader that comes before the monotonic time `until`; no line at
    all is no failure."""
    while True:
        while out.lines:
            yield out.lines.pop(0)
        left = until - time.monotonic()
        if left <= 0:
            return
        ready, _, _ = select.select([out.stream], [], [], left)
        if not ready:
            continue
        chunk = os.read(out.stream.fileno(), 65536)
        check(chunk, "output ended during the flood")
        out.buffer += chunk
        *complete, out.buffer = out.buffer.split(b"\n")
        out.lines += [json.loads(c) for c in complete]


def rss_kib(pid):
    fields = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    return fields.get("VmRSS", "?"), fields.get("VmHWM", "?")


def registry_capacity(cli):
    r = run_cli(cli, ["--diagnose", "--json", "--timeout", "0"], timeout=30)
    return json.loads(r.stdout)["registry"]["capacity"]


def case_flood(cli):
    """50,000 made-up devices announced by one sender in 20 s beside 50 real ones: no real device
    is pushed out, all 50 are listed at the end, and the list never exceeds the registry's cap.
    Prints how soon --watch shows a change of a real device during the flood, and the RSS."""
    real = {"e2e-real-%02d" % i: "10.77.1.%d" % (100 + i) for i in range(50)}
    capacity = registry_capacity(cli)
    check(capacity <= 50000, "the registry holds %d devices: a flood would fill it" % capacity)
    proc = subprocess.Popen([cli, "--watch", "--json"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    shown = {}
    lag = {}
    may_leave = set()  # real devices whose removal the case itself causes
    last_event = [None]
    try:
        out = LineReader(proc.stdout)

        def check_cap():
            check(len(shown) <= capacity, "%d devices shown, cap %d" % (len(shown), capacity))

        def apply(line):
            # Each tick's changes come added and changed first, then removed: the shown count
            # is that of a whole tick where a removed line is followed by another kind.
            d = line["device"]
            if line["event"] != "removed" and last_event[0] == "removed":
                check_cap()
            last_event[0] = line["event"]
            if line["event"] == "removed":
                check(d["ip"] not in real.values() or d["id"] in may_leave,
                      "a real device was pushed out: %r" % line)
                shown.pop(d["ip"], None)
            else:
                shown[d["ip"]] = d["id"]

        def drain_until(predicate, seconds, what):
            """Applies every line until one matches; returns it."""
            line = out.wait_for(lambda l: True, seconds, what)
            while True:
                apply(line)
                if predicate(line):
                    return line
                line = out.wait_for(lambda l: True, seconds, what)

        while not set(real.values()) <= set(shown):
            drain_until(lambda l: True, 15, "the real devices (have %d)" % len(shown))

        def measure_change():
            """How soon --watch shows one real device's bye, and its return after an alive
            round of devsim; None for what was not seen. A measurement only: when a probe
            round's answer brings the device back within the same tick, --watch rightly shows
            nothing, which is reported, not failed."""
            may_leave.add("e2e-real-07")
            # A bye counts only from the device's own address: sent as the device would.
            forger = Forger("10.77.1.1")
            forger.send(real["e2e-real-07"],
                        ssdp_notify("e2e-real-07", real["e2e-real-07"], "KOLDA", alive=False))
            forger.close()
            t0 = time.monotonic()
            removed = added = None
            for line in lines_until(out, t0 + 10):
                apply(line)
                if line["event"] == "removed" and line["device"]["id"] == "e2e-real-07":
                    removed = time.monotonic() - t0
                    break
            for pid in devsim_pids():
                os.kill(pid, signal.SIGUSR1)  # an alive round of every real device
            t0 = time.monotonic()
            if removed is not None:
                drain_until(lambda l: l["event"] == "added" and l["device"]["id"] == "e2e-real-07",
                            30, "added for the real device")
                added = time.monotonic() - t0
            may_leave.clear()
            return removed, added

        # The same change before the flood: the baseline.
        lag["quiet"] = measure_change()
        rss_before = rss_kib(proc.pid)[0]

        stop = threading.Event()
        sent = [0]

        def flood():
            sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1)
            start = time.monotonic()
            for n in range(50000):
                if stop.is_set():
                    break
                # 2,500 a second, paced against the clock.
                ahead = start + n / 2500.0 - time.monotonic()
                if ahead > 0:
                    time.sleep(ahead)
                ip = "10.77.%d.%d" % (16 + n // 250, 1 + n % 250)
                notify("flood-%d" % n, ip, "QEV", alive=True, sock=sock)
                sent[0] += 1
            sock.close()

        sender = threading.Thread(target=flood)
        flood_start = time.monotonic()
        sender.start()
        try:
            # Halfway, one real device says bye and comes back: how soon does --watch show it?
            for line in lines_until(out, flood_start + 10):
                apply(line)
            lag["flood"] = measure_change()
            while sender.is_alive():
                for line in lines_until(out, time.monotonic() + 0.5):
                    apply(line)
                sender.join(0)
        finally:
            stop.set()
            sender.join()
        flood_seconds = time.monotonic() - flood_start

        # Settle: the real devices all shown; whatever else is shown stays within the cap.
        deadline = time.monotonic() + 30
        while not set(real.values()) <= set(shown):
            check(time.monotonic() < deadline, "real devices missing at the end: %s"
                  % sorted(set(real.values()) - set(shown)))
            drain_until(lambda l: True, 30, "the real devices at the end")
        # The count of a whole tick once the output rests for longer than a tick.
        deadline = time.monotonic() + 30
        while True:
            quiet = True
            for line in lines_until(out, time.monotonic() + 1):
                apply(line)
                quiet = False
            if quiet:
                break
            check(time.monotonic() < deadline, "--watch never rested after the flood")
        check_cap()
        rss, hwm = rss_kib(proc.pid)
        proc.send_signal(signal.SIGINT)
        check(proc.wait(timeout=STOP_DEADLINE) == 0, "exit %r" % proc.returncode)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    def seconds(pair):
        return "/".join("-" if v is None else "%.2f" % v for v in pair)

    print("info: %d announcements in %.1f s; shown at the end %d (cap %d); --watch showed a "
          "real device's bye/return after %s s without the flood and %s s during it; RSS "
          "before the flood %s, at the end %s, peak %s"
          % (sent[0], flood_seconds, len(shown), capacity, seconds(lag["quiet"]),
             seconds(lag["flood"]), rss_before, rss, hwm))


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    return run_case(CASES, (subprocess.TimeoutExpired, json.JSONDecodeError))


if __name__ == "__main__":
    sys.exit(main())
