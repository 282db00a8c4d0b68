#!/usr/bin/python3
"""A screen reader's view of a running program, through the accessibility bus (AT-SPI, pyatspi).

  atspi_client.py check
      exit 0 when pyatspi can be loaded (Debian's python3-pyatspi; run with /usr/bin/python3)
  atspi_client.py tree PID
      the program's windows as a screen reader reads them, one node a line: role, "name", the
      description after a dash, the value of a slider, the actions in brackets; nodes that are not on
      screen are marked "(hidden)"
  atspi_client.py has PID ROLE NAME
      exit 0 once a shown node with that role and name is there (at most 5 s)
  atspi_client.py press PID ROLE NAME
      performs the first action of the shown node with that role and name (a button's "Press")
  atspi_client.py set-value PID NAME VALUE
      sets the value of the shown node NAME (a slider) as a screen reader does
  atspi_client.py pick PID CITY
      presses "Выбрать город", waits for the pop-up list and presses its item CITY
  atspi_client.py watch PID DESCRIPTION SECONDS -- COMMAND...
      listens for name changes of the node with that description, runs COMMAND, and prints the name
      after each change until none came for 2 s or SECONDS ran out; exit 1 when none came

Every wait is bounded; a node that is not found is named on standard error with exit 1.
"""

import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(1)


def application(pid, seconds=15):
    """The program's node on the bus; it registers a moment after its window shows."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            try:
                if app is not None and app.get_process_id() == pid and app.childCount > 0:
                    return app
            except GLib.GError:
                pass
        time.sleep(0.2)
    fail(f"no application of process {pid} on the accessibility bus")


def nodes(node):
    yield node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from nodes(child)


def shown(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def actions(node):
    try:
        action = node.queryAction()
    except NotImplementedError:
        return []
    return [action.getName(i) for i in range(action.nActions)]


def find(pid, role, name, seconds=5):
    end = time.monotonic() + seconds
    while True:
        for node in nodes(application(pid)):
            if node.getRoleName() == role and node.name == name and shown(node):
                return node
        if time.monotonic() >= end:
            fail(f'no shown {role} "{name}"')
        time.sleep(0.1)


def line(node):
    text = f'{node.getRoleName()} "{node.name}"'
    if node.description:
        text += f" — {node.description}"
    try:
        value = node.queryValue()
        text += f" value {value.currentValue:g} of {value.minimumValue:g}..{value.maximumValue:g}"
    except NotImplementedError:
        pass
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY and relation.getNTargets() > 0:
            text += f' labelled by "{relation.getTarget(0).name}"'
    names = actions(node)
    if names:
        text += " [" + ", ".join(names) + "]"
    if not shown(node):
        text = "(hidden) " + text
    return text


def tree(pid):
    def walk(node, depth):
        print("  " * depth + line(node))
        for i in range(node.childCount):
            child = node.getChildAtIndex(i)
            if child is not None:
                walk(child, depth + 1)

    app = application(pid)
    for i in range(app.childCount):
        walk(app.getChildAtIndex(i), 0)


def press(node):
    if not actions(node):
        fail(f'"{node.name}" has no action')
    node.queryAction().doAction(0)


def pick(pid, city):
    press(find(pid, "push button", "Выбрать город"))
    press(find(pid, "list item", city))


def watch(pid, description, seconds, command):
    app = application(pid)
    names = []
    state = {"last": time.monotonic()}

    def on_change(event):
        try:
            if event.source.description == description:
                names.append(event.source.name)
                state["last"] = time.monotonic()
                print(event.source.name, flush=True)
        except GLib.GError:
            pass

    def tick():
        now = time.monotonic()
        if now >= end or (names and now - state["last"] >= 2):
            pyatspi.Registry.stop()
            return False
        return True

    def start():
        subprocess.Popen(command)
        return False

    pyatspi.Registry.registerEventListener(on_change, "object:property-change:accessible-name")
    end = time.monotonic() + seconds
    # The program learns of a new listener through the registry's signal: give it a moment.
    GLib.timeout_add(1000, start)
    GLib.timeout_add(100, tick)
    del app
    pyatspi.Registry.start()
    sys.exit(0 if names else 1)


def main(argv):
    if argv[1:2] == ["check"]:
        return
    if len(argv) < 3:
        fail(__doc__)
    what, pid = argv[1], int(argv[2])
    if what == "tree":
        tree(pid)
    elif what == "has" and len(argv) == 5:
        find(pid, argv[3], argv[4])
    elif what == "press" and len(argv) == 5:
        press(find(pid, argv[3], argv[4]))
    elif what == "set-value" and len(argv) == 5:
        find(pid, "slider", argv[3]).queryValue().currentValue = float(argv[4])
    elif what == "pick" and len(argv) == 4:
        pick(pid, argv[3])
    elif what == "watch" and len(argv) > 6 and argv[5] == "--":
        watch(pid, argv[3], float(argv[4]), argv[6:])
    else:
        fail(__doc__)


if __name__ == "__main__":
    main(sys.argv)
