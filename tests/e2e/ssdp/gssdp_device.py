#!/usr/bin/python3
"""One UPnP root device on GSSDP (a GSSDP.ResourceGroup), for the sandbox LAN tests.

    gssdp_device.py INTERFACE ADDRESS UUID SERVER [TARGET...]

Announces upnp:rootdevice, uuid:UUID and each TARGET (default: the HomeNasDevice type) with
LOCATION http://ADDRESS:8080/description.xml and SERVER as its server id, answers searches for
them, prints "gssdp: ready" once available and runs until SIGTERM or SIGINT (then it says
byebye). Run it with Debian's python3 (python3-gi, gir1.2-gssdp-1.6), only inside a network
namespace made for it.
"""
import signal
import sys

import gi

gi.require_version("GSSDP", "1.6")
from gi.repository import GLib, Gio, GSSDP  # noqa: E402

HOME_NAS = "urn:schemas-upnp-org:device:HomeNasDevice:1"


def main():
    if len(sys.argv) < 5:
        print(__doc__, file=sys.stderr)
        return 2
    interface, address, uuid, server = sys.argv[1:5]
    targets = ["upnp:rootdevice", "uuid:" + uuid] + (sys.argv[5:] or [HOME_NAS])
    client = GSSDP.Client.new_full(interface, Gio.InetAddress.new_from_string(address), 0,
                                   GSSDP.UDAVersion.VERSION_1_0)
    client.set_server_id(server)
    group = GSSDP.ResourceGroup.new(client)
    location = "http://%s:8080/description.xml" % address
    for target in targets:
        usn = "uuid:" + uuid if target == "uuid:" + uuid else "uuid:%s::%s" % (uuid, target)
        group.add_resource_simple(target, usn, location)
    group.set_available(True)

    loop = GLib.MainLoop()

    def stop():
        group.set_available(False)  # byebye for every resource
        GLib.timeout_add(200, loop.quit)
        return GLib.SOURCE_REMOVE

    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, stop)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGINT, stop)
    print("gssdp: ready", flush=True)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
