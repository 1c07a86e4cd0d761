#!/usr/bin/python3
"""What the windows of the application under test hold, as their
accessibility interface (AT-SPI) reports it: the end-to-end scripts read
labels, buttons, fields and list rows here instead of recognising text in a
screenshot, and find where an element is to click it.

  accessible.py <pid> <window title regex> dump
      one line per showing element: role, name, description and text,
      tab-separated
  accessible.py <pid> <window title regex> row <name>
      the names of the showing element called <name> and of its showing
      siblings, in order, space-separated (a caption and its buttons)
  accessible.py <pid> <window title regex> where <role> <name regex>
      the screen position (x y) of the middle of the first showing element
      of that role whose name matches
  accessible.py <pid> <window title regex> box <role> <name regex>
      the screen rectangle (x y width height) of the first showing element
      of that role whose name matches
  accessible.py <pid> <window title regex> focused
      role and name (tab-separated) of the showing element that has the
      keyboard focus
  accessible.py <pid> <window title regex> has <role regex> <name regex> [<state>]
      role, name and text (tab-separated) of the first showing element
      whose role matches in whole and whose name matches (and that is in
      the state, an AT-SPI state name such as "selected"); stops there, so
      it is quick enough to poll for a state that shows only briefly. An
      empty title regex takes every showing top-level window, popup menus
      among them.

Exits 1 when the application, a showing window of that title or the element
is not (yet) there. Needs python3-gi and gir1.2-atspi-2.0 (Debian's python,
hence the absolute interpreter path), and a session bus.
"""
import re
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

MAX_NODES = 4000


def showing(node):
    try:
        return node.get_state_set().contains(Atspi.StateType.SHOWING)
    except Exception:
        return False


def name_of(node):
    try:
        return node.get_name() or ""
    except Exception:
        return ""


def description_of(node):
    try:
        return node.get_description() or ""
    except Exception:
        return ""


def role_of(node):
    try:
        return node.get_role_name() or ""
    except Exception:
        return ""


# The roles whose text is read: asking every element would slow a dump.
TEXT_ROLES = {"text", "entry", "paragraph", "password text", "spin button", "editbar", "document text"}


def text_of(node, role=None):
    try:
        if (role if role is not None else role_of(node)) not in TEXT_ROLES:
            return ""
        return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node)) or ""
    except Exception:
        return ""


def children(node):
    try:
        count = node.get_child_count()
    except Exception:
        return []
    found = []
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except Exception:
            child = None
        if child is not None:
            found.append(child)
    return found


def application(pid):
    desktop = Atspi.get_desktop(0)
    for app in children(desktop):
        try:
            if app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


WINDOW_ROLES = {"frame", "dialog", "window", "alert", "file chooser"}


def windows(app, pattern):
    """The showing windows whose title matches, outermost first; a dialog
    with a parent window sits inside that window's element."""
    if not pattern:
        return [w for w in children(app) if showing(w)]
    top = [w for w in children(app) if showing(w)]
    found, stack, budget = [], list(top), MAX_NODES
    while stack and budget > 0:
        node = stack.pop()
        budget -= 1
        # A top-level widget is a window whatever its role (a plain tool
        # window reports itself as a filler).
        if (role_of(node) in WINDOW_ROLES or node in top) and re.search(pattern, name_of(node)):
            found.append(node)
            continue
        stack.extend(c for c in children(node) if showing(c))
    return found


def states_of(node):
    try:
        return node.get_state_set()
    except Exception:
        return None


def find_first(node, test, budget):
    """The first showing element under `node` (itself first, depth first)
    that passes `test`, or None; reads nothing else of the elements it
    passes."""
    stack = [node]
    while stack and budget[0] > 0:
        current = stack.pop()
        budget[0] -= 1
        if test(current):
            return current
        stack.extend(reversed([c for c in children(current) if showing(c)]))
    return None


def walk(node, visit, budget):
    """Visits the showing elements under `node` depth first, parents first."""
    stack = [node]
    while stack and budget[0] > 0:
        current = stack.pop()
        budget[0] -= 1
        visit(current)
        stack.extend(reversed([c for c in children(current) if showing(c)]))


def one_line(value):
    return value.replace("\t", " ").replace("\n", " ")


def main():
    if len(sys.argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    pid, pattern, mode = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    app = application(pid)
    if app is None:
        return 1
    found = windows(app, pattern)
    if not found:
        return 1
    budget = [MAX_NODES]
    if mode == "dump":
        def visit(node):
            role = role_of(node)
            print("\t".join(one_line(v) for v in (role, name_of(node), description_of(node), text_of(node, role))))
        for window in found:
            walk(window, visit, budget)
        return 0
    if mode == "focused":
        def has_focus(node):
            state = states_of(node)
            return state is not None and state.contains(Atspi.StateType.FOCUSED)
        for window in found:
            node = find_first(window, has_focus, budget)
            if node is not None:
                print(f"{one_line(role_of(node))}\t{one_line(name_of(node))}")
                return 0
        return 1
    if mode == "has" and len(sys.argv) in (6, 7):
        role, name = re.compile(sys.argv[4]), re.compile(sys.argv[5])
        wanted = getattr(Atspi.StateType, sys.argv[6].upper().replace(" ", "_").replace("-", "_")) if len(sys.argv) == 7 else None

        def matches(node):
            if role.fullmatch(role_of(node)) is None or name.search(name_of(node)) is None:
                return False
            if wanted is None:
                return True
            state = states_of(node)
            return state is not None and state.contains(wanted)
        for window in found:
            node = find_first(window, matches, budget)
            if node is not None:
                print("\t".join(one_line(v) for v in (role_of(node), name_of(node), text_of(node))))
                return 0
        return 1
    if mode == "row" and len(sys.argv) == 5:
        wanted = sys.argv[4]
        rows = []

        def visit(node):
            if rows:
                return
            for child in children(node):
                if showing(child) and name_of(child) == wanted:
                    rows.append(" ".join(name_of(c) for c in children(node) if showing(c) and name_of(c)))
                    return
        for window in found:
            walk(window, visit, budget)
        if not rows:
            return 1
        print(rows[0])
        return 0
    if mode in ("where", "box") and len(sys.argv) == 6:
        role, name = sys.argv[4], re.compile(sys.argv[5])
        places = []

        def visit(node):
            if places or role_of(node) != role or not name.search(name_of(node)):
                return
            box = Atspi.Component.get_extents(node.get_component_iface(), Atspi.CoordType.SCREEN)
            if box.width > 0 and box.height > 0:
                if mode == "box":
                    places.append(f"{box.x} {box.y} {box.width} {box.height}")
                else:
                    places.append(f"{box.x + box.width // 2} {box.y + box.height // 2}")
        for window in found:
            walk(window, visit, budget)
        if not places:
            return 1
        print(places[0])
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
