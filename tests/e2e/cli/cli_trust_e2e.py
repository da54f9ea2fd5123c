#!/usr/bin/env python3
"""End-to-end cases of nasscout-cli against a forger on the LAN: byes forged for real devices,
a bye flood during a search, made-up senders crowding the list, answers from beyond the subnets
sent straight to the per-interface workers, and a search short of file descriptors.

Run inside the sandbox LAN (tests/net/sandbox ... -- cli_trust_e2e.py CASE CLI); the forger is a
raw socket in the sandbox's host namespace (forge.py). Every wait has a deadline. Each case
prints its figures on one "info:" line. Exit status 0 when the case holds, 1 with a reason.
"""
import json
import os
import resource
import signal
import socket
import subprocess
import sys
import threading
import time

from cli_e2e import CaseFailed, LineReader, check, devsim_pids, run_case, run_cli
from forge import Forger, ssdp_notify

HOST_IP = "10.77.1.1"
STOP_DEADLINE = 10


def devices_of(path):
    """id -> ip of the devsim device lines in path."""
    devices = {}
    with open(path) as f:
        for line in f:
            fields = dict(w.split("=", 1) for w in line.split() if "=" in w)
            if "id" in fields:
                devices[fields["id"]] = fields["ip"]
    return devices


def sandbox_devices():
    files = sorted(n for n in os.listdir(os.environ["NASSCOUT_SANDBOX_DIR"])
                   if n.startswith("devices") and n.endswith(".txt"))
    devices = {}
    for name in files:
        devices.update(devices_of(os.path.join(os.environ["NASSCOUT_SANDBOX_DIR"], name)))
    check(devices, "no device file in the sandbox directory")
    return devices


def others_byes(devices, forger, plain):
    """Byes for every real id from three kinds of other address: this host (an ordinary
    socket), made-up addresses on the subnet, and the next real device's own address."""
    ids = sorted(devices)
    sent = 0
    for k, device_id in enumerate(ids):
        plain.sendto(ssdp_notify(device_id, devices[device_id], "QEV", alive=False),
                     ("239.143.255.250", 1900))
        forger.send("10.77.1.%d" % (200 + k % 50), ssdp_notify(device_id, "", "QEV", False))
        neighbour = devices[ids[(k + 1) % len(ids)]]
        forger.send(neighbour, ssdp_notify(device_id, "", "QEV", False))
        sent += 3
    return sent


def plain_socket():
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1)
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(HOST_IP))
    return sock


class Watch:
    """nasscout-cli --watch --json, with the devices it shows."""

    def __init__(self, cli):
        self.proc = subprocess.Popen([cli, "--watch", "--json"], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        self.out = LineReader(self.proc.stdout)
        self.shown = {}     # ip -> id
        self.removed = []   # ids, in order

    def apply(self, line):
        d = line["device"]
        if line["event"] == "removed":
            self.shown.pop(d["ip"], None)
            self.removed.append(d["id"])
        elif line["event"] in ("added", "changed"):
            self.shown[d["ip"]] = d["id"]
        return line

    def until(self, predicate, seconds, what):
        """Applies every line up to the first that matches (with the device state after it)."""
        deadline = time.monotonic() + seconds
        while True:
            left = deadline - time.monotonic()
            check(left > 0, "no %s within %ss" % (what, seconds))
            line = self.apply(self.out.wait_for(lambda l: True, left, what))
            if predicate(line):
                return line

    def kill(self):
        """Ends a --watch that a failed case left running."""
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
            try:
                status = self.proc.wait(timeout=STOP_DEADLINE)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
                raise CaseFailed("--watch still running %ss after SIGINT" % STOP_DEADLINE)
            check(status == 0, "--watch ended with %r" % status)


def case_forged_bye(cli):
    """Byes for all 40 listed devices from other addresses remove none; a bye from the
    device's own address still removes it."""
    devices = sandbox_devices()
    forger = Forger(HOST_IP)
    plain = plain_socket()
    watch = Watch(cli)
    try:
        watch.until(lambda l: set(devices.values()) <= set(watch.shown), 20,
                    "all %d devices listed" % len(devices))
        sent = others_byes(devices, forger, plain)
        # The marker: a bye from the device's own address, after the forged ones on the same
        # socket. Once it is shown, every forged bye before it has been handled.
        marker = sorted(devices)[0]
        forger.send(devices[marker], ssdp_notify(marker, "", "QEV", False))
        watch.until(lambda l: l["event"] == "removed" and l["device"]["id"] == marker, 15,
                    "the bye from %s's own address" % marker)
        # A later tick: devsim's alive round brings the marker back.
        for pid in devsim_pids():
            os.kill(pid, signal.SIGUSR1)
        watch.until(lambda l: l["event"] == "added" and l["device"]["id"] == marker, 15,
                    "the marker back after an alive round")
        wrongly = [i for i in watch.removed if i != marker]
        check(not wrongly, "forged byes removed %d of %d devices: %s"
              % (len(set(wrongly)), len(devices), sorted(set(wrongly))))
        check(set(devices.values()) <= set(watch.shown), "devices missing at the end")
        watch.stop()
    finally:
        watch.kill()
        forger.close()
        plain.close()
    print("info: %d forged byes from other addresses removed 0 of %d devices; the bye from "
          "the device's own address removed it" % (sent, len(devices)))


def case_bye_flood(cli):
    """Forged byes at 500 a second for every device during a whole search: all 40 listed."""
    devices = sandbox_devices()
    forger = Forger(HOST_IP)
    plain = plain_socket()
    stop = threading.Event()
    sent = [0]

    # One forged bye per step, cycling the ids and the kinds of sender.
    ids = sorted(devices)

    def paced():
        start = time.monotonic()
        n = 0
        while not stop.is_set():
            ahead = start + n / 500.0 - time.monotonic()
            if ahead > 0 and stop.wait(ahead):
                break
            device_id = ids[n % len(ids)]
            kind = (n // len(ids)) % 3
            if kind == 0:
                plain.sendto(ssdp_notify(device_id, devices[device_id], "QEV", False),
                             ("239.143.255.250", 1900))
            elif kind == 1:
                forger.send("10.77.1.%d" % (200 + n % 50), ssdp_notify(device_id, "", "QEV", False))
            else:
                neighbour = devices[ids[(n + 1) % len(ids)]]
                forger.send(neighbour, ssdp_notify(device_id, "", "QEV", False))
            sent[0] += 1
            n += 1

    sender = threading.Thread(target=paced)
    sender.start()
    try:
        start = time.monotonic()
        r = run_cli(cli, ["--json", "--timeout", "4"], timeout=60)
        seconds = time.monotonic() - start
    finally:
        stop.set()
        sender.join()
        forger.close()
        plain.close()
    try:
        listed = {d["ip"] for d in json.loads(r.stdout)}
    except ValueError:
        listed = set()
    check(r.returncode == 0 or not listed,
          "exit %d with %d devices listed" % (r.returncode, len(listed)))
    missing = sorted(set(devices.values()) - listed)
    rate = sent[0] / seconds if seconds > 0 else 0
    print("info: %d forged byes (%.0f a second) during the search; listed %d of %d"
          % (sent[0], rate, len(set(devices.values()) & listed), len(devices)))
    check(not missing, "not listed during the bye flood: %s" % missing)


# Made-up announcers on a subnet of their own, attached to lan1 for the case; senders beyond
# every attached subnet from 10.77.128.1 on.
CROWD_PREFIX = "10.77.32.1/19"


def on_subnet_sender(i):
    n = 0x0A4D2002 + i  # 10.77.32.2 and on
    return socket.inet_ntoa(n.to_bytes(4, "big"))


def off_subnet_sender(i):
    n = 0x0A4D8001 + i  # 10.77.128.1 and on
    return socket.inet_ntoa(n.to_bytes(4, "big"))


def case_crowd(cli, runs=3, on_subnet=4096, off_subnet=20000):
    """The list filled by made-up announcers on the subnet, 20,000 made-up senders from beyond
    it, and then the 50 real devices answering 1 s after the probe: all 50 are listed, in
    each of 3 runs."""
    devices = sandbox_devices()
    capacity = json.loads(run_cli(cli, ["--diagnose", "--json", "--timeout", "0"],
                                  timeout=30).stdout)["registry"]["capacity"]
    check(capacity <= on_subnet, "the list holds %d: %d announcers do not fill it"
          % (capacity, on_subnet))
    subprocess.run(["ip", "addr", "add", CROWD_PREFIX, "dev", "lan1"], check=True)
    forger = Forger(HOST_IP)
    results = []
    try:
        for run in range(runs):
            results.append(crowd_run(cli, devices, forger, capacity, on_subnet, off_subnet))
    finally:
        for pid in devsim_pids():
            os.kill(pid, signal.SIGCONT)
        forger.close()
        subprocess.run(["ip", "addr", "del", CROWD_PREFIX, "dev", "lan1"])
    print("info: %d runs; real devices listed per run: %s of %d, each answering after the list "
          "was full (%d made-up on-subnet announcers, %d off-subnet senders per run); "
          "off-subnet shown: %s"
          % (runs, [r[0] for r in results], len(devices), on_subnet, off_subnet,
             [r[1] for r in results]))


def crowd_run(cli, devices, forger, capacity, on_subnet, off_subnet):
    # The real devices wait (their answers to the first probe stay queued) until the list is
    # full of made-up announcements.
    pids = devsim_pids()
    for pid in pids:
        os.kill(pid, signal.SIGSTOP)
    watch = Watch(cli)
    stop = threading.Event()
    try:
        real_ips = set(devices.values())
        fake_ips = {on_subnet_sender(i) for i in range(on_subnet)}
        off_ips = {off_subnet_sender(i) for i in range(off_subnet)}

        def announce(i):
            ip = on_subnet_sender(i)
            forger.send(ip, ssdp_notify("fake-%d" % i, ip, "QEV", True))

        def beyond(i):
            ip = off_subnet_sender(i)
            forger.send(ip, ssdp_notify("far-%d" % i, ip, "QEV", True))

        # Interleaved, five from beyond to one on the subnet, in batches that the finder has
        # shown before the next goes out; whatever a full buffer lost is sent again.
        pending = list(range(on_subnet))
        far = 0
        deadline = time.monotonic() + 60
        while sum(1 for ip in watch.shown if ip in fake_ips) < capacity:
            check(time.monotonic() < deadline, "the list never filled (%d of %d)"
                  % (len(watch.shown), capacity))
            batch, pending = pending[:200], pending[200:]
            if not batch:
                pending = [i for i in range(on_subnet) if on_subnet_sender(i) not in watch.shown]
                continue
            for i in batch:
                announce(i)
                for _ in range(5):
                    if far < off_subnet:
                        beyond(far)
                        far += 1
            want = min(capacity, sum(1 for ip in watch.shown if ip in fake_ips) + len(batch))
            try:
                watch.until(lambda l: sum(1 for ip in watch.shown if ip in fake_ips) >= want,
                            3, "the batch shown")
            except CaseFailed:
                pass  # lost in a full buffer: sent again in the next pass
        while far < off_subnet:
            beyond(far)
            far += 1

        # Beside the real answers, the flood goes on: on the subnet and from beyond.
        def flood():
            n = 0
            while not stop.is_set():
                announce(n % on_subnet)
                beyond(n % off_subnet)
                n += 1
                if n % 100 == 0:
                    stop.wait(0.05)
        sender = threading.Thread(target=flood)
        sender.start()
        try:
            for pid in pids:
                os.kill(pid, signal.SIGCONT)
            # The next probe round as well: answers 1 s after it.
            watch.until(lambda l: real_ips <= set(watch.shown), 40,
                        "all %d real devices listed" % len(real_ips))
        finally:
            stop.set()
            sender.join()
        shown_off = len(off_ips & set(watch.shown))
        check(shown_off == 0, "%d senders from beyond the subnets shown" % shown_off)
        listed = len(real_ips & set(watch.shown))
        watch.stop()
        return listed, shown_off
    finally:
        watch.kill()


# The first per-interface workers' ports: a worker listens on its own local address there and
# takes the answers to its probes.
INTERFACE_PORTS = (1530, 1550, 1570, 1590)


def answer_bytes(device_id, ip, vendor):
    """One answer to the search, as a device of that vendor sends it."""
    return ("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\n"
            "LOCATION: http://%s:5000/description.xml\r\n"
            "SERVER: ZEPH/2.1, UPnP/1.0, %s/abnas/AB1/0.1\r\n"
            "ST: urn:schemas-upnp-org:device:HomeNasDevice:1\r\n"
            "USN: uuid:%s::upnp:rootdevice\r\n\r\n" % (ip, vendor, device_id)).encode()


def case_answer_from_beyond(cli):
    """Answers sent straight to the per-interface workers' ports from senders beyond the local
    subnets, never asked, are not listed; the same answer from a sender on the subnet is."""
    forger = Forger(HOST_IP)
    watch = Watch(cli)
    beyond = [off_subnet_sender(i) for i in range(20)]
    try:
        watch.until(lambda l: True, 20, "a first device listed")
        for port in INTERFACE_PORTS:
            for i, ip in enumerate(beyond):
                forger.send(ip, answer_bytes("far-%d" % i, ip, "QEV"), dest=(HOST_IP, port))
        # The marker, sent after them to the same ports: once it is listed, every answer before
        # it has been handled.
        marker = "10.77.1.250"
        for port in INTERFACE_PORTS:
            forger.send(marker, answer_bytes("near-1", marker, "QEV"), dest=(HOST_IP, port))
        watch.until(lambda l: marker in watch.shown, 15, "the answer from %s" % marker)
        shown = sorted(set(beyond) & set(watch.shown))
        check(not shown, "%d answers from beyond the subnets listed: %s" % (len(shown), shown))
        watch.stop()
    finally:
        watch.kill()
        forger.close()
    print("info: %d answers from %d senders beyond the subnets to the per-interface ports: "
          "0 listed; the same answer from %s on the subnet listed"
          % (len(beyond) * len(INTERFACE_PORTS), len(beyond), marker))


def case_descriptors(cli):
    """With 61 local addresses and a limit of 32 open files, --diagnose names every address the
    search could not use and says why."""
    names = ["nsd%d" % i for i in range(60)]
    for i, name in enumerate(names):
        # A veth pair whose far end stays down: an interface that is up, with an address.
        subprocess.run(["ip", "link", "add", name, "type", "veth", "peer", "name", name + "p"],
                       check=True)
        subprocess.run(["ip", "addr", "add", "10.77.%d.1/24" % (100 + i), "dev", name],
                       check=True)
        subprocess.run(["ip", "link", "set", name, "up"], check=True)
    try:
        def limit():
            resource.setrlimit(resource.RLIMIT_NOFILE, (32, 32))
        r = subprocess.run([cli, "--diagnose", "--timeout", "1"], capture_output=True,
                           timeout=60, preexec_fn=limit)
        # The findings, not the list of interfaces above them, must name the addresses.
        text = r.stdout.decode(errors="replace")
        check("\nFindings\n" in text, "no findings:\n" + text)
        text = text.split("\nFindings\n", 1)[1]
        words = set(text.replace("(", " ").replace(")", " ").replace(",", " ").split())
        check("not searched" in text, "--diagnose says nothing of addresses not searched:\n"
              + text)
        unnamed = [n for n in names if n not in words]
        check(not unnamed, "not named: %s\n%s" % (unnamed, text))
        check("file descriptors" in text and "ulimit -n" in text, "no reason or advice:\n" + text)
        j = json.loads(subprocess.run([cli, "--diagnose", "--json", "--timeout", "1"],
                                      capture_output=True, timeout=60,
                                      preexec_fn=limit).stdout)
        unsearched = j["unsearched"]
        print("info: ulimit -n 32, %d local addresses: --diagnose names %d not searched (%s); "
              "exit %d" % (len(names) + 1, len(unsearched),
                           unsearched[0]["reason"] if unsearched else "-", r.returncode))
        check(len(unsearched) >= len(names), "JSON lists %d not searched" % len(unsearched))
    finally:
        for name in names:
            subprocess.run(["ip", "link", "del", name], stderr=subprocess.DEVNULL)


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    return run_case(CASES)


if __name__ == "__main__":
    sys.exit(main())
