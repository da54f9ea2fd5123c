#!/usr/bin/env python3
"""Prints every datagram that reaches UDP port 9 here, as JSON lines.

Run inside a device namespace of the sandbox. First line: "ready"; then one object per
datagram: {"len", "hex", "dst" (the address it was sent to), "src"}; a datagram "END" prints
{"end": true}. Ends on SIGTERM or after 120 s.
"""
import json
import select
import socket
import struct
import sys
import time

IP_PKTINFO = 8  # Linux; not in Python's socket module

sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
sock.setsockopt(socket.IPPROTO_IP, IP_PKTINFO, 1)
sock.bind(("0.0.0.0", 9))
print(json.dumps("ready"), flush=True)

deadline = time.monotonic() + 120
while time.monotonic() < deadline:
    ready, _, _ = select.select([sock], [], [], deadline - time.monotonic())
    if not ready:
        break
    data, ancillary, _, source = sock.recvmsg(2048, 256)
    destination = None
    for level, kind, value in ancillary:
        if level == socket.IPPROTO_IP and kind == IP_PKTINFO:
            # struct in_pktinfo: int ipi_ifindex; in_addr ipi_spec_dst; in_addr ipi_addr
            destination = socket.inet_ntoa(value[8:12])
    if data == b"END":
        print(json.dumps({"end": True}), flush=True)
        continue
    print(json.dumps({"len": len(data), "hex": data.hex(), "dst": destination,
                      "src": source[0]}), flush=True)
