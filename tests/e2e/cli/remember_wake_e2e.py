#!/usr/bin/env python3
"""End-to-end cases of nasscout-cli's remembered devices, --wake and --csv.

Run inside the sandbox LAN (tests/net/sandbox ... -- remember_wake_e2e.py CASE CLI) or, for
the cases that send nothing, inside a bare namespace (tests/net/netns-run -- ...).
Every wait has a deadline. Exit status 0 when the case holds, 1 with a reason otherwise.
"""
import csv
import io
import json
import os
import socket
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import cli_e2e  # noqa: E402
from cli_e2e import CaseFailed, LineReader, check, run_case, run_cli  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
COLUMNS = ["id", "ip", "host", "product", "firmware", "os_version", "vendor", "type",
           "lifetime", "from"]
# devices-wake.txt: one device per subnet.
WAKE_DEVICES = {"wake-one": ("10.77.1.10", 1), "wake-two": ("10.77.2.10", 2)}


def remembered(path):
    with open(path) as f:
        return {d["id"]: d for d in json.load(f)["devices"]}


def namespace(subnet):
    """The sandbox's device namespace of a subnet: its prefix starts the sandbox's dir name."""
    prefix = os.path.basename(os.environ["NASSCOUT_SANDBOX_DIR"]).split("-sandbox")[0]
    return "%sd%d" % (prefix, subnet)


def lan_mac(subnet):
    r = subprocess.run(["ip", "netns", "exec", namespace(subnet), "cat",
                        "/sys/class/net/lan/address"], capture_output=True, timeout=10)
    check(r.returncode == 0, "cannot read the MAC of subnet %d: %r" % (subnet, r.stderr))
    return r.stdout.decode().strip()


def magic_hex(mac):
    return ("ff" * 6 + mac.replace(":", "").replace("-", "").lower() * 16)


class Listeners:
    """A port-9 listener in each device namespace; rounds end with an END marker per subnet."""

    def __init__(self, subnets):
        self.procs = {}
        self.readers = {}
        for n in subnets:
            proc = subprocess.Popen(["ip", "netns", "exec", namespace(n), "python3",
                                     os.path.join(HERE, "wol_listener.py")],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            self.procs[n] = proc
            self.readers[n] = LineReader(proc.stdout)
        for n, reader in self.readers.items():
            reader.wait_for(lambda l: l == "ready", 10, "the listener of subnet %d" % n)

    def round(self):
        """Sends END to every subnet's broadcast address; what each listener got before it."""
        for n in self.procs:
            sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
            sock.bind(("10.77.%d.1" % n, 0))
            sock.sendto(b"END", ("10.77.%d.255" % n, 9))
            sock.close()
        got = {}
        for n, reader in self.readers.items():
            reader.wait_for(lambda l: l == {"end": True}, 10, "the END marker on subnet %d" % n)
            got[n], reader.lines = reader.lines, []
        return got

    def close(self):
        for proc in self.procs.values():
            proc.terminate()
            proc.wait(timeout=10)


def check_one_magic_packet(got, subnet, mac, note):
    """The listener of `subnet` got exactly one magic packet for mac, sent to its subnet's
    broadcast address from the host; every other listener got nothing."""
    for n, datagrams in got.items():
        if n != subnet:
            check(datagrams == [], "%s: subnet %d got %r" % (note, n, datagrams))
            continue
        check(len(datagrams) == 1, "%s: subnet %d got %r" % (note, n, datagrams))
        d = datagrams[0]
        check(d["len"] == 102 and d["hex"] == magic_hex(mac), "%s: packet %r" % (note, d))
        check(d["dst"] == "10.77.%d.255" % n, "%s: sent to %r" % (note, d["dst"]))
        check(d["src"] == "10.77.%d.1" % n, "%s: sent from %r" % (note, d["src"]))


# --- Cases ---------------------------------------------------------------------------------

def case_wake(cli):
    """A search remembers each device with its MAC from the host's neighbour table (the lan MAC
    of its device namespace); --wake ID then sends one magic packet to the broadcast address of
    that device's subnet only; a MAC given directly goes where --interface says."""
    store = os.environ["NASSCOUT_REMEMBERED_FILE"]
    r = run_cli(cli, ["--json", "--timeout", "3"], timeout=30)
    check(r.returncode == 0, "search: exit %d, %r" % (r.returncode, r.stderr))
    check(b"warning" not in r.stderr, "search: %r" % r.stderr)
    kept = remembered(store)
    check(set(kept) == set(WAKE_DEVICES), "remembered %s" % sorted(kept))
    for device_id, (ip, subnet) in WAKE_DEVICES.items():
        d = kept[device_id]
        check(d["ip"] == ip, "%s: ip %r" % (device_id, d))
        check(d["mac"] == lan_mac(subnet), "%s: MAC %r, the namespace's lan has %r"
              % (device_id, d["mac"], lan_mac(subnet)))
        check(d["last_seen"] > 0, "%s: last_seen %r" % (device_id, d))

    listeners = Listeners([1, 2])
    try:
        w = run_cli(cli, ["--wake", "wake-two"], timeout=10)
        check(w.returncode == 0, "wake: exit %d, %r" % (w.returncode, w.stderr))
        lines = w.stdout.decode().splitlines()
        check(len(lines) == 1 and "magic packet for %s to 10.77.2.255 port 9 on lan2"
              % lan_mac(2) in lines[0], "wake: stdout %r" % w.stdout)
        check_one_magic_packet(listeners.round(), 2, lan_mac(2), "--wake wake-two")

        mac = "02:00:5E:10:20:30"
        w = run_cli(cli, ["--wake", mac.replace(":", "-"), "--interface", "lan1"], timeout=10)
        check(w.returncode == 0, "wake by MAC: exit %d, %r" % (w.returncode, w.stderr))
        check(b"to 10.77.1.255 port 9 on lan1" in w.stdout, "wake by MAC: %r" % w.stdout)
        check_one_magic_packet(listeners.round(), 1, mac, "--wake MAC --interface lan1")
    finally:
        listeners.close()


def case_csv(cli):
    """--csv lists exactly the accepted devices, the columns of --json, read back by a CSV
    reader; the devices are remembered as after any search."""
    store = os.environ["NASSCOUT_REMEMBERED_FILE"]
    r = run_cli(cli, ["--csv", "--timeout", "3"], timeout=30)
    check(r.returncode == 0, "exit %d, %r" % (r.returncode, r.stderr))
    text = r.stdout.decode()
    check(text.endswith("\r\n"), "records end with CRLF: %r" % text[-20:])
    rows = list(csv.reader(io.StringIO(text, newline="")))
    check(rows and rows[0] == COLUMNS, "header %r" % rows[:1])
    by_id = {row[0]: dict(zip(COLUMNS, row)) for row in rows[1:]}
    check(len(by_id) == len(rows) - 1, "an id twice: %r" % rows)
    check(set(by_id) == set(cli_e2e.EXPECTED), "listed %s" % sorted(by_id))
    for device_id, (ip, host, product, vendor, _, _) in cli_e2e.EXPECTED.items():
        row = by_id[device_id]
        check((row["ip"], row["host"], row["product"], row["vendor"]) == (ip, host, product,
                                                                            vendor),
              "%s: %r" % (device_id, row))
        check(row["type"] in ("1", "2") and row["lifetime"] == "60", "%s: %r" % (device_id, row))
    check(set(remembered(store)) == set(cli_e2e.EXPECTED), "remembered %s"
          % sorted(remembered(store)))


def case_remember_options(cli):
    """--no-remember writes nothing; a store that cannot be written is one warning, and the
    search still succeeds with its full output."""
    with tempfile.TemporaryDirectory(prefix="nasscout-e2e-") as scratch:
        env = dict(os.environ, NASSCOUT_REMEMBERED_FILE=os.path.join(scratch, "r.json"))
        r = run_cli(cli, ["--json", "--no-remember", "--timeout", "3"], timeout=30, env=env)
        check(r.returncode == 0, "--no-remember: exit %d" % r.returncode)
        check(os.listdir(scratch) == [], "--no-remember wrote %r" % os.listdir(scratch))

        blocker = os.path.join(scratch, "a-file")
        with open(blocker, "w") as f:
            f.write("not a directory")
        env["NASSCOUT_REMEMBERED_FILE"] = os.path.join(blocker, "remembered.json")
        r = run_cli(cli, ["--json", "--timeout", "3"], timeout=30, env=env)
        check(r.returncode == 0, "unwritable store: exit %d, %r" % (r.returncode, r.stderr))
        cli_e2e.check_listed_devices(json.loads(r.stdout))
        warnings = [l for l in r.stderr.decode().splitlines() if "warning" in l]
        check(len(warnings) == 1 and "not remembered" in warnings[0],
              "unwritable store: stderr %r" % r.stderr)


def case_wake_refused(cli):
    """What --wake cannot do: exit 1 with the reason, or 2 for the command line; nothing on
    stdout. Runs where nothing could be woken (loopback only)."""
    store = os.environ["NASSCOUT_REMEMBERED_FILE"]
    with open(store, "w") as f:
        json.dump({"version": 1, "devices": [
            {"id": "sleepy", "ip": "10.77.1.10", "host": "nas", "mac": ""},
            {"id": "far", "ip": "10.77.5.10", "host": "far", "mac": "02:00:00:00:00:05"}]}, f)
    cases = [
        (["--wake", "sleepy"], 1, "no MAC address is known for nas (id sleepy"),
        (["--wake", "far"], 1, "no interface of this machine is on the subnet of 10.77.5.10"),
        (["--wake", "far", "--interface", "nothere0"], 1, "no interface 'nothere0'"),
        (["--wake", "nobody-knows"], 1, "neither the id of a remembered device"),
        (["--wake", "02:00:00:00:00:01"], 2, "--interface NAME"),
        (["--wake", "02:00:00:00:00:01", "--interface", "lo"], 1, "loopback"),
        (["--wake", "01:00:5e:00:00:01", "--interface", "lo"], 1, "group address"),
        (["--wake", "sleepy", "--json"], 2, "cannot be used with --json"),
        (["--csv", "--watch"], 2, "--watch"),
        (["--wake", "far", "--interface", "lo", "--interface", "lan1"], 2, "one interface"),
    ]
    for args, status, reason in cases:
        r = run_cli(cli, args, timeout=10)
        err = r.stderr.decode()
        check(r.returncode == status, "%s: exit %d, %r" % (args, r.returncode, err))
        check(r.stdout == b"", "%s: stdout %r" % (args, r.stdout))
        lines = err.splitlines()
        check(len(lines) == 1 and reason in lines[0], "%s: stderr %r" % (args, err))
        if status == 2:
            check("--help" in lines[0], "%s: no pointer to --help: %r" % (args, err))


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    return run_case(CASES, (subprocess.TimeoutExpired, json.JSONDecodeError, OSError, KeyError),
                    own_remembered_file=True)


if __name__ == "__main__":
    sys.exit(main())
