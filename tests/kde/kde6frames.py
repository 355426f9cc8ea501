#!/usr/bin/python3
"""Reads frames of PipeWire nodes with GStreamer's pipewiresrc (caps filter video/x-raw, so
plain memory) and checks them against zlpattern's global pattern (ZLPAT_SCRAMBLE).

    kde6frames.py portal [--save PREFIX] [--wait S]   asks org.freedesktop.portal.ScreenCast
        for every monitor as Zoomlet does (CreateSession, SelectSources types=1 multiple
        cursor_mode=1, Start, OpenPipeWireRemote) and checks one frame of each stream at the
        position the portal gives.  The KDE backend's dialog must be answered meanwhile
        (kde6accept.py).
    kde6frames.py nodes [--save PREFIX] NODE@X,Y ...  plain PipeWire nodes (kdecast's).

Where the portal gives no position (xdg-desktop-portal-kde 6.3.5 gives only size and
source_type), the frame's first pixel names the position (the pattern is invertible).
Per stream: "exact WxH at X,Y (FORMAT, stride S)" when every pixel is pattern(x + X, y + Y),
else the count of differing pixels and the first few.  Exit 0 when all are exact, 1 when a
frame differs, 2 when a stream gave no frame or the portal failed.
"""
import argparse, os, sys, time
import gi
gi.require_version("Gst", "1.0")
from gi.repository import GLib, Gst

SCRAMBLE = [(i * 167 + 13) & 255 for i in range(256)]
UNSCRAMBLE = {v: i for i, v in enumerate(SCRAMBLE)}


def pat(x, y):
    return (SCRAMBLE[x & 255], SCRAMBLE[y & 255], ((x >> 8) + 16 * (y >> 8)) & 255)


def pump(seconds, until=lambda: False):
    ctx = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while time.monotonic() < end and not until():
        while ctx.pending():
            ctx.iteration(False)
        time.sleep(0.01)
    return until()


def grab(node, fd, seconds=8):
    src = "pipewiresrc %spath=%d always-copy=true" % ("fd=%d " % fd if fd is not None else "", node)
    pipe = Gst.parse_launch(src + " ! video/x-raw ! appsink name=sink emit-signals=true sync=false max-buffers=1 drop=false")
    got = []

    def on_sample(sink):
        s = sink.emit("pull-sample")
        b = s.get_buffer()
        ok, info = b.map(Gst.MapFlags.READ)
        got.append((s.get_caps().to_string(), bytes(info.data) if ok else b""))
        if ok:
            b.unmap(info)
        return Gst.FlowReturn.OK
    pipe.get_by_name("sink").connect("new-sample", on_sample)
    pipe.set_state(Gst.State.PLAYING)
    t0 = time.monotonic()
    pump(seconds, lambda: got)
    bus = pipe.get_bus()
    while True:
        m = bus.pop_filtered(Gst.MessageType.ERROR | Gst.MessageType.WARNING)
        if not m:
            break
        err, dbg = m.parse_error() if m.type == Gst.MessageType.ERROR else m.parse_warning()
        print("node %d gst %s: %s" % (node, m.type.first_value_nick, err.message))
    pipe.set_state(Gst.State.NULL)
    return got, time.monotonic() - t0


def origin_of(r, g, b):
    """The global position whose pattern pixel is (r, g, b)."""
    return UNSCRAMBLE[r] + 256 * (b % 16), UNSCRAMBLE[g] + 256 * (b // 16)


def check(node, fd, ox, oy, save):
    got, took = grab(node, fd)
    if not got:
        print("node %d: no frame in %.1f s" % (node, took))
        return 2
    caps, data = got[-1]
    st = Gst.Caps.from_string(caps).get_structure(0)
    w, h, fmt = st.get_value("width"), st.get_value("height"), st.get_value("format")
    print("node %d: frame in %.2f s; caps %s" % (node, took, caps))
    order = {"BGRx": (2, 1, 0), "BGRA": (2, 1, 0), "RGBx": (0, 1, 2), "RGBA": (0, 1, 2)}.get(fmt)
    if not data or len(data) < w * h * 4 or not order:
        print("node %d: %d bytes of %s %dx%d: not read" % (node, len(data), fmt, w, h))
        return 1
    stride = len(data) // h
    ri, gi_, bi = order
    rgb = bytearray(3 * w * h)
    for y in range(h):
        row = data[y * stride:y * stride + 4 * w]
        o = 3 * w * y
        rgb[o:o + 3 * w:3], rgb[o + 1:o + 3 * w:3], rgb[o + 2:o + 3 * w:3] = row[ri::4], row[gi_::4], row[bi::4]
    if save:
        open("%s-%d.ppm" % (save, node), "wb").write(b"P6\n%d %d\n255\n" % (w, h) + bytes(rgb))
    if ox is None:  # the portal gave no position: the frame's first pixel names it
        ox, oy = origin_of(*rgb[0:3])
        print("node %d: no position from the portal; its first pixel is the pattern's at %d,%d" % (node, ox, oy))
    want = bytearray(3 * w * h)
    for y in range(h):
        want[3 * w * y:3 * w * (y + 1)] = bytes(c for x in range(ox, ox + w) for c in pat(x, oy + y))
    if rgb == want:
        print("node %d exact %dx%d at %d,%d (%s, stride %d)" % (node, w, h, ox, oy, fmt, stride))
        return 0
    bad, first = 0, []
    for i in range(0, len(rgb), 3):
        if rgb[i:i + 3] != want[i:i + 3]:
            bad += 1
            if len(first) < 4:
                p = i // 3
                first.append("(%d,%d) got %s want %s" % (p % w, p // w, tuple(rgb[i:i + 3]), tuple(want[i:i + 3])))
    print("node %d: %d of %d pixels differ from the pattern at %d,%d: %s" % (node, bad, w * h, ox, oy, "; ".join(first)))
    return 1


def portal(a):
    import dbus
    from dbus.mainloop.glib import DBusGMainLoop
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    sc = dbus.Interface(bus.get_object("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop"),
                        "org.freedesktop.portal.ScreenCast")
    sender = bus.get_unique_name()[1:].replace(".", "_")
    n = [0]

    def request(method, *args, options, wait=10):
        n[0] += 1
        token = "kde6rig%d" % n[0]
        path = "/org/freedesktop/portal/desktop/request/%s/%s" % (sender, token)
        res = {}
        m = bus.add_signal_receiver(lambda code, r: res.update(code=int(code), r=r), "Response",
                                    "org.freedesktop.portal.Request", None, path)
        options["handle_token"] = token
        t = time.monotonic()
        method(*args, options)
        pump(wait, lambda: "code" in res)
        m.remove()
        print("%s: response %s in %.1f s" % (method._method_name, res.get("code"), time.monotonic() - t))
        return res.get("code"), res.get("r")
    print("ScreenCast version %s, AvailableSourceTypes %s, AvailableCursorModes %s" % (
        sc.Get("org.freedesktop.portal.ScreenCast", "version", dbus_interface="org.freedesktop.DBus.Properties"),
        sc.Get("org.freedesktop.portal.ScreenCast", "AvailableSourceTypes", dbus_interface="org.freedesktop.DBus.Properties"),
        sc.Get("org.freedesktop.portal.ScreenCast", "AvailableCursorModes", dbus_interface="org.freedesktop.DBus.Properties")))
    code, r = request(sc.CreateSession, options={"session_handle_token": "kde6rigs"})
    if code != 0:
        return 2
    session = r["session_handle"]
    code, r = request(sc.SelectSources, session,
                      options={"types": dbus.UInt32(1), "multiple": True, "cursor_mode": dbus.UInt32(a.cursor)})
    if code != 0:
        return 2
    code, r = request(sc.Start, session, "", options={}, wait=a.wait)
    if code != 0:
        return 2
    streams = [(int(nd), {str(k): tuple(int(x) for x in v) if isinstance(v, dbus.Struct) else str(v)
                          for k, v in p.items()}) for nd, p in r["streams"]]
    for nd, p in streams:
        print("stream node %d %s" % (nd, p))
    fd = sc.OpenPipeWireRemote(session, dbus.Dictionary({}, signature="sv")).take()
    if a.pointer:  # the pointer put somewhere first, through KWin's fake input
        import subprocess
        x, y = a.pointer.split(",")
        subprocess.run(["/opt/kde6/kfake"], input="abs %s %s\nsleep 300\nabs %s %s\nsleep 1000\n" % (
            int(x) + 5, y, x, y), text=True, capture_output=True)
        print("pointer moved to %s,%s" % (x, y))
    worst = 0
    for nd, p in streams:
        ox, oy = p.get("position", (None, None))  # xdg-desktop-portal-kde 6.3 gives none
        worst = max(worst, check(nd, fd, ox, oy, a.save))
    bus.get_object("org.freedesktop.portal.Desktop", session).Close(dbus_interface="org.freedesktop.portal.Session")
    os.close(fd)
    return worst


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("mode", choices=["portal", "nodes"])
    ap.add_argument("--save")
    ap.add_argument("--wait", type=float, default=60)
    ap.add_argument("--cursor", type=int, default=1)
    ap.add_argument("--pointer")
    ap.add_argument("streams", nargs="*")
    a = ap.parse_args()
    Gst.init(None)
    if a.mode == "portal":
        return portal(a)
    worst = 0
    for stream_arg in a.streams:
        node, origin = stream_arg.split("@") if "@" in stream_arg else (stream_arg, "0,0")
        ox, oy = map(int, origin.split(","))
        worst = max(worst, check(int(node), None, ox, oy, a.save))
    return worst


if __name__ == "__main__":
    sys.exit(main())
