#!/usr/bin/env python3
"""Drives a running application's widgets through AT-SPI, as a screen reader would.

    panel.py press PID NAME [--wait SECONDS]
        Presses the first push button whose accessible name is NAME (its first action).
    panel.py settle PID REGEX SECONDS [--wait SECONDS]
        Returns once some accessible name matches REGEX (case-insensitive) and no accessible
        name has changed for SECONDS: a live text has stopped growing.

The application is the one of process PID on the accessibility bus. Both wait at most
--wait seconds (default 20) for what they need. Exit status 0 on success, 1 when the wait
ran out, 2 on a usage error.
"""
import re
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402


def children(node):
    try:
        count = node.get_child_count()
    except GLib.Error:
        return []
    out = []
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except GLib.Error:
            continue
        if child is not None:
            out.append(child)
    return out


def walk(node, depth=0):
    """Every accessible under node, depth first, at most 40 levels down."""
    if node is None or depth > 40:
        return
    yield node
    for child in children(node):
        yield from walk(child, depth + 1)


def name_of(node):
    try:
        return node.get_name() or ""
    except GLib.Error:
        return ""


def find_app(pid):
    for app in children(Atspi.get_desktop(0)):
        try:
            if app.get_process_id() == pid:
                return app
        except GLib.Error:
            continue
    return None


def press(pid, name):
    app = find_app(pid)
    for node in walk(app):
        try:
            if node.get_role() != Atspi.Role.PUSH_BUTTON or name_of(node) != name:
                continue
            action = node.get_action_iface()
            if action is not None and action.get_n_actions() > 0 and action.do_action(0):
                return True
        except GLib.Error:
            continue
    return False


def main(argv):
    args = argv[1:]
    limit = 20.0
    if len(args) >= 2 and args[-2] == "--wait":
        limit = float(args[-1])
        args = args[:-2]
    if len(args) == 3 and args[0] == "press":
        pid, name = int(args[1]), args[2]
        done = lambda: press(pid, name)  # noqa: E731
        what = 'a button "%s" to press' % name
    elif len(args) == 4 and args[0] == "settle":
        pid, pattern, still = int(args[1]), re.compile(args[2], re.I), float(args[3])
        state = {"names": None, "since": time.monotonic()}

        def done():
            names = [name_of(n) for n in walk(find_app(pid))]
            now = time.monotonic()
            if names != state["names"]:
                state["names"], state["since"] = names, now
            return any(pattern.search(n) for n in names) and now - state["since"] >= still

        what = "a settled text matching %s" % args[2]
    else:
        print(__doc__, file=sys.stderr)
        return 2
    deadline = time.monotonic() + limit
    while not done():
        if time.monotonic() >= deadline:
            print("panel.py: no %s in process %d within %g s" % (what, pid, limit), file=sys.stderr)
            return 1
        time.sleep(0.3)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
