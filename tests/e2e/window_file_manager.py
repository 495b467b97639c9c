"""Plays the desktop's file manager on the session bus: answers
org.freedesktop.FileManager1.ShowItems and prints "SHOW <uri> ..." per call.
Prints "READY" once it owns the name."""
import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

XML = """<node><interface name="org.freedesktop.FileManager1">
  <method name="ShowItems"><arg type="as" name="uris" direction="in"/>
    <arg type="s" name="startupId" direction="in"/></method>
</interface></node>"""
node = Gio.DBusNodeInfo.new_for_xml(XML)
loop = GLib.MainLoop()


def on_call(_conn, _sender, _path, _iface, _method, params, invocation):
    uris, _startup = params.unpack()
    print("SHOW " + " ".join(uris), flush=True)
    invocation.return_value(None)


def on_bus(conn, _name):
    conn.register_object("/org/freedesktop/FileManager1", node.interfaces[0], on_call, None, None)


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.FileManager1", Gio.BusNameOwnerFlags.NONE, on_bus,
                 lambda *_: print("READY", flush=True), lambda *_: loop.quit())
GLib.timeout_add_seconds(60, loop.quit)
loop.run()
