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
#   nm             org.freedesktop.NetworkManager (system bus): properties Metered and State
#                  (70 at first); commands "metered N" and "state N" set one and emit
#                  PropertiesChanged; "freeze S" answers nothing for S seconds (after its
#                  "done")
#   power          power-profiles-daemon as newer ones are (system bus): owns
#                  org.freedesktop.UPower.PowerProfiles and net.hadess.PowerProfiles, each
#                  its object (/org/freedesktop/UPower/PowerProfiles, /net/hadess/PowerProfiles)
#                  with property ActiveProfile ("balanced" at first); command "profile NAME"
#                  sets it and emits PropertiesChanged on both objects; "freeze S" as nm's
#   powerold       as power, but owns and serves net.hadess.PowerProfiles only (older daemons)
#   powergarbage   owns both names, and its ActiveProfile is a number; "profile N" sets it
#   powerempty     owns org.freedesktop.UPower.PowerProfiles and serves no object at all
#   forger         owns nothing (system bus): "wake", "metered N", "state N" and
#                  "profile NAME" send the same signals from a connection that is not the
#                  service
#   clientwatch    owns nothing (session bus): logs the client's Changed signals
#                  ({"changed": [item, file]}); commands: "owner" (logs {"owner": PID of
#                  org.zorvik.Client's owner, 0 for none}), "queued" ({"queued": how many
#                  connections own or wait for the name}), "call ITEM COMMAND" (Command,
#                  logged as {"reply": [code, text]} or {"error": name}), "callasync ITEM
#                  COMMAND" (the same, "done" at once and the answer logged when it comes),
#                  "ping" (the owner's Peer.Ping: {"ping": "ok"} or {"ping": error name})
#   portal         org.freedesktop.portal.Desktop (session bus): org.freedesktop.portal.Settings
#                  ReadOne and Read of org.freedesktop.appearance color-scheme (0 at first;
#                  Read's answer a variant in a variant); command "scheme N" sets it and emits
#                  SettingChanged, "scheme s:TEXT" makes it a string instead (garbage);
#                  each ReadOne or Read is a line of LOG: {"read": METHOD}
#   oldportal      the portal without ReadOne (as portals before it)
#   garbageportal  the portal whose color-scheme is the string "dark"
#   sessionforger  owns nothing (session bus): "scheme N" sends the portal's signal
# Commands come one a line on standard input; "ready" is printed once the name is owned,
# "done" after each command.
import json
import sys
import time

from gi.repository import Gio, GLib

role, logpath = sys.argv[1], sys.argv[2]
log = open(logpath, "a", buffering=1)
loop = GLib.MainLoop()
system_roles = ("logind", "nm", "power", "powerold", "powergarbage", "powerempty", "forger")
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
<property name="Metered" type="u" access="read"/><property name="State" type="u" access="read"/>
</interface></node>"""

PORTAL = """<node><interface name="org.freedesktop.portal.Settings">
<method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/>
</method>
<method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
<signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
</interface></node>"""
OLDPORTAL = PORTAL.replace("""<method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/>
</method>""", "")

NEWER_POWER = ("org.freedesktop.UPower.PowerProfiles", "/org/freedesktop/UPower/PowerProfiles")
OLDER_POWER = ("net.hadess.PowerProfiles", "/net/hadess/PowerProfiles")


def power_xml(interface, kind):
    return ('<node><interface name="%s"><property name="ActiveProfile" type="%s" access="read"/>'
            '</interface></node>' % (interface, kind))


profile_type = "u" if role == "powergarbage" else "s"
state = {"id": 0, "item": None, "metered": 0, "state": 70, "profile": 7 if role == "powergarbage" else "balanced",
         "refuse": 1 if role == "refusingwatcher" else 0,
         "scheme": GLib.Variant("s", "dark") if role == "garbageportal" else GLib.Variant("u", 0)}


def scheme_value(word):
    return GLib.Variant("s", word[2:]) if word.startswith("s:") else GLib.Variant("u", int(word))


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
    elif method in ("ReadOne", "Read"):
        write({"read": method})
        if p[0] != "org.freedesktop.appearance" or p[1] != "color-scheme":
            invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "Requested setting not found")
        elif method == "ReadOne":
            invocation.return_value(GLib.Variant("(v)", (state["scheme"],)))
        else:
            invocation.return_value(GLib.Variant("(v)", (GLib.Variant("v", state["scheme"]),)))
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
    if prop == "State":
        return GLib.Variant("u", state["state"])
    if prop == "ActiveProfile":
        return GLib.Variant(profile_type, state["profile"])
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


def emit_changed(path, interface, prop, value):
    bus.emit_signal(None, path, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                    GLib.Variant("(sa{sv}as)", (interface, {prop: value}, [])))


def emit_nm(prop, n):
    state[prop.lower()] = n
    emit_changed("/org/freedesktop/NetworkManager", "org.freedesktop.NetworkManager", prop, GLib.Variant("u", n))


def emit_profile(name):
    state["profile"] = int(name) if profile_type == "u" else name
    for interface, path in power_objects.get(role, (NEWER_POWER, OLDER_POWER)):
        emit_changed(path, interface, "ActiveProfile", GLib.Variant(profile_type, state["profile"]))


CLIENT = ("org.zorvik.Client", "/org/zorvik/Client", "org.zorvik.Client1")


def call_client(method, iface, path, args, reply_type, got):
    def finish(b, res):
        try:
            got(unpack(b.call_finish(res)), None)
        except GLib.Error as e:
            got(None, Gio.DBusError.get_remote_error(e) or str(e))
    bus.call(CLIENT[0], path, iface, method, args, GLib.VariantType(reply_type) if reply_type else None,
             Gio.DBusCallFlags.NO_AUTO_START, 60000, None, finish)


def client_command(words, done):
    def got(v, error):
        write({"reply": list(v)} if error is None else {"error": error})
        done()
    call_client("Command", CLIENT[2], CLIENT[1], GLib.Variant("(ss)", (words[1], words[2])), "(is)", got)


def command(line):
    words = line.split()
    if not words:
        return
    done = lambda *_: print("done", flush=True)
    if words[0] == "owner":
        def got_pid(v, error):
            write({"owner": v[0] if error is None else 0})
            done()
        def finish(b, res):
            try:
                got_pid(unpack(b.call_finish(res)), None)
            except GLib.Error as e:
                got_pid(None, str(e))
        bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                 "GetConnectionUnixProcessID", GLib.Variant("(s)", (CLIENT[0],)), GLib.VariantType("(u)"),
                 Gio.DBusCallFlags.NONE, 5000, None, finish)
    elif words[0] == "queued":
        def got_queue(v):
            write({"queued": len(v[0])})
            done()
        def finish(b, res):
            try:
                got_queue(unpack(b.call_finish(res)))
            except GLib.Error:
                got_queue([[]])
        bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListQueuedOwners",
                 GLib.Variant("(s)", (CLIENT[0],)), GLib.VariantType("(as)"), Gio.DBusCallFlags.NONE, 5000, None,
                 finish)
    elif words[0] == "call":
        client_command(words, done)
    elif words[0] == "callasync":
        client_command(words, lambda: None)
        done()
    elif words[0] == "ping":
        def got(v, error):
            write({"ping": "ok" if error is None else error})
            done()
        call_client("Ping", "org.freedesktop.DBus.Peer", "/", None, None, got)
    if words[0] == "wake":
        emit_wake()
        bus.flush_sync(None)
        done()
    elif words[0] in ("metered", "state"):
        emit_nm(words[0].capitalize(), int(words[1]))
        bus.flush_sync(None)
        done()
    elif words[0] == "profile":
        emit_profile(words[1])
        bus.flush_sync(None)
        done()
    elif words[0] == "scheme":
        state["scheme"] = scheme_value(words[1])
        bus.emit_signal(None, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", "SettingChanged",
                        GLib.Variant("(ssv)", ("org.freedesktop.appearance", "color-scheme", state["scheme"])))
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


power_objects = {"power": (NEWER_POWER, OLDER_POWER), "powerold": (OLDER_POWER,),
                 "powergarbage": (NEWER_POWER, OLDER_POWER), "powerempty": ()}
names = {"notifications": ["org.freedesktop.Notifications"], "watcher": ["org.kde.StatusNotifierWatcher"],
         "refusingwatcher": ["org.kde.StatusNotifierWatcher"],
         "logind": ["org.freedesktop.login1"], "nm": ["org.freedesktop.NetworkManager"],
         "power": [NEWER_POWER[0], OLDER_POWER[0]], "powerold": [OLDER_POWER[0]],
         "powergarbage": [NEWER_POWER[0], OLDER_POWER[0]], "powerempty": [NEWER_POWER[0]],
         "portal": ["org.freedesktop.portal.Desktop"], "oldportal": ["org.freedesktop.portal.Desktop"],
         "garbageportal": ["org.freedesktop.portal.Desktop"]}
if role == "notifications":
    export(NOTIFICATIONS, "/org/freedesktop/Notifications")
elif role in ("watcher", "refusingwatcher"):
    export(WATCHER, "/StatusNotifierWatcher")
elif role == "logind":
    export(LOGIN, "/org/freedesktop/login1")
elif role == "nm":
    export(NM, "/org/freedesktop/NetworkManager")
elif role in ("portal", "garbageportal"):
    export(PORTAL, "/org/freedesktop/portal/desktop")
elif role == "oldportal":
    export(OLDPORTAL, "/org/freedesktop/portal/desktop")
for interface, path in power_objects.get(role, ()):
    export(power_xml(interface, profile_type), path)

unowned = list(names.get(role, []))


def owned(conn, name):
    unowned.remove(name)
    if not unowned:
        print("ready", flush=True)


if role == "clientwatch":
    bus.signal_subscribe(None, CLIENT[2], "Changed", CLIENT[1], None, Gio.DBusSignalFlags.NONE,
                         lambda c, sender, path, iface, name, params: write({"changed": list(params.unpack())}))
    # The bus has taken the match once a call made after it is answered.
    bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", None, None,
                  Gio.DBusCallFlags.NONE, 5000, None)

if role in names:
    for name in names[role]:
        Gio.bus_own_name_on_connection(bus, name, Gio.BusNameOwnerFlags.NONE, owned, None)
else:
    GLib.idle_add(lambda: print("ready", flush=True) or False)
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, on_stdin)
loop.run()
