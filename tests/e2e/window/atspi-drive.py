#!/usr/bin/env python3
"""atspi-drive PID WINDOW SCENARIO...: drives the window of process PID through the
accessibility bus (AT-SPI), as a screen reader and its user do, with the keyboard and the
mouse of X window WINDOW (xdotool).

Scenarios, run in the order given, each once the search is over:
  names         no control without an accessible name (the table's cells are read through
                their table and are not walked)
  context-menu  Shift+F10 in the table opens the context menu
  countdown     during the search the seconds left show in one place only
  first-row     row 1 is selected when the countdown ends, and Down goes on to row 2
  filter        Ctrl+F, then a host name typed into the filter, leaves only its row
  columns       View > Columns > MAC address adds the MAC column to the table; Last seen adds
                its own column, dates with a four-digit year (Device Type never holds it)
  mac-wake      every listed device shows its MAC (the MAC column, checked against the MAC of
                the sandbox device namespace's interface) and is remembered with it (the
                remembered file in NASSCOUT_WINDOW_CONFIG); after the neighbour table of the
                quiet device's subnet is flushed, Device > Wake up sends it the magic packet
  broker-dialog View > Also show devices from broker…: every shown control named, the URL
                field shows a whole URL, typing one ticks the checkbox, emptying it clears it
  stall         the longest wait for the window's GUI thread over the search and its report,
                measured by calls over the bus made back to back (printed, not compared);
                NASSCOUT_HELD_FDS says how many descriptors other processes hold meanwhile
  geometry      at the window's minimum size and at 600 x 400 (with no window manager to hold
                it to its minimum) no control overlaps another or sticks out of its parent;
                screenshots of both go to NASSCOUT_DRIVE_SHOTS, when set, from the Xvfb
                frame buffer in NASSCOUT_XVFB_FBDIR
Ends with 0 when every scenario holds, 1 otherwise, 77 when the Python bindings of the
accessibility library are missing. Every wait has a deadline; the time a wait took is printed
where the scenario measures one, never compared.
"""
import json
import os
import re
import select
import struct
import subprocess
import sys
import time
import traceback
import warnings
import zlib

try:
    import gi

    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi, GLib
except (ImportError, ValueError) as error:
    print(f"atspi-drive: {error}", file=sys.stderr)
    sys.exit(77)

# get_action_name is the one name of an action that these bindings give on Debian 12.
warnings.filterwarnings("ignore", category=DeprecationWarning)
R = Atspi.Role
S = Atspi.StateType
# What a user reaches or reads: these must carry a name for a screen reader.
CONTROLS = {
    R.PUSH_BUTTON, R.TOGGLE_BUTTON, R.CHECK_BOX, R.RADIO_BUTTON, R.COMBO_BOX, R.TEXT, R.ENTRY,
    R.PASSWORD_TEXT, R.SPIN_BUTTON, R.SLIDER, R.TABLE, R.TREE_TABLE, R.TREE, R.LIST,
    R.MENU_BAR, R.MENU, R.MENU_ITEM, R.CHECK_MENU_ITEM, R.RADIO_MENU_ITEM, R.PAGE_TAB,
    R.PAGE_TAB_LIST, R.SPLIT_PANE, R.STATUS_BAR, R.LABEL, R.TOOL_BAR, R.SCROLL_BAR,
    R.POPUP_MENU, R.FRAME, R.DIALOG,
}
# The cells and headers of a table are its content, read through the table.
CONTENT_OF = {R.TABLE, R.TREE_TABLE, R.TREE, R.LIST}
DEADLINE_S = 30
SCREEN = Atspi.CoordType.SCREEN


class Failed(Exception):
    """A scenario that does not hold; its text says what was seen."""


def wait_for(what, probe, tell=None, pause=0.05):
    """probe() until it gives something, for at most DEADLINE_S; tell() says what there was."""
    end = time.monotonic() + DEADLINE_S
    while time.monotonic() < end:
        try:
            found = probe()
        except GLib.Error:
            found = None  # what it read went away meanwhile: look again
        if found:
            return found
        time.sleep(pause)  # polling the bus, which sends no event for what is asked here
    detail = tell() if tell is not None else ""
    raise Failed(f"no {what} within {DEADLINE_S} s" + (f": {detail}" if detail else ""))


def xdotool(*args):
    return subprocess.run(["xdotool", *args], check=True, capture_output=True, text=True,
                          timeout=30).stdout


def application(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def children(node):
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield child


def find(node, want):
    """Depth-first: the first node below node (itself included) that want() takes."""
    try:
        if want(node):
            return node
        if node.get_role() in CONTENT_OF:
            return None
        for child in children(node):
            hit = find(child, want)
            if hit is not None:
                return hit
    except GLib.Error:
        pass  # went away while read (a closing popup)
    return None


def named(role, name):
    return lambda n: n.get_role() == role and n.get_name() == name


def states(node):
    return node.get_state_set()


def showing(node):
    return states(node).contains(S.SHOWING)


def extents(node):
    box = node.get_extents(SCREEN)
    return box.x, box.y, box.width, box.height


class Window:
    """The application on the bus, its frame, its device table and its X window."""

    def __init__(self, pid, xid, managed):
        self.pid, self.xid, self.managed = pid, xid, managed
        self.app = wait_for("application of the window on the bus", lambda: application(pid))
        # Read afresh at every look: without a main loop here the bus's change signals never
        # reach a cache, and a popup shown later would stay unseen.
        self.app.set_cache_mask(Atspi.Cache.NONE)
        self.frame = wait_for("window frame", lambda: find(self.app, lambda n: n.get_role()
                                                            == R.FRAME))
        self.table = wait_for("device table",
                              lambda: find(self.app, lambda n: n.get_role() == R.TABLE))

    def activate(self):
        # A window manager gives the focus through activation; without one X gives it directly.
        if self.managed:
            xdotool("windowactivate", "--sync", self.xid)
        else:
            xdotool("windowfocus", "--sync", self.xid)

    def key(self, *keys):
        xdotool("key", "--clearmodifiers", *keys)

    def rows(self):
        return self.table.get_n_rows()

    def headers(self):
        """The column titles; None while the table has no row to read them by."""
        if self.rows() == 0:
            return None
        heads = [self.table.get_column_header(c) for c in range(self.table.get_n_columns())]
        return None if None in heads else [head.get_name() for head in heads]

    def column(self, title):
        headers = self.headers()
        if headers is None or title not in headers:
            return None
        at = headers.index(title)
        # Rows may go while they are read (the filter, a bye): such a read gives None.
        cells = [self.table.get_accessible_at(r, at) for r in range(self.rows())]
        return None if None in cells else [cell.get_name() for cell in cells]

    def selected_rows(self):
        return list(self.table.get_selected_rows())

    def click_row(self, row):
        x, y, w, h = extents(self.table.get_accessible_at(row, 0))
        xdotool("mousemove", "--sync", str(x + w // 2), str(y + h // 2), "click", "1")
        wait_for(f"row {row + 1} selected", lambda: self.selected_rows() == [row],
                 lambda: f"selected {self.selected_rows()}")

    def menu_item(self, *path):
        """The menu item at path: menu titles, then the item."""
        node = self.app
        for title in path:
            node = wait_for(f"menu item {' > '.join(path)}",
                            lambda n=node, t=title: find(n, lambda m: m.get_role() in (
                                R.MENU_ITEM, R.CHECK_MENU_ITEM, R.MENU) and m.get_name() == t))
        return node

    def press(self, *path):
        """Presses the menu item at path through its action, as a screen reader does."""
        node = self.menu_item(*path)
        for i in range(node.get_n_actions()):
            if node.get_action_name(i) == "Press":
                node.do_action(i)
                return
        raise Failed(f"menu item {' > '.join(path)} has no Press action")

    def search_over(self, watch=None, pause=0.05):
        # The buttons are usable once the search is over; watch() looks at every poll.
        login = wait_for("Log In button",
                         lambda: find(self.app, named(R.PUSH_BUTTON, "Log In")))

        def over():
            if watch is not None:
                watch()
            return states(login).contains(S.ENABLED)

        wait_for("usable Log In button", over, pause=pause)


def unnamed_controls(node, path, found):
    try:
        role = node.get_role()
        name = node.get_name() or ""
    except GLib.Error:
        return  # went away while read (a closing popup)
    here = f"{path}/{node.get_role_name()}"
    if role in CONTROLS and not name.strip():
        found.append(f"{here} (id {node.get_accessible_id()!r})")
    if role in CONTENT_OF:
        return
    for child in children(node):
        unnamed_controls(child, here, found)


def scenario_names(window):
    unnamed = []
    unnamed_controls(window.app, "", unnamed)
    for path in unnamed:
        print(f"atspi-drive: unnamed control: {path}")
    print(f"atspi-drive: {len(unnamed)} unnamed controls")
    if unnamed:
        raise Failed(f"{len(unnamed)} controls have no accessible name")


def scenario_context_menu(window):
    window.activate()
    window.table.grab_focus()
    wait_for("focus in the table", lambda: states(window.table).contains(S.FOCUSED))
    # A popup is no window of the application on the bus; it is known by what it announces.
    events = []
    listener = Atspi.EventListener.new(lambda event: events.append(event))
    kinds = ("object:state-changed:focused", "object:state-changed:showing", "window:activate",
             "object:children-changed")
    for kind in kinds:
        listener.register(kind)
    window.key("shift+F10")
    context = GLib.MainContext.default()

    def menu_shown():
        context.iteration(False)
        for event in events:
            try:
                node = event.source
                menu = node if node.get_role() == R.POPUP_MENU else node.get_parent()
                if menu is not None and menu.get_role() == R.POPUP_MENU and showing(menu):
                    return menu
            except GLib.Error:
                continue
        return None

    try:
        menu = wait_for("context menu after Shift+F10", menu_shown,
                        lambda: "; ".join(f"{e.type} {e.source.get_role_name()}"
                                          for e in events))
    finally:
        for kind in kinds:
            listener.deregister(kind)
    # A hidden action stays a child on the bus, with no place in the menu.
    items = [child.get_name() for child in children(menu) if extents(child)[2] > 0]
    print(f"atspi-drive: Shift+F10 showed the menu {menu.get_name()!r}: "
          + ", ".join(i for i in items if i))
    window.key("Escape")
    wait_for("context menu closed", lambda: not showing(menu))
    if not (menu.get_name() or "").strip():
        raise Failed("the context menu has no accessible name")


def scenario_first_row(window):
    if window.rows() < 2:
        raise Failed(f"needs two rows, the table has {window.rows()}")
    # The countdown's end selected row 1 and made it current: the keyboard goes on from there.
    if window.selected_rows() != [0]:
        raise Failed(f"after the countdown the selected rows are {window.selected_rows()}")
    window.activate()
    window.table.grab_focus()
    wait_for("focus in the table", lambda: states(window.table).contains(S.FOCUSED))
    window.key("Down")
    wait_for("row 2 selected after Down", lambda: window.selected_rows() == [1],
             lambda: f"selected {window.selected_rows()}")
    print("atspi-drive: row 1 selected after the countdown; Down selected row 2")
    window.key("Up")
    wait_for("row 1 selected again after Up", lambda: window.selected_rows() == [0])


def scenario_filter(window):
    hosts = window.column("Host Name")
    if hosts is None or len(hosts) < 2:
        raise Failed(f"needs two rows with host names, the table has {hosts}")
    host = hosts[-1]
    field = find(window.app, lambda n: n.get_role() == R.TEXT and n.get_name() ==
                 "Filter the list")
    if field is None:
        raise Failed("no filter field on the bus")
    window.activate()
    window.key("ctrl+f")
    wait_for("focus in the filter after Ctrl+F", lambda: states(field).contains(S.FOCUSED))
    xdotool("type", "--delay", "20", host)
    wait_for(f"only the row of {host}", lambda: window.column("Host Name") == [host],
             lambda: f"rows {window.column('Host Name')}")
    print(f"atspi-drive: the filter {host!r} left only its row ({len(hosts)} before)")
    # Emptying the filter brings every row back.
    window.key("ctrl+a", "BackSpace")
    wait_for("every row back after the filter is emptied",
             lambda: sorted(window.column("Host Name") or []) == sorted(hosts),
             lambda: f"rows {window.column('Host Name')}")


MAC = re.compile(r"^[0-9a-f]{2}(:[0-9a-f]{2}){5}$")


def show_mac_column(window):
    # The column's menu item is checked while the column shows.
    item = window.menu_item("View", "Columns", "MAC address")
    if not states(item).contains(S.CHECKED):
        window.press("View", "Columns", "MAC address")
    wait_for("View > Columns > MAC address checked", lambda: states(item).contains(S.CHECKED))


def mac_header(window):
    headers = wait_for("column headers", window.headers)
    added = [h for h in headers if h.lower().startswith("mac")]
    if not added:
        raise Failed(f"no MAC column among {headers}")
    return added[0]


def scenario_columns(window):
    before = wait_for("column headers", window.headers)
    show_mac_column(window)
    wait_for("one more column", lambda: len(window.headers() or []) == len(before) + 1,
             lambda: f"headers {window.headers()}")
    print(f"atspi-drive: columns {before} became {window.headers()}")
    mac_header(window)
    # Last seen in a column of its own, never inside Device Type, with a four-digit year.
    window.press("View", "Columns", "Last seen")
    seen = wait_for("Last seen column", lambda: window.column("Last seen"),
                    lambda: f"headers {window.headers()}")
    if not all(re.search(r"\b(19|20)\d\d\b", text or "") for text in seen):
        raise Failed(f"Last seen without a four-digit year: {seen}")
    types = window.column("Device Type") or []
    if any("seen" in (text or "").lower() for text in types):
        raise Failed(f"last seen inside Device Type: {types}")
    print(f"atspi-drive: Last seen column: {seen}")


def device_namespace(subnet):
    folder = os.path.basename(os.environ["NASSCOUT_SANDBOX_DIR"])
    return folder.split("-sandbox")[0] + f"d{subnet}"


def device_mac(subnet):
    return subprocess.run(["ip", "netns", "exec", device_namespace(subnet), "cat",
                           "/sys/class/net/lan/address"], check=True, capture_output=True,
                          text=True, timeout=30).stdout.strip()


def subnet_of(ip):
    return int(ip.split(".")[2])


class MacTimes:
    """From the start: when each address was first listed, and when first with its MAC."""

    def __init__(self, window):
        self.window, self.listed, self.shown = window, {}, {}
        show_mac_column(window)

    def look(self):
        now = time.monotonic()
        ips, macs = self.window.column("IP Address"), self.window.column("MAC address")
        if ips is None or macs is None or len(ips) != len(macs):
            return  # the table changed between the two reads
        for ip, mac in zip(ips, macs):
            self.listed.setdefault(ip, now)
            if MAC.match(mac or ""):
                self.shown.setdefault(ip, now)

    def report(self):
        for ip, listed in sorted(self.listed.items()):
            shown = self.shown.get(ip)
            after = f"{shown - listed:.2f} s" if shown is not None else "not yet"
            print(f"atspi-drive: {ip}: MAC shown {after} after it was listed")


def scenario_mac_wake(window):
    show_mac_column(window)
    header = mac_header(window)
    ips = window.column("IP Address")
    if window.mac_times is not None:
        window.mac_times.report()

    def macs_shown():
        macs = window.column(header)
        return macs if macs and all(MAC.match(m or "") for m in macs) else None

    macs = wait_for("a MAC address in every row", macs_shown,
                    lambda: f"{window.column('IP Address')} {window.column(header)}")
    for ip, mac in zip(window.column("IP Address"), macs):
        want = device_mac(subnet_of(ip))
        if mac != want:
            raise Failed(f"{ip} shows MAC {mac}, its interface has {want}")
        print(f"atspi-drive: {ip} shows its MAC {mac}")
    # What the search found is remembered with its MAC (the window's settings folder).
    remembered_file = os.path.join(os.environ["NASSCOUT_WINDOW_CONFIG"], "nasscout",
                                   "remembered.json")

    def remembered():
        try:
            with open(remembered_file, encoding="utf-8") as f:
                return {d.get("ip"): d.get("mac") for d in json.load(f).get("devices", [])}
        except (OSError, ValueError, AttributeError):
            return None  # not written yet, or written as it is read

    want = {ip: device_mac(subnet_of(ip)) for ip in ips}

    def all_kept():
        kept = remembered()
        return kept if kept and all(kept.get(ip) == mac for ip, mac in want.items()) else None

    wait_for("every listed device remembered with its MAC", all_kept,
             lambda: f"{remembered_file}: {remembered()}, want {want}")
    print(f"atspi-drive: remembered with their MACs: {sorted(want.items())}")
    # The quiet device of subnet 2: its neighbour entry goes, the remembered MAC wakes it.
    quiet = [ip for ip in ips if subnet_of(ip) == 2]
    if not quiet:
        raise Failed(f"no device on subnet 2 among {ips}")
    subprocess.run(["ip", "neigh", "flush", "dev", "lan2"], check=True, timeout=30)
    listener = subprocess.Popen(
        ["ip", "netns", "exec", device_namespace(2), "python3",
         os.path.join(os.path.dirname(__file__), "..", "cli", "wol_listener.py")],
        stdout=subprocess.PIPE, text=True)
    try:
        if json.loads(listener.stdout.readline()) != "ready":
            raise Failed("the wake listener did not start")
        window.activate()
        window.click_row(window.column("IP Address").index(quiet[0]))
        window.press("Device", "Wake up")
        if not select.select([listener.stdout], [], [], DEADLINE_S)[0]:
            raise Failed(f"no magic packet at the device within {DEADLINE_S} s")
        packet = json.loads(listener.stdout.readline())
    finally:
        listener.terminate()
        listener.wait(timeout=30)
    mac = bytes.fromhex(device_mac(2).replace(":", ""))
    if packet.get("hex") != (b"\xff" * 6 + mac * 16).hex():
        raise Failed(f"Wake up sent {packet} for {device_mac(2)}")
    print(f"atspi-drive: Wake up sent the magic packet of {device_mac(2)} to {packet['dst']} "
          "after lan2's neighbour entries were flushed")


BROKER_URL = "mqtts://broker.example.lan:8883/"


def scenario_broker_dialog(window):
    window.activate()
    # The dialog runs its own loop, so a Press over the bus would wait for it to close: the
    # keyboard opens it, as its user does (its entry is the View menu's last).
    view = window.menu_item("View")
    window.key("alt+v")
    wait_for("View menu shown", lambda: find(view, lambda n: n.get_role() == R.POPUP_MENU
                                              and showing(n)))
    window.key("Up", "Return")
    dialog = wait_for("broker dialog", lambda: find(window.app, lambda n: n.get_role() ==
                                                     R.DIALOG and showing(n)))
    unnamed = [f"{n.get_role_name()} {extents(n)}" for n in children(dialog)
               if showing(n) and n.get_role() in CONTROLS and not (n.get_name() or "").strip()]
    if unnamed:
        raise Failed(f"unnamed in the broker dialog: {unnamed}")
    url = find(dialog, lambda n: n.get_role() == R.TEXT and n.get_name().startswith("Broker"))
    enabled = find(dialog, lambda n: n.get_role() == R.CHECK_BOX)
    if url is None or enabled is None:
        raise Failed("no URL field or checkbox in the broker dialog")
    if states(enabled).contains(S.CHECKED):
        raise Failed("the broker is asked for before a URL is given")
    url.grab_focus()
    wait_for("focus in the URL field", lambda: states(url).contains(S.FOCUSED))
    xdotool("type", "--delay", "10", BROKER_URL)
    wait_for("checkbox ticked by the typed URL", lambda: states(enabled).contains(S.CHECKED))
    # The whole URL shows in the field at a glance: its last character lies inside it.
    wait_for("the typed URL in the field", lambda: url.get_text(0, -1) == BROKER_URL)
    last = url.get_character_extents(len(BROKER_URL) - 1, SCREEN)
    field = extents(url)
    if not inside((last.x, last.y, last.width, last.height), field):
        raise Failed(f"the URL's end ({last.x}, {last.width}) lies outside the field {field}")
    print(f"atspi-drive: the URL field ({field[2]} px) shows {BROKER_URL!r} whole; typing it "
          "ticked the checkbox")
    window.key("ctrl+a", "BackSpace")
    wait_for("checkbox cleared with the URL", lambda: not states(enabled).contains(S.CHECKED))
    # Cancelled: nothing is asked of a broker.
    window.key("Escape")
    wait_for("broker dialog closed", lambda: not find(window.app, lambda n: n.get_role() ==
                                                       R.DIALOG and showing(n)))


# -- geometry ------------------------------------------------------------------------------

def inside(inner, outer):
    x, y, w, h = inner
    ox, oy, ow, oh = outer
    return x >= ox and y >= oy and x + w <= ox + ow and y + h <= oy + oh


def intersect(a, b):
    return (a[0] < b[0] + b[2] and b[0] < a[0] + a[2] and a[1] < b[1] + b[3]
            and b[1] < a[1] + a[3])


def overlaps(node, path, found):
    """Every showing child inside its parent, and no two showing siblings on one another."""
    if node.get_role() in CONTENT_OF:
        return
    box = extents(node)
    shown = []
    for child in children(node):
        try:
            if showing(child) and extents(child)[2] > 0 and extents(child)[3] > 0:
                shown.append((child, extents(child)))
        except GLib.Error:
            continue
    here = f"{path}/{node.get_role_name()} {node.get_name()!r}"
    for i, (child, child_box) in enumerate(shown):
        name = f"{child.get_role_name()} {child.get_name()!r} {child_box}"
        if not inside(child_box, box):
            found.append(f"{name} sticks out of {here} {box}")
        for other, other_box in shown[i + 1:]:
            if intersect(child_box, other_box):
                found.append(f"{name} overlaps {other.get_role_name()} {other.get_name()!r} "
                             f"{other_box} in {here}")
        overlaps(child, here, found)


def minimum_size(xid):
    hints = subprocess.run(["xprop", "-id", xid, "WM_NORMAL_HINTS"], check=True,
                           capture_output=True, text=True, timeout=30).stdout
    found = re.search(r"minimum size: (\d+) by (\d+)", hints)
    if found is None:
        raise Failed(f"the window gives no minimum size: {hints.strip()}")
    return int(found.group(1)), int(found.group(2))


def xwd_to_png(xwd, box, out):
    """Writes the part box (x, y, w, h) of an XWD frame buffer of 32-bit pixels as a PNG."""
    with open(xwd, "rb") as f:
        data = f.read()
    fields = struct.unpack(">25I", data[:100])
    header_size, width, height = fields[0], fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line, ncolors = fields[7], fields[11], fields[12], \
        fields[19]
    if bits_per_pixel != 32:
        raise Failed(f"frame buffer of {bits_per_pixel}-bit pixels")
    pixels = data[header_size + 12 * ncolors:]
    x, y, w, h = box
    x, y = max(x, 0), max(y, 0)
    w, h = min(w, width - x), min(h, height - y)
    rows = bytearray()
    for line in range(y, y + h):
        start = line * bytes_per_line + 4 * x
        raw = pixels[start:start + 4 * w]
        rgb = bytearray(3 * w)
        # A pixel is B G R X in LSB-first order, X R G B in MSB-first order.
        red, green, blue = (2, 1, 0) if byte_order == 0 else (1, 2, 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = raw[red::4], raw[green::4], raw[blue::4]
        rows.append(0)
        rows += rgb

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(
            ">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    with open(out, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0,
                                                                     0))
                + chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b""))


def scenario_geometry(window):
    if window.managed:
        raise Failed("geometry is checked with no window manager holding the minimum size")
    minimum = minimum_size(window.xid)
    for label, (w, h) in (("minimum", minimum), ("600x400", (600, 400))):
        xdotool("windowsize", "--sync", window.xid, str(w), str(h))
        wait_for(f"window at {w} x {h}", lambda: extents(window.frame)[2:] == (w, h),
                 lambda: f"frame {extents(window.frame)}")
        # The layout follows the size in the window's own loop: wait until it holds still.
        last, still = None, 0
        while still < 5:
            time.sleep(0.1)
            found = []
            overlaps(window.frame, "", found)
            now = (extents(window.frame), tuple(found))
            still = still + 1 if now == last else 0
            last = now
        shots, fbdir = os.environ.get("NASSCOUT_DRIVE_SHOTS"), os.environ.get(
            "NASSCOUT_XVFB_FBDIR")
        if shots and fbdir:
            os.makedirs(shots, exist_ok=True)
            out = os.path.join(shots, f"atspi-geometry-{label}.png")
            xwd_to_png(os.path.join(fbdir, "Xvfb_screen0"), extents(window.frame), out)
            print(f"atspi-drive: screenshot {out}")
        for line in found:
            print(f"atspi-drive: at {label} ({w} x {h}): {line}")
        if found:
            raise Failed(f"{len(found)} controls overlap or stick out at {w} x {h}")
        print(f"atspi-drive: at {label} ({w} x {h}) no control overlaps another")


def label_texts(node, found):
    """What the showing labels below node say: name, description and text of each."""
    try:
        if not showing(node):
            return found
        if node.get_role() == R.LABEL:
            text = node.get_text(0, -1) if "Text" in node.get_interfaces() else ""
            found.append(" | ".join(t for t in (node.get_name(), node.get_description(), text)
                                    if t))
        if node.get_role() not in CONTENT_OF:
            for child in children(node):
                label_texts(child, found)
    except GLib.Error:
        pass  # went away while read
    return found


class CountdownPlaces:
    """During the search: how many shown labels say the seconds left, at every look."""

    SECONDS = re.compile(r"\bleft\b", re.IGNORECASE)

    def __init__(self, window):
        self.window, self.looks, self.most, self.seen = window, 0, 0, set()

    def look(self):
        texts = [t for t in label_texts(self.window.frame, []) if self.SECONDS.search(t)]
        self.looks += 1
        self.most = max(self.most, len(texts))
        self.seen.update(texts)


def scenario_countdown(window):
    places = window.countdown
    print(f"atspi-drive: over {places.looks} looks during the search, the seconds left showed "
          f"in at most {places.most} place(s): {sorted(places.seen)[:4]}")
    if places.most == 0:
        raise Failed("the countdown was never seen")
    if places.most > 1:
        raise Failed(f"the countdown showed in {places.most} places at once")


class StallMeter:
    """The longest wait for the window's GUI thread, as a screen reader meets it: the bus's
    calls to the window are answered on that thread, so calls made back to back from the start
    of the search to REPORT_S after its end each wait for whatever holds the thread then."""

    REPORT_S = 5  # the report is gathered at the countdown's end and shown soon after

    def __init__(self, window):
        self.window, self.longest, self.calls = window, 0.0, 0

    def look(self):
        end = time.monotonic() + 0.2  # between the looks of the other watchers
        while time.monotonic() < end:
            self.call()

    def call(self):
        before = time.monotonic()
        self.window.frame.get_name()  # uncached: one call answered by the window
        self.longest = max(self.longest, time.monotonic() - before)
        self.calls += 1

    def after_search(self):
        end = time.monotonic() + self.REPORT_S
        while time.monotonic() < end:
            self.call()


def scenario_stall(window):
    meter = window.stall
    meter.after_search()
    held = os.environ.get("NASSCOUT_HELD_FDS", "0")
    print(f"atspi-drive: longest wait for the GUI thread over the search and {meter.REPORT_S} s "
          f"after it: {meter.longest * 1000:.1f} ms ({meter.calls} calls over the bus; "
          f"{held} descriptors held by other processes)")


SCENARIOS = {
    "names": scenario_names,
    "context-menu": scenario_context_menu,
    "first-row": scenario_first_row,
    "filter": scenario_filter,
    "columns": scenario_columns,
    "mac-wake": scenario_mac_wake,
    "geometry": scenario_geometry,
    "stall": scenario_stall,
    "broker-dialog": scenario_broker_dialog,
    "countdown": scenario_countdown,
}


def main():
    if len(sys.argv) < 4 or any(s not in SCENARIOS for s in sys.argv[4:]) or sys.argv[3] not in (
            "managed", "unmanaged"):
        print("usage: atspi-drive PID WINDOW managed|unmanaged SCENARIO...\nscenarios: "
              + " ".join(SCENARIOS), file=sys.stderr)
        sys.exit(2)
    pid, xid, managed = int(sys.argv[1]), sys.argv[2], sys.argv[3] == "managed"
    failed = []
    try:
        window = Window(pid, xid, managed)
        asked = sys.argv[4:]
        # What is watched from the start of the search on.
        window.stall = StallMeter(window) if "stall" in asked else None
        window.mac_times = MacTimes(window) if "mac-wake" in asked else None
        window.countdown = CountdownPlaces(window) if "countdown" in asked else None
        watchers = [w.look for w in (window.stall, window.mac_times, window.countdown)
                    if w is not None]
        # The stall meter's calls are the pause between polls: none goes unmeasured.
        window.search_over(lambda: [look() for look in watchers],
                           pause=0 if window.stall is not None else 0.05)
    except Failed as failure:
        print(f"atspi-drive: {failure}", file=sys.stderr)
        sys.exit(1)
    for name in sys.argv[4:]:
        try:
            SCENARIOS[name](window)
            print(f"atspi-drive: {name}: holds")
        except Failed as failure:
            failed.append(name)
            print(f"atspi-drive: {name}: {failure}", file=sys.stderr)
        except (GLib.Error, subprocess.SubprocessError, OSError, ValueError) as error:
            failed.append(name)
            print(f"atspi-drive: {name}: {error!r}", file=sys.stderr)
            traceback.print_exc()
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
