#!/usr/bin/python3
# Stand-ins for the desktop session's services, on the test's private buses.
#
#   busstandin.py ROLE LOG
#
# ROLE is one of:
#   notifications  org.freedesktop.Notifications (session bus): each Notify call is a line
#                  of LOG: {"notify": {"app", "id", "icon", "summary", "body", "hints"}}
#   watcher        org.kde.StatusNotifierWatcher (session bus): a registration is logged with
#                  the item's properties and menu ({"registered", "properties", "menu"});
#                  commands: "activate" (Activate(0, 0)), "click N" (the menu's Event N
#                  "clicked"), "tooltip" (logs the ToolTip property)
#   refusingwatcher  the watcher as it comes up: its first RegisterStatusNotifierItem is
#                  answered with an error (logged as {"refused"}), later ones as watcher's
#   logind         org.freedesktop.login1 (system bus): command "wake" emits
#                  PrepareForSleep(false)
#   nm             org.freedesktop.NetworkManager (system bus): property Metered; command
#                  "metered N" sets it and emits PropertiesChanged; "freeze S" answers
#                  nothing for S seconds (after its "done")
#   forger         owns nothing (system bus): "wake" and "metered N" send the same signals
#                  from a connection that is not the service
# Commands come one a line on standard input; "ready" is printed once the name is owned,
# "done" after each command.
import json
import sys
import time

from gi.repository import Gio, GLib

role, logpath = sys.argv[1], sys.argv[2]
log = open(logpath, "a", buffering=1)
loop = GLib.MainLoop()
system_roles = ("logind", "nm", "forger")
bus = Gio.bus_get_sync(Gio.BusType.SYSTEM if role in system_roles else Gio.BusType.SESSION, None)


def write(obj):
    log.write(json.dumps(obj) + "\n")


def unpack(v):
    return v.unpack() if isinstance(v, GLib.Variant) else v


NOTIFICATIONS = """<node><interface name="org.freedesktop.Notifications">
<method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
<arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
<arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
<method name="GetCapabilities"><arg type="as" direction="out"/></method>
<method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
<arg type="s" direction="out"/><arg type="s" direction="out"/></method>
<method name="CloseNotification"><arg type="u" direction="in"/></method>
</interface></node>"""

WATCHER = """<node><interface name="org.kde.StatusNotifierWatcher">
<method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
<method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
<property name="RegisteredStatusNotifierItems" type="as" access="read"/>
<property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
<property name="ProtocolVersion" type="i" access="read"/>
</interface></node>"""

LOGIN = """<node><interface name="org.freedesktop.login1.Manager">
<signal name="PrepareForSleep"><arg type="b"/></signal></interface></node>"""

NM = """<node><interface name="org.freedesktop.NetworkManager">
<property name="Metered" type="u" access="read"/></interface></node>"""

state = {"id": 0, "item": None, "metered": 0, "refuse": 1 if role == "refusingwatcher" else 0}


def call(dest, path, iface, method, args, reply_type, done):
    bus.call(dest, path, iface, method, args, GLib.VariantType(reply_type) if reply_type else None,
             Gio.DBusCallFlags.NONE, 5000, None,
             lambda b, res: done(unpack(b.call_finish(res))), )


def on_call(conn, sender, path, iface, method, params, invocation):
    p = params.unpack()
    if method == "Notify":
        state["id"] += 1
        write({"notify": {"app": p[0], "id": p[1], "icon": p[2], "summary": p[3], "body": p[4],
                          "hints": {k: v for k, v in p[6].items()}}})
        invocation.return_value(GLib.Variant("(u)", (state["id"],)))
    elif method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["body"],)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("standin", "tests", "1", "1.2")))
    elif method == "RegisterStatusNotifierItem" and state["refuse"] > 0:
        state["refuse"] -= 1
        write({"refused": p[0]})
        invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownObject", "the watcher is not ready yet")
    elif method == "RegisterStatusNotifierItem":
        state["item"] = p[0]
        invocation.return_value(None)
        describe(p[0], sender)
    else:
        invocation.return_value(None)


def describe(service, sender):
    def got_props(props):
        props = props[0]
        shown = {k: v for k, v in props.items() if k != "IconPixmap"}
        pix = props.get("IconPixmap", [])
        shown["IconPixmap"] = [[w, h, len(data)] for (w, h, data) in pix]

        def got_layout(layout):
            revision, (root, rootprops, children) = layout
            menu = [[c[0], c[1].get("label", "")] for c in children]
            write({"registered": service, "sender": sender, "properties": shown, "menu": menu,
                   "children-display": rootprops.get("children-display", "")})
        call(service, props["Menu"], "com.canonical.dbusmenu", "GetLayout",
             GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))", got_layout)
    call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
         GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)), "(a{sv})", got_props)


def on_get(conn, sender, path, iface, prop):
    if prop == "Metered":
        return GLib.Variant("u", state["metered"])
    if prop == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", [state["item"]] if state["item"] else [])
    if prop == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    if prop == "ProtocolVersion":
        return GLib.Variant("i", 0)
    return None


def emit_wake():
    bus.emit_signal(None, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
                    GLib.Variant("(b)", (False,)))


def emit_metered(n):
    state["metered"] = n
    bus.emit_signal(None, "/org/freedesktop/NetworkManager", "org.freedesktop.DBus.Properties",
                    "PropertiesChanged",
                    GLib.Variant("(sa{sv}as)", ("org.freedesktop.NetworkManager", {"Metered": GLib.Variant("u", n)},
                                                [])))


def command(line):
    words = line.split()
    if not words:
        return
    done = lambda *_: print("done", flush=True)
    if words[0] == "wake":
        emit_wake()
        bus.flush_sync(None)
        done()
    elif words[0] == "metered":
        emit_metered(int(words[1]))
        bus.flush_sync(None)
        done()
    elif words[0] == "freeze":
        done()
        time.sleep(float(words[1]))
    elif words[0] == "activate":
        call(state["item"], "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
             GLib.Variant("(ii)", (0, 0)), None, done)
    elif words[0] == "click":
        call(state["item"], "/MenuBar", "com.canonical.dbusmenu", "Event",
             GLib.Variant("(isvu)", (int(words[1]), "clicked", GLib.Variant("i", 0), 0)), None, done)
    elif words[0] == "tooltip":
        def got(v):
            write({"tooltip": list(v[0])[3]})
            done()
        call(state["item"], "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
             GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "ToolTip")), "(v)", got)


def on_stdin(channel, condition):
    line = channel.readline()
    if not line:
        loop.quit()
        return False
    command(line)
    return True


def export(xml, path):
    node = Gio.DBusNodeInfo.new_for_xml(xml)
    bus.register_object(path, node.interfaces[0], on_call, on_get, None)


names = {"notifications": "org.freedesktop.Notifications", "watcher": "org.kde.StatusNotifierWatcher",
         "refusingwatcher": "org.kde.StatusNotifierWatcher",
         "logind": "org.freedesktop.login1", "nm": "org.freedesktop.NetworkManager"}
if role == "notifications":
    export(NOTIFICATIONS, "/org/freedesktop/Notifications")
elif role in ("watcher", "refusingwatcher"):
    export(WATCHER, "/StatusNotifierWatcher")
elif role == "logind":
    export(LOGIN, "/org/freedesktop/login1")
elif role == "nm":
    export(NM, "/org/freedesktop/NetworkManager")


def owned(*_):
    print("ready", flush=True)


if role in names:
    Gio.bus_own_name_on_connection(bus, names[role], Gio.BusNameOwnerFlags.NONE, owned, None)
else:
    GLib.idle_add(lambda: owned() or False)
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, on_stdin)
loop.run()
