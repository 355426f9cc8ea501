#!/usr/bin/env bash
# The window as a screen reader finds it through AT-SPI: the program's accessible
# application holds one window, named "Zoomlet". Runs the program on the X server that
# xvfb-run.sh started, with a session bus and an accessibility bus of its own.
# Usage: accessible.sh zoomlet-binary
set -u
[ $# -eq 1 ] || { echo "usage: accessible.sh zoomlet-binary" >&2; exit 2; }
export ZOOMLET_BINARY=$1
# Qt turns its AT-SPI bridge on only when asked, or when a screen reader runs.
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
exec dbus-run-session -- bash -c '
    "$ZOOMLET_BINARY" & zoomlet=$!
    /usr/bin/python3 - <<"PY"
import sys
import time

import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi

# The program registers with the accessibility bus once it runs; give it time to.
found = None
deadline = time.monotonic() + 20
while found is None and time.monotonic() < deadline:
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_name() == "zoomlet" and app.get_child_count() > 0:
            found = [app.get_child_at_index(j).get_name() for j in range(app.get_child_count())]
    if found is None:
        time.sleep(0.2)
if found != ["Zoomlet"]:
    print("accessible.sh: the windows of zoomlet are named %r" % (found,), file=sys.stderr)
    sys.exit(1)
PY
    status=$?
    kill "$zoomlet"
    wait "$zoomlet" 2>/dev/null
    exit $status
'
