#!/usr/bin/env python3
"""Presses a push button of a running application through AT-SPI, as a screen reader would.

    press_button.py PID NAME [--wait SECONDS]

Finds the application of process PID on the accessibility bus, then the first push button
whose accessible name is NAME, and runs its first action (press). Waits up to SECONDS
(default 20) for the application and the button to show up. Exit status 0 when pressed,
1 when not found, 2 on a usage error.
"""
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def find_button(node, name, depth=0):
    if node is None or depth > 40:
        return None
    try:
        if node.get_role() == Atspi.Role.PUSH_BUTTON and node.get_name() == name:
            return node
        count = node.get_child_count()
    except gi.repository.GLib.Error:
        return None
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except gi.repository.GLib.Error:
            continue
        found = find_button(child, name, depth + 1)
        if found is not None:
            return found
    return None


def find_app(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        try:
            app = desktop.get_child_at_index(i)
            if app is not None and app.get_process_id() == pid:
                return app
        except gi.repository.GLib.Error:
            continue
    return None


def main(argv):
    if len(argv) not in (3, 5) or (len(argv) == 5 and argv[3] != "--wait"):
        print(__doc__, file=sys.stderr)
        return 2
    pid, name = int(argv[1]), argv[2]
    deadline = time.monotonic() + (float(argv[4]) if len(argv) == 5 else 20.0)
    while True:
        app = find_app(pid)
        button = find_button(app, name) if app is not None else None
        if button is not None:
            action = button.get_action_iface()
            if action is not None and action.get_n_actions() > 0 and action.do_action(0):
                return 0
        if time.monotonic() >= deadline:
            what = "application %d" % pid if app is None else "button \"%s\"" % name
            print("press_button: no %s on the accessibility bus" % what, file=sys.stderr)
            return 1
        time.sleep(0.3)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
