#!/usr/bin/env python3
"""storagesim - plays one storage box of any maker on a sandbox LAN, for the all-storage tests.

It answers standard UPnP searches (239.255.255.250:1900 and [ff02::c]:1900) with a LOCATION
and serves the device description over HTTP; it answers WS-Discovery probes
(239.255.255.250:3702 and [ff02::c]:3702) with a ProbeMatches and the metadata exchange; and it
publishes DNS-SD services through the namespace's Avahi daemon (avahi-publish). Only on the
addresses given (--ipv4, --ipv6), on the one interface given. Run it only inside a network
namespace made for a test (tests/net/storage-lan does that). Prints "storagesim: ready" once
everything answers; ends on SIGTERM.
"""
import argparse
import http.server
import os
import re
import signal
import socket
import struct
import subprocess
import sys
import threading
import uuid

SSDP_PORT = 1900
WSD_PORT = 3702
GROUP4 = "239.255.255.250"
GROUP6 = "ff02::c"
HTTP_PORT = 8200
WSD_HTTP_PORT = 5357


def url_host(addr):
    return "[%s]" % addr if ":" in addr else addr


def description(opts):
    presentation = ("<presentationURL>%s</presentationURL>" % opts.presentation
                    if opts.presentation else "")
    return ("<?xml version=\"1.0\"?>\n"
            "<root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
            
            "<device><deviceType>%s</deviceType><friendlyName>%s</friendlyName>"
            "<manufacturer>%s</manufacturer><modelName>%s</modelName>"
            "<UDN>uuid:%s</UDN>%s"
            "<deviceList><device><deviceType>urn:x:device:Embedded:1</deviceType>"
            "<friendlyName>embedded, not the box</friendlyName></device></deviceList>"
            "</device></root>\n" % (opts.device_type, opts.name, opts.manufacturer,
                                    opts.model, opts.uuid, presentation)).encode()


def wsd_metadata(opts, relates_to):
    return ("<?xml version=\"1.0\" encoding=\"utf-8\"?>"
            "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\" "
            "xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
            "xmlns:wsx=\"http://schemas.xmlsoap.org/ws/2004/09/mex\" "
            "xmlns:wsdp=\"http://schemas.xmlsoap.org/ws/2006/02/devprof\" "
            "xmlns:pub=\"http://schemas.microsoft.com/windows/pub/2005/07\">"
            "<soap:Header><wsa:Action>http://schemas.xmlsoap.org/ws/2004/09/transfer/GetResponse"
            "</wsa:Action><wsa:RelatesTo>%s</wsa:RelatesTo></soap:Header><soap:Body>"
            "<wsx:Metadata><wsx:MetadataSection Dialect=\"http://schemas.xmlsoap.org/ws/2006/02/devprof/ThisDevice\">"
            "<wsdp:ThisDevice><wsdp:FriendlyName>WSD Device %s</wsdp:FriendlyName></wsdp:ThisDevice>"
            "</wsx:MetadataSection>"
            "<wsx:MetadataSection Dialect=\"http://schemas.xmlsoap.org/ws/2006/02/devprof/ThisModel\">"
            "<wsdp:ThisModel><wsdp:Manufacturer>%s</wsdp:Manufacturer>"
            "<wsdp:ModelName>%s</wsdp:ModelName></wsdp:ThisModel></wsx:MetadataSection>"
            "<wsx:MetadataSection Dialect=\"http://schemas.xmlsoap.org/ws/2006/02/devprof/Relationship\">"
            "<wsdp:Relationship Type=\"http://schemas.xmlsoap.org/ws/2006/02/devprof/host\">"
            "<wsdp:Host><wsa:EndpointReference><wsa:Address>urn:uuid:%s</wsa:Address>"
            "</wsa:EndpointReference><wsdp:Types>pub:Computer</wsdp:Types>"
            "<pub:Computer>%s/Workgroup:WORKGROUP</pub:Computer></wsdp:Host>"
            "</wsdp:Relationship></wsx:MetadataSection></wsx:Metadata></soap:Body>"
            "</soap:Envelope>" % (relates_to, opts.name, opts.manufacturer, opts.model,
                                  opts.uuid, opts.name)).encode()


def probe_matches(opts, relates_to, addr):
    return ("<?xml version=\"1.0\" encoding=\"utf-8\"?>"
            "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\" "
            "xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
            "xmlns:wsd=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
            "xmlns:wsdp=\"http://schemas.xmlsoap.org/ws/2006/02/devprof\" "
            "xmlns:pub=\"http://schemas.microsoft.com/windows/pub/2005/07\">"
            "<soap:Header><wsa:To>http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</wsa:To>"
            "<wsa:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches</wsa:Action>"
            "<wsa:MessageID>urn:uuid:%s</wsa:MessageID><wsa:RelatesTo>%s</wsa:RelatesTo>"
            "<wsd:AppSequence InstanceId=\"1\" MessageNumber=\"1\"/></soap:Header>"
            "<soap:Body><wsd:ProbeMatches><wsd:ProbeMatch><wsa:EndpointReference>"
            "<wsa:Address>urn:uuid:%s</wsa:Address></wsa:EndpointReference>"
            "<wsd:Types>wsdp:Device pub:Computer</wsd:Types>"
            "<wsd:XAddrs>http://%s:%d/%s</wsd:XAddrs><wsd:MetadataVersion>1</wsd:MetadataVersion>"
            "</wsd:ProbeMatch></wsd:ProbeMatches></soap:Body></soap:Envelope>"
            % (uuid.uuid4(), relates_to, opts.uuid, url_host(addr), WSD_HTTP_PORT,
               opts.uuid)).encode()


def open_udp(family, port, ifindex, addr):
    s = socket.socket(family, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if family == socket.AF_INET:
        s.bind(("0.0.0.0", port))
        mreq = struct.pack("4s4si", socket.inet_aton(GROUP4), socket.inet_aton(addr), ifindex)
        s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, mreq)
    else:
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        s.bind(("::", port))
        mreq = socket.inet_pton(socket.AF_INET6, GROUP6) + struct.pack("@I", ifindex)
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_JOIN_GROUP, mreq)
    return s


def own_address(opts, family, scope):
    for a in opts.ipv4 if family == socket.AF_INET else opts.ipv6:
        # A link-local answer for a link-local asker, a global one for the rest.
        if family == socket.AF_INET or a.startswith("fe80") == scope:
            return a
    return (opts.ipv4 if family == socket.AF_INET else opts.ipv6)[0]


def serve_udp(sock, family, handler):
    while True:
        data, sender = sock.recvfrom(65536)
        reply = handler(data, sender, family)
        if reply:
            sock.sendto(reply, sender)


def ssdp_handler(opts):
    def handle(data, sender, family):
        text = data.decode("latin-1")
        if not text.startswith("M-SEARCH"):
            return None
        m = re.search(r"^ST:\s*(.+?)\s*$", text, re.I | re.M)
        target = m.group(1) if m else ""
        if target not in ("ssdp:all", "upnp:rootdevice", opts.device_type):
            return None
        addr = own_address(opts, family, family == socket.AF_INET6 and sender[0].startswith("fe80"))
        st = opts.device_type if target != "upnp:rootdevice" else target
        return ("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\n"
                "LOCATION: http://%s:%d/description.xml\r\nSERVER: Linux/6 UPnP/1.0 storagesim/1\r\n"
                "ST: %s\r\nUSN: uuid:%s::%s\r\n\r\n" % (url_host(addr), HTTP_PORT, st,
                                                       opts.uuid, st)).encode()
    return handle


def wsd_handler(opts):
    def handle(data, sender, family):
        text = data.decode("utf-8", "replace")
        if "/discovery/Probe<" not in text:
            return None
        m = re.search(r"MessageID>\s*([^<]+?)\s*<", text)
        if not m:
            return None
        addr = own_address(opts, family, family == socket.AF_INET6 and sender[0].startswith("fe80"))
        return probe_matches(opts, m.group(1), addr)
    return handle


def http_server(opts, family, addr, port, served):
    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def send_body(self, body, ctype):
            self.send_response(200)
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            if self.path == "/description.xml" and opts.upnp:
                self.send_body(description(opts), "text/xml")
            else:
                self.send_error(404)

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            text = self.rfile.read(length).decode("utf-8", "replace")
            m = re.search(r"MessageID>\s*([^<]+?)\s*<", text)
            if opts.wsd and "/transfer/Get<" in text and m:
                self.send_body(wsd_metadata(opts, m.group(1)), "application/soap+xml")
            else:
                self.send_error(400)

    class Server(http.server.ThreadingHTTPServer):
        address_family = family

    if family == socket.AF_INET6:
        bind = (addr, port, 0, socket.if_nametoindex(opts.interface))
    else:
        bind = (addr, port)
    server = Server(bind, Handler)
    served.append(server)
    threading.Thread(target=server.serve_forever, daemon=True).start()


def publish_dns_sd(opts):
    procs = []
    for service in opts.dns_sd:
        # TYPE:PORT[:TXT,TXT...], e.g. _smb._tcp:445 or _device-info._tcp:0:model=DS920
        parts = service.split(":", 2)
        cmd = ["avahi-publish", "-s", opts.name, parts[0], parts[1]]
        if len(parts) > 2:
            cmd += parts[2].split(",")
        procs.append(subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                      text=True))
    for p in procs:
        line = p.stdout.readline()
        if "Established" not in line:
            sys.exit("storagesim: avahi-publish did not publish: %r" % line)
    return procs


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--interface", required=True)
    ap.add_argument("--state-dir")
    ap.add_argument("--ipv4", action="append", default=[])
    ap.add_argument("--ipv6", action="append", default=[])
    ap.add_argument("--name", default="Storage Box")
    ap.add_argument("--model", default="Model 1")
    ap.add_argument("--manufacturer", default="Any Maker")
    ap.add_argument("--device-type", default="urn:schemas-upnp-org:device:MediaServer:1")
    ap.add_argument("--presentation", default="")
    ap.add_argument("--uuid", default=str(uuid.uuid4()))
    ap.add_argument("--upnp", action="store_true")
    ap.add_argument("--wsd", action="store_true")
    ap.add_argument("--dns-sd", action="append", default=[],
                    help="TYPE:PORT[:TXT,...] to publish through avahi-publish")
    opts = ap.parse_args()
    signal.signal(signal.SIGTERM, lambda *a: os._exit(0))
    ifindex = socket.if_nametoindex(opts.interface)
    families = []
    if opts.ipv4:
        families.append(socket.AF_INET)
    if opts.ipv6:
        families.append(socket.AF_INET6)
    served = []
    for family in families:
        for port, on, handler in ((SSDP_PORT, opts.upnp, ssdp_handler(opts)),
                                  (WSD_PORT, opts.wsd, wsd_handler(opts))):
            if not on:
                continue
            sock = open_udp(family, port, ifindex, opts.ipv4[0] if opts.ipv4 else "")
            threading.Thread(target=serve_udp, args=(sock, family, handler), daemon=True).start()
        for addr in opts.ipv4 if family == socket.AF_INET else opts.ipv6:
            if opts.upnp:
                http_server(opts, family, addr, HTTP_PORT, served)
            if opts.wsd:
                http_server(opts, family, addr, WSD_HTTP_PORT, served)
    procs = publish_dns_sd(opts)
    print("storagesim: ready", flush=True)
    signal.sigwait({signal.SIGTERM}) if False else threading.Event().wait()
    for p in procs:
        p.terminate()


if __name__ == "__main__":
    main()
