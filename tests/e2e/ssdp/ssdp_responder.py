#!/usr/bin/env python3
"""Raw SSDP and broadcast responders for the sandbox LAN tests, each from addresses of its own.

    ssdp_responder.py variants answer|notify FIXTURES
        one legal or illegal variant per source address: variant i of FIXTURES/variants (the
        NAME-answer.msg or NAME-notify.msg files, sorted) is sent from 10.77.1.(150+i), its
        LOCATION host and USN id rewritten to 10.77.1.(100+i) and vNN-2233-4455. "answer"
        answers every M-SEARCH with every answer variant; "notify" sends every announcement
        variant to the group after the first M-SEARCH.
    ssdp_responder.py firmware
        one device at 10.77.1.70 that answers M-SEARCH with firmware 1.4 and the broadcast probe
        (which carries no firmware) only after it has answered the searches.

Adds the addresses it sends from to the interface "lan" (it runs in a device namespace as
root), prints "responder: ready" once every socket is bound, and runs until SIGTERM.
"""
import os
import select
import signal
import socket
import subprocess
import sys
import time

GROUP = "239.143.255.250"
ST = "urn:schemas-upnp-org:device:HomeNasDevice:1"


def variant_files(fixtures, kind):
    folder = os.path.join(fixtures, "variants")
    return sorted(f[:-len(".msg")] for f in os.listdir(folder)
                  if f.endswith("-%s.msg" % kind) and not f.startswith("standard-"))


def variant_addresses(i):
    """(sender, LOCATION host, id) of variant i."""
    return "10.77.1.%d" % (150 + i), "10.77.1.%d" % (100 + i), "v%02d-2233-4455" % i


def rewrite(data, i):
    sender, host, uuid = variant_addresses(i)
    data = data.replace(b"192.168.1.20", host.encode())
    return data.replace(b"0011-2233-4455", uuid.encode())


def add_address(address):
    subprocess.run(["ip", "addr", "add", address + "/24", "dev", "lan"], check=False,
                   stderr=subprocess.DEVNULL)


def udp(address, port, group=False):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((address, port))
    if group:
        s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                     socket.inet_aton(GROUP) + socket.inet_aton("0.0.0.0"))
    elif address != "0.0.0.0":
        s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(address))
    return s


def is_search(data):
    return data.startswith(b"M-SEARCH ")


def run_variants(kind, fixtures):
    names = variant_files(fixtures, kind)
    senders = []
    for i, name in enumerate(names):
        with open(os.path.join(fixtures, "variants", name + ".msg"), "rb") as f:
            data = rewrite(f.read(), i)
        sender = variant_addresses(i)[0]
        add_address(sender)
        senders.append((udp(sender, 1900), data))
    listener = udp("0.0.0.0", 1900, group=True)
    print("responder: ready", flush=True)
    announced = False
    while True:
        data, peer = listener.recvfrom(4096)
        if not is_search(data):
            continue
        if kind == "answer":
            for sock, message in senders:
                sock.sendto(message, peer)
        elif not announced:
            announced = True
            for sock, message in senders:
                sock.sendto(message, (GROUP, 1900))


def run_firmware():
    address = "10.77.1.70"
    add_address(address)
    answer = ("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\n"
              "LOCATION: http://%s:5000/description.xml\r\n"
              "SERVER: ZEPH/2.4, UPnP/1.0, Kolda/fwnas/K300/1.4\r\nST: %s\r\n"
              "USN: uuid:fw-0001::%s\r\n\r\n" % (address, ST, ST)).encode()
    text = b"id=fw-0001&host=fwnas&vendor=Kolda&product=K300"
    searches = udp("0.0.0.0", 1900, group=True)
    ssdp_out = udp(address, 1900)
    probes = udp("0.0.0.0", 68)
    probes.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    probe_out = udp(address, 68)
    print("responder: ready", flush=True)
    answered = 0   # searches answered since the last probe answer
    held = []      # probes waiting for the SSDP answers to be out
    held_since = 0.0
    while True:
        timeout = None
        if held:
            # The finder's two searches (group worker and per-interface worker) come with
            # its probe; the probe waits for both, at most a second.
            timeout = max(0.0, held_since + 1.0 - time.monotonic())
        ready, _, _ = select.select([searches, probes], [], [], timeout)
        if searches in ready:
            data, peer = searches.recvfrom(4096)
            if is_search(data):
                ssdp_out.sendto(answer, peer)
                answered += 1
        if probes in ready:
            data, peer = probes.recvfrom(4096)
            if len(data) == 148 and data[0] == 11:
                if not held:
                    held_since = time.monotonic()
                held.append((data[4:8], peer))
        if held and (answered >= 2 or time.monotonic() >= held_since + 1.0):
            for xid, peer in held:
                probe_out.sendto(bytes([12, 1, 0, 0]) + xid + bytes(12) + text +
                                 bytes(128 - len(text)), peer)
            held = []
            answered = 0


def main():
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    if len(sys.argv) == 4 and sys.argv[1] == "variants" and sys.argv[2] in ("answer", "notify"):
        run_variants(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 2 and sys.argv[1] == "firmware":
        run_firmware()
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
