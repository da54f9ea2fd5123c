#!/usr/bin/env python3
"""Simulated sites at an MQTT broker: the retained messages that many finders would publish.

fleetsim.py [--host H] [--port P] [--prefix P] [--sites N] [--devices-per-site M]
            [--first-site K] [--summary-lie SITE=COUNT]... [--no-summary SITE]...
            [--interval S] [--stay]

Speaks MQTT 3.1.1 itself over one connection (no client library needed): for each site
SITE = fleetK, fleetK+1, ... it publishes PREFIX/SITE/status "online", M devices under
PREFIX/SITE/devices/ID in the finder's JSON form, then PREFIX/SITE/summary, all retained,
QoS 0, in the finder's order. --summary-lie makes a site's summary claim COUNT devices,
--no-summary leaves a site's summary out. It ends with a DISCONNECT after a PINGREQ has been
answered (so the broker has taken everything), or with --stay it refreshes the summaries
every --interval seconds until SIGTERM. Prints the bytes of device payloads it sent.
"""
import argparse
import json
import signal
import socket
import sys
import time


def varint(n):
    out = bytearray()
    while True:
        byte = n % 128
        n //= 128
        out.append(byte | (0x80 if n else 0))
        if not n:
            return bytes(out)


def text(s):
    b = s.encode()
    return len(b).to_bytes(2, "big") + b


def packet(kind, body):
    return bytes([kind]) + varint(len(body)) + body


def connect(client_id, keepalive=60):
    body = text("MQTT") + bytes([4, 0x02]) + keepalive.to_bytes(2, "big") + text(client_id)
    return packet(0x10, body)


def publish(topic, payload, retain=True):
    return packet(0x30 | (1 if retain else 0), text(topic) + payload.encode())


def read_packet(sock):
    head = sock.recv(1)
    if not head:
        raise ConnectionError("the broker closed the connection")
    length, shift = 0, 0
    while True:
        b = sock.recv(1)[0]
        length += (b & 0x7F) << shift
        shift += 7
        if not b & 0x80:
            break
    body = b""
    while len(body) < length:
        chunk = sock.recv(length - len(body))
        if not chunk:
            raise ConnectionError("the broker closed the connection")
        body += chunk
    return head[0], body


def device(site, site_number, n, now):
    ip = "10.%d.%d.%d" % (100 + site_number // 250, site_number % 250, 10 + n)
    return {"id": "%s-dev%02d" % (site, n), "ip": ip, "host": "nas-%d-%d" % (site_number, n),
            "product": "NS100", "firmware": "4.5.1", "os_version": "2.1", "vendor": "QEV",
            "type": 1, "lifetime": 1800, "from": ip, "site": site, "seen": now}


def summary(count, generation, interval):
    return json.dumps({"devices": count, "generation": generation, "at": int(time.time()),
                       "interval": interval}, separators=(",", ":"))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=1883)
    p.add_argument("--prefix", default="nasscout")
    p.add_argument("--sites", type=int, default=10)
    p.add_argument("--first-site", type=int, default=1)
    p.add_argument("--devices-per-site", type=int, default=50)
    p.add_argument("--summary-lie", action="append", default=[])
    p.add_argument("--no-summary", action="append", default=[])
    p.add_argument("--interval", type=int, default=60)
    p.add_argument("--stay", action="store_true")
    p.add_argument("--client-id", default="fleetsim")
    args = p.parse_args()
    lies = dict((k, int(v)) for k, v in (s.split("=", 1) for s in args.summary_lie))

    sock = socket.create_connection((args.host, args.port), timeout=30)
    sock.sendall(connect(args.client_id))
    kind, body = read_packet(sock)
    if kind != 0x20 or body[1] != 0:
        print("fleetsim: the broker refused the connection", file=sys.stderr)
        return 1
    now = int(time.time())
    generation = int(time.time() * 1000)
    sites = ["fleet%d" % k for k in range(args.first_site, args.first_site + args.sites)]
    payload_bytes = 0
    out = bytearray()
    for number, site in enumerate(sites, args.first_site):
        base = "%s/%s" % (args.prefix, site)
        out += publish(base + "/status", "online")
        for n in range(args.devices_per_site):
            d = device(site, number, n, now)
            payload = json.dumps(d, separators=(",", ":"))
            payload_bytes += len(payload)
            out += publish("%s/devices/%s" % (base, d["id"]), payload)
        if site not in args.no_summary:
            out += publish(base + "/summary",
                           summary(lies.get(site, args.devices_per_site), generation,
                                   args.interval))
        if len(out) > 1 << 20:
            sock.sendall(out)
            out = bytearray()
    sock.sendall(out + packet(0xC0, b""))  # PINGREQ: answered once the rest was taken
    while read_packet(sock)[0] != 0xD0:
        pass
    print("fleetsim: %d sites, %d devices, %d bytes of device payloads"
          % (len(sites), len(sites) * args.devices_per_site, payload_bytes), flush=True)
    if args.stay:
        stop = []
        signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
        while not stop:
            deadline = time.monotonic() + args.interval
            while not stop and time.monotonic() < deadline:
                time.sleep(min(0.2, max(0, deadline - time.monotonic())))
            if stop:
                break
            out = bytearray()
            for site in sites:
                if site not in args.no_summary:
                    out += publish("%s/%s/summary" % (args.prefix, site),
                                   summary(lies.get(site, args.devices_per_site), generation,
                                           args.interval))
            sock.sendall(out + packet(0xC0, b""))
            while read_packet(sock)[0] != 0xD0:
                pass
    sock.sendall(packet(0xE0, b""))
    sock.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
