#!/usr/bin/env python3
"""atspi-walk PID WINDOW: reads the window of process PID through the accessibility bus.

Prints every control that has no accessible name (the table's cells are read through their
table and are not walked); then, with the device table focused once the search is over, sends
Shift+F10 (xdotool, to X window WINDOW) and waits for the context menu to show on the bus.
Ends with 0 when no control is unnamed and the menu showed, 1 otherwise, 77 when the Python
bindings of the accessibility library are missing. Every wait has a deadline.
"""
import subprocess
import sys
import time

try:
    import gi

    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi, GLib
except (ImportError, ValueError) as error:
    print(f"atspi-walk: {error}", file=sys.stderr)
    sys.exit(77)

R = Atspi.Role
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


def wait_for(what, probe, tell=None):
    """probe() until it gives something, for at most DEADLINE_S; tell() says what there was."""
    end = time.monotonic() + DEADLINE_S
    while time.monotonic() < end:
        found = probe()
        if found:
            return found
        time.sleep(0.1)  # polling the bus, which sends no event for what is asked here
    print(f"atspi-walk: no {what} within {DEADLINE_S} s", file=sys.stderr)
    if tell is not None:
        tell()
    sys.exit(1)


def application(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def walk(node, path, found):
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
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            walk(child, here, found)


def find(node, want):
    if want(node):
        return node
    if node.get_role() in CONTENT_OF:
        return None
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        hit = find(child, want) if child is not None else None
        if hit is not None:
            return hit
    return None


def tell_windows(app, pid):
    shown = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                           capture_output=True, text=True, timeout=30).stdout.split()
    print(f"  X windows shown: {len(shown)}", file=sys.stderr)
    for i in range(app.get_child_count()):
        child = app.get_child_at_index(i)
        if child is not None:
            states = [s.value_nick for s in child.get_state_set().get_states()]
            print(f"  window {i}: {child.get_role_name()} {child.get_name()!r} {states}",
                  file=sys.stderr)


def showing(node):
    return node.get_state_set().contains(Atspi.StateType.SHOWING)


def main():
    pid, window = int(sys.argv[1]), sys.argv[2]
    app = wait_for("application of the window on the bus", lambda: application(pid))
    # Read afresh at every look: without a main loop here the bus's change signals never reach
    # a cache, and a popup shown later would stay unseen.
    app.set_cache_mask(Atspi.Cache.NONE)
    table = wait_for("device table", lambda: find(app, lambda n: n.get_role() == R.TABLE))
    # The buttons are usable once the search is over.
    wait_for(
        "usable Log In button",
        lambda: find(app, lambda n: n.get_role() == R.PUSH_BUTTON and n.get_name() == "Log In"
                     and n.get_state_set().contains(Atspi.StateType.ENABLED)))

    unnamed = []
    walk(app, "", unnamed)
    for path in unnamed:
        print(f"atspi-walk: unnamed control: {path}")
    print(f"atspi-walk: {len(unnamed)} unnamed controls")

    subprocess.run(["xdotool", "windowactivate", "--sync", window], check=True, timeout=30)
    table.grab_focus()
    wait_for("focus in the table",
             lambda: table.get_state_set().contains(Atspi.StateType.FOCUSED))
    # A popup is no window of the application on the bus; it is known by what it announces.
    events = []
    listener = Atspi.EventListener.new(lambda event: events.append(event))
    for kind in ("object:state-changed:focused", "object:state-changed:showing",
                 "window:activate", "object:children-changed"):
        listener.register(kind)
    subprocess.run(["xdotool", "key", "--clearmodifiers", "shift+F10"], check=True, timeout=30)
    context = GLib.MainContext.default()

    def menu_shown():
        context.iteration(False)
        for event in events:
            node = event.source
            try:
                menu = node if node.get_role() == R.POPUP_MENU else node.get_parent()
                if menu is not None and menu.get_role() == R.POPUP_MENU and showing(menu):
                    return menu
            except GLib.Error:
                continue
        return None

    menu = wait_for("context menu after Shift+F10", menu_shown,
                    lambda: [print(f"  event {e.type} {e.source.get_role_name()}",
                                   file=sys.stderr) for e in events])
    items = [menu.get_child_at_index(i).get_name() for i in range(menu.get_child_count())]
    print("atspi-walk: Shift+F10 showed a menu: " + ", ".join(i for i in items if i))
    subprocess.run(["xdotool", "key", "Escape"], check=True, timeout=30)
    sys.exit(1 if unnamed else 0)


if __name__ == "__main__":
    main()
