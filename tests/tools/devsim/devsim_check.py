#!/usr/bin/env python3
"""Checks devsim from the outside, through real sockets, inside the sandbox LAN.

    devsim_check.py cli DEVSIM     options, --help, ready line, stop; devsim started here
    devsim_check.py answers        the fixture devices' answers, captures, alive and byebye
    devsim_check.py no-answer      --no-answer: probes and searches go unanswered
    devsim_check.py answer-no      answer=no on one device: it alone is silent, and announces
    devsim_check.py answer-file    --answer-file: the file's bytes verbatim
    devsim_check.py broadcast-only --protocols broadcast: no SSDP at all
    devsim_check.py random-delay   no --reply-delay: answers spread over 0..MX seconds
    devsim_check.py many N         one devsim serving N devices answers as N devices
    devsim_check.py upnp           a UPnP root device: ssdp:all, upnp:rootdevice, uuid:<id>
                                   and the device type answered, one answer per target, also
                                   on 239.255.255.250; the description over HTTP at LOCATION
    devsim_check.py header-style S --header-style S: answers and alives written that way

Every wait has a deadline. Exit status 0 when every check passed.
"""
import os
import signal
import socket
import subprocess
import sys
import time

GROUP = "239.143.255.250"
ST = "urn:schemas-upnp-org:device:HomeNasDevice:1"
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")
DEVICES = [  # as in fixtures/devices.txt
    dict(ip="10.77.1.10", id="A1", host="nas1", vendor="QEV", product="NS100",
         firmware="1.2", os="2.1", type=1),
    dict(ip="10.77.1.11", id="B2", host="nas two", vendor="KOLDA", product="K2",
         firmware="3.0.1", os="2.0", type=7),
]
failures = []


def check(what, ok, detail=""):
    if not ok:
        failures.append(what)
        print("FAIL: %s %s" % (what, detail), file=sys.stderr)


def search_request(st=ST, mx=3):
    return ("M-SEARCH * HTTP/1.1\r\nHOST: 239.143.255.250:1900\r\nST: %s\r\n"
            "MAN: \"ssdp:discover\"\r\nMX: %d\r\n\r\n" % (st, mx)).encode()


def probe(op=11, xid=b"\x01\x02\x03\x04"):
    return bytes([op, 1, 0, 0]) + xid + bytes(140)


def probe_answer(d, xid):
    text = ("id=%s&host=%s&vendor=%s&product=%s" % (d["id"], d["host"], d["vendor"],
                                                   d["product"])).encode()
    return bytes([12, d["type"], 0, 0]) + xid + bytes(12) + text + bytes(128 - len(text))


def server(d):
    return "SERVER: ZEPH/%s, UPnP/1.0, %s/%s/%s/%s\r\n" % (
        d["os"], d["vendor"], d["host"], d["product"], d["firmware"])


def search_answer(d, st=ST):
    usn = "uuid:" + d["id"] if st == "uuid:" + d["id"] else "uuid:%s::%s" % (d["id"], st)
    return ("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\n"
            "LOCATION: http://%s:5000/description.xml\r\n%sST: %s\r\nUSN: %s\r\n\r\n"
            % (d["ip"], server(d), st, usn)).encode()


def notify(d, alive):
    text = "NOTIFY * HTTP/1.1\r\nHOST: 239.143.255.250:1900\r\n"
    if alive:
        text += ("CACHE-CONTROL: max-age=1800\r\nLOCATION: http://%s:5000/description.xml\r\n"
                 % d["ip"])
    text += "NT: upnp:rootdevice\r\nNTS: %s\r\n" % ("ssdp:alive" if alive else "ssdp:byebye")
    text += server(d) + "USN: uuid:%s::upnp:rootdevice\r\n\r\n" % d["id"]
    return text.encode()


def prober():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    s.bind(("0.0.0.0", 67))
    return s


def group_member():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("0.0.0.0", 1900))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                 socket.inet_aton(GROUP) + socket.inet_aton("0.0.0.0"))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 0)
    return s


def receive(sock, count, timeout=3.0):
    """Up to count datagrams, as (bytes, (ip, port)), within timeout seconds in all."""
    got = []
    deadline = time.monotonic() + timeout
    while len(got) < count:
        left = deadline - time.monotonic()
        if left <= 0:
            break
        sock.settimeout(left)
        try:
            got.append(sock.recvfrom(4096))
        except socket.timeout:
            break
    return got


def devsim_pids():
    with open(os.path.join(os.environ["NASSCOUT_SANDBOX_DIR"], "devsim.pids")) as f:
        return [int(p) for p in f.read().split()]


def signal_devsim(sig):
    for pid in devsim_pids():
        os.kill(pid, sig)


def read_capture(name, lines, timeout=3.0):
    """The capture file's lines once it has at least `lines` of them (devsim flushes each)."""
    path = os.path.join(os.environ["NASSCOUT_SANDBOX_DIR"], name)
    deadline = time.monotonic() + timeout
    while True:
        text = open(path).read() if os.path.exists(path) else ""
        if text.count("\n") >= lines or time.monotonic() > deadline:
            return text.splitlines()
        time.sleep(0.01)


def by_sender(datagrams):
    return {addr: data for data, addr in datagrams}


def mode_cli(devsim):
    def run(args, timeout=10):
        return subprocess.run([devsim] + args, capture_output=True, text=True, timeout=timeout)

    bad = [
        (["--bogus"], "unrecognised option '--bogus'"),
        ([], "no device given"),
        (["--device", "ip=10.77.1"], "not an IPv4 address"),
        (["--device", "ip=10.77.1.1 colour=red"], "unknown key \"colour\""),
        (["--device", "ip=10.77.1.1", "--reply-delay", "-1"], "--reply-delay must be 0 or more"),
        (["--device", "ip=10.77.1.1", "--reply-delay", "soon"], "reply-delay"),
        (["--device", "ip=10.77.1.1", "--alive-interval", "-2"], "--alive-interval must be"),
        (["--device", "ip=10.77.1.1", "--protocols", "dhcp"], "unknown protocol \"dhcp\""),
        (["--devices", "/nonexistent/devices.txt"], "cannot read /nonexistent/devices.txt"),
        (["--device", "ip=10.77.1.1", "--answer-file", "/nonexistent/a"], "cannot read"),
        (["--device", "ip=10.77.1.1", "stray"], "unexpected argument 'stray'"),
        (["--device", "ip=10.77.1.1 id=a", "--device", "ip=10.77.1.1 id=b"],
         "two devices with ip=10.77.1.1"),
        (["--devices", os.path.join(FIXTURES, "malformed-answer.txt")], "line 1: "),
    ]
    for args, message in bad:
        r = run(args)
        check("exit 2 for %s" % args, r.returncode == 2, "(got %d)" % r.returncode)
        check("message for %s" % args, message in r.stderr and "devsim --help" in r.stderr,
              repr(r.stderr))
        check("nothing on stdout for %s" % args, r.stdout == "", repr(r.stdout))

    r = run(["--help"])
    check("--help exits 0", r.returncode == 0, "(got %d)" % r.returncode)
    for word in ["usage: devsim", "--devices", "--device", "--reply-delay", "--alive-interval",
                 "--protocols", "--answer-file", "--no-answer", "--capture"]:
        check("--help mentions %s" % word, word in r.stdout)

    r = run(["--device", "ip=10.77.1.99"])  # not an address of this namespace
    check("unbindable address exits 1", r.returncode == 1, "(got %d)" % r.returncode)
    check("unbindable address is named", "cannot bind 10.77.1.99:68" in r.stderr, r.stderr)

    # A device on the host's own address: ready line first, then a clean stop with byebye.
    p = subprocess.Popen([devsim, "--device", "ip=10.77.1.1 id=self", "--verbose",
                          "--alive-interval", "0"], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True)
    line = p.stdout.readline()
    check("ready line", line == "devsim: ready\n", repr(line))
    p.send_signal(signal.SIGTERM)
    try:
        out, err = p.communicate(timeout=5)
    except subprocess.TimeoutExpired:
        p.kill()
        out, err = p.communicate()
    check("SIGTERM exits 0", p.returncode == 0, "(got %s)" % p.returncode)
    check("byebye sent on SIGTERM", "10.77.1.1 ssdp:byebye to 239.143.255.250:1900" in err, err)
    check("alive sent at start", "10.77.1.1 ssdp:alive to 239.143.255.250:1900" in err, err)
    check("only the ready line on stdout", out == "", repr(out))


def mode_answers():
    pb = prober()
    # A 148-byte datagram that is not a probe goes unanswered. The good probe after it is the
    # barrier: devsim handles datagrams in order, so a wrong answer would come first.
    bad = probe(op=12, xid=b"\xee\xee\xee\xee")
    good = probe(xid=b"\x01\x02\x03\x04")
    pb.sendto(bad, ("255.255.255.255", 68))
    pb.sendto(good, ("255.255.255.255", 68))
    got = receive(pb, 2)
    check("two probe answers", len(got) == 2, "(got %d)" % len(got))
    answers = by_sender(got)
    for d in DEVICES:
        check("probe answer from %s:68" % d["ip"],
              answers.get((d["ip"], 68)) == probe_answer(d, b"\x01\x02\x03\x04"),
              repr(answers.get((d["ip"], 68))))
    capture = read_capture("probes.hex", 2)
    check("probes captured unchanged, in order", capture[:2] == [bad.hex(), good.hex()], capture)

    # A probe sent to one device's address is answered by that device alone. It reaches
    # another socket than the broadcast, so the two may be handled in either order.
    pb.sendto(probe(xid=b"\x05\x05\x05\x05"), ("10.77.1.11", 68))
    pb.sendto(probe(xid=b"\x06\x06\x06\x06"), ("255.255.255.255", 68))
    got = receive(pb, 3) + receive(pb, 1, timeout=0.3)
    xids = sorted((addr[0], data[4:8]) for data, addr in got)
    check("unicast probe answered by its device only",
          xids == [("10.77.1.10", b"\x06\x06\x06\x06"), ("10.77.1.11", b"\x05\x05\x05\x05"),
                   ("10.77.1.11", b"\x06\x06\x06\x06")], xids)

    gm = group_member()
    other = search_request(st="urn:schemas-upnp-org:device:MediaServer:1")  # no one's type
    ours = search_request()
    gm.sendto(other, (GROUP, 1900))
    gm.sendto(ours, (GROUP, 1900))
    got = receive(gm, 2)
    answers = by_sender(got)
    check("two search answers", len(got) == 2, "(got %d)" % len(got))
    for d in DEVICES:
        check("search answer from %s:1900" % d["ip"],
              answers.get((d["ip"], 1900)) == search_answer(d), repr(answers.get((d["ip"], 1900))))
    capture = read_capture("searches.hex", 2)
    check("searches captured unchanged", capture[:2] == [other.hex(), ours.hex()], capture)

    # Answers go to the searcher's own port, not to 1900.
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("10.77.1.1", 1530))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 0)  # keep it from gm
    s.sendto(ours, (GROUP, 1900))
    got = receive(s, 2)
    check("answers reach the searcher's port 1530",
          sorted(a[0] for _, a in got) == ["10.77.1.10", "10.77.1.11"], got)

    signal_devsim(signal.SIGUSR1)
    got = by_sender(receive(gm, 2))
    for d in DEVICES:
        check("alive from %s on SIGUSR1" % d["ip"], got.get((d["ip"], 1900)) == notify(d, True),
              repr(got.get((d["ip"], 1900))))

    pids = devsim_pids()
    signal_devsim(signal.SIGTERM)
    got = by_sender(receive(gm, 2))
    for d in DEVICES:
        check("byebye from %s on SIGTERM" % d["ip"], got.get((d["ip"], 1900)) == notify(d, False),
              repr(got.get((d["ip"], 1900))))
    deadline = time.monotonic() + 5
    while any(os.path.exists("/proc/%d" % p) for p in pids) and time.monotonic() < deadline:
        time.sleep(0.01)
    check("devsim ends after SIGTERM", not any(os.path.exists("/proc/%d" % p) for p in pids))


def mode_no_answer():
    pb = prober()
    gm = group_member()
    pb.sendto(probe(), ("255.255.255.255", 68))
    gm.sendto(search_request(), (GROUP, 1900))
    # An alive round asked for after the requests is the barrier; announcements still go.
    signal_devsim(signal.SIGUSR1)
    got = receive(gm, 2)
    check("alive still sent", sorted(d[:6] for d, _ in got) == [b"NOTIFY"] * 2, got)
    check("no probe answer", receive(pb, 1, timeout=0.3) == [])
    check("no search answer", receive(gm, 1, timeout=0.3) == [])


def mode_answer_no():
    pb = prober()
    gm = group_member()
    pb.sendto(probe(), ("255.255.255.255", 68))
    gm.sendto(search_request(), (GROUP, 1900))
    # The alive round asked for after the requests is the barrier for both answers.
    signal_devsim(signal.SIGUSR1)
    got = receive(gm, 3)
    alive = sorted(a[0] for d, a in got if d[:6] == b"NOTIFY")
    answers = sorted(a[0] for d, a in got if d[:4] == b"HTTP")
    check("both devices announce", alive == ["10.77.1.10", "10.77.1.11"], got)
    check("only the answering device answers the search", answers == ["10.77.1.10"], got)
    check("only the answering device answers the probe",
          sorted(a[0] for _, a in receive(pb, 1)) == ["10.77.1.10"])
    check("nothing more", receive(pb, 1, timeout=0.3) == [] and receive(gm, 1, timeout=0.3) == [])


def mode_answer_file():
    gm = group_member()
    gm.sendto(search_request(), (GROUP, 1900))
    want = open(os.path.join(FIXTURES, "malformed-answer.txt"), "rb").read()
    got = receive(gm, 2)
    check("file answered verbatim by each device",
          sorted(a for _, a in got) == [(d["ip"], 1900) for d in DEVICES] and
          all(data == want for data, _ in got), got)


def mode_broadcast_only():
    pb = prober()
    pb.sendto(probe(), ("255.255.255.255", 68))
    check("probe answered", len(receive(pb, 2)) == 2)
    gm = group_member()
    gm.sendto(search_request(), (GROUP, 1900))
    signal_devsim(signal.SIGUSR1)
    check("no SSDP answer or alive", receive(gm, 1, timeout=0.5) == [])


def mode_random_delay():
    # Three searches with MX 2 to two devices: six answers, each after its own random delay in
    # 0..2 s. All within MX and a margin; and not all at once, which a device that ignores MX
    # and answers at once would do (all six under 0.2 s by chance: one in a million).
    gm = group_member()
    start = time.monotonic()
    for _ in range(3):
        gm.sendto(search_request(mx=2), (GROUP, 1900))
    got = receive(gm, 6, timeout=4)
    took = time.monotonic() - start
    check("all six answered within MX (2 s) and a margin", len(got) == 6 and took < 2.5,
          "(%d answers, %.2f s)" % (len(got), took))
    check("the answers wait a random delay, not none", took > 0.2, "(last after %.2f s)" % took)


def mode_many(count):
    pb = prober()
    pb.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 22)  # one burst of N answers
    pb.sendto(probe(), ("255.255.255.255", 68))
    got = receive(pb, count, timeout=5)
    check("%d probe answers from distinct addresses" % count,
          len({a for _, a in got}) == count, "(got %d)" % len({a for _, a in got}))
    gm = group_member()
    gm.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 22)
    gm.sendto(search_request(), (GROUP, 1900))
    got = receive(gm, count, timeout=5)
    check("%d search answers from distinct addresses" % count,
          len({a for _, a in got}) == count, "(got %d)" % len({a for _, a in got}))


def upnp_group_member():
    """A searcher as standard UPnP tools are: on UPnP's group, answers to its own port."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("10.77.1.1", 0))
    return s


def mode_upnp():
    gm = group_member()
    first, second = DEVICES
    uuid = "uuid:" + first["id"]
    # One answer per matching target, from each device that has it. A search no one answers
    # goes last: devsim handles datagrams in order, so nothing may follow the last answer.
    cases = [
        ("upnp:rootdevice", [(d["ip"], "upnp:rootdevice") for d in DEVICES]),
        (uuid, [(first["ip"], uuid)]),
        (ST, [(d["ip"], ST) for d in DEVICES]),
        ("ssdp:all", [(d["ip"], st) for d in DEVICES
                      for st in ("upnp:rootdevice", "uuid:" + d["id"], ST)]),
    ]
    for st, want in cases:
        gm.sendto(search_request(st=st, mx=1), (GROUP, 1900))
        got = receive(gm, len(want)) + receive(gm, 1, timeout=0.3)  # and nothing more
        seen = []
        for data, addr in got:
            d = first if addr[0] == first["ip"] else second
            target = data.split(b"\r\nST: ")[1].split(b"\r\n")[0].decode()
            seen.append((addr[0], target))
            check("answer for %s from %s as the device sends it" % (target, addr[0]),
                  data == search_answer(d, target), repr(data))
        check("answers to %s: one per matching target" % st, sorted(seen) == sorted(want),
              seen)
    for st in ("uuid:nobody", "urn:schemas-upnp-org:device:HomeNasDevice:2", "upnp:root"):
        gm.sendto(search_request(st=st, mx=1), (GROUP, 1900))
        got = receive(gm, 1, timeout=0.3)
        check("no answer to %s" % st, got == [], got)

    # UPnP's own group, as gssdp-discover and other control points search.
    u = upnp_group_member()
    u.sendto(search_request(st="upnp:rootdevice", mx=1).replace(
        b"239.143.255.250", b"239.255.255.250"), ("239.255.255.250", 1900))
    got = receive(u, 2, timeout=3.0)
    check("answers on 239.255.255.250 from both devices",
          sorted(a[0] for _, a in got) == [first["ip"], second["ip"]], got)

    # The description at LOCATION, on the device's own address.
    for d in DEVICES:
        status, body = http_get(d["ip"], 5000, "/description.xml")
        check("description of %s served" % d["ip"], status == 200, status)
        for element in ("<deviceType>%s</deviceType>" % ST, "<UDN>uuid:%s</UDN>" % d["id"],
                        "<manufacturer>%s</manufacturer>" % d["vendor"],
                        "<modelName>%s</modelName>" % d["product"],
                        "<friendlyName>%s</friendlyName>" % d["host"]):
            check("description of %s holds %s" % (d["ip"], element), element in body, body)
    status, _ = http_get(first["ip"], 5000, "/other.xml")
    check("another path is not found", status == 404, status)
    status, _ = http_get(first["ip"], 5000, "/description.xml", method="POST")
    check("another method is refused", status == 405, status)


def http_get(ip, port, path, method="GET"):
    """(status, body) of one HTTP/1.1 request; the server closes after its answer."""
    with socket.create_connection((ip, port), timeout=3.0) as c:
        c.sendall(("%s %s HTTP/1.1\r\nHost: %s:%d\r\nConnection: close\r\n\r\n"
                   % (method, path, ip, port)).encode())
        data = b""
        while True:
            chunk = c.recv(4096)
            if not chunk:
                break
            data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    return int(head.split(b" ")[1]), body.decode("utf-8", "replace")


def styled(message, style):
    """message as devsim writes it in style, formed here independently of devsim."""
    lines = message.decode().split("\r\n")
    out = [lines[0]]
    for line in lines[1:]:
        name, colon, value = line.partition(":")
        if colon:
            if style == "lower":
                name = name.lower()
            elif style == "mixed":
                name = "-".join(w[:1] + w[1:].lower() for w in name.split("-"))
            elif style == "folded" and name == "SERVER":
                head, _, token = value.rpartition(", ")
                value = head + ",\r\n " + token
        out.append(name + colon + value)
    return ("\n" if style == "lf" else "\r\n").join(out).encode()


def mode_header_style(style):
    gm = group_member()
    gm.sendto(search_request(), (GROUP, 1900))
    answers = by_sender(receive(gm, 2))
    for d in DEVICES:
        check("%s answer from %s" % (style, d["ip"]),
              answers.get((d["ip"], 1900)) == styled(search_answer(d), style),
              repr(answers.get((d["ip"], 1900))))
    signal_devsim(signal.SIGUSR1)
    alive = by_sender(receive(gm, 2))
    for d in DEVICES:
        check("%s alive from %s" % (style, d["ip"]),
              alive.get((d["ip"], 1900)) == styled(notify(d, True), style),
              repr(alive.get((d["ip"], 1900))))


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else ""
    modes = {"answers": mode_answers, "no-answer": mode_no_answer, "answer-no": mode_answer_no,
             "answer-file": mode_answer_file, "broadcast-only": mode_broadcast_only,
             "random-delay": mode_random_delay, "upnp": mode_upnp}
    if mode == "cli" and len(sys.argv) == 3:
        mode_cli(sys.argv[2])
    elif mode == "header-style" and len(sys.argv) == 3:
        mode_header_style(sys.argv[2])
    elif mode == "many" and len(sys.argv) == 3:
        mode_many(int(sys.argv[2]))
    elif mode in modes:
        modes[mode]()
    else:
        print(__doc__, file=sys.stderr)
        return 2
    print("%s: %s" % (mode, "FAILED: " + ", ".join(failures) if failures else "all passed"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
