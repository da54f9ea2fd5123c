#!/usr/bin/env python3
"""A forging sender for the sandbox LAN: UDP datagrams with any source address, built whole and
sent through a raw socket, as an attacker on the LAN would. Only to the SSDP-style group (looped
back to this namespace's own listeners) or to sandbox addresses; never outside the sandbox."""
import socket
import struct

from cli_e2e import notify_bytes

GROUP = ("239.143.255.250", 1900)


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


class Forger:
    """Sends datagrams with a made-up source. interface_ip: the local address whose interface
    the group traffic leaves by (the datagram is looped back to this host's own listeners)."""

    def __init__(self, interface_ip):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)
        self.sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF,
                             socket.inet_aton(interface_ip))
        self.sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 1)
        self.sent = 0

    def send(self, source, payload, dest=GROUP, source_port=1900):
        src = socket.inet_aton(source)
        dst = socket.inet_aton(dest[0])
        udp_len = 8 + len(payload)
        pseudo = src + dst + struct.pack("!BBH", 0, socket.IPPROTO_UDP, udp_len)
        header = struct.pack("!HHHH", source_port, dest[1], udp_len, 0)
        csum = checksum(pseudo + header + payload) or 0xFFFF
        udp = struct.pack("!HHHH", source_port, dest[1], udp_len, csum) + payload
        # Version 4, 20-byte header; the kernel fills the total length, the id and the checksum.
        ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + udp_len, 0, 0, 1, socket.IPPROTO_UDP, 0,
                         src, dst)
        self.sock.sendto(ip + udp, (dest[0], 0))
        self.sent += 1

    def close(self):
        self.sock.close()


def ssdp_notify(device_id, ip, vendor, alive):
    """One announcement, as cli_e2e.notify sends it."""
    return notify_bytes(device_id, ip, vendor, alive)

