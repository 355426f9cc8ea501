#!/usr/bin/python3
# A ScreenCast portal backend for the tests, standing in for the desktop's own dialog, which
# cannot be answered headless. Start asks mutter for one monitor stream per monitor, as
# GNOME's own backend does, and returns their PipeWire nodes with position and size; the real
# xdg-desktop-portal frontend sits between it and the program.
#
# Like a desktop's backend it answers persist_mode with restore data naming the monitors
# shared, and a Start that brings back restore data for the same monitors shares them again
# without its dialog.
#
# The tests steer it through org.zoomlet.TestPortal on /org/zoomlet/TestPortal: RefuseNext()
# makes the next Start answer as a refused dialog (response 1), StartCount() tells how often
# the dialog was shown, RestoreCount() how often a session was restored without it,
# CastCount() how many casts are running (what the desktop's indicator shows),
# DeclineRestore(true) makes it give no restore data, as a desktop that declines does, and
# StopSharing() ends every session as the desktop's own "stop sharing" does: the casts stop
# and each session is closed. Configure(a{sv}) makes the next Starts answer as other desktops
# do: "positions" False leaves out each stream's position (as KDE's portal does), "sizes" False
# their sizes, "reverse" True lists the monitors right to left, "mapping_id" True names each
# stream's monitor by its connector, "only" (an array of indices in layout order) shares only
# those monitors, as a dialog in which the user ticked only some; "node" (node, x, y, width,
# height) answers with that PipeWire node alone, placed there, in place of mutter's streams:
# a source of the test's own.
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BUS_NAME = "org.freedesktop.impl.portal.desktop.zoomlettest"
IMPL = "org.freedesktop.impl.portal.ScreenCast"
SESSION = "org.freedesktop.impl.portal.Session"
REQUEST = "org.freedesktop.impl.portal.Request"
MUTTER = "org.gnome.Mutter.ScreenCast"
MONITOR = 1  # source type
HIDDEN, EMBEDDED, METADATA = 1, 2, 4  # cursor modes
VENDOR = "zoomlettest"  # the restore data's own name

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()


def log(*args):
    print("zoomlet-test-portal:", *args, file=sys.stderr, flush=True)


def monitors():
    """The connectors of the logical monitors, in layout order."""
    config = bus.get_object("org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig")
    state = config.GetCurrentState(dbus_interface="org.gnome.Mutter.DisplayConfig")
    logical = state[2]
    found = []
    for x, y, _scale, _transform, _primary, members, _props in logical:
        for monitor in members:
            found.append((int(x), int(y), str(monitor[0])))
    found.sort()
    return [c for _, _, c in found]


class Session(dbus.service.Object):
    def __init__(self, path, portal):
        super().__init__(bus, path)
        self.path = path
        self.portal = portal
        self.mutter_session = None
        self.closed = False
        self.signal = None
        self.persist_mode = 0
        self.restore_data = None

    def end(self, notify):
        if self.closed:
            return
        self.closed = True
        if self.signal:
            self.signal.remove()
        if self.mutter_session is not None:
            try:
                self.mutter_session.Stop(dbus_interface=MUTTER + ".Session")
            except dbus.DBusException:
                pass
        if notify:
            self.Closed()
        self.remove_from_connection()
        self.portal.sessions.pop(self.path, None)

    @dbus.service.method(SESSION, in_signature="", out_signature="")
    def Close(self):
        log("session closed by the frontend", self.path)
        self.end(False)

    @dbus.service.signal(SESSION, signature="")
    def Closed(self):
        log("session closed by the desktop", self.path)


class Portal(dbus.service.Object):
    def __init__(self):
        super().__init__(bus, "/org/freedesktop/portal/desktop")
        self.sessions = {}
        self.refuse = 0
        self.starts = 0
        self.config = {}
        self.restores = 0
        self.decline = False

    # org.freedesktop.DBus.Properties
    def props(self):
        return {
            "AvailableSourceTypes": dbus.UInt32(MONITOR),
            "AvailableCursorModes": dbus.UInt32(HIDDEN | EMBEDDED | METADATA),
            "version": dbus.UInt32(4),
        }

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.props()[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.props() if interface == IMPL else {}

    @dbus.service.method(IMPL, in_signature="oosa{sv}", out_signature="ua{sv}")
    def CreateSession(self, handle, session_handle, app_id, options):
        self.sessions[str(session_handle)] = Session(str(session_handle), self)
        return dbus.UInt32(0), dbus.Dictionary({"session_id": str(session_handle)}, signature="sv")

    @dbus.service.method(IMPL, in_signature="oosa{sv}", out_signature="ua{sv}")
    def SelectSources(self, handle, session_handle, app_id, options):
        log("select sources", dict(options))
        if int(options.get("types", MONITOR)) & MONITOR == 0:
            return dbus.UInt32(2), dbus.Dictionary({}, signature="sv")
        session = self.sessions.get(str(session_handle))
        if session is not None:
            session.persist_mode = int(options.get("persist_mode", 0))
            session.restore_data = options.get("restore_data")
        return dbus.UInt32(0), dbus.Dictionary({}, signature="sv")

    @dbus.service.method(IMPL, in_signature="oossa{sv}", out_signature="ua{sv}",
                         async_callbacks=("reply", "error"))
    def Start(self, handle, session_handle, app_id, parent_window, options, reply, error):
        session = self.sessions.get(str(session_handle))
        empty = dbus.Dictionary({}, signature="sv")
        if session is None:
            reply(dbus.UInt32(2), empty)
            return
        connectors = monitors()
        data = session.restore_data
        # The restore data names the monitors there were and those that were shared.
        restoring = (data is not None and len(data) == 3 and str(data[0]) == VENDOR
                     and int(data[1]) == 1 and len(data[2]) == 2
                     and [str(c) for c in data[2][0]] == connectors)
        if restoring:
            self.restores += 1
            chosen = [str(c) for c in data[2][1]]
            log("start restored without the dialog")
        else:
            chosen = list(connectors)
            if "only" in self.config:
                chosen = [c for i, c in enumerate(chosen) if i in self.config["only"]]
            if self.config.get("reverse"):
                chosen.reverse()
            self.starts += 1
            if self.refuse > 0:
                self.refuse -= 1
                log("start refused")
                reply(dbus.UInt32(1), empty)
                return
        if "node" in self.config:
            # Another source's node in place of mutter's: node, x, y, width, height.
            node, x, y, width, height = self.config["node"]
            props = {"source_type": dbus.UInt32(MONITOR),
                     "position": dbus.Struct((x, y), signature="ii"),
                     "size": dbus.Struct((width, height), signature="ii")}
            streams = [dbus.Struct((dbus.UInt32(node), dbus.Dictionary(props, signature="sv")),
                                   signature="ua{sv}")]
            log("start with node", node)
            reply(dbus.UInt32(0), dbus.Dictionary(
                {"streams": dbus.Array(streams, signature="(ua{sv})")}, signature="sv"))
            return
        mutter = bus.get_object(MUTTER, "/org/gnome/Mutter/ScreenCast")
        path = mutter.CreateSession(dbus.Dictionary({}, signature="sv"), dbus_interface=MUTTER)
        msession = bus.get_object(MUTTER, path)
        session.mutter_session = msession
        session.signal = bus.add_signal_receiver(
            lambda: session.end(True), "Closed", MUTTER + ".Session", MUTTER, path)
        streams = []
        pending = []
        for connector in chosen:
            spath = msession.RecordMonitor(
                connector, dbus.Dictionary({"cursor-mode": dbus.UInt32(0)}, signature="sv"),
                dbus_interface=MUTTER + ".Session")
            entry = {"path": spath, "node": None, "connector": connector}
            streams.append(entry)

            def added(node, entry=entry):
                entry["node"] = int(node)
                if all(e["node"] is not None for e in streams):
                    finish()

            pending.append(bus.add_signal_receiver(
                added, "PipeWireStreamAdded", MUTTER + ".Stream", MUTTER, spath))

        def finish():
            for p in pending:
                p.remove()
            result = []
            for e in streams:
                stream = bus.get_object(MUTTER, e["path"])
                params = stream.Get(MUTTER + ".Stream", "Parameters",
                                    dbus_interface=dbus.PROPERTIES_IFACE)
                props = {"source_type": dbus.UInt32(MONITOR)}
                if self.config.get("mapping_id"):
                    props["mapping_id"] = dbus.String(e["connector"])
                if "position" in params and self.config.get("positions", True):
                    props["position"] = dbus.Struct(params["position"], signature="ii")
                if "size" in params and self.config.get("sizes", True):
                    props["size"] = dbus.Struct(params["size"], signature="ii")
                result.append(dbus.Struct((dbus.UInt32(e["node"]),
                                           dbus.Dictionary(props, signature="sv")),
                                          signature="ua{sv}"))
            log("start", [(int(n), dict(p)) for n, p in result])
            answer = {"streams": dbus.Array(result, signature="(ua{sv})")}
            if session.persist_mode > 0 and not self.decline:
                answer["persist_mode"] = dbus.UInt32(session.persist_mode)
                answer["restore_data"] = dbus.Struct(
                    (VENDOR, dbus.UInt32(1),
                     dbus.Array([dbus.Array(connectors, signature="s"),
                                 dbus.Array(chosen, signature="s")],
                                signature="as", variant_level=1)),
                    signature="suv")
            reply(dbus.UInt32(0), dbus.Dictionary(answer, signature="sv"))

        msession.Start(dbus_interface=MUTTER + ".Session")


class Control(dbus.service.Object):
    def __init__(self, portal):
        super().__init__(bus, "/org/zoomlet/TestPortal")
        self.portal = portal

    @dbus.service.method("org.zoomlet.TestPortal", in_signature="", out_signature="")
    def RefuseNext(self):
        self.portal.refuse += 1

    @dbus.service.method("org.zoomlet.TestPortal", in_signature="", out_signature="u")
    def StartCount(self):
        return dbus.UInt32(self.portal.starts)

    @dbus.service.method("org.zoomlet.TestPortal", in_signature="a{sv}", out_signature="")
    def Configure(self, config):
        self.portal.config = {str(k): ([int(i) for i in v] if str(k) == "only"
                                       else [int(i) for i in v] if str(k) == "node"
                                       else bool(v))
                              for k, v in config.items()}
        log("configured", self.portal.config)

    @dbus.service.method("org.zoomlet.TestPortal", in_signature="", out_signature="u")
    def RestoreCount(self):
        return dbus.UInt32(self.portal.restores)

    @dbus.service.method("org.zoomlet.TestPortal", in_signature="", out_signature="u")
    def CastCount(self):
        return dbus.UInt32(sum(1 for s in self.portal.sessions.values()
                               if s.mutter_session is not None and not s.closed))

    @dbus.service.method("org.zoomlet.TestPortal", in_signature="b", out_signature="")
    def DeclineRestore(self, decline):
        self.portal.decline = bool(decline)

    @dbus.service.method("org.zoomlet.TestPortal", in_signature="", out_signature="")
    def StopSharing(self):
        for session in list(self.portal.sessions.values()):
            session.end(True)


portal = Portal()
control = Control(portal)
name = dbus.service.BusName(BUS_NAME, bus)
log("ready")
GLib.MainLoop().run()
