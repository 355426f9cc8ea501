#!/usr/bin/env bash
# What a real headless sway sends, for the fuzz targets' seeds (tests/fuzz/seeds.py makes
# them from it). Run on a sway of its own, into a directory that nobody may write:
#   bash tests/sway-run.sh tests/fuzz/record.sh DIR
# Writes the Wayland events of grim's captures at 8 and 10 bits a channel and on a scaled,
# turned second output (WAYLAND_DEBUG logs), and the IPC stream that a subscriber to window
# and workspace events reads while an X window comes, changes workspace and goes to the
# scratchpad and back (ipc.bin), with the last tree (tree.json).
set -u
out=${1:?usage: record.sh DIR}
cd "$out" || exit 1
WAYLAND_DEBUG=1 grim -g "10,20 16x8" 8bit.png 2>wayland-8bit.log
swaymsg output HEADLESS-1 render_bit_depth 10 >/dev/null
sleep 0.5
WAYLAND_DEBUG=1 grim -g "10,20 16x8" 10bit.png 2>wayland-10bit.log
swaymsg create_output >/dev/null
sleep 0.3
swaymsg output HEADLESS-2 mode 800x600 position 1024 0 scale 1.5 >/dev/null
swaymsg output HEADLESS-2 transform 90 >/dev/null
sleep 0.5
WAYLAND_DEBUG=1 grim -g "1030,10 12x6" turned.png 2>wayland-turned.log
python3 - <<'PY' &
import os, socket, struct, time
s = socket.socket(socket.AF_UNIX)
s.connect(os.environ["SWAYSOCK"])
def send(kind, payload=b""):
    s.sendall(b"i3-ipc" + struct.pack("=II", len(payload), kind) + payload)
send(2, b'["window","workspace"]')
send(4)
s.settimeout(0.2)
data = b""
end = time.time() + 4
while time.time() < end:
    try:
        d = s.recv(65536)
    except socket.timeout:
        continue
    if not d:
        break
    data += d
    if b'"change"' in d:
        send(4)  # as the program does: the tree again after an event
open("ipc.bin", "wb").write(data)
PY
reader=$!
sleep 0.5
xmessage -name zoomletseed "seed" &
window=$!
sleep 0.8
swaymsg workspace 2 >/dev/null; sleep 0.3
swaymsg workspace 1 >/dev/null; sleep 0.3
swaymsg '[class="Xmessage"] move scratchpad' >/dev/null; sleep 0.3
swaymsg '[class="Xmessage"] scratchpad show' >/dev/null; sleep 0.3
wait "$reader"
swaymsg -r -t get_tree >tree.json
kill "$window"
wait "$window" 2>/dev/null
exit 0
