"""A small GTK window that offers one file as a drag source (text/uri-list).

Usage: window_drag_source.py FILE X Y
Prints "READY" once the window is shown at (X, Y); exits after one drag ends.
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

path, x, y = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
uri = GLib.filename_to_uri(path, None)

win = Gtk.Window(title="drag-source")
win.set_default_size(120, 120)
win.move(x, y)
box = Gtk.EventBox()
box.add(Gtk.Label(label="drag me"))
win.add(box)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
box.drag_source_add_uri_targets()


def on_get(_w, _ctx, data, _info, _time):
    data.set_uris([uri])


box.connect("drag-data-get", on_get)
box.connect("drag-end", lambda *_: GLib.timeout_add(300, Gtk.main_quit))
win.connect("destroy", Gtk.main_quit)
win.show_all()
GLib.timeout_add(300, lambda: (print("READY", flush=True), False)[1])
GLib.timeout_add(60000, Gtk.main_quit)
Gtk.main()
