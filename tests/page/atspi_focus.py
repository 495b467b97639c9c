"""Prints, one JSON line each, every object of the application named in
argv[1] that takes the keyboard, as the accessibility bus reports it to a
screen reader: its role, name, description, states and, for a control or a
message, its text whole and line by line. With --tabs, the page's tabs; with
--holding TEXT, the object that holds TEXT and least else. Run with
/usr/bin/python3 (python3-pyatspi) inside the tests' D-Bus session."""

import json
import sys

import pyatspi

APP = sys.argv[1] if len(sys.argv) > 1 else ""


EMBEDDED = "\ufffc"


def text_of(obj, depth=0):
    """An object's accessible text, each embedded object's own text in its
    place; None when it has none."""
    try:
        text = obj.queryText()
    except NotImplementedError:
        return None
    whole = text.getText(0, -1)
    if EMBEDDED not in whole or depth > 6:
        return whole
    children = iter(obj.getChildAtIndex(i) for i in range(obj.childCount))
    out = []
    for ch in whole:
        if ch == EMBEDDED:
            child = next(children, None)
            out.append((text_of(child, depth + 1) or "") if child is not None else "")
        else:
            out.append(ch)
    return "".join(out)


def lines_of(obj):
    """The lines of an object's own text, as a screen reader reads them line by line."""
    try:
        text = obj.queryText()
    except NotImplementedError:
        return []
    lines, offset, count = [], 0, text.characterCount
    while offset < count and len(lines) < 20:
        line, start, end = text.getTextAtOffset(offset, pyatspi.TEXT_BOUNDARY_LINE_START)
        lines.append(line)
        offset = max(end, offset + 1)
    return lines


def describe(obj):
    states = obj.getState()
    record = {
        "role": obj.getRoleName(),
        "name": obj.name,
        "description": obj.description,
        "states": sorted(pyatspi.stateToString(s) for s in states.getStates()),
    }
    # A control or a message, not a whole screen (read out, that would hold up the events).
    text = text_of(obj) if obj.childCount <= 4 else None
    if text is not None:
        record["text"] = text
        record["lines"] = lines_of(obj)
        # The objects around it that hold little else (a message's line): their texts.
        around, parent = [], obj.parent
        while parent is not None and len(around) < 3:
            whole = text_of(parent)
            if whole is None or len(whole.strip()) > len(text.strip()) + 8:
                break
            around.append(whole)
            parent = parent.parent
        record["around"] = around
    return record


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


def holding(wanted):
    """The object whose own text (embedded objects' in their place) holds
    `wanted` and least else, described."""
    best = []

    def walk(obj, depth):
        if obj is None or depth > 40:
            return
        try:
            text = text_of(obj) if obj.childCount <= 4 else None
            if text is not None and wanted in text and (not best or len(text) <= len(best[0])):
                best[:] = [text, obj]
            for i in range(obj.childCount):
                walk(obj.getChildAtIndex(i), depth + 1)
        except Exception:
            pass

    walk(pyatspi.Registry.getDesktop(0), 0)
    return describe(best[1]) if best else None


if len(sys.argv) > 3 and sys.argv[2] == "--holding":
    print(json.dumps(holding(sys.argv[3])), flush=True)
    sys.exit(0)

if len(sys.argv) > 2 and sys.argv[2] == "--tabs":
    print(json.dumps(tabs()), flush=True)
    sys.exit(0)

pyatspi.Registry.registerEventListener(on_focus, "object:state-changed:focused")
print(json.dumps({"ready": True}), flush=True)
pyatspi.Registry.start()
