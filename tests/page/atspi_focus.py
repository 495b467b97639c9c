"""Prints, one JSON line each, every object of the application named in
argv[1] that takes the keyboard, as the accessibility bus reports it to a
screen reader: its role, name, description and states. Run with
/usr/bin/python3 (python3-pyatspi) inside the tests' D-Bus session."""

import json
import sys

import pyatspi

APP = sys.argv[1] if len(sys.argv) > 1 else ""


def describe(obj):
    states = obj.getState()
    return {
        "role": obj.getRoleName(),
        "name": obj.name,
        "description": obj.description,
        "states": sorted(pyatspi.stateToString(s) for s in states.getStates()),
    }


def on_focus(event):
    if not event.detail1:
        return
    try:
        app = event.host_application
        if APP and app is not None and APP not in (app.name or ""):
            return
        print(json.dumps(describe(event.source)), flush=True)
    except Exception as e:  # the object may be gone already
        print(json.dumps({"error": str(e)}), flush=True)


def tabs():
    """The page's tabs wherever they are in the tree, with their states."""
    found = []

    def walk(obj, depth):
        if obj is None or depth > 40 or len(found) >= 8:
            return
        try:
            role = obj.getRoleName()
            if role == "page tab":
                found.append(describe(obj))
                return
            if role in ("page tab list",) or depth < 40:
                for i in range(obj.childCount):
                    walk(obj.getChildAtIndex(i), depth + 1)
        except Exception:
            pass

    walk(pyatspi.Registry.getDesktop(0), 0)
    return found


if len(sys.argv) > 2 and sys.argv[2] == "--tabs":
    print(json.dumps(tabs()), flush=True)
    sys.exit(0)

pyatspi.Registry.registerEventListener(on_focus, "object:state-changed:focused")
print(json.dumps({"ready": True}), flush=True)
pyatspi.Registry.start()
