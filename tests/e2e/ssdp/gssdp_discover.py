#!/usr/bin/python3
"""Searches for a target with GSSDP's resource browser and prints what answers, as
gssdp-discover does (Debian 12 ships the library, not that tool).

    gssdp_discover.py INTERFACE TARGET

One line per resource found, "available USN LOCATION...", flushed as it comes; runs until
SIGTERM or SIGINT. Run it with Debian's python3 (python3-gi, gir1.2-gssdp-1.6), only inside a
network namespace made for it: it multicasts its search on 239.255.255.250.
"""
import signal
import sys

import gi

gi.require_version("GSSDP", "1.6")
from gi.repository import GLib, GSSDP  # noqa: E402


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    interface, target = sys.argv[1:]
    client = GSSDP.Client.new(interface)
    browser = GSSDP.ResourceBrowser.new(client, target)

    def available(_browser, usn, locations):
        print("available %s %s" % (usn, " ".join(locations)), flush=True)

    browser.connect("resource-available", available)
    browser.set_active(True)
    loop = GLib.MainLoop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, sig, loop.quit)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
