#!/usr/bin/python3
# The tests' AT-SPI client: reads the desktop's applications and trees and carries out actions
# through pyatspi, and records the events of the types given as arguments from its start.
# One request a line on stdin, {"id": N, "command": C, ...}; one answer a line on stdout,
# {"id": N, "result": ...} or {"id": N, "error": "..."}. The first line it writes is
# {"ready": true}, once its listeners are registered. "consume" with "keys" has it take those
# keys for itself, as a screen reader takes its commands, and "consumed" lists what it took.
import json
import os
import sys
import time
import traceback

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402
import pyatspi  # noqa: E402

START = time.monotonic()
EVENTS = []
RAW = []  # events not yet recorded, with the time they came
IDLE = 0  # the idle source that records them, while one is pending
WAITS = []  # pending waits: (request id, matcher, first index, GLib timeout source)


def write(message):
    """Writes one answer line."""
    sys.stdout.write(json.dumps(message) + "\n")
    sys.stdout.flush()


def safe(function, default=None):
    """What the call gives, or the default when the application fails to answer."""
    try:
        return function()
    except Exception:  # noqa: BLE001 (a gone or hung application raises GLib errors)
        return default


def on_event(event):
    """Queues an event as it comes. It comes from inside libdbus's dispatch, where a call to an
    application (its source's role or name) would dispatch again and deadlock: its source is
    read later, from the main loop."""
    global IDLE
    RAW.append((event, round(time.monotonic() - START, 6)))
    if not IDLE:
        IDLE = GLib.idle_add(take_events)


def take_events():
    """Records the queued events with their sources' roles and names, and answers the waits
    they satisfy."""
    global IDLE
    IDLE = 0
    while RAW:
        event, when = RAW.pop(0)
        source = event.source
        record = {
            "type": str(event.type),
            "detail1": event.detail1,
            "detail2": event.detail2,
            "role": safe(lambda: source.getRoleName(), ""),
            "name": safe(lambda: source.name, "") or "",
            "application": safe(lambda: event.host_application.name, "") or "",
            "time": when,
        }
        EVENTS.append(record)
        for wait in list(WAITS):
            if matches(wait[1], record):
                finish_wait(wait, len(EVENTS) - 1)
    return False


def matches(matcher, record):
    """Whether the event is of the type (or a subtype), from that name, with that detail1."""
    kind = matcher["type"]
    if not (record["type"] == kind or record["type"].startswith(kind.rstrip(":") + ":")):
        return False
    if matcher.get("name") and record["name"] != matcher["name"]:
        return False
    if matcher.get("detail1", -1) >= 0 and record["detail1"] != matcher["detail1"]:
        return False
    return True


def finish_wait(wait, index):
    """Answers a pending wait with the index found (-1 when its time ran out)."""
    if wait in WAITS:
        WAITS.remove(wait)
        if index >= 0:
            GLib.source_remove(wait[3])
        write({"id": wait[0], "result": index})
    return False


def desktop_applications():
    """The applications on the desktop now."""
    desktop = pyatspi.Registry.getDesktop(0)
    applications = []
    for index in range(desktop.childCount):
        application = safe(lambda: desktop.getChildAtIndex(index))
        if application is not None:
            applications.append(application)
    return applications


def application_named(name):
    """The first application of that name; raises when there is none."""
    for application in desktop_applications():
        if safe(lambda: application.name) == name:
            return application
    names = [safe(lambda: a.name, "?") for a in desktop_applications()]
    raise LookupError("no application %r on the desktop (there are %r)" % (name, names))


def extents(component, kind):
    """A component's extents in those coordinates as [x, y, width, height]."""
    box = component.getExtents(kind)
    return [box.x, box.y, box.width, box.height]


def node(accessible, depth=0):
    """The accessible and everything below it, as JSON."""
    result = {
        "role": safe(accessible.getRoleName, ""),
        "name": safe(lambda: accessible.name, "") or "",
        "states": sorted(
            safe(lambda: [pyatspi.stateToString(s) for s in accessible.getState().getStates()], [])
        ),
        "childCount": safe(lambda: accessible.childCount, 0),
        "interfaces": sorted(safe(accessible.get_interfaces, []) or []),
        "actions": [],
        "children": [],
    }
    action = safe(accessible.queryAction)
    if action is not None:
        result["actions"] = [safe(lambda: action.getName(i), "") for i in range(action.nActions)]
    component = safe(accessible.queryComponent)
    if component is not None:
        result["screen"] = safe(lambda: extents(component, pyatspi.DESKTOP_COORDS))
        result["window"] = safe(lambda: extents(component, pyatspi.WINDOW_COORDS))
    if depth < 64:
        for index in range(result["childCount"]):
            child = safe(lambda: accessible.getChildAtIndex(index))
            if child is not None:
                result["children"].append(node(child, depth + 1))
    return result


def find(accessible, name):
    """The first node of that name below the accessible, breadth first."""
    level = [accessible]
    while level:
        below = []
        for parent in level:
            for index in range(safe(lambda: parent.childCount, 0)):
                child = safe(lambda: parent.getChildAtIndex(index))
                if child is None:
                    continue
                if safe(lambda: child.name) == name:
                    return child
                below.append(child)
        level = below
    raise LookupError("no %r below %r" % (name, safe(lambda: accessible.name, "?")))


def do_action(request):
    """Carries out the named action of the node the path of names leads to."""
    target = application_named(request["application"])
    for name in request["path"]:
        target = find(target, name)
    action = target.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    if request["action"] not in names:
        raise LookupError("%r has no action %r (it has %r)" % (target.name, request["action"], names))
    return bool(action.doAction(names.index(request["action"])))


CONSUMING = set()  # the key names ("F10") the client takes for itself, as a screen reader does
CONSUMED = []  # the keys it took: {"key": name, "pressed": bool}
KEYS_WATCHED = False


def on_key(event):
    """A key the registry hands the client before the application; True keeps it from it."""
    if event.event_string not in CONSUMING:
        return False
    CONSUMED.append({"key": event.event_string,
                     "pressed": event.type == pyatspi.KEY_PRESSED_EVENT})
    return True


def consume(keys):
    """Takes the keys of these names from now on (none: lets every key through)."""
    global KEYS_WATCHED
    CONSUMING.clear()
    CONSUMING.update(keys)
    if not KEYS_WATCHED:
        pyatspi.Registry.registerKeystrokeListener(
            on_key, mask=0, kind=(pyatspi.KEY_PRESSED_EVENT, pyatspi.KEY_RELEASED_EVENT),
            synchronous=True, preemptive=True)
        KEYS_WATCHED = True
    return True


def handle(request):
    """Answers one request; a wait may be answered later, from the main loop."""
    command = request.get("command")
    take_events()
    if command == "applications":
        return [{"name": safe(lambda: a.name, "") or "", "pid": safe(a.get_process_id, 0)}
                for a in desktop_applications()]
    if command == "tree":
        return node(application_named(request["application"]))
    if command == "action":
        return do_action(request)
    if command == "events":
        return EVENTS
    if command == "clear":
        EVENTS.clear()
        return True
    if command == "wait":
        for index in range(request.get("from", 0), len(EVENTS)):
            if matches(request, EVENTS[index]):
                return index
        wait = [request["id"], request, 0, 0]
        wait[3] = GLib.timeout_add(request.get("timeout", 10000), lambda: finish_wait(wait, -1))
        WAITS.append(wait)
        return None
    if command == "consume":
        return consume(request.get("keys", []))
    if command == "consumed":
        return CONSUMED
    if command == "quit":
        pyatspi.Registry.stop()
        return True
    raise ValueError("unknown command %r" % command)


PENDING = b""


def on_input(fd, condition):
    """Reads the requests that came and answers each."""
    global PENDING
    data = os.read(fd, 65536)
    if not data:
        pyatspi.Registry.stop()
        return False
    PENDING += data
    while b"\n" in PENDING:
        line, PENDING = PENDING.split(b"\n", 1)
        if not line.strip():
            continue
        request = {}
        try:
            request = json.loads(line)
            result = handle(request)
            if not (request.get("command") == "wait" and result is None):
                write({"id": request.get("id"), "result": result})
        except Exception as error:  # noqa: BLE001 (each failure goes back as the answer)
            write({"id": request.get("id"), "error": "%s: %s" % (type(error).__name__, error),
                   "traceback": traceback.format_exc()})
    return True


def main():
    """Registers the listeners, says it is ready and serves requests until told to quit."""
    # A hung application makes each call wait this long at most, not libatspi's default.
    Atspi.set_timeout(2000, 15000)
    types = sys.argv[1:]
    if types:
        pyatspi.Registry.registerEventListener(on_event, *types)
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, on_input)
    write({"ready": True})
    pyatspi.Registry.start()


if __name__ == "__main__":
    main()
