#!/usr/bin/env python3
"""End-to-end cases of publishing to and reading from an MQTT broker, with a real Mosquitto.

Run in the core namespace of tests/net/sites (mqtt_e2e.py CASE CLI [EXTRA]): the broker runs
there, with a configuration, persistence directory and password file of the case's own, and
listens on the core's addresses only (10.77.S.254 on each site's LAN, 127.0.0.1). Each site's
finder runs in that site's namespace and publishes to the broker; subscribers run beside the
broker. Every wait has a deadline. Exit 0 when the case holds, 1 with a reason otherwise.
"""
import base64
import hashlib
import json
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

PORT = 1883
PREFIX = "nasscout"
VENDORS = ["QEV", "TANDO5", "BREMU", "KOLDA", "LINTERO"]


class CaseFailed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise CaseFailed(message)


def site_namespaces():
    return os.environ["NASSCOUT_SITE_NAMESPACES"].split()


def device_namespaces():
    return os.environ["NASSCOUT_DEVICE_NAMESPACES"].split()


def site_devices(site):
    """The (id -> ip) of the devices that tests/net/sites gave site number `site` (from 1)."""
    devices = {}
    with open(os.path.join(os.environ["NASSCOUT_SITES_DIR"], "devices-%d.txt" % site)) as f:
        for line in f:
            pairs = dict(p.split("=", 1) for p in line.split())
            devices[pairs["id"]] = pairs["ip"]
    return devices


def devsim_pid(site):
    with open(os.path.join(os.environ["NASSCOUT_SITES_DIR"], "devsim-%d.pid" % site)) as f:
        return int(f.read())


class Processes:
    """Every process a case starts; all are ended when the case ends, however it ends."""

    def __init__(self):
        self.procs = []

    def start(self, args, **kwargs):
        proc = subprocess.Popen(args, **kwargs)
        self.procs.append(proc)
        return proc

    def end_all(self):
        for proc in self.procs:
            if proc.poll() is None:
                proc.kill()
        for proc in self.procs:
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass


class Broker:
    """Mosquitto with a configuration of its own in a scratch directory."""

    def __init__(self, procs, scratch, persistence=False, password=None, extra=(), port=PORT,
                 name="broker"):
        self.procs = procs
        self.port = port
        self.dir = os.path.join(scratch, name)
        os.makedirs(self.dir, exist_ok=True)
        self.log = os.path.join(self.dir, "mosquitto.log")
        self.proc = None
        self.extra = list(extra)
        self.write_config(persistence, password)

    def write_config(self, persistence, password):
        # "user root": a broker started as root would otherwise become the user mosquitto and
        # could not read the case's own files.
        lines = ["user root", "listener %d" % self.port, "log_dest file %s" % self.log, "log_type all",
                 "persistence %s" % ("true" if persistence else "false"),
                 "persistence_location %s/" % self.dir]
        if password is None:
            lines.append("allow_anonymous true")
        else:
            users = password if isinstance(password, list) else [password]
            path = os.path.join(self.dir, "passwd")
            with open(path, "w") as f:
                for user, secret in users:
                    salt = os.urandom(12)
                    digest = hashlib.pbkdf2_hmac("sha512", secret.encode(), salt, 101)
                    f.write("%s:$7$101$%s$%s\n" % (user, base64.b64encode(salt).decode(),
                                                   base64.b64encode(digest).decode()))
            os.chmod(path, 0o600)
            lines += ["allow_anonymous false", "password_file %s" % path]
        with open(os.path.join(self.dir, "mosquitto.conf"), "w") as f:
            f.write("\n".join(lines + self.extra) + "\n")

    def start(self):
        self.proc = self.procs.start(["mosquitto", "-c", os.path.join(self.dir, "mosquitto.conf")],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while True:
            check(self.proc.poll() is None, "mosquitto ended: %s" % self.log_text()[-2000:])
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                check(time.monotonic() < deadline, "mosquitto does not listen after 10 s")
                time.sleep(0.05)

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=10)

    def log_text(self):
        try:
            with open(self.log) as f:
                return f.read()
        except OSError:
            return ""

    def cpu_seconds(self):
        with open("/proc/%d/stat" % self.proc.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def retained(self, topic_filter, wait=1):
        """topic -> payload of every retained message under the filter."""
        r = subprocess.run(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(PORT), "-t",
                            topic_filter, "-v", "--retained-only", "-W", str(wait)],
                           capture_output=True, timeout=wait + 10)
        out = {}
        for line in r.stdout.decode().splitlines():
            topic, _, payload = line.partition(" ")
            out[topic] = payload
        return out


class JsonLines:
    """JSON lines of a child's standard output, each wait with a deadline."""

    def __init__(self, proc, what):
        self.proc = proc
        self.what = what
        self.buffer = b""
        self.lines = []

    def read_some(self, left):
        ready, _, _ = select.select([self.proc.stdout], [], [], max(left, 0))
        if not ready:
            return
        chunk = os.read(self.proc.stdout.fileno(), 65536)
        check(chunk, "%s: output ended (exit %r)" % (self.what, self.proc.poll()))
        self.buffer += chunk
        *complete, self.buffer = self.buffer.split(b"\n")
        self.lines += [json.loads(c) for c in complete]

    def take(self, seconds):
        """Whatever lines come within the time."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.read_some(deadline - time.monotonic())
        lines, self.lines = self.lines, []
        return lines


class Watcher:
    """nasscout-cli --from --watch --json: the list it shows, rebuilt from its events."""

    def __init__(self, procs, cli, url="mqtt://127.0.0.1:%d/%s" % (PORT, PREFIX), env=None):
        self.proc = procs.start([cli, "--from", url, "--watch", "--json"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        self.out = JsonLines(self.proc, "the subscriber")
        self.devices = {}  # (site, id) -> device
        self.sites = {}    # site -> status
        self.events = []

    def apply(self, line):
        self.events.append(line)
        if line["event"] == "site":
            self.sites[line["site"]] = line["status"]
            return
        device = line["device"]
        key = (device["site"], device["id"])
        if line["event"] == "added":
            check(key not in self.devices, "added twice without a removal: %r" % (key,))
            self.devices[key] = device
        elif line["event"] == "changed":
            check(key in self.devices, "changed before added: %r" % (key,))
            self.devices[key] = device
        else:
            check(key in self.devices, "removed before added: %r" % (key,))
            del self.devices[key]

    def wait_until(self, predicate, seconds, what):
        deadline = time.monotonic() + seconds
        while not predicate(self):
            left = deadline - time.monotonic()
            check(left > 0, "the subscriber shows no %s within %s s: devices %s, sites %s"
                  % (what, seconds, sorted(self.devices), self.sites))
            self.out.read_some(left)
            for line in self.out.lines:
                self.apply(line)
            self.out.lines = []

    def keys(self):
        return set(self.devices)


def start_finder(procs, cli, site, extra=(), env=None, name=None, port=PORT):
    """nasscout-cli --watch --json --publish in the site's namespace; site names site1, ..."""
    ns = site_namespaces()[site - 1]
    args = ["ip", "netns", "exec", ns, cli, "--watch", "--json", "--publish",
            "mqtt://%s10.77.%d.254:%d/%s" % (name + "@" if name else "", site, port, PREFIX),
            "--site", "site%d" % site] + list(extra)
    return procs.start(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)


def expected_keys(sites):
    return {("site%d" % s, i) for s in sites for i in site_devices(s)}


def from_once(cli, args=(), env=None, timeout=10):
    r = subprocess.run([cli, "--from", "mqtt://127.0.0.1:%d/%s" % (PORT, PREFIX), "--timeout",
                        str(timeout)] + list(args), capture_output=True, timeout=timeout + 20,
                       env=env)
    return r


FLEETSIM = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fleetsim.py")


def fleetsim(args=()):
    """Simulated sites fleet1, fleet2, ... published (retained) at the case's broker."""
    r = subprocess.run([sys.executable, FLEETSIM, "--port", str(PORT), "--prefix", PREFIX]
                       + list(args), capture_output=True, timeout=120)
    check(r.returncode == 0, "fleetsim: %r" % r.stderr)
    return r.stdout.decode()


def wait_for_summaries(broker, sites, seconds):
    """site -> summary once each site's summary counts its devices."""
    deadline = time.monotonic() + seconds
    while True:
        stored = broker.retained(PREFIX + "/+/summary")
        summaries = {t.split("/")[1]: json.loads(p) for t, p in stored.items()}
        if all(summaries.get("site%d" % s, {}).get("devices") == len(site_devices(s))
               for s in sites):
            return summaries
        check(time.monotonic() < deadline, "summaries %r" % summaries)
        time.sleep(0.2)


# A device that only announces itself (it answers no search), so that after its bye nothing
# brings it back: one that devsim serves could answer a search again right after the bye.
ROAMER_ID = "site-1-roamer"
ROAMER_IP = "10.77.1.30"


def send_notify(device_ns, device_id, ip, alive):
    """An ssdp:alive or ssdp:byebye for the device, sent on its site's LAN from device_ns."""
    lines = ["NOTIFY * HTTP/1.1", "HOST: 239.143.255.250:1900"]
    if alive:
        lines += ["CACHE-CONTROL: max-age=1800",
                  "LOCATION: http://%s:5000/description.xml" % ip]
    lines += ["NT: upnp:rootdevice", "NTS: ssdp:alive" if alive else "NTS: ssdp:byebye",
              "SERVER: ZEPH/2.1, UPnP/1.0, QEV/abnas/AB1/0.1",
              "USN: uuid:%s::upnp:rootdevice" % device_id, "", ""]
    code = ("import socket, sys; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); "
            "s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1); "
            "s.sendto(sys.argv[1].encode(), ('239.143.255.250', 1900))")
    subprocess.run(["ip", "netns", "exec", device_ns, sys.executable, "-c", code,
                    "\r\n".join(lines)], check=True, timeout=10)


# --- Cases ---------------------------------------------------------------------------------

def case_two_sites(cli, procs, scratch):
    """Two sites, one broker: the subscriber lists both sites' devices with their site names;
    a bye at one site removes that device; SIGKILL of one finder marks its site offline through
    the last will; and each finder saw only its own site."""
    broker = Broker(procs, scratch)
    broker.start()
    watcher = Watcher(procs, cli)
    finders = [start_finder(procs, cli, s) for s in (1, 2)]
    watcher.wait_until(lambda w: w.keys() == expected_keys([1, 2]), 30, "devices of both sites")
    watcher.wait_until(lambda w: w.sites.get("site1") == "online" and
                       w.sites.get("site2") == "online", 10, "both sites online")
    for (site, device_id), device in watcher.devices.items():
        check(device["ip"] == site_devices(int(site[4:]))[device_id], "wrong ip: %r" % device)
        check(device["site_status"] == "online", "site status: %r" % device)
        check(device["vendor"] in VENDORS, "vendor: %r" % device)
        check(device["from"] == device["ip"], "from: %r" % device)

    # Something at the broker that no finder wrote is left out, and said so.
    subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(PORT), "-r", "-t",
                    PREFIX + "/bogus/devices/x", "-m", "not a device"], check=True, timeout=10)
    r = from_once(cli, ["--json"])
    check(r.returncode == 0, "--from --json: exit %d, %r" % (r.returncode, r.stderr))
    listed = {(d["site"], d["id"]) for d in json.loads(r.stdout)}
    check(listed == expected_keys([1, 2]), "--from --json listed %s" % sorted(listed))
    check(b"left out 1 messages" in r.stderr, "stderr %r" % r.stderr)
    subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(PORT), "-r", "-n", "-t",
                    PREFIX + "/bogus/devices/x"], check=True, timeout=10)
    table = from_once(cli)
    rows = table.stdout.decode().splitlines()
    check(rows[0].split() == ["SITE", "HOST", "IP", "TYPE", "VENDOR", "FIRMWARE", "ID"],
          "table header %r" % rows[:1])
    check({(row.split()[0], row.split()[-1]) for row in rows[1:]} == expected_keys([1, 2]),
          "table rows %r" % rows)

    # No discovery traffic crosses between the sites: each site's topics hold its own devices.
    stored = broker.retained(PREFIX + "/+/devices/+")
    for topic, payload in stored.items():
        device = json.loads(payload)
        site = int(topic.split("/")[1][4:])
        check(device["ip"].startswith("10.77.%d." % site), "%s holds %r" % (topic, device))

    roamer = ("site1", ROAMER_ID)
    send_notify(device_namespaces()[0], ROAMER_ID, ROAMER_IP, alive=True)
    watcher.wait_until(lambda w: roamer in w.devices, 5, "the device that announced itself")
    check(broker.retained(PREFIX + "/site1/devices/" + ROAMER_ID) != {}, "it is not retained")
    send_notify(device_namespaces()[0], ROAMER_ID, ROAMER_IP, alive=False)
    bye_sent = time.monotonic()
    watcher.wait_until(lambda w: roamer not in w.devices, 5, "its removal after the bye")
    print("two_sites: bye to removal at the subscriber %.2f s" % (time.monotonic() - bye_sent))
    check(watcher.keys() == expected_keys([1, 2]), "other devices went too")
    check(broker.retained(PREFIX + "/site1/devices/" + ROAMER_ID) == {}, "the bye left it retained")

    finders[1].kill()
    killed = time.monotonic()
    # The broker sees the socket close; at the latest the keep-alive (30 s) would tell it.
    watcher.wait_until(lambda w: w.sites.get("site2") == "offline", 45, "site2 offline")
    print("two_sites: SIGKILL to offline at the subscriber %.2f s" % (time.monotonic() - killed))
    check(watcher.sites.get("site1") == "online", "site1: %r" % watcher.sites)
    r = from_once(cli, ["--json"])
    states = {(d["site"], d["site_status"]) for d in json.loads(r.stdout)}
    check(states == {("site1", "online"), ("site2", "offline")}, "states %r" % states)

    # An orderly end says "offline" itself, and leaves the devices standing.
    finders[0].send_signal(signal.SIGINT)
    check(finders[0].wait(timeout=10) == 0, "site1's finder: exit %r" % finders[0].returncode)
    watcher.wait_until(lambda w: w.sites.get("site1") == "offline", 10, "site1 offline")
    check(watcher.keys() == expected_keys([1, 2]), "the devices did not stay")


def publish_retained(topic, payload):
    subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(PORT), "-r", "-t", topic,
                    "-m", payload], check=True, timeout=10)


def case_hostile_payloads(cli, procs, scratch):
    """Retained payloads that another client of the broker wrote: a device whose ip is no
    device's address (a URL, loopback) is never listed with it, and said once; site names that
    look like paths or topic filters, and one with a terminal sequence, are shown escaped in
    the table and the --watch lines; JSON keeps them as text."""
    broker = Broker(procs, scratch)
    broker.start()
    good = {"../../etc": ("..%2F..%2Fetc", "..\\x2F..\\x2Fetc"),
            "#+": ("%23%2B", "\\x23\\x2B"),
            "..": ("..", "\\x2E\\x2E"),
            "a\x1b[2J": ("a%1B%5B2J", "a\\x1B[2J")}
    for n, (name, (level, _)) in enumerate(sorted(good.items())):
        publish_retained("%s/%s/devices/G%d" % (PREFIX, level, n),
                         json.dumps({"id": "G%d" % n, "ip": "10.77.1.%d" % (50 + n),
                                     "host": "h%d" % n, "vendor": "QEV", "type": 1}))
    for n, ip in enumerate(["http://x@evil", "127.0.0.1"]):
        publish_retained("%s/evil/devices/E%d" % (PREFIX, n),
                         json.dumps({"id": "E%d" % n, "ip": ip, "host": "evil", "type": 1}))
    # Each site's summary counts what its writer published, the refused devices too: the
    # inventory is complete although they are not listed.
    for level, count in [(level, 1) for level, _ in good.values()] + [("evil", 2)]:
        publish_retained("%s/%s/summary" % (PREFIX, level),
                         json.dumps({"devices": count, "generation": 1,
                                     "at": int(time.time()), "interval": 60}))

    r = from_once(cli, ["--json"])
    check(r.returncode == 0, "--from --json: exit %d, %r" % (r.returncode, r.stderr))
    devices = json.loads(r.stdout)
    check(sorted(d["site"] for d in devices) == sorted(good), "listed %r" % devices)
    check(all(d["ip"].startswith("10.77.1.") for d in devices), "ips %r" % devices)
    check(r.stderr.count(b"whose ip is no device's address") == 1,
          "not said once: %r" % r.stderr)

    table = from_once(cli)
    check(table.returncode == 0, "--from: exit %d" % table.returncode)
    text = table.stdout.decode()
    rows = text.splitlines()[1:]
    check(sorted(row.split()[0] for row in rows) == sorted(shown for _, shown in good.values()),
          "sites in the table: %r" % rows)
    check("evil" not in text and "127.0.0.1" not in text, "refused rows listed: %r" % text)
    check("\x1b" not in text, "a raw ESC in the table: %r" % text)

    w = subprocess.run([cli, "--from", "mqtt://127.0.0.1:%d/%s" % (PORT, PREFIX), "--watch",
                        "--timeout", "3"], capture_output=True, timeout=30)
    lines = w.stdout.decode()
    for _, shown in good.values():
        check(("site=%s " % shown) in lines, "--watch: no site=%s in %r" % (shown, lines))
    check("\x1b" not in lines and "evil" not in lines, "--watch lines %r" % lines)
    check(w.stderr.count(b"whose ip is no device's address") == 1,
          "--watch: not said once: %r" % w.stderr)


def case_broker_restart(cli, procs, scratch):
    """The broker restarts during --watch: once empty (no persistence), once with its stored
    messages while a site's devices left in between. Each time the publishers reconnect and
    the subscriber's list is the sites' list again; nothing is lost, nothing listed twice."""
    broker = Broker(procs, scratch, persistence=False)
    broker.start()
    watcher = Watcher(procs, cli)
    finders = [start_finder(procs, cli, s) for s in (1, 2)]
    everything = expected_keys([1, 2])
    watcher.wait_until(lambda w: w.keys() == everything, 30, "devices of both sites")

    broker.stop()
    broker.start()  # empty: every retained message is gone
    restarted = time.monotonic()
    watcher.wait_until(lambda w: w.keys() == everything and
                       len(broker.retained(PREFIX + "/+/devices/+")) == len(everything),
                       20, "the whole list again after an empty restart")
    print("broker_restart: restart to the whole list at the broker %.2f s"
          % (time.monotonic() - restarted))
    settled = watcher.out.take(2)
    for line in settled:
        watcher.apply(line)
    check(watcher.keys() == everything, "the list changed after the restart")
    added = [e for e in watcher.events if e["event"] == "added"]
    check(len(added) == len(everything), "%d added events for %d devices"
          % (len(added), len(everything)))

    # Now with persistence: the broker keeps site2's devices while they say bye.
    broker.stop()
    broker.write_config(True, None)
    broker.start()
    watcher.wait_until(lambda w: len(broker.retained(PREFIX + "/+/devices/+")) ==
                       len(everything), 20, "the list stored at the broker")
    broker.stop()  # stores the retained messages
    check(os.path.exists(os.path.join(broker.dir, "mosquitto.db")), "the broker stored nothing")
    log_before = len(broker.log_text())
    finder2 = JsonLines(finders[1], "site2's finder")
    os.kill(devsim_pid(2), signal.SIGTERM)
    removed = set()
    deadline = time.monotonic() + 10
    while removed != set(site_devices(2)):
        check(time.monotonic() < deadline, "site2's finder did not drop its devices: %s" % removed)
        for line in finder2.take(0.5):
            if line.get("event") == "removed":
                removed.add(line["device"]["id"])
    broker.start()
    only1 = expected_keys([1])
    watcher.wait_until(lambda w: w.keys() == only1, 20, "site2's devices gone after restart")
    stored = broker.retained(PREFIX + "/+/devices/+")
    check({(t.split("/")[1], t.split("/")[3]) for t in stored} == only1,
          "the broker still holds %s" % sorted(stored))
    # They came back from the broker's store and were cleared by site2's finder.
    log = broker.log_text()[log_before:]
    for device_id in site_devices(2):
        check("'%s/site2/devices/%s', ... (0 bytes)" % (PREFIX, device_id) in log,
              "no clear of %s after the restart" % device_id)


def neighbour_mac(ns, ip):
    """The MAC that the kernel of namespace ns knows for ip, or None."""
    out = subprocess.run(["ip", "netns", "exec", ns, "ip", "neigh", "show", ip],
                         capture_output=True, text=True, timeout=10).stdout.split()
    return out[out.index("lladdr") + 1] if "lladdr" in out else None


def case_ha_discovery(cli, procs, scratch):
    """--ha-discovery: one binary-sensor configuration per device, valid JSON, unique ids, an
    origin, default_entity_id and no object_id, the MAC as a connection, bound to the status
    topic, its state ON in its own topic. A device that leaves keeps its configuration and
    turns OFF; --ha-forget removes it."""
    broker = Broker(procs, scratch)
    broker.start()
    finder = start_finder(procs, cli, 1, ["--ha-discovery"])
    ids = site_devices(1)
    ns = site_namespaces()[0]
    deadline = time.monotonic() + 40
    while True:
        configs = broker.retained("homeassistant/binary_sensor/+/config")
        macs = [json.loads(p)["device"].get("connections") for p in configs.values()]
        # The kernel learns a MAC when that address speaks ARP; devsim's devices of a site
        # share one interface, so only some addresses are known.
        if len(configs) == len(ids) and any(macs):
            break
        check(time.monotonic() < deadline, "configurations (with MACs): %s" % configs)
        time.sleep(0.5)
    unique = set()
    for topic, payload in configs.items():
        config = json.loads(payload)
        check(topic == "homeassistant/binary_sensor/%s/config" % config["unique_id"],
              "%s: unique_id %r" % (topic, config["unique_id"]))
        unique.add(config["unique_id"])
        check(config["availability_topic"] == PREFIX + "/site1/status", "%r" % config)
        check(config["state_topic"].startswith(PREFIX + "/site1/ha/"), "%r" % config)
        check(config["json_attributes_topic"].startswith(PREFIX + "/site1/devices/"),
              "%r" % config)
        check(config["device_class"] == "connectivity" and config["name"] == "NAS reachable",
              "%r" % config)
        check("object_id" not in config and
              config["default_entity_id"].startswith("binary_sensor.nasscout_"), "%r" % config)
        check(config["origin"]["name"] == "NAS Scout", "%r" % config)
        topic_of = config["json_attributes_topic"]
        device = json.loads(broker.retained(topic_of)[topic_of])
        check(config["device"]["configuration_url"] == "http://%s/" % device["ip"], "%r" % config)
        mac = neighbour_mac(ns, device["ip"])
        check(config["device"].get("connections") == ([["mac", mac]] if mac else None),
              "connections %r for %s (%s)" % (config["device"].get("connections"),
                                              device["ip"], mac))
        state = broker.retained(config["state_topic"])
        check(state == {config["state_topic"]: "ON"}, "state %r" % state)
    check(len(unique) == len(ids), "unique ids %s" % sorted(unique))

    object_id = "nasscout-%s-site1-site_2D1_2Droamer" % PREFIX
    roamer = "homeassistant/binary_sensor/%s/config" % object_id
    state_topic = PREFIX + "/site1/ha/" + ROAMER_ID
    for alive, state in [(True, "ON"), (False, "OFF")]:
        send_notify(device_namespaces()[0], ROAMER_ID, ROAMER_IP, alive=alive)
        deadline = time.monotonic() + 5
        while broker.retained(state_topic).get(state_topic) != state:
            check(time.monotonic() < deadline, "the state of a device that went %s" % state)
            time.sleep(0.2)
        check(roamer in broker.retained("homeassistant/binary_sensor/+/config"),
              "the configuration went with the device (%s)" % state)

    # Forgotten: its configuration and state go, the others stay.
    finder.send_signal(signal.SIGINT)
    check(finder.wait(timeout=10) == 0, "the finder's exit %r" % finder.returncode)
    start_finder(procs, cli, 1, ["--ha-discovery", "--ha-forget", ROAMER_ID])
    deadline = time.monotonic() + 10
    while roamer in broker.retained("homeassistant/binary_sensor/+/config"):
        check(time.monotonic() < deadline, "--ha-forget left the configuration")
        time.sleep(0.2)
    check(broker.retained(state_topic) == {}, "--ha-forget left the state")
    check(len(broker.retained("homeassistant/binary_sensor/+/config")) == len(ids),
          "the other configurations")


def case_password(cli, procs, scratch):
    """A password from a file (publisher) and from the environment (subscriber) is used, and
    appears in no process listing, no environment, no log line of ours or the broker's."""
    secret = "pw-%s" % base64.b32encode(os.urandom(10)).decode()
    broker = Broker(procs, scratch, password=("finder", secret))
    broker.start()
    password_file = os.path.join(scratch, "password")
    with open(password_file, "w") as f:
        f.write(secret + "\n")
    os.chmod(password_file, 0o600)
    finder = start_finder(procs, cli, 1, ["--password-file", password_file, "--verbose"],
                          name="finder")
    env = dict(os.environ, NASSCOUT_MQTT_PASSWORD=secret)
    url = "mqtt://finder@127.0.0.1:%d/%s" % (PORT, PREFIX)
    watcher = Watcher(procs, cli, url=url, env=env)
    watcher.wait_until(lambda w: w.keys() == expected_keys([1]), 30, "the site's devices")

    # The finder's own process is the child of `ip netns exec`, which execs it in place.
    for proc, what in [(finder, "publisher"), (watcher.proc, "subscriber")]:
        for name in ("cmdline", "environ"):
            with open("/proc/%d/%s" % (proc.pid, name), "rb") as f:
                check(secret.encode() not in f.read(), "the password is in the %s's %s"
                      % (what, name))
    listing = subprocess.run(["ps", "-eo", "args"], capture_output=True, timeout=10).stdout
    check(secret.encode() not in listing, "the password is in the process listing")

    refused = subprocess.run([cli, "--from", url, "--timeout", "3"], capture_output=True,
                             timeout=30, env=dict(os.environ, NASSCOUT_MQTT_PASSWORD="wrong"))
    check(refused.returncode == 3, "a wrong password: exit %d" % refused.returncode)
    check(b"not authorised" in refused.stderr, "no reason given: %r" % refused.stderr)

    finder.send_signal(signal.SIGINT)
    watcher.proc.send_signal(signal.SIGINT)
    logs = [finder.communicate(timeout=10)[1], watcher.proc.communicate(timeout=10)[1],
            broker.log_text().encode(), refused.stderr]
    check(b"connected to the broker" in logs[0], "the publisher's log: %r" % logs[0][-500:])
    for text in logs:
        check(secret.encode() not in text, "the password is in a log: %r" % text[-500:])


def case_load(cli, procs, scratch):
    """20 publishers with 50 devices each into one broker: the subscriber holds all 1,000.
    Prints how long that took and the broker's CPU time; asserts only the counts."""
    broker = Broker(procs, scratch)
    broker.start()
    sites = list(range(1, len(site_namespaces()) + 1))
    everything = expected_keys(sites)
    watcher = Watcher(procs, cli)
    cpu_before = broker.cpu_seconds()
    start = time.monotonic()
    for s in sites:
        start_finder(procs, cli, s)
    watcher.wait_until(lambda w: len(w.devices) >= len(everything), 120,
                       "all %d devices" % len(everything))
    elapsed = time.monotonic() - start
    cpu = broker.cpu_seconds() - cpu_before
    check(watcher.keys() == everything, "the subscriber holds %d other devices"
          % len(watcher.keys() ^ everything))
    r = from_once(cli, ["--json"])
    listed = {(d["site"], d["id"]) for d in json.loads(r.stdout)}
    check(listed == everything, "--from --json listed %d of %d" % (len(listed & everything),
                                                                   len(everything)))
    print("load: %d publishers, %d devices: all held by the subscriber %.2f s after the "
          "publishers started; broker CPU %.2f s" % (len(sites), len(everything), elapsed, cpu))


def case_summary(cli, procs, scratch):
    """Each finder's summary counts its devices and gets a new generation when the list
    changes; --from exits 5 naming every site whose devices do not match its summary (one that
    claims more, one without a summary), lists what it has, and 0 once they match."""
    broker = Broker(procs, scratch)
    broker.start()
    start_finder(procs, cli, 1)
    summary = wait_for_summaries(broker, [1], 30)["site1"]
    check(summary["interval"] == 60 and summary["at"] > 0, "summary %r" % summary)
    send_notify(device_namespaces()[0], ROAMER_ID, ROAMER_IP, alive=True)
    deadline = time.monotonic() + 5
    while True:
        now = json.loads(broker.retained(PREFIX + "/site1/summary")[PREFIX + "/site1/summary"])
        if now["devices"] == len(site_devices(1)) + 1:
            break
        check(time.monotonic() < deadline, "the summary did not count the new device: %r" % now)
        time.sleep(0.1)
    check(now["generation"] != summary["generation"], "the same generation: %r" % now)

    fleetsim(["--sites", "3", "--devices-per-site", "5", "--summary-lie", "fleet2=6",
              "--no-summary", "fleet3"])
    r = from_once(cli, ["--json"], timeout=3)
    check(r.returncode == 5, "--from with two incomplete sites: exit %d, %r"
          % (r.returncode, r.stderr))
    check(b"2 of 4 sites did not come whole" in r.stderr and b"fleet2, fleet3" in r.stderr,
          "stderr %r" % r.stderr)
    listed = {(d["site"], d["id"]) for d in json.loads(r.stdout)}
    check(len(listed) == len(site_devices(1)) + 1 + 15, "listed %d" % len(listed))
    fleetsim(["--sites", "3", "--devices-per-site", "5"])
    r = from_once(cli, ["--json"])
    check(r.returncode == 0, "--from once they match: exit %d, %r" % (r.returncode, r.stderr))


def fleet_case(cli, procs, scratch, extra, expect_whole, timeout):
    """1,000 simulated sites of 50 devices beside the real finders: --from, 5 times, either
    lists all of them with exit 0 or names incomplete sites with exit 5, never a part with 0."""
    broker = Broker(procs, scratch, extra=extra)
    broker.start()
    sites = list(range(1, len(site_namespaces()) + 1))
    for s in sites:
        start_finder(procs, cli, s)
    wait_for_summaries(broker, sites, 60)
    print(fleetsim(["--sites", "1000", "--devices-per-site", "50"]).strip())
    everything = expected_keys(sites) | {("fleet%d" % k, "fleet%d-dev%02d" % (k, n))
                                         for k in range(1, 1001) for n in range(50)}
    outcomes = []
    for _ in range(5):
        r = from_once(cli, ["--json"], timeout=timeout)
        listed = {(d["site"], d["id"]) for d in json.loads(r.stdout or b"[]")}
        if r.returncode == 0:
            check(listed == everything, "exit 0 with %d of %d devices"
                  % (len(listed & everything), len(everything)))
        else:
            check(r.returncode == 5 and b"the list is incomplete" in r.stderr,
                  "exit %d: %r" % (r.returncode, r.stderr[-500:]))
        outcomes.append((r.returncode, len(listed)))
    print("fleet: %d devices; --from 5 times: %s" % (len(everything), outcomes))
    if expect_whole:
        check(all(code == 0 for code, _ in outcomes), "not whole every time: %r" % outcomes)


def case_fleet(cli, procs, scratch):
    """The fleet with Debian's default Mosquitto settings."""
    fleet_case(cli, procs, scratch, [], False, 10)


def case_fleet_tuned(cli, procs, scratch):
    """The fleet with the settings the manual gives for fleets: whole every time."""
    fleet_case(cli, procs, scratch, ["max_queued_messages 0"], True, 30)


def case_stale_bridge(cli, procs, scratch):
    """Site 2's finder publishes to a second broker bridged into the first. When that broker
    dies, site 2's status stays "online" at the first (nobody is left to say otherwise), but
    its summary is no longer refreshed: the subscriber shows site 2 stale within three
    intervals (plus its look period), site 1 stays as it was."""
    broker = Broker(procs, scratch)
    broker.start()
    bridged = Broker(procs, scratch, port=PORT + 1, name="bridged",
                     extra=["connection to-first", "address 127.0.0.1:%d" % PORT,
                            "topic %s/# out 0" % PREFIX, "cleansession true"])
    bridged.start()
    interval = 1
    start_finder(procs, cli, 1, ["--summary-interval", str(interval)])
    start_finder(procs, cli, 2, ["--summary-interval", str(interval)], port=PORT + 1)
    watcher = Watcher(procs, cli)
    watcher.wait_until(lambda w: w.keys() == expected_keys([1, 2]) and
                       w.sites.get("site2") == "online", 30, "both sites across the bridge")
    bridged.proc.kill()
    bridged.proc.wait(timeout=10)
    killed = time.monotonic()
    watcher.wait_until(lambda w: w.sites.get("site2") == "stale", 3 * interval + 10,
                       "site2 stale after its broker died")
    print("stale_bridge: bridged broker killed to site2 stale at the subscriber %.2f s "
          "(interval %d s)" % (time.monotonic() - killed, interval))
    check(watcher.sites.get("site1") == "online", "site1: %r" % watcher.sites)
    r = from_once(cli, ["--json"])
    check(r.returncode == 0, "--from: exit %d, %r" % (r.returncode, r.stderr))
    states = {(d["site"], d["site_status"], d["site_stale"]) for d in json.loads(r.stdout)}
    check(states == {("site1", "online", False), ("site2", "online", True)}, "%r" % states)
    table = from_once(cli).stdout.decode()
    check("site2 (stale)" in table and "site1 (stale)" not in table, table)


def wait_for_stderr(proc, text, count, seconds, what):
    """Reads proc's standard error until text has appeared count times."""
    deadline = time.monotonic() + seconds
    seen = getattr(proc, "seen_stderr", b"")
    while seen.count(text) < count:
        left = deadline - time.monotonic()
        check(left > 0, "%s: not within %s s: %r" % (what, seconds, seen[-500:]))
        ready, _, _ = select.select([proc.stderr], [], [], left)
        if ready:
            chunk = os.read(proc.stderr.fileno(), 65536)
            check(chunk, "%s: stderr ended" % what)
            seen += chunk
    proc.seen_stderr = seen


def case_restart_grace(cli, procs, scratch):
    """The broker restarts empty and the subscriber is back before the sites have
    republished: it keeps every site as it was (re-reading) and prints no removed or offline
    line; once they republish, nothing has changed."""
    broker = Broker(procs, scratch)
    broker.start()
    for s in (1, 2):
        start_finder(procs, cli, s)
    fleetsim(["--sites", "20", "--devices-per-site", "50"])
    fleet = {("fleet%d" % k, "fleet%d-dev%02d" % (k, n)) for k in range(1, 21) for n in range(50)}
    everything = expected_keys([1, 2]) | fleet
    watcher = Watcher(procs, cli)
    watcher.wait_until(lambda w: w.keys() == everything, 30, "every device")
    wait_for_stderr(watcher.proc, b"connected to the broker", 1, 10, "the subscriber")

    broker.stop()
    broker.start()  # empty; the simulated sites publish again only when told
    wait_for_stderr(watcher.proc, b"connected to the broker", 2, 30, "the subscriber's reconnect")
    # The real finders come back by themselves; then the simulated sites republish.
    wait_for_summaries(broker, [1, 2], 30)
    fleetsim(["--sites", "20", "--devices-per-site", "50"])
    stored = broker.retained(PREFIX + "/+/summary")
    check(len(stored) == 22, "summaries after the republish: %d" % len(stored))
    for line in watcher.out.take(2):
        watcher.apply(line)
    removed = [e for e in watcher.events if e["event"] == "removed"]
    offline = [e for e in watcher.events if e["event"] == "site" and e["status"] != "online"]
    check(not removed, "%d removed lines across the restart, such as %r"
          % (len(removed), removed[:1]))
    check(not offline, "site lines across the restart: %r" % offline[:3])
    check(watcher.keys() == everything, "the list changed across the restart")


ACL = """# every site's finder: its own site only
pattern readwrite nasscout/%u/#
# a reader: everything, writing nothing
user reader
topic read nasscout/#
"""


def case_acl(cli, procs, scratch):
    """With the ACL the manual gives, each site's user publishes its own site; site1's user
    cannot write under site2 (a device added, a device cleared, the status, the summary),
    and neither can a finder of site1's user that calls itself site2."""
    users = [("site1", "pw1-%s" % os.urandom(6).hex()), ("site2", "pw2-%s" % os.urandom(6).hex()),
             ("reader", "pw3-%s" % os.urandom(6).hex())]
    broker = Broker(procs, scratch, password=users)
    acl = os.path.join(broker.dir, "acl")
    with open(acl, "w") as f:
        f.write(ACL)
    broker.extra.append("acl_file %s" % acl)
    broker.write_config(False, users)
    broker.start()
    for s, (user, secret) in zip((1, 2), users):
        start_finder(procs, cli, s, name=user, env=dict(os.environ, NASSCOUT_MQTT_PASSWORD=secret))
    reader_env = dict(os.environ, NASSCOUT_MQTT_PASSWORD=users[2][1])
    url = "mqtt://reader@127.0.0.1:%d/%s" % (PORT, PREFIX)

    def listed():
        r = subprocess.run([cli, "--from", url, "--json", "--timeout", "10"],
                           capture_output=True, timeout=30, env=reader_env)
        return r.returncode, {(d["site"], d["id"]): d for d in json.loads(r.stdout or b"[]")}
    deadline = time.monotonic() + 30
    while True:
        status, devices = listed()
        if status == 0 and set(devices) == expected_keys([1, 2]):
            break
        check(time.monotonic() < deadline, "both sites under the ACL: exit %d, %s"
              % (status, sorted(devices)))
        time.sleep(0.5)

    victim = sorted(site_devices(2))[0]
    attacks = [("%s/site2/devices/fake" % PREFIX, '{"id":"fake","ip":"10.77.2.99"}'),
               ("%s/site2/devices/%s" % (PREFIX, victim), ""),
               ("%s/site2/status" % PREFIX, "offline"),
               ("%s/site2/summary" % PREFIX, '{"devices":0,"generation":1}')]
    for topic, payload in attacks:
        args = ["mosquitto_pub", "-h", "127.0.0.1", "-p", str(PORT), "-u", "site1", "-P",
                users[0][1], "-q", "1", "-r", "-t", topic]
        args += ["-n"] if payload == "" else ["-m", payload]
        subprocess.run(args, check=True, timeout=10, capture_output=True)
    # A finder with site1's credentials that says it is site2.
    ns = site_namespaces()[0]
    impostor = procs.start(["ip", "netns", "exec", ns, cli, "--watch", "--json", "--publish",
                            "mqtt://site1@10.77.1.254:%d/%s" % (PORT, PREFIX), "--site", "site2"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                           env=dict(os.environ, NASSCOUT_MQTT_PASSWORD=users[0][1]))
    wait_for_stderr(impostor, b"connected to the broker", 1, 20, "the finder calling itself site2")
    # A marker published by site2's own user after all of that: once it is stored, the
    # broker has dealt with everything before it.
    subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(PORT), "-u", "site2", "-P",
                    users[1][1], "-q", "1", "-t", "%s/site2/marker" % PREFIX, "-m", "x"],
                   check=True, timeout=10, capture_output=True)
    status, devices = listed()
    check(status == 0 and set(devices) == expected_keys([1, 2]),
          "site2 after site1's writes: exit %d, %s" % (status, sorted(devices)))
    check({d["site_status"] for (site, _), d in devices.items() if site == "site2"} == {"online"},
          "site2's status was changed")
    check(b"denied PUBLISH" in broker.log_text().encode() or
          "Denied PUBLISH" in broker.log_text(), "the broker logged no denial")


def make_certificates(scratch, clients=()):
    """A CA of the case's own, the broker's certificate from it (for 10.77.1.254 and
    127.0.0.1), and a client certificate NAME.pem / NAME.key for each name in clients."""
    tls = os.path.join(scratch, "tls")
    os.makedirs(tls)

    def openssl(*args):
        subprocess.run(["openssl"] + list(args), cwd=tls, check=True, capture_output=True,
                       timeout=60)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out",
            "ca.pem", "-days", "2", "-subj", "/CN=nasscout test CA")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
            "-subj", "/CN=10.77.1.254")
    with open(os.path.join(tls, "san.txt"), "w") as f:
        f.write("subjectAltName=IP:10.77.1.254,IP:127.0.0.1\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "san.txt")
    for name in clients:
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out",
                name + ".csr", "-subj", "/CN=" + name)
        openssl("x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                "-CAcreateserial", "-out", name + ".pem", "-days", "2")
        os.chmod(os.path.join(tls, name + ".key"), 0o600)
    return tls


def case_tls_client_cert(cli, procs, scratch):
    """A broker that requires client certificates and takes their names as user names, with
    the per-site ACL: site1's finder publishes with --cert/--key, a reader lists with its own,
    and without a certificate the connection is refused (exit 3)."""
    tls = make_certificates(scratch, ["site1", "reader"])
    broker = Broker(procs, scratch)
    acl = os.path.join(broker.dir, "acl")
    with open(acl, "w") as f:
        f.write(ACL)
    with open(os.path.join(broker.dir, "mosquitto.conf"), "a") as f:
        f.write("cafile %s/ca.pem\ncertfile %s/server.pem\nkeyfile %s/server.key\n"
                "require_certificate true\nuse_identity_as_username true\nacl_file %s\n"
                % (tls, tls, tls, acl))
    broker.start()
    ns = site_namespaces()[0]
    procs.start(["ip", "netns", "exec", ns, cli, "--watch", "--publish",
                 "mqtts://10.77.1.254:%d/%s" % (PORT, PREFIX), "--site", "site1", "--ca-file",
                 os.path.join(tls, "ca.pem"), "--cert", os.path.join(tls, "site1.pem"), "--key",
                 os.path.join(tls, "site1.key")],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    url = "mqtts://127.0.0.1:%d/%s" % (PORT, PREFIX)
    ca = ["--ca-file", os.path.join(tls, "ca.pem")]
    reader = ["--cert", os.path.join(tls, "reader.pem"), "--key", os.path.join(tls, "reader.key")]
    deadline = time.monotonic() + 30
    while True:
        r = subprocess.run([cli, "--from", url, "--json", "--timeout", "5"] + ca + reader,
                           capture_output=True, timeout=30)
        listed = {(d["site"], d["id"]) for d in json.loads(r.stdout or b"[]")}
        if r.returncode == 0 and listed == expected_keys([1]):
            break
        check(time.monotonic() < deadline, "with certificates: exit %d, %s, %r"
              % (r.returncode, sorted(listed), r.stderr))
        time.sleep(0.5)
    refused = subprocess.run([cli, "--from", url, "--timeout", "3"] + ca, capture_output=True,
                             timeout=30)
    check(refused.returncode == 3, "without a certificate: exit %d" % refused.returncode)


def case_tls(cli, procs, scratch):
    """mqtts:// with --ca-file: a broker certificate from a CA of the case's own is trusted and
    the list goes through; without the CA file the connection is refused."""
    tls = make_certificates(scratch)
    broker = Broker(procs, scratch)
    with open(os.path.join(broker.dir, "mosquitto.conf"), "a") as f:
        f.write("cafile %s/ca.pem\ncertfile %s/server.pem\nkeyfile %s/server.key\n"
                % (tls, tls, tls))
    broker.start()
    ns = site_namespaces()[0]
    procs.start(["ip", "netns", "exec", ns, cli, "--watch", "--publish",
                 "mqtts://10.77.1.254:%d/%s" % (PORT, PREFIX), "--site", "site1", "--ca-file",
                 os.path.join(tls, "ca.pem")], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    url = "mqtts://127.0.0.1:%d/%s" % (PORT, PREFIX)
    deadline = time.monotonic() + 30
    while True:
        r = subprocess.run([cli, "--from", url, "--json", "--ca-file",
                            os.path.join(tls, "ca.pem"), "--timeout", "5"],
                           capture_output=True, timeout=30)
        listed = {(d["site"], d["id"]) for d in json.loads(r.stdout or b"[]")}
        if listed == expected_keys([1]):
            break
        check(time.monotonic() < deadline, "over TLS: %s, %r" % (sorted(listed), r.stderr))
        time.sleep(0.5)
    untrusted = subprocess.run([cli, "--from", url, "--timeout", "3"], capture_output=True,
                               timeout=30)
    check(untrusted.returncode == 3, "without the CA: exit %d" % untrusted.returncode)


def case_unreachable(cli, procs, scratch):
    """A broker that is not there (an address on the site's LAN that nobody has, so the
    connect hangs) blocks neither discovery nor the end: --watch lists the site's devices and
    SIGINT ends it at once."""
    ns = site_namespaces()[0]
    finder = procs.start(["ip", "netns", "exec", ns, cli, "--watch", "--json", "--publish",
                          "mqtt://10.77.1.253:%d/%s" % (PORT, PREFIX)],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out = JsonLines(finder, "the finder")
    pending = set(site_devices(1))
    deadline = time.monotonic() + 15
    while pending:
        check(time.monotonic() < deadline, "the finder did not list %s" % pending)
        pending -= {l["device"]["id"] for l in out.take(0.5) if l.get("event") == "added"}
    finder.send_signal(signal.SIGINT)
    try:
        status = finder.wait(timeout=5)
    except subprocess.TimeoutExpired:
        raise CaseFailed("the finder did not end within 5 s of SIGINT")
    check(status == 0, "exit %d" % status)


def case_window(cli, procs, scratch, window_test):
    """The window at site 1 with the broker setting shows site 2's devices with their site, and
    marks them offline once site 2's finder is gone (tst_WindowBroker drives the window)."""
    broker = Broker(procs, scratch)
    broker.start()
    finders = [start_finder(procs, cli, s) for s in (1, 2)]
    everything = expected_keys([1, 2])
    deadline = time.monotonic() + 30
    while {(t.split("/")[1], t.split("/")[3])
           for t in broker.retained(PREFIX + "/+/devices/+")} != everything:
        check(time.monotonic() < deadline, "the sites did not publish their devices")
    # Rows another client wrote with addresses that are no device's: the window lists neither
    # (tst_WindowBroker compares the whole table with the two sites' devices).
    for n, ip in enumerate(["127.0.0.1", "http://x@evil"]):
        publish_retained("%s/evil/devices/E%d" % (PREFIX, n),
                         json.dumps({"id": "E%d" % n, "ip": ip, "host": "evil", "type": 1}))
    ready = os.path.join(scratch, "window-ready")
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen",
               NASSCOUT_TEST_BROKER_URL="mqtt://10.77.1.254:%d" % PORT,
               NASSCOUT_TEST_REMOTE_SITE="site2",
               NASSCOUT_TEST_LOCAL_IPS=" ".join(sorted(site_devices(1).values())),
               NASSCOUT_TEST_REMOTE_IPS=" ".join(sorted(site_devices(2).values())),
               NASSCOUT_WINDOW_READY=ready)
    window = procs.start(["ip", "netns", "exec", site_namespaces()[0], window_test], env=env)
    deadline = time.monotonic() + 90
    while not os.path.exists(ready):
        check(window.poll() is None, "the window test ended with %r" % window.returncode)
        check(time.monotonic() < deadline, "the window never showed both sites")
        time.sleep(0.1)
    finders[1].kill()
    try:
        status = window.wait(timeout=90)
    except subprocess.TimeoutExpired:
        raise CaseFailed("the window test did not end")
    check(status == 0, "the window test failed (exit %d)" % status)


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in CASES:
        print("usage: mqtt_e2e.py {%s} CLI [WINDOW_TEST]" % ",".join(sorted(CASES)),
              file=sys.stderr)
        return 2
    if shutil.which("mosquitto") is None or shutil.which("mosquitto_sub") is None:
        print("SKIP: mosquitto or mosquitto_sub is not installed; run 'make deps'",
              file=sys.stderr)
        return 77
    procs = Processes()
    scratch = tempfile.mkdtemp(prefix="mqtt-e2e-", dir=os.environ.get("NASSCOUT_SITES_DIR"))
    try:
        extra = [os.path.abspath(a) for a in sys.argv[3:]]
        CASES[sys.argv[1]](os.path.abspath(sys.argv[2]), procs, scratch, *extra)
    except CaseFailed as e:
        print("FAIL: %s" % e, file=sys.stderr)
        return 1
    finally:
        procs.end_all()
        shutil.rmtree(scratch, ignore_errors=True)
    print("ok: %s" % sys.argv[1])
    return 0


if __name__ == "__main__":
    sys.exit(main())
