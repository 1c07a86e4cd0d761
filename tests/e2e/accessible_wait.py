#!/usr/bin/python3
"""Waits, inside one process, until the windows of the application under
test report a state through their accessibility interface (AT-SPI), polling
every 50 ms: a narrow query that stops at the first element that matches,
fast enough to catch a state the window shows for a moment, and without the
interpreter's start-up on every poll.

  accessible_wait.py <pid> <window title regex> <seconds> holds <line regex>
      until a showing element's line (role, name, description and text,
      tab-separated, as accessible.py dump prints it) matches; prints it
  accessible_wait.py <pid> <window title regex> <seconds> named <role regex> <name regex>
      until a showing element of a matching role has a matching name;
      prints its line
  accessible_wait.py <pid> <window title regex> <seconds> gone <role regex> <name regex>
      until no showing element of a matching role has a matching name
  accessible_wait.py <pid> <window title regex> <seconds> focused <role regex> <name regex>
      until the focused element has a role that matches in whole and a
      matching name; prints its line
  accessible_wait.py <pid> <window title regex> <seconds> focused-line <line regex>
      until the focused element's line (role, name, description, text)
      matches; prints it
  accessible_wait.py <pid> <window title regex> <seconds> text <role regex> <name regex> <text regex>
      until a showing element of a matching role and name holds a matching
      text; prints its line
  accessible_wait.py <pid> <window title regex> <seconds> row <name> <regex>
      until the names of the showing element called <name> and of its
      showing siblings, in order and space-separated (a caption and its
      buttons, as accessible.py row prints them), match; prints them
  accessible_wait.py <pid> <window title regex> <seconds> count <role regex> <name regex> <state> <n>
      until exactly n showing elements of a matching role and name are
      there, each in the state (an AT-SPI state name such as "selected",
      or "" for any); prints their names, one a line
  accessible_wait.py <pid> <window title regex> <seconds> appears <role regex> <name regex>
      a state the window may show for a moment only, while it is too busy to
      answer a poll in time: listens for the application's accessibility
      events (an element shown, or renamed) and prints "ready" once it
      listens, so the flow starts the step that shows the element only
      then; until an element of a matching role and name is shown (or
      already is); prints its line

  accessible_wait.py <pid> <window title regex> <seconds> placed <role regex> <name regex>
      until a showing element whose role matches in whole and whose name
      matches is there; prints its line, then, once its place has settled,
      the screen rectangles (x y width height, tab-separated, "-" when not
      known) of the element, of its parent and of its first and last
      characters

  accessible_wait.py <pid> <window title regex> <seconds> element <role regex> <name regex> [<state>]
      until a showing element whose role matches in whole and whose name
      matches is there (in the AT-SPI state, when given); prints its role,
      name and text (as accessible.py has)
  accessible_wait.py <pid> <window title regex> <seconds> no-element <role regex> <name regex> [<state>]
      until no such element shows (also when no such window does)
  accessible_wait.py <pid> <window title regex> <seconds> dump-holds <line regex>
      until a showing element's line as accessible.py dump prints it
      matches; prints the element's line
  accessible_wait.py <pid> <window title regex> <seconds> dump-gone <line regex>
      until no showing element's dump line matches
  accessible_wait.py <pid> <window title regex> <seconds> where <role> <name regex>
      until a showing element of that role whose name matches has an area
      on screen that stays put for a poll; prints the position (x y) of its
      middle
  accessible_wait.py serve
      answers waits read from standard input, one a line (see serve())

An empty window title regex means every showing window of the application.
Exits 0 when the state arrived, 1 when the time ran out (printing the last
line seen of the element asked about, if any, on standard error).
"""
import os
import re
import sys
import time

# Imported from the source tree: no compiled copy is left beside it.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import accessible as tree  # noqa: E402
from accessible import Atspi  # noqa: E402

POLL_SECONDS = 0.05


def states_of(node):
    try:
        return node.get_state_set()
    except Exception:
        return None


def text_of(node):
    """The text an editable or text element holds; "" for the others."""
    try:
        if "Text" not in (node.get_interfaces() or []):
            return ""
        return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node)) or ""
    except Exception:
        return ""


def line_of(node):
    return "\t".join(tree.one_line(v) for v in (tree.role_of(node), tree.name_of(node), tree.description_of(node),
                                                  text_of(node)))


def dump_line_of(node):
    """The element's line as accessible.py dump prints it (the text of
    editable and text roles only)."""
    role = tree.role_of(node)
    return "\t".join(tree.one_line(v) for v in (role, tree.name_of(node), tree.description_of(node),
                                                  tree.text_of(node, role)))


def place_of(node):
    """The screen position ("x y") of the element's middle; None while it
    has no area."""
    try:
        box = Atspi.Component.get_extents(node.get_component_iface(), Atspi.CoordType.SCREEN)
    except Exception:
        return None
    if box.width <= 0 or box.height <= 0:
        return None
    return f"{box.x + box.width // 2} {box.y + box.height // 2}"


def showing_matches(found, matches):
    """The showing elements under the windows for which `matches(node,
    states)` holds, depth first, in order; read only as far as asked."""
    stack = list(reversed(found))
    budget = tree.MAX_NODES
    while stack and budget > 0:
        node = stack.pop()
        budget -= 1
        states = states_of(node)
        if states is None or not states.contains(Atspi.StateType.SHOWING):
            continue
        if matches(node, states):
            yield node
        stack.extend(reversed(tree.children(node)))


def first(found, matches):
    """The first showing element that matches; None when there is none."""
    return next(showing_matches(found, matches), None)


def every(found, matches):
    """Every showing element that matches, in order."""
    return list(showing_matches(found, matches))


def counter(args):
    role, name, state, wanted = re.compile(args[0]), re.compile(args[1]), args[2], int(args[3])
    kind = None
    if state:
        kind = getattr(Atspi.StateType, state.upper().replace("-", "_"))

    def matches(node, states):
        if state and not states.contains(kind):
            return False
        return bool(role.search(tree.role_of(node)) and name.search(tree.name_of(node)))
    return matches, wanted


def row_of(parent, wanted):
    """The names of the showing children of `parent`, space-separated, when
    one of them is called `wanted`; else None."""
    shown = [c for c in tree.children(parent) if tree.showing(c)]
    names = [tree.name_of(c) for c in shown]
    if wanted not in names:
        return None
    return " ".join(n for n in names if n)


def checker(check, args):
    """(matches, wanted present) for the check's arguments."""
    if check == "row" and len(args) == 2:
        wanted, joined = args[0], re.compile(args[1])

        def matches(node, states):
            row = row_of(node, wanted)
            return row is not None and bool(joined.search(row))
        return matches, True
    if check == "focused-line" and len(args) == 1:
        focused_line = re.compile(args[0])
        return (lambda node, states: states.contains(Atspi.StateType.FOCUSED)
                and bool(focused_line.search(line_of(node)))), True
    if check == "holds" and len(args) == 1:
        line = re.compile(args[0])
        return (lambda node, states: bool(line.search(line_of(node)))), True
    if check in ("dump-holds", "dump-gone") and len(args) == 1:
        line = re.compile(args[0])
        return (lambda node, states: bool(line.search(dump_line_of(node)))), check == "dump-holds"
    if check in ("element", "no-element") and len(args) in (2, 3):
        role, name = re.compile(args[0]), re.compile(args[1])
        kind = getattr(Atspi.StateType, args[2].upper().replace(" ", "_").replace("-", "_")) if len(args) == 3 and args[2] else None

        def matches(node, states):
            if role.fullmatch(tree.role_of(node)) is None or name.search(tree.name_of(node)) is None:
                return False
            return kind is None or states.contains(kind)
        return matches, check == "element"
    if check == "where" and len(args) == 2:
        role, name = args[0], re.compile(args[1])
        return (lambda node, states: tree.role_of(node) == role and bool(name.search(tree.name_of(node)))
                and place_of(node) is not None), True
    if check in ("named", "gone", "focused", "text") and len(args) == (3 if check == "text" else 2):
        role, name = re.compile(args[0]), re.compile(args[1])
        text = re.compile(args[2]) if check == "text" else None

        def matches(node, states):
            # The focused element's role matches in whole ("list" is not
            # "list item").
            role_matches = role.fullmatch if check == "focused" else role.search
            if not role_matches(tree.role_of(node)) or not name.search(tree.name_of(node)):
                return False
            if check == "focused":
                return states.contains(Atspi.StateType.FOCUSED)
            if text is not None:
                return bool(text.search(text_of(node)))
            return True
        return matches, check != "gone"
    return None, None


def appears(pid, pattern, seconds, role, name):
    """Listens for the element to be shown or renamed; also looks once
    after listening, for one that already is."""
    from gi.repository import GLib
    role, name = re.compile(role), re.compile(name)
    found = []
    loop = GLib.MainLoop()

    def fits(node, named=None):
        try:
            if node.get_process_id() != pid:
                return False
        except Exception:
            return False
        return bool(name.search(named if named is not None else tree.name_of(node)) and role.search(tree.role_of(node)))

    def heard(event):
        if found:
            return
        named = None
        if event.type.startswith("object:property-change:accessible-name"):
            named = event.any_data if isinstance(event.any_data, str) else None
        elif not event.detail1:
            return
        if fits(event.source, named):
            found.append("\t".join(tree.one_line(v) for v in (tree.role_of(event.source), named or tree.name_of(event.source),
                                                               tree.description_of(event.source), text_of(event.source))))
            loop.quit()

    listener = Atspi.EventListener.new(heard)
    for kind in ("object:property-change:accessible-name", "object:state-changed:showing"):
        listener.register(kind)
    # Any call answered by the application now comes after it learnt of the
    # listener: what it shows from here on is heard.
    app = None
    end = time.monotonic() + seconds
    while app is None and time.monotonic() < end:
        app = tree.application(pid)
        if app is None:
            time.sleep(POLL_SECONDS)
    if app is None:
        return 1
    tree.name_of(app)
    print("ready", flush=True)
    windows = tree.windows(app, pattern)
    node = first(windows, lambda n, states: bool(role.search(tree.role_of(n)) and name.search(tree.name_of(n)))) if windows else None
    if node is not None:
        print(line_of(node))
        return 0
    GLib.timeout_add(int(max(0.0, end - time.monotonic()) * 1000), loop.quit)
    loop.run()
    if found:
        print(found[0])
        return 0
    return 1


def placed(pid, pattern, seconds, role, name):
    """Polls for the element, then tells where it and its text are."""
    role, name = re.compile(role), re.compile(name)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        app = tree.application(pid)
        windows = tree.windows(app, pattern) if app is not None else []
        node = first(windows, lambda n, states: bool(role.fullmatch(tree.role_of(n)) and name.search(tree.name_of(n)))) \
            if windows else None
        if node is not None:
            print(line_of(node), flush=True)
            print(settled_geometry_of(node), flush=True)
            return 0
        time.sleep(POLL_SECONDS)
    return 1


def box_of(node):
    """The element's screen rectangle as "x y width height"; "-" when it
    has none."""
    try:
        box = Atspi.Component.get_extents(node.get_component_iface(), Atspi.CoordType.SCREEN)
        return f"{box.x} {box.y} {box.width} {box.height}"
    except Exception:
        return "-"


def character_box_of(node, index):
    try:
        if "Text" not in (node.get_interfaces() or []):
            return "-"
        count = Atspi.Text.get_character_count(node)
        if count <= 0:
            return "-"
        box = Atspi.Text.get_character_extents(node, index % count, Atspi.CoordType.SCREEN)
        return f"{box.x} {box.y} {box.width} {box.height}"
    except Exception:
        return "-"


def geometry_of(node):
    try:
        parent = node.get_parent()
    except Exception:
        parent = None
    return "\t".join((box_of(node), box_of(parent) if parent is not None else "-", character_box_of(node, 0),
                      character_box_of(node, -1)))


def settled_geometry_of(node):
    """Where the element, its parent and its first and last characters are
    on screen, once two readings a poll apart agree (a layout may still be
    placing what just showed)."""
    last = geometry_of(node)
    for _ in range(20):
        time.sleep(POLL_SECONDS)
        now = geometry_of(node)
        if now == last:
            break
        last = now
    return last


def wait(pid, pattern, seconds, check, args, out):
    """Waits for one state (the checks of the usage above); writes what it
    prints to `out` and returns the exit status."""
    wanted = None
    if check == "count" and len(args) == 4:
        matches, wanted = counter(args)
        present = True
    else:
        matches, present = checker(check, args)
    if matches is None:
        print(__doc__, file=sys.stderr)
        return 2
    end = time.monotonic() + seconds
    app = None
    settling = None
    while True:
        if app is None:
            app = tree.application(pid)
        if app is not None:
            # Read afresh on every poll: the state changes under us.
            try:
                app.clear_cache()
            except Exception:
                pass
            found = tree.windows(app, pattern)
            if wanted is not None:
                hits = every(found, matches) if found else []
                last = [tree.name_of(n) for n in hits]
                if found and len(hits) == wanted:
                    print("\n".join(last), file=out)
                    return 0
                if time.monotonic() >= end:
                    print(f"{len(hits)} found: " + "; ".join(last), file=sys.stderr)
                    return 1
                time.sleep(POLL_SECONDS)
                continue
            node = first(found, matches) if found else None
            if check == "where" and node is not None:
                # A place is answered once it holds still for a poll: a
                # layout that is still settling moves what is clicked.
                place = place_of(node)
                if place != settling:
                    settling = place
                    node = None
            if present and node is not None:
                if check == "row":
                    print(row_of(node, args[0]), file=out)
                elif check == "where":
                    print(place_of(node), file=out)
                elif check == "element":
                    print("\t".join(tree.one_line(v) for v in (tree.role_of(node), tree.name_of(node), tree.text_of(node))),
                          file=out)
                else:
                    print(line_of(node), file=out)
                return 0
            if not present and found and node is None:
                return 0
            if not present and not found and (pattern or check == "no-element"):
                return 0
        elif check == "no-element" and not present:
            # No application answers (it quit): nothing of it shows.
            return 0
        if time.monotonic() >= end:
            return 1
        time.sleep(POLL_SECONDS)


# Separates the fields of a request and starts the status line of an answer.
FIELD = "\x1f"
STATUS = "\x1e"


def serve():
    """Answers waits one after another, read from standard input: one line
    a wait, its fields (pid, window title regex, seconds, check, arguments)
    separated by U+001F. Each answer is what the wait prints, then a line
    of U+001E and its exit status. One process for a whole flow: the
    interpreter and the accessibility library start once."""
    for request in sys.stdin:
        fields = request.rstrip("\n").split(FIELD)
        status = 2
        try:
            if len(fields) >= 4:
                status = wait(int(fields[0]), fields[1], float(fields[2]), fields[3], fields[4:], sys.stdout)
        except Exception as failure:  # an answer whatever happens, or the flow waits for ever
            print(f"accessible_wait: {failure}", file=sys.stderr)
            status = 1
        sys.stdout.write(f"{STATUS}{status}\n")
        sys.stdout.flush()
    return 0


def main():
    # A call the application does not answer in time counts as "not yet".
    Atspi.set_timeout(2000, -1)
    if len(sys.argv) == 2 and sys.argv[1] == "serve":
        return serve()
    if len(sys.argv) == 7 and sys.argv[4] == "placed":
        return placed(int(sys.argv[1]), sys.argv[2], float(sys.argv[3]), sys.argv[5], sys.argv[6])
    if len(sys.argv) == 7 and sys.argv[4] == "appears":
        return appears(int(sys.argv[1]), sys.argv[2], float(sys.argv[3]), sys.argv[5], sys.argv[6])
    if len(sys.argv) < 6:
        print(__doc__, file=sys.stderr)
        return 2
    return wait(int(sys.argv[1]), sys.argv[2], float(sys.argv[3]), sys.argv[4], sys.argv[5:], sys.stdout)


if __name__ == "__main__":
    sys.exit(main())
