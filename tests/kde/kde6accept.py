#!/usr/bin/python3
"""Answers xdg-desktop-portal-kde's screen-sharing dialog as a person with assistive technology
would: through AT-SPI (the backend runs with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1), it ticks
every screen in the dialog's list (the outputs: not "Full Workspace", "New Virtual Output" or
"Rectangular Region") and presses its "Share" button (Action interface).

    kde6accept.py [--timeout S] [--dump FILE] [--refuse] [--only NAME] [--atspi] [--watch]

Waits for a dialog of the backend's application, prints what it did, exit 0 once pressed,
1 when no dialog or no such button came.  --dump writes the dialog's accessible tree (role,
name, states, actions) to FILE first.  --refuse presses "Cancel" instead.  --only ticks only
the entries whose name contains NAME (e.g. "Full Workspace").  --watch answers every dialog
that comes until the timeout (or until killed), telling each one as "unasked dialog": the
test runs it while it has not asked the desktop, and fails on what it tells.
How it presses: by default with the pointer, through KWin's org_kde_kwin_fake_input (kfake):
the dialog's place on the desktop comes from a KWin script (workspace.windowList(), the
window's clientGeometry, told back over D-Bus with callDBus), each control's place inside it
from AT-SPI (WINDOW_COORDS); it clicks the middle of each screen's own check box, then "Share".
--atspi instead uses AT-SPI's actions alone, which does NOT work with 6.3.5: "Toggle" on a
check box changes its look but not the dialog's selection (QML's toggled() is emitted only for
interactive toggles), so "Share" stays disabled and its "Press" does nothing.
Seen in xdg-desktop-portal-kde 6.3.5: a frame "Screen Sharing", a check box per entry, a
"button" (role name) "Share", without the enabled state until something is ticked, and "Cancel".
"""
import argparse, os, subprocess, sys, time
import pyatspi

NOT_SCREENS = {"", "Full Workspace", "New Virtual Output", "Rectangular Region", "Allow restoring on future sessions"}
BUTTON = ("button", "push button")


def walk(acc, depth=0, out=None):
    out = [] if out is None else out
    try:
        states = [pyatspi.stateToString(s) for s in acc.getState().getStates()]
    except Exception:
        states = []
    try:
        act = acc.queryAction()
        actions = [act.getName(i) for i in range(act.nActions)]
    except Exception:
        actions = []
    try:
        role, name, count = acc.getRoleName(), acc.name or "", acc.childCount
    except Exception:  # a slow application (a VM without KVM) may not answer in time
        role, name, count = "", "", 0
    out.append((depth, acc, role, name, states, actions))
    if depth < 30:
        for i in range(count):
            try:
                c = acc.getChildAtIndex(i)
            except Exception:
                continue
            if c is not None:
                walk(c, depth + 1, out)
    return out


def portal_windows():
    desk = pyatspi.Registry.getDesktop(0)
    wins = []
    for i in range(desk.childCount):
        app = desk.getChildAtIndex(i)
        if app is None or "portal" not in (app.name or "").lower():
            continue
        for j in range(app.childCount):
            w = app.getChildAtIndex(j)
            if w is not None:
                wins.append((app, w))
    return wins


class Pointer:
    """Clicks through KWin's fake input; the dialog's origin from a KWin script."""

    def __init__(self, kfake):
        self.p = subprocess.Popen([kfake], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        line = self.p.stdout.readline()
        if "version" not in line:
            raise SystemExit("kfake: " + line.strip())

    def send(self, *cmds):
        for c in cmds:
            self.p.stdin.write(c + "\n")
            if not self.p.stdout.readline().startswith("ok"):
                raise SystemExit("kfake failed on " + c)

    def click(self, x, y):
        self.send("abs %d %d" % (x, y), "sleep 150", "press", "sleep 80", "release", "sleep 300")


class KWinWindows:
    """The windows that KWin lists, through a KWin script (workspace.windowList(), each window's
    clientGeometry) that tells them back over D-Bus with callDBus."""

    def __init__(self):
        import dbus, dbus.service
        from dbus.mainloop.glib import DBusGMainLoop
        from gi.repository import GLib
        DBusGMainLoop(set_as_default=True)
        self.bus = dbus.SessionBus()
        self.got = []
        got = self.got

        class Rx(dbus.service.Object):
            @dbus.service.method("org.zoomlet.rig", in_signature="s")
            def Report(self, s):
                got.append(str(s))
        self.name = dbus.service.BusName("org.zoomlet.rig", self.bus)
        self.rx = Rx(self.bus, "/")
        self.js = "/tmp/kde6accept-%d.js" % time.monotonic_ns()
        with open(self.js, "w") as f:
            f.write("var ws = workspace.windowList(); var out = [];\n"
                    "for (var i = 0; i < ws.length; i++) { var c = ws[i].clientGeometry;\n"
                    "  out.push(ws[i].pid + '|' + ws[i].caption + '|' + c.x + '|' + c.y); }\n"
                    "callDBus('org.zoomlet.rig', '/', 'org.zoomlet.rig', 'Report', out.join('\\n'));\n")
        self.scripting = dbus.Interface(self.bus.get_object("org.kde.KWin", "/Scripting"), "org.kde.kwin.Scripting")
        self.ctx = GLib.MainContext.default()

    def listing(self):
        """[(pid, caption, x, y)], or None when KWin did not answer within 5 s."""
        del self.got[:]
        plugin = "zlaccept%d" % time.monotonic_ns()
        self.scripting.loadScript(self.js, plugin, signature="ss")
        self.scripting.start()
        t = time.monotonic() + 5
        while not self.got and time.monotonic() < t:
            self.ctx.iteration(False) or time.sleep(0.02)
        self.scripting.unloadScript(plugin, signature="s")
        if not self.got:
            return None
        out = []
        for line in self.got[0].splitlines():
            p, cap, x, y = line.split("|")
            out.append((int(p), cap, int(float(x)), int(float(y))))
        return out

    def find(self, caption, pid):
        for p, cap, x, y in self.listing() or []:
            if p == pid and cap.startswith(caption):
                return x, y
        return None

    def shows(self, caption, pid):
        """Whether the window is there, as far as KWin answers (no answer: still there)."""
        listed = self.listing()
        return listed is None or any(p == pid and cap.startswith(caption) for p, cap, _, _ in listed)

    def close(self):
        self.rx.remove_from_connection()
        os.unlink(self.js)


def window_origin(kwin, caption, pid, timeout=60):
    """(x, y) of the client area of KWin's window with that caption and pid.  AT-SPI shows the
    dialog's tree before KWin maps its window (seconds before, in a VM without KVM): asks again
    each second until KWin lists it."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        origin = kwin.find(caption, pid)
        if origin:
            return origin
        time.sleep(1)
    raise SystemExit("KWin shows no window %r of pid %d: %r" % (caption, pid, kwin.listing()))


def centre(acc):
    e = acc.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
    return e.x + e.width // 2, e.y + e.height // 2


def press(acc, names):
    act = acc.queryAction()
    for i in range(act.nActions):
        if act.getName(i) in names:
            return act.doAction(i)
    return act.doAction(0)


def by_pointer(a, app, win, want):
    kwin = KWinWindows()
    ox, oy = window_origin(kwin, win.name, app.get_process_id())
    print("dialog's client area at %d,%d" % (ox, oy))
    ptr = Pointer(a.kfake)
    nodes = walk(win)
    for n in nodes:
        if n[2] == "check box":
            e = n[1].queryComponent().getExtents(pyatspi.WINDOW_COORDS)
            print("box %r at %d,%d %dx%d" % (n[3], e.x, e.y, e.width, e.height))
    if not a.refuse:
        names = [n[3] for n in nodes if n[2] == "check box" and (a.only in n[3] if a.only else n[3] not in NOT_SCREENS)]
        if a.only:  # a screen that the dialog ticked by itself but is not wanted: unticked
            for i, n in enumerate(nodes):
                if n[2] != "check box" or n[3] in NOT_SCREENS or a.only in n[3]:
                    continue
                box = next(m for m in nodes[i + 1:] if m[2] == "check box")
                if "checked" in box[4]:
                    time.sleep(a.pause)
                    x, y = centre(box[1])
                    ptr.click(ox + x, oy + y)
                    print("unticked %r at %d,%d" % (n[3], ox + x, oy + y))
                    nodes = walk(win)
        if a.reverse:
            names.reverse()
        for name in names:
            time.sleep(a.pause)
            # each click rebuilds the list's accessible objects: look the entry up again
            nodes = walk(win)
            i = next(i for i, n in enumerate(nodes) if n[2] == "check box" and n[3] == name)
            box = next(n for n in nodes[i + 1:] if n[2] == "check box")  # the entry's own box
            if "checked" in box[4]:
                # the dialog may tick one by itself (the output that the asking window is on)
                print("%r is ticked already" % name)
                continue
            x, y = centre(box[1])
            ptr.click(ox + x, oy + y)
            time.sleep(0.5)
            nodes = walk(win)
            i = next(i for i, n in enumerate(nodes) if n[2] == "check box" and n[3] == name)
            box = next(n for n in nodes[i + 1:] if n[2] == "check box")
            if "checked" not in box[4]:
                # it was ticked already (the dialog restores the last choice), though AT-SPI
                # did not say so before the click: once more
                time.sleep(a.pause)
                ptr.click(ox + x, oy + y)
                time.sleep(0.5)
                nodes = walk(win)
                i = next(i for i, n in enumerate(nodes) if n[2] == "check box" and n[3] == name)
                box = next(n for n in nodes[i + 1:] if n[2] == "check box")
            print("clicked %r's check box at %d,%d: now %s" % (name, ox + x, oy + y,
                  "checked" if "checked" in box[4] else "not checked"))
        nodes = walk(win)
    b = next(n for n in nodes if n[2] in BUTTON and n[3] == want)
    print("button %r states %s" % (b[3], ",".join(b[4])))
    x, y = centre(b[1])
    # KWin still listed the dialog 45 s after a first click on "Cancel" (in a refusal, with
    # nothing clicked in the dialog before): KWin is asked whether the dialog went, and while
    # it stays the button is clicked again.
    for attempt in range(3):
        # The pointer over the button first, and the click a while later: each motion has
        # KWin draw both outputs anew for the dialog's previews, and in a slow guest the
        # streams that the backend starts at the click then come after its 3 s wait
        ptr.send("abs %d %d" % (ox + x, oy + y))
        time.sleep(a.pause)
        ptr.send("press", "sleep 80", "release", "sleep 300")
        print("clicked %r at %d,%d" % (want, ox + x, oy + y))
        gone = time.monotonic() + 45  # the portal takes its time in a VM without KVM
        while time.monotonic() < gone and kwin.shows(win.name, app.get_process_id()):
            time.sleep(1)
        if not kwin.shows(win.name, app.get_process_id()):
            kwin.close()
            return 0
        print("the dialog is still there")
    kwin.close()
    return 1


def find_dialog(a):
    """(app, window, nodes) of a dialog of the backend's with the button wanted, or None."""
    try:
        wins = portal_windows()
    except Exception:
        wins = []
    for app, win in wins:
        try:
            nodes = walk(win)
        except Exception as e:
            print("AT-SPI: %s (tried again)" % str(e).split(":")[0])
            continue
        want = "Cancel" if a.refuse else "Share"
        if any(n[2] in BUTTON and n[3] == want for n in nodes):
            return app, win, nodes
    return None


def watch(a):
    """Until killed or the timeout: every dialog that comes is told ("unasked dialog ...", so
    that whoever runs this knows that the program asked again without being told to) and
    answered as asked, so that the run goes on."""
    sys.stdout.reconfigure(line_buffering=True)  # read while it runs, and it may be killed
    start = time.monotonic()
    end = start + a.timeout
    print("watching for dialogs")
    while time.monotonic() < end:
        found = find_dialog(a)
        if found:
            app, win, _ = found
            print("unasked dialog %r of %r (pid %d) after %.1f s of watching" % (
                win.name, app.name, app.get_process_id(), time.monotonic() - start), flush=True)
            rc = by_pointer(a, app, win, "Cancel" if a.refuse else "Share")
            print("answered it (%d)" % rc, flush=True)
        time.sleep(0.5)
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--timeout", type=float, default=60)
    ap.add_argument("--dump")
    ap.add_argument("--refuse", action="store_true")
    ap.add_argument("--only")
    ap.add_argument("--reverse", action="store_true")
    ap.add_argument("--pause", type=float, default=0)
    ap.add_argument("--atspi", action="store_true")
    ap.add_argument("--kfake", default="/opt/kde6/kfake")
    ap.add_argument("--watch", action="store_true")
    a = ap.parse_args()
    if a.watch:
        return watch(a)
    end = time.monotonic() + a.timeout
    while time.monotonic() < end:
        try:
            wins = portal_windows()
        except Exception:
            wins = []
        for app, win in wins:
            try:
                nodes = walk(win)
            except Exception as e:
                print("AT-SPI: %s (tried again)" % str(e).split(":")[0])
                continue
            want = "Cancel" if a.refuse else "Share"
            buttons = [n for n in nodes if n[2] in BUTTON and n[3] == want]
            if not buttons:
                continue
            if a.dump:
                with open(a.dump, "w") as f:
                    for d, _, role, name, states, actions in nodes:
                        f.write("%s%s %r %s %s\n" % ("  " * d, role, name, ",".join(states), actions))
            print("dialog %r of %r (pid %d)" % (win.name, app.name, app.get_process_id()))
            if not a.atspi:
                return by_pointer(a, app, win, want)
            if not a.refuse:
                for d, acc, role, name, states, actions in nodes:
                    if role == "check box" and (a.only in name if a.only else name not in NOT_SCREENS):
                        if "checked" not in states:
                            press(acc, ("Toggle", "Press", "toggle", "press"))
                            print("ticked %r" % name)
                        else:
                            print("already ticked %r" % name)
                time.sleep(0.5)
                nodes = walk(win)
                buttons = [n for n in nodes if n[2] in BUTTON and n[3] == want]
            b = buttons[0]
            print("button %r states %s actions %s" % (b[3], ",".join(b[4]), b[5]))
            press(b[1], ("Press", "press", "Click"))
            print("pressed %r" % want)
            return 0
        time.sleep(0.5)
    print("no dialog with a %r button within %.0f s" % ("Cancel" if a.refuse else "Share", a.timeout))
    return 1


if __name__ == "__main__":
    sys.exit(main())
