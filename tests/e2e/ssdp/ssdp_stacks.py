#!/usr/bin/env python3
"""The finder beside SSDP stacks that no one here wrote, and beside raw variants of the
messages, on the sandbox LAN.

    ssdp_stacks.py CASE CLI [FIXTURES]

    variants     one variant per source address (fixtures/ssdp/variants), as answers and as
                 announcements: every legal one listed with its fields, no illegal one; prints
                 the variant table
    gssdp        a GSSDP ResourceGroup device, searched by address, listed with vendor, host and
                 product from its SERVER value
    node_ssdp    two node-ssdp devices in --watch; node-ssdp's standard byebye removes each, a
                 byebye naming one from another address does not
    discover     GSSDP's resource browser finds devsim's devices (upnp:rootdevice) and an HTTP
                 GET of each LOCATION gives its description
    firmware     SSDP answer with firmware 1.4, then the broadcast answer without firmware:
                 1.4 in the table, JSON, CSV and remembered file, in 10 of 10 runs

Run it inside the sandbox LAN (tests/net/sandbox ... -- ssdp_stacks.py CASE CLI); it starts
the other stacks in the sandbox's device namespace of subnet 1 (it needs root). Every wait has
a deadline. Exit status 0 when the case holds, 1 with a reason, 77 when a stack is missing.
"""
import csv
import io
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "cli"))
from cli_e2e import CaseFailed, LineReader, check  # noqa: E402

DEBIAN_PYTHON = "/usr/bin/python3"  # the one python3-gi belongs to
HOME_NAS = "urn:schemas-upnp-org:device:HomeNasDevice:1"


class Skip(Exception):
    pass


def device_namespace():
    """The sandbox's device namespace of subnet 1: its prefix starts the sandbox's dir name."""
    prefix = os.path.basename(os.environ["NASSCOUT_SANDBOX_DIR"]).split("-sandbox")[0]
    return prefix + "d1"


class Stack:
    """A program in the device namespace, ready once it prints its ready line."""

    def __init__(self, argv, ready, seconds=10):
        self.proc = subprocess.Popen(["ip", "netns", "exec", device_namespace()] + argv,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.lines = TextLines(self.proc.stdout)
        line = self.lines.wait_for(lambda l: True, seconds, "ready line of %s" % argv)
        if line != ready:
            err = self.proc.stderr.read().decode(errors="replace") if self.proc.poll() else ""
            raise CaseFailed("%s said %r, not %r %s" % (argv, line, ready, err))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class TextLines(LineReader):
    """Lines of text, not JSON."""

    @staticmethod
    def parse(line):
        return line.decode(errors="replace")


def listed(cli, args=(), timeout=4):
    """The devices of one search, as --json gives them, by id."""
    r = subprocess.run([cli, "--json", "--timeout", str(timeout)] + list(args),
                       capture_output=True, timeout=timeout + 30)
    check(r.returncode in (0, 1), "nasscout-cli exit %d: %s" % (r.returncode, r.stderr[-500:]))
    return {d["id"]: d for d in json.loads(r.stdout)}


def read_fields(path):
    fields = {}
    with open(path) as f:
        for line in f.read().splitlines():
            key, _, value = line.partition("=")
            fields[key] = value.replace("\\r", "\r").replace("\\n", "\n").replace("\\t", "\t") \
                .replace("\\\\", "\\")
    return fields


# --- variants ---

def case_variants(cli, fixtures):
    sys.path.insert(0, HERE)
    import ssdp_responder as responder
    table = {}
    counts = []
    for kind in ("answer", "notify"):
        names = responder.variant_files(fixtures, kind)
        stack = Stack(["python3", os.path.join(HERE, "ssdp_responder.py"), "variants", kind,
                       fixtures], "responder: ready")
        try:
            devices = listed(cli, timeout=4)
        finally:
            stack.stop()
        for i, name in enumerate(names):
            sender, host, uuid = responder.variant_addresses(i)
            want = read_fields(os.path.join(fixtures, "variants", name + ".fields"))
            variant = name[:-len("-" + kind)]
            got = devices.get(uuid)
            row = table.setdefault(variant, {})
            row[kind] = got is not None
            if want["result"] != "Record":
                # Not under its own id, nor under any other from its addresses.
                row[kind] = any(d["ip"] in (sender, host) or d["id"] == uuid
                                for d in devices.values())
                row[kind + "_right"] = not row[kind]
                continue
            ip = {"192.168.1.20": host, "192.0.2.30": sender}.get(want["ip"], want["ip"])
            expected = {"ip": ip, "host": want["host"], "product": want["product"],
                        "firmware": want["firmware"], "os_version": want["os_version"],
                        "vendor": want["factory"].upper()}
            row[kind + "_right"] = got is not None and all(
                got.get(k) == v for k, v in expected.items())
            if not row[kind + "_right"]:
                row[kind + "_detail"] = "want %r got %r" % (expected, got)
        legal = sum(1 for name in names if read_fields(os.path.join(
            fixtures, "variants", name + ".fields"))["result"] == "Record")
        print("%s: %d listed, %d legal variants" % (kind, len(devices), legal))
        if len(devices) != legal:
            counts.append("%s: %d listed, %d legal" % (kind, len(devices), legal))
    print("%-24s %-8s %-8s %-8s %s" % ("variant", "legal", "answer", "notify", "fields right"))
    bad = []
    for variant, row in sorted(table.items()):
        legal = all(read_fields(os.path.join(fixtures, "variants", "%s-%s.fields" % (variant, k)))
                    ["result"] == "Record" for k in ("answer", "notify") if k in row)
        right = all(row.get(k + "_right", True) for k in ("answer", "notify"))
        print("%-24s %-8s %-8s %-8s %s" % (variant, "yes" if legal else "no",
                                          "listed" if row.get("answer") else "-",
                                          "listed" if row.get("notify") else "-",
                                          "yes" if right else "NO"))
        if not right:
            bad.append("%s: %s" % (variant, row.get("answer_detail") or row.get("notify_detail")
                                   or "listed although illegal"))
    check(not bad and not counts, "variants wrong:\n  " + "\n  ".join(counts + bad))


# --- GSSDP ---

def need_gssdp():
    r = subprocess.run([DEBIAN_PYTHON, "-c", "import gi; gi.require_version('GSSDP', '1.6')"],
                       capture_output=True)
    if r.returncode != 0:
        raise Skip("GSSDP from Python is missing (apt install python3-gi gir1.2-gssdp-1.6)")


def case_gssdp(cli, _fixtures):
    need_gssdp()
    address = "10.77.1.50"
    subprocess.run(["ip", "-n", device_namespace(), "addr", "add", address + "/24", "dev",
                    "lan"], check=True)
    stack = Stack([DEBIAN_PYTHON, os.path.join(HERE, "gssdp_device.py"), "lan", address,
                   "gssdp-0001", "ZEPH/3.1, UPnP/1.0, Kolda/gnas/G100/2.0"], "gssdp: ready")
    try:
        # GSSDP keeps to UPnP's own group, so the finder reaches it by address.
        devices = listed(cli, ["--target", address], timeout=4)
    finally:
        stack.stop()
    d = devices.get("gssdp-0001")
    check(d is not None, "GSSDP device not listed: %r" % devices)
    got = (d["ip"], d["vendor"], d["host"], d["product"], d["firmware"], d["os_version"])
    check(got == (address, "KOLDA", "gnas", "G100", "2.0", "3.1"), "GSSDP device as %r" % (got,))


# --- node-ssdp ---

def need_node():
    node = shutil.which("node") or shutil.which("nodejs")
    module = os.path.join(HERE, "npm", "node_modules", "node-ssdp")
    if not node or not os.path.isdir(module):
        raise Skip("node-ssdp is missing (scripts/install-deps runs npm ci in %s)"
                   % os.path.join(HERE, "npm"))
    return node


def standard_bye(uuid, sock):
    sock.sendto(("NOTIFY * HTTP/1.1\r\nHOST: 239.143.255.250:1900\r\nNT: upnp:rootdevice\r\n"
                 "NTS: ssdp:byebye\r\nUSN: uuid:%s::upnp:rootdevice\r\n\r\n" % uuid).encode(),
                ("239.143.255.250", 1900))


def case_node_ssdp(cli, _fixtures):
    node = need_node()
    devices = {"node-0001": "10.77.1.61", "node-0002": "10.77.1.62"}
    for address in devices.values():
        subprocess.run(["ip", "-n", device_namespace(), "addr", "add", address + "/24", "dev",
                        "lan"], check=True)
    watch = subprocess.Popen([cli, "--watch", "--json"], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL)
    stacks = {}
    try:
        out = LineReader(watch.stdout)
        for uuid, address in devices.items():
            stacks[uuid] = Stack([node, os.path.join(HERE, "node_ssdp_device.js"), address,
                                  uuid, "ZEPH/3.0, UPnP/1.0, Tando5/%s/N300/2.5" % uuid],
                                 "node-ssdp: ready")
        pending = set(devices)
        while pending:
            line = out.wait_for(lambda l: l["event"] == "added" and l["device"]["id"] in pending,
                                10, "added for %s" % pending)
            d = line["device"]
            check((d["ip"], d["vendor"], d["host"], d["product"], d["firmware"]) ==
                  (devices[d["id"]], "TANDO5", d["id"], "N300", "2.5"), "listed as %r" % d)
            pending.discard(d["id"])

        # A standard byebye naming node-0002, from an address it was not heard from.
        forger = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        forger.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1)
        standard_bye("node-0002", forger)
        # node-0001 leaves: its byebye alone removes it. Its bye comes after the forged one, so
        # the list the finder shows after it has seen both.
        left = time.monotonic()
        stacks.pop("node-0001").stop()
        line = out.wait_for(lambda l: l["event"] == "removed", 5, "removed after the byebye")
        latency = time.monotonic() - left
        check(line["device"]["id"] == "node-0001", "removed %r" % line)
        print("node-ssdp byebye to removed line: %.3f s" % latency)
        # node-0002 is still listed: its own byebye removes it now.
        stacks.pop("node-0002").stop()
        line = out.wait_for(lambda l: l["event"] == "removed", 5, "removed after the byebye")
        check(line["device"]["id"] == "node-0002", "removed %r" % line)
        watch.send_signal(signal.SIGINT)
        check(watch.wait(timeout=5) == 0, "exit %r after SIGINT" % watch.returncode)
    finally:
        for stack in stacks.values():
            stack.stop()
        if watch.poll() is None:
            watch.kill()
            watch.wait()


# --- GSSDP's browser on devsim ---

def case_discover(_cli, _fixtures):
    need_gssdp()
    browser = subprocess.Popen([DEBIAN_PYTHON, os.path.join(HERE, "gssdp_discover.py"), "lan1",
                                "upnp:rootdevice"], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    try:
        lines = TextLines(browser.stdout)
        want = {"uuid:A1::upnp:rootdevice": "10.77.1.10", "uuid:B2::upnp:rootdevice": "10.77.1.11"}
        found = {}
        while set(found) != set(want):
            line = lines.wait_for(lambda l: l.startswith("available "), 10,
                                  "devsim's devices (have %s)" % sorted(found))
            _, usn, location = line.split()[:3]
            found[usn] = location
        for usn, ip in want.items():
            location = found[usn]
            check(location == "http://%s:5000/description.xml" % ip, "LOCATION %r" % location)
            with urllib.request.urlopen(location, timeout=5) as r:
                body = r.read().decode()
                check(r.status == 200, "GET %s: %d" % (location, r.status))
            uuid = usn.split("::")[0]
            check("<UDN>%s</UDN>" % uuid in body and HOME_NAS in body,
                  "description of %s: %r" % (location, body))
    finally:
        browser.terminate()
        browser.wait(timeout=5)


# --- firmware kept ---

def case_firmware(cli, _fixtures):
    runs = 10
    good = 0
    remembered = os.environ["NASSCOUT_REMEMBERED_FILE"]
    stack = Stack(["python3", os.path.join(HERE, "ssdp_responder.py"), "firmware"],
                  "responder: ready")
    try:
        for run in range(runs):
            kind = ("json", "csv", "table")[run % 3]
            r = subprocess.run([cli, "--timeout", "3"] + ([] if kind == "table" else
                                                          ["--" + kind]),
                               capture_output=True, timeout=40)
            check(r.returncode == 0, "run %d: exit %d %s" % (run, r.returncode, r.stderr[-300:]))
            text = r.stdout.decode()
            if kind == "json":
                firmware = {d["id"]: d["firmware"] for d in json.loads(text)}.get("fw-0001")
            elif kind == "csv":
                rows = list(csv.DictReader(io.StringIO(text, newline="")))
                firmware = {row["id"]: row["firmware"] for row in rows}.get("fw-0001")
            else:
                row = [l for l in text.splitlines() if "fw-0001" in l]
                firmware = "1.4" if row and " 1.4 " in row[0] else row
            with open(remembered) as f:
                kept = {d["id"]: d for d in json.load(f)["devices"]}.get("fw-0001", {})
            ok = firmware == "1.4" and kept.get("firmware") == "1.4"
            print("run %d (%s): firmware %r, remembered %r" % (run + 1, kind, firmware,
                                                              kept.get("firmware")))
            good += ok
    finally:
        stack.stop()
    print("firmware 1.4 kept in %d of %d runs" % (good, runs))
    check(good == runs, "firmware kept in %d of %d runs" % (good, runs))


CASES = {"variants": case_variants, "gssdp": case_gssdp, "node_ssdp": case_node_ssdp,
         "discover": case_discover, "firmware": case_firmware}


def main():
    if len(sys.argv) not in (3, 4) or sys.argv[1] not in CASES:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        CASES[sys.argv[1]](sys.argv[2], sys.argv[3] if len(sys.argv) == 4 else None)
    except Skip as e:
        print("SKIP: %s" % e)
        return 77
    except CaseFailed as e:
        print("FAIL: %s: %s" % (sys.argv[1], e))
        return 1
    print("%s: passed" % sys.argv[1])
    return 0


if __name__ == "__main__":
    sys.exit(main())
