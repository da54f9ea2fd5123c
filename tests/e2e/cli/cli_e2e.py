#!/usr/bin/env python3
"""End-to-end cases of nasscout-cli.

Run inside the sandbox LAN (tests/net/sandbox ... -- cli_e2e.py CASE CLI) or, for the cases
that need no devices, inside a bare namespace (tests/net/netns-run -- cli_e2e.py CASE CLI).
Every wait has a deadline. Exit status 0 when the case holds, 1 with a reason otherwise.
"""
import contextlib
import fcntl
import glob
import json
import os
import pty
import select
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unicodedata

GROUP = ("239.143.255.250", 1900)

# What devices-mixed.txt must give: id -> (ip, host, product, vendor upper-cased, firmware, os).
EXPECTED = {
    "e2e-qev": ("10.77.1.10", "qnas", "NS100", "QEV", "4.5.1", "2.1"),
    "e2e-tando": ("10.77.1.11", "tnas", "T-200", "TANDO5", "1.0", "2.1"),
    "e2e-bremu": ("10.77.1.12", "bnas", "B4", "BREMU", "0.9", "2.0"),
    "e2e-kolda": ("10.77.1.13", "knas", "K2", "KOLDA", "3.0", "2.1"),
    "e2e-lintero": ("10.77.1.14", "lnas", "L1", "LINTERO", "2.2", "2.1"),
    "e2e-sub2-kolda": ("10.77.2.10", "s2k", "K4", "KOLDA", "3.1", "2.1"),
    "e2e-sub2-qev": ("10.77.2.11", "s2q", "NS200", "QEV", "4.0", "2.1"),
}
REJECTED_IDS = {"e2e-other", "e2e-near"}
ALIVE_BYE_ID = "e2e-alive-bye"


class CaseFailed(Exception):
    pass


def run_case(cases, failures=(), skip=(), own_remembered_file=False):
    """The case that argv[1] names, run against the finder argv[2], for a script's main: 0 when
    it holds ("ok CASE"), 1 with its reason (CaseFailed or one of failures), 77 for skip, 2 for
    other arguments. own_remembered_file: the finder remembers what it lists in a file of this
    run, never the user's."""
    script = os.path.basename(sys.argv[0])
    if len(sys.argv) != 3 or sys.argv[1] not in cases:
        print("usage: %s {%s} CLI" % (script, ",".join(sorted(cases))), file=sys.stderr)
        return 2
    name, cli = sys.argv[1], sys.argv[2]
    with contextlib.ExitStack() as scope:
        if own_remembered_file:
            home = scope.enter_context(tempfile.TemporaryDirectory(prefix="nasscout-e2e-"))
            os.environ["NASSCOUT_REMEMBERED_FILE"] = os.path.join(home, "remembered.json")
        try:
            cases[name](cli)
        except skip as e:
            print("SKIP %s: %s" % (name, e), file=sys.stderr)
            return 77
        except (CaseFailed, *failures) as e:
            print("FAIL %s: %s" % (name, e), file=sys.stderr)
            return 1
    print("ok %s" % name)
    return 0


def check(condition, message):
    if not condition:
        raise CaseFailed(message)


def run_cli(cli, args, timeout, **kwargs):
    return subprocess.run([cli] + args, capture_output=True, timeout=timeout, **kwargs)


AS_NOBODY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support",
                         "as-nobody")


@contextlib.contextmanager
def for_nobody(cli):
    """(a copy of cli that user nobody can run, the command prefix that runs it as nobody).
    The build may sit where nobody cannot enter (a checkout under /root, mode 0700): the copy
    and the libraries it needs are in a scratch directory nobody can read."""
    with tempfile.TemporaryDirectory() as scratch:
        r = subprocess.run([AS_NOBODY, "--copy", scratch, cli], capture_output=True, text=True,
                           timeout=60)
        check(r.returncode == 0, "as-nobody --copy: %s" % r.stderr)
        yield r.stdout.strip(), ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                 "env", "LD_LIBRARY_PATH=" + os.path.join(scratch, "lib")]


def notify_bytes(device_id, ip, vendor, alive):
    """One SSDP-style announcement to the group, as a device on this LAN would send it."""
    lines = ["NOTIFY * HTTP/1.1", "HOST: %s:%d" % GROUP]
    if alive:
        lines += ["CACHE-CONTROL: max-age=1800",
                  "LOCATION: http://%s:5000/description.xml" % ip]
    lines += ["NT: upnp:rootdevice", "NTS: ssdp:alive" if alive else "NTS: ssdp:byebye",
              "SERVER: ZEPH/2.1, UPnP/1.0, %s/abnas/AB1/0.1" % vendor,
              "USN: uuid:%s::upnp:rootdevice" % device_id, "", ""]
    return "\r\n".join(lines).encode()


def notify(device_id, ip, vendor, alive, sock=None):
    """notify_bytes, sent to the group (from sock, or from a socket of its own)."""
    own = sock is None
    if own:
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1)
    sock.sendto(notify_bytes(device_id, ip, vendor, alive), GROUP)
    if own:
        sock.close()


def check_listed_devices(devices):
    """The list holds exactly the accepted devices, with their fields."""
    by_id = {d["id"]: d for d in devices}
    check(len(by_id) == len(devices), "an id is listed twice: %r" % devices)
    check(set(by_id) == set(EXPECTED),
          "listed %s, expected %s" % (sorted(by_id), sorted(EXPECTED)))
    for device_id, (ip, host, product, vendor, firmware, os_version) in EXPECTED.items():
        d = by_id[device_id]
        got = (d["ip"], d["host"], d["product"], d["vendor"])
        check(got == (ip, host, product, vendor), "%s: got %r" % (device_id, d))
        # The broadcast answer carries no firmware and no OS version; the SSDP-style one does.
        check((d["firmware"], d["os_version"]) in {("", ""), (firmware, os_version)},
              "%s: firmware/os_version %r" % (device_id, d))
        check(d["type"] in (1, 2), "%s: type %r" % (device_id, d["type"]))
        check(d["lifetime"] == 60, "%s: lifetime %r" % (device_id, d["lifetime"]))
        check(list(d) == ["id", "ip", "host", "product", "firmware", "os_version", "vendor",
                          "type", "lifetime", "from"], "%s: keys %r" % (device_id, list(d)))
        # Each device sends from its own address: the datagram's source, kept by the registry.
        check(d["from"] == ip, "%s: from %r" % (device_id, d["from"]))


def devsim_pids():
    with open(os.path.join(os.environ["NASSCOUT_SANDBOX_DIR"], "devsim.pids")) as f:
        return [int(line) for line in f if line.strip()]


class LineReader:
    """Lines of a child's standard output, each wait with a deadline."""

    def __init__(self, stream):
        self.stream = stream
        self.buffer = b""
        self.lines = []

    def wait_for(self, predicate, seconds, what):
        deadline = time.monotonic() + seconds
        while True:
            for line in self.lines:
                if predicate(line):
                    self.lines.remove(line)
                    return line
            left = deadline - time.monotonic()
            check(left > 0, "no %s within %ss" % (what, seconds))
            ready, _, _ = select.select([self.stream], [], [], left)
            if not ready:
                continue
            chunk = os.read(self.stream.fileno(), 65536)
            check(chunk, "output ended while waiting for %s" % what)
            self.buffer += chunk
            *complete, self.buffer = self.buffer.split(b"\n")
            self.lines += [self.parse(c) for c in complete]

    @staticmethod
    def parse(line):
        """One complete line as the reader keeps it: a JSON value."""
        return json.loads(line)


def is_raw(line, device_id=None, kind=None):
    """A raw record line of --raw --json, for the given device id and record kind if given."""
    if not isinstance(line, dict) or line.get("event") != "raw":
        return False
    device = line["device"]
    return ((device_id is None or device["id"] == device_id)
            and (kind is None or device["type"] == kind))


# --- Cases ---------------------------------------------------------------------------------

def case_list(cli):
    """--raw --json --timeout 3: a device that says alive and then bye during the search is seen
    in both raw records and is not in the final array, which lists exactly the accepted devices.
    """
    proc = subprocess.Popen([cli, "--raw", "--json", "--timeout", "3"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    try:
        out = LineReader(proc.stdout)
        # The first record shows the workers are up, the multicast one joined to the group.
        out.wait_for(lambda l: is_raw(l), 3, "a first raw record")
        notify(ALIVE_BYE_ID, "10.77.1.30", "QEV", alive=True)
        out.wait_for(lambda l: is_raw(l, ALIVE_BYE_ID, 2), 2, "the raw alive record")
        notify(ALIVE_BYE_ID, "10.77.1.30", "QEV", alive=False)
        out.wait_for(lambda l: is_raw(l, ALIVE_BYE_ID, 4), 2, "the raw bye record")
        devices = out.wait_for(lambda l: isinstance(l, list), 5, "the final array")
        check(proc.wait(timeout=5) == 0, "exit %r" % proc.returncode)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    check(ALIVE_BYE_ID not in {d["id"] for d in devices}, "the device that said bye is listed")
    check_listed_devices(devices)


def case_raw(cli):
    """--raw shows records of every vendor with the worker's port; the list stays filtered."""
    r = run_cli(cli, ["--raw", "--json", "--timeout", "3"], timeout=30)
    check(r.returncode == 0, "exit %d, stderr %r" % (r.returncode, r.stderr[-2000:]))
    values = [json.loads(line) for line in r.stdout.decode().splitlines()]
    raw = [v for v in values if isinstance(v, dict) and v.get("event") == "raw"]
    check(isinstance(values[-1], list), "last line is not the list: %r" % values[-1:])
    seen = {v["device"]["id"] for v in raw}
    check(REJECTED_IDS <= seen, "raw records lack %s" % (REJECTED_IDS - seen))
    check(set(EXPECTED) <= seen, "raw records lack %s" % (set(EXPECTED) - seen))
    ports = {v["port"] for v in raw}
    check(67 in ports, "no record from the broadcast worker (67): ports %s" % sorted(ports))
    check(all(isinstance(p, int) and p > 0 for p in ports), "ports %r" % ports)
    tando = [v for v in raw if v["device"]["id"] == "e2e-tando"]
    check(all(v["device"]["vendor"] == "tando5" for v in tando), "raw vendor was changed")
    # Every record carries the source of its datagram: the device's own address here.
    check(all(v["device"]["from"] == v["device"]["ip"] for v in raw
              if v["device"]["id"] in EXPECTED), "raw from: %r"
          % sorted({(v["device"]["ip"], v["device"]["from"]) for v in raw}))
    check_listed_devices(values[-1])


def case_raw_steady(cli):
    """--raw while the devices announce themselves a thousand times a second, so that records
    keep coming while the finder writes its list and the remembered devices after it: the
    list is still the last line."""
    r = run_cli(cli, ["--raw", "--json", "--timeout", "2"], timeout=30)
    check(r.returncode == 0, "exit %d, stderr %r" % (r.returncode, r.stderr[-2000:]))
    values = [json.loads(line) for line in r.stdout.decode().splitlines()]
    raw = [v for v in values if isinstance(v, dict) and v.get("event") == "raw"]
    check(len(raw) > 50, "only %d raw records" % len(raw))
    check(isinstance(values[-1], list), "last line is not the list: %r" % values[-1:])
    check_listed_devices(values[-1])


def case_single_interface(cli):
    """--single-interface: no per-interface workers, so the second subnet stays unseen."""
    r = run_cli(cli, ["--json", "--single-interface", "--timeout", "3"], timeout=30)
    check(r.returncode == 0, "exit %d" % r.returncode)
    ips = sorted(d["ip"] for d in json.loads(r.stdout))
    expected = sorted(e[0] for e in EXPECTED.values() if e[0].startswith("10.77.1."))
    check(ips == expected, "listed %s, expected %s" % (ips, expected))


def case_table(cli):
    """The default table: a header row and one row per accepted device."""
    r = run_cli(cli, ["--timeout", "3"], timeout=30)
    check(r.returncode == 0, "exit %d" % r.returncode)
    rows = r.stdout.decode().splitlines()
    check(rows and rows[0].split() == ["HOST", "IP", "TYPE", "VENDOR", "FIRMWARE", "ID"],
          "header %r" % rows[:1])
    check(len(rows) == 1 + len(EXPECTED), "rows %r" % rows)
    ids = {row.split()[-1] for row in rows[1:]}
    check(ids == set(EXPECTED), "ids %s" % sorted(ids))


def case_empty(cli):
    """No devices: an empty array and exit 1."""
    r = run_cli(cli, ["--json", "--timeout", "2"], timeout=30)
    check(r.returncode == 1, "exit %d" % r.returncode)
    check(json.loads(r.stdout) == [], "stdout %r" % r.stdout)
    t = run_cli(cli, ["--timeout", "1"], timeout=30)
    check(t.returncode == 1 and t.stdout == b"", "table mode: exit %d, stdout %r"
          % (t.returncode, t.stdout))


def case_watch(cli):
    """--watch --json: devices come as added; byes (of devsim and of an alive-only device) as
    removed; SIGINT ends it with 0."""
    proc = subprocess.Popen([cli, "--watch", "--json"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    try:
        out = LineReader(proc.stdout)
        pending = set(EXPECTED)
        while pending:
            line = out.wait_for(lambda l: l["event"] == "added", 15, "added for %s" % pending)
            check(line["device"]["id"] in pending, "unexpected added %r" % line)
            pending.discard(line["device"]["id"])

        notify(ALIVE_BYE_ID, "10.77.1.30", "KOLDA", alive=True)
        out.wait_for(lambda l: l["event"] == "added" and l["device"]["id"] == ALIVE_BYE_ID,
                     5, "added for the alive-only device")
        notify(ALIVE_BYE_ID, "10.77.1.30", "KOLDA", alive=False)
        line = out.wait_for(lambda l: l["event"] == "removed", 5, "removed after a bye")
        check(line["device"]["id"] == ALIVE_BYE_ID and line["device"]["ip"] == "10.77.1.30",
              "removed %r" % line)

        # devsim's byes reach the multicast worker from the first subnet at once; from the
        # second one the entries may leave only through ageing (two refresh rounds).
        for pid in devsim_pids():
            os.kill(pid, signal.SIGTERM)
        first = {i for i, e in EXPECTED.items() if e[0].startswith("10.77.1.")}
        for subset, seconds in [(first, 5), (set(EXPECTED) - first, 30)]:
            pending = set(subset)
            while pending:
                line = out.wait_for(lambda l: l["event"] == "removed"
                                    and l["device"]["id"] in pending, seconds,
                                    "removed for %s" % pending)
                pending.discard(line["device"]["id"])

        proc.send_signal(signal.SIGINT)
        check(proc.wait(timeout=5) == 0, "exit %r after SIGINT" % proc.returncode)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def case_watch_steady(cli):
    """--watch --json with devices that answer both protocols (devsim also sends alive every
    few seconds): once every device is shown with its firmware, ~15 s with a refresh probe in
    between bring no line at all, in particular no "changed"."""
    proc = subprocess.Popen([cli, "--watch", "--json", "--timeout", "18"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        out = LineReader(proc.stdout)
        firmware = {}
        while set(firmware) != set(EXPECTED) or not all(firmware.values()):
            line = out.wait_for(lambda l: True, 10, "every device with its firmware (have %r)"
                                % firmware)
            check(line["event"] in ("added", "changed"), "before the steady state: %r" % line)
            device = line["device"]
            check(device["id"] in EXPECTED, "unexpected %r" % line)
            firmware[device["id"]] = device["firmware"]
            check(device["firmware"] in ("", EXPECTED[device["id"]][4]), "firmware %r" % line)
        settled = time.monotonic()
        check(proc.wait(timeout=30) == 0, "exit %r" % proc.returncode)
        steady = time.monotonic() - settled
        check(steady >= 12, "steady state lasted only %.1f s" % steady)
        rest = proc.stdout.read()
        lines = [json.loads(l) for l in (out.buffer + rest).split(b"\n") if l] + out.lines
        check(not lines, "lines in the steady state: %r" % lines)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def case_verbose_log(cli):
    """--verbose --log DIR/: the JSON still parses; the log file exists with its banner."""
    with tempfile.TemporaryDirectory() as log_dir:
        r = run_cli(cli, ["--json", "--verbose", "--log", log_dir + "/", "--timeout", "3"],
                    timeout=30)
        check(r.returncode == 0, "exit %d" % r.returncode)
        check_listed_devices(json.loads(r.stdout))
        check(b"NewDeviceInfo.factory = " in r.stderr, "registry line not on stderr")
        check(b"SendMessage : pdhcp is NULL" in r.stderr, "library log line not on stderr")
        logs = glob.glob(os.path.join(log_dir, "????-??-??-SearchDeviceLog.txt"))
        check(len(logs) == 1, "log files %r" % os.listdir(log_dir))
        with open(logs[0], "rb") as f:
            text = f.read()
        check(text.startswith(b"------Start Log System-------\r\n"), "log starts %r" % text[:60])
    # Without --verbose the diverted lines are dropped: stderr has none of them.
    q = run_cli(cli, ["--json", "--timeout", "1"], timeout=30)
    check(b"NewDeviceInfo.factory" not in q.stderr + q.stdout, "registry line not dropped")


def case_teardown(cli):
    """Processes that end while records pour in end with their own status, every time."""
    stop = threading.Event()

    def flood():
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1)
        n = 0
        while not stop.is_set():
            notify("flood-%d" % (n % 40), "10.77.1.%d" % (100 + n % 40), "qev",
                   alive=(n % 7 != 6), sock=sock)
            n += 1
        sock.close()

    sender = threading.Thread(target=flood)
    sender.start()
    try:
        for args, status in [(["--timeout", "1"], 0), (["--json", "--timeout", "1"], 0),
                             (["--watch", "--json", "--timeout", "1"], 0),
                             (["--raw", "--timeout", "1"], 0)] * 4:
            r = run_cli(cli, args, timeout=30)
            check(r.returncode == status, "%s: exit %d (negative: killed by a signal)"
                  % (" ".join(args), r.returncode))
    finally:
        stop.set()
        sender.join()


def case_usage(cli):
    """An unknown option: exit 2, one line on stderr naming it and --help, nothing on stdout."""
    for args, named in [(["--bogus"], "--bogus"), (["--timeout", "soon"], "--timeout"),
                        (["--json", "extra"], "extra"),
                        (["--target", "10.0.0.0/16"], "--target"),
                        (["--target", "10.77.3.0/24", "--target", "nas_.bad/24"], "nas_.bad"),
                        (["--interface", "eth9"], "eth9"),
                        (["--diagnose", "--watch"], "--watch")]:
        r = run_cli(cli, args, timeout=10)
        check(r.returncode == 2, "%s: exit %d" % (args, r.returncode))
        check(r.stdout == b"", "%s: stdout %r" % (args, r.stdout))
        lines = r.stderr.decode().splitlines()
        check(len(lines) == 1 and named in lines[0] and "--help" in lines[0],
              "%s: stderr %r" % (args, r.stderr))
    # A host name from the hosts file is a target like an address (nothing leaves this
    # namespace, which has loopback only).
    r = run_cli(cli, ["--json", "--timeout", "0", "--target", "localhost"], timeout=10)
    check(r.returncode == 1 and json.loads(r.stdout) == [], "--target localhost: exit %d, %r"
          % (r.returncode, r.stderr))


def shell_word(path):
    """The path as nasscout-cli's hint writes it for the shell."""
    safe = set("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._+-:@%,=")
    if path and set(path) <= safe:
        return path
    return "'" + path.replace("'", "'\\''") + "'"


def case_bind_hint(cli):
    """A port that cannot be bound is named once on stderr, with what to do; the search goes on."""
    holder = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    holder.bind(("0.0.0.0", 1900))
    try:
        r = run_cli(cli, ["--json", "--timeout", "1"], timeout=30)
    finally:
        holder.close()
    # Loopback only and no target: no search can be made (4), and nothing is listed.
    err = r.stderr.decode()
    check(r.returncode == 4 and r.stdout == b"", "held 1900: exit %d" % r.returncode)
    check(err.count("UDP port 1900") == 1 and "Stop the other program" in err, "stderr %r" % err)
    check("UDP port 67 " not in err, "port 67 named though free: %r" % err)

    with for_nobody(cli) as (own, nobody):
        # Without privilege, port 67 is refused.
        r = run_cli(nobody[0], nobody[1:] + [own, "--json", "--timeout", "1"], timeout=30)
        err = r.stderr.decode()
        check(r.returncode == 4 and r.stdout == b"", "unprivileged: exit %d, %r"
              % (r.returncode, err))
        check(err.count("UDP port 67 ") == 1 and "setcap cap_net_bind_service=+ep" in err,
              "stderr %r" % err)

        # The hint names the program that runs, by its real path, also when it was started
        # through a link in a directory that is not on PATH.
        with tempfile.TemporaryDirectory() as scratch:
            os.chmod(scratch, 0o755)
            link = os.path.join(scratch, "finder")
            os.symlink(os.path.realpath(own), link)
            r = run_cli(nobody[0], nobody[1:] + [link, "--json", "--timeout", "0"], timeout=30,
                        env=dict(os.environ, PATH="/usr/bin:/bin"))
        advice = "setcap cap_net_bind_service=+ep %s.\n" % shell_word(os.path.realpath(own))
        check(advice in r.stderr.decode(), "wanted %r in %r" % (advice, r.stderr))


def case_bind_hint_devices(cli):
    """With port 67 held by another program, or without the privilege for it, the hint comes
    exactly once, the devices are found through the SSDP-style search, and the exit is 0."""
    variants = [("port 67 held", False, "Stop the other program"),
                ("as nobody", True, "setcap cap_net_bind_service=+ep")]
    for name, as_nobody, advice in variants:
        with contextlib.ExitStack() as stack:
            program, prefix = stack.enter_context(for_nobody(cli)) if as_nobody else (cli, [])
            if not as_nobody:
                holder = stack.enter_context(socket.socket(socket.AF_INET, socket.SOCK_DGRAM))
                holder.bind(("0.0.0.0", 67))
            r = subprocess.run(prefix + [program, "--raw", "--json", "--timeout", "3"],
                               capture_output=True, timeout=30)
        err = r.stderr.decode()
        check(r.returncode == 0, "%s: exit %d, stderr %r" % (name, r.returncode, err))
        check(err.count("UDP port 67 ") == 1 and err.count(advice) == 1,
              "%s: stderr %r" % (name, err))
        check("UDP port 1900" not in err, "%s: port 1900 named though free: %r" % (name, err))
        values = [json.loads(line) for line in r.stdout.decode().splitlines()]
        ports = {v["port"] for v in values[:-1] if is_raw(v)}
        check(67 not in ports, "%s: records from port 67: ports %s" % (name, sorted(ports)))
        devices = values[-1]
        check(isinstance(devices, list), "%s: last line %r" % (name, devices))
        check_listed_devices(devices)
        for d in devices:
            firmware, os_version = EXPECTED[d["id"]][4:]
            check((d["firmware"], d["os_version"]) == (firmware, os_version),
                  "%s: not from the SSDP-style search: %r" % (name, d))


def cells(text):
    """Terminal cells of text: two for wide characters, none for combining ones."""
    n = 0
    for ch in text:
        if unicodedata.combining(ch) or unicodedata.category(ch) in ("Mn", "Me", "Cf"):
            continue
        n += 2 if unicodedata.east_asian_width(ch) in ("W", "F") else 1
    return n


def column_starts(line):
    """The cell at which each column of a table line starts (columns are 2+ blanks apart)."""
    starts, cell, blanks, in_gap = [], 0, 0, True
    for ch in line:
        if ch == " ":
            blanks += 1
            in_gap = in_gap or blanks >= 2
        else:
            if in_gap:
                starts.append(cell)
            in_gap, blanks = False, 0
        cell += cells(ch)
    return starts


def aligned(line, header):
    """Every field of the line starts where a column of the header starts (a field may be
    empty, e.g. the firmware of a device known only from its broadcast answer)."""
    return set(column_starts(line)) <= set(column_starts(header))


def run_on_terminal(cli, args, columns, env, seconds):
    """Runs cli with a pseudo-terminal of the given width as its standard output and error;
    returns everything it wrote there, with the terminal's line ends made plain."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    proc = subprocess.Popen([cli] + args, stdin=subprocess.DEVNULL, stdout=slave, stderr=slave,
                            env=env, start_new_session=True)
    os.close(slave)
    out = b""
    deadline = time.monotonic() + seconds
    try:
        while True:
            left = deadline - time.monotonic()
            check(left > 0, "no end of output within %ss: %r" % (seconds, out[-500:]))
            ready, _, _ = select.select([master], [], [], left)
            if not ready:
                continue
            try:
                chunk = os.read(master, 65536)
            except OSError:  # EIO: the last writer closed the terminal
                break
            if not chunk:
                break
            out += chunk
        check(proc.wait(timeout=5) == 0, "exit %r: %r" % (proc.returncode, out[-500:]))
    finally:
        os.close(master)
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    return out.replace(b"\r\n", b"\n")


def case_terminal_table(cli):
    """On a terminal the table fits its width, aligned in cells with CJK and combining host
    names, long fields cut with the marker ("~" outside UTF-8); the progress is ASCII under
    LC_ALL=C. Into a pipe nothing is cut, whatever COLUMNS says."""
    base = {k: v for k, v in os.environ.items() if not k.startswith("LC_") and k != "LANG"}
    # Down to 30 columns no line wraps: columns are left out, the addresses always stay.
    for columns, locale, marker in [(60, "C.UTF-8", "\u2026"), (60, "C", "~"),
                                    (72, "C.UTF-8", "\u2026"), (200, "C.UTF-8", None),
                                    (44, "C.UTF-8", "\u2026"), (30, "C.UTF-8", "\u2026")]:
        name = "%d columns, LC_ALL=%s" % (columns, locale)
        out = run_on_terminal(cli, ["--timeout", "2"], columns,
                              dict(base, LC_ALL=locale), 30)
        # The progress line is cleared with CR and erase-line before the table comes.
        progress, _, table = out.rpartition(b"\r\x1b[K")
        check(b"Searching" in progress, "%s: no progress in %r" % (name, progress))
        if locale == "C":
            check(max(progress) < 0x80, "%s: progress not ASCII: %r" % (name, progress))
            check(b"Searching... " in progress, "%s: progress %r" % (name, progress))
        lines = table.decode().splitlines()
        check(len(lines) == 4 and lines[0].split()[:2] == ["HOST", "IP"],
              "%s: table %r" % (name, lines))
        for line in lines:
            check(cells(line) <= columns, "%s: %d cells in %r" % (name, cells(line), line))
            check(aligned(line, lines[0]), "%s: not aligned: %r" % (name, lines))
        text = "\n".join(lines)
        check(("\u2026" in text or "~" in text) == (marker is not None),
              "%s: cut marker: %r" % (name, lines))
        if marker is not None:
            check(marker in text, "%s: no %r in %r" % (name, marker, lines))
        check("\u202e" not in text, "%s: the override reached the terminal: %r" % (name, lines))
        if marker is None:
            check("abc\\xE2\\x80\\xAEgnp.exe" in text, "%s: host %r" % (name, lines))
        check(all(ip in text for ip in ("10.77.1.10", "10.77.1.11", "10.77.1.12")),
              "%s: an address is cut: %r" % (name, lines))

    r = run_cli(cli, ["--timeout", "2"], timeout=30, env=dict(base, COLUMNS="40",
                                                               LC_ALL="C.UTF-8"))
    table = r.stdout.decode()
    check(r.returncode == 0, "pipe: exit %d" % r.returncode)
    for whole in ("\u4e2d\u6587\u5b58\u50a8\u670d\u52a1\u5668\u4e00\u53f7",
                  "NS100-Enterprise", "wide-cjk-0123456789",
                  "abc\\xE2\\x80\\xAEgnp.exe", "cafe\u0301-nas"):
        check(whole in table, "pipe: %r cut or missing in %r" % (whole, table))
    lines = table.splitlines()
    check(all(aligned(l, lines[0]) for l in lines), "pipe: not aligned: %r" % lines)


def case_cannot_search(cli):
    """Loopback only: without a target no search can be made, which is status 4 with the
    reason on stderr and nothing on stdout; with a target the search runs and finds none (1);
    with no worker set up at all there is no search either (4)."""
    for args, status, said in [
            (["--json"], 4, "no network interface with an IPv4 address is up"),
            (["--csv", "--interface", "lo"], 4, "none of the interfaces given"),
            (["--json", "--timeout", "0", "--target", "127.0.0.1"], 1, None)]:
        r = run_cli(cli, args, timeout=30)
        err = r.stderr.decode()
        check(r.returncode == status, "%s: exit %d, %r" % (args, r.returncode, err))
        if said is not None:
            check(r.stdout == b"" and ("cannot search: " in err) and said in err,
                  "%s: stdout %r, stderr %r" % (args, r.stdout, err))
        else:
            check(json.loads(r.stdout) == [], "%s: stdout %r" % (args, r.stdout))
    # Both wildcard ports held by another program, and (loopback only) no per-interface
    # worker: no worker at all could be set up, though a target was given.
    held = []
    try:
        for port in (67, 1900):
            holder = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            held.append(holder)
            holder.bind(("0.0.0.0", port))
        r = run_cli(cli, ["--json", "--timeout", "0", "--target", "127.0.0.1"], timeout=30)
    finally:
        for holder in held:
            holder.close()
    err = r.stderr.decode()
    check(r.returncode == 4 and r.stdout == b""
          and "cannot search: no discovery worker could be set up" in err,
          "no worker: exit %d, stderr %r" % (r.returncode, err))


def case_timeout_sweep(cli):
    """A --timeout shorter than the sweep of the targets is lengthened to it, said in one line
    on stderr; one that is long enough is kept, silently. Loopback targets only."""
    for args, said in [(["--timeout", "1", "--target", "127.0.4.0/22"], True),
                       (["--timeout", "1", "--target", "127.0.4.1", "--target", "127.0.4.2"],
                        False)]:
        r = run_cli(cli, ["--json", "--no-remember"] + args, timeout=60)
        err = r.stderr.decode()
        check(r.returncode == 1 and json.loads(r.stdout) == [],
              "%s: exit %d, %r" % (args, r.returncode, err))
        lines = [l for l in err.splitlines() if "shorter than the sweep" in l]
        if said:
            check(len(lines) == 1 and "1022 target addresses" in lines[0]
                  and "searching for 6 s instead" in lines[0], "%s: stderr %r" % (args, err))
        else:
            check(lines == [], "%s: stderr %r" % (args, err))


def fifty_ids():
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "devices-fifty.txt")) as f:
        return {w[3:] for line in f if not line.startswith("#")
                for w in line.split() if w.startswith("id=")}


def listed_ids(cli, args):
    r = run_cli(cli, ["--json", "--no-remember"] + args, timeout=60)
    check(r.returncode == 0, "%s: exit %d, %r" % (args, r.returncode, r.stderr[-2000:]))
    return {d["id"] for d in json.loads(r.stdout)}


def case_answers_in(cli):
    """Without --timeout the search ends when the answers are in, with the same devices as
    --timeout 11 (five runs), however the fifty devices spread their answers."""
    want = fifty_ids()
    check(len(want) == 50, "devices-fifty.txt: %d ids" % len(want))
    fixed = listed_ids(cli, ["--timeout", "11"])
    check(fixed == want, "--timeout 11: missing %s" % sorted(want - fixed))
    for run in range(5):
        got = listed_ids(cli, [])
        check(got == fixed, "run %d: missing %s, more %s"
              % (run + 1, sorted(fixed - got), sorted(got - fixed)))


HOSTILE_HOST = "a\x1b[31mb\x07c\u202egnp.exe"


def check_no_raw_control(name, data, line_end=b"\n"):
    """No control byte but the line ends, no DEL, no C1 control and no override in data."""
    rest = data.replace(line_end, b"")
    bad = [b for b in rest if b < 0x20 or b == 0x7F]
    check(not bad, "%s: raw control bytes %r in %r" % (name, bytes(bad), data[-600:]))
    text = rest.decode("utf-8", "replace")
    check(not any(0x80 <= ord(c) <= 0x9F or c in "\u202e\u2066\u200b" for c in text),
          "%s: a format character reached the output: %r" % (name, text[-600:]))


def case_hostile_text(cli):
    """A host name with ESC, BEL and U+202E and a refused vendor with ESC and BEL: none of them
    reaches the table, the CSV, the --watch lines, the --raw lines or the --verbose log lines
    raw; JSON keeps the host name as text."""
    escaped = "a\\x1B[31mb\\x07c\\xE2\\x80\\xAEgnp.exe"
    r = run_cli(cli, ["--timeout", "3"], timeout=30)
    check(r.returncode == 0, "table: exit %d" % r.returncode)
    check_no_raw_control("table", r.stdout)
    check(escaped.encode() in r.stdout, "table: host not shown escaped: %r" % r.stdout)

    r = run_cli(cli, ["--csv", "--timeout", "3"], timeout=30)
    check(r.returncode == 0, "csv: exit %d" % r.returncode)
    check_no_raw_control("csv", r.stdout, b"\r\n")
    check(escaped.encode() in r.stdout, "csv: host not shown escaped: %r" % r.stdout)

    r = run_cli(cli, ["--watch", "--raw", "--verbose", "--timeout", "4"], timeout=30)
    check(r.returncode == 0, "watch: exit %d" % r.returncode)
    check_no_raw_control("watch lines", r.stdout)
    check_no_raw_control("verbose log", r.stderr)
    check(escaped.encode() in r.stdout, "watch: host not shown escaped: %r" % r.stdout)
    check(b"NewDeviceInfo.factory = EV\\x1B]0;X\\x07IL" in r.stderr,
          "the registry's line of the refused vendor: %r" % r.stderr[-800:])

    r = run_cli(cli, ["--json", "--timeout", "3"], timeout=30)
    check(r.returncode == 0, "json: exit %d" % r.returncode)
    hosts = [d["host"] for d in json.loads(r.stdout)]
    check(HOSTILE_HOST in hosts, "json: host %r" % hosts)


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    return run_case(CASES, (subprocess.TimeoutExpired, json.JSONDecodeError),
                    own_remembered_file=True)


if __name__ == "__main__":
    sys.exit(main())
