#!/usr/bin/env python3
"""Makes the fuzz targets' seeds in tests/fuzz/corpus/ from what a real headless sway sent
(tests/fuzz/record.sh): the buffer events and output events of grim's captures, and the IPC
stream of window and workspace events with the trees that answered them.
Usage: seeds.py RECORDING_DIR"""

import os
import re
import struct
import sys

rec = sys.argv[1]
top = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")

# The regions that record.sh has grim capture, by log.
captures = {"8bit": (10, 20, 16, 8), "10bit": (10, 20, 16, 8), "turned": (1030, 10, 12, 6)}

XRGB8888, ARGB8888 = 1, 0
def fourcc(code):
    return struct.unpack("<I", code.encode())[0]
others = {"XR30": 4, "AR30": 4, "XB30": 4, "AB30": 4, "RG16": 2, "XB24": 4, "AB24": 4}


def write(target, name, data):
    os.makedirs(os.path.join(top, target), exist_ok=True)
    with open(os.path.join(top, target, name), "wb") as f:
        f.write(data)


def events(log):
    """The outputs' events and the frames' buffer events of one WAYLAND_DEBUG log."""
    xdg = {}  # zxdg_output_v1 id -> wl_output id
    outputs = []  # wl_output ids in their order
    told = []  # (wl_output id, event, arguments)
    buffers = []
    for line in open(log, errors="replace"):
        m = re.search(r"get_xdg_output\(new id zxdg_output_v1@(\d+), wl_output@(\d+)\)", line)
        if m:
            xdg[m.group(1)] = m.group(2)
            continue
        if "->" in line:
            continue
        m = re.search(r"(wl_output|zxdg_output_v1|zwlr_screencopy_frame_v1)@(\d+)\.(\w+)\((.*)\)", line)
        if not m:
            continue
        kind, ident, event, args = m.groups()
        numbers = [int(a) for a in re.findall(r"(?<![\w\"])-?\d+(?![\w\"])", args.split('"')[-1] if '"' in args else args)]
        if kind == "zwlr_screencopy_frame_v1":
            if event == "buffer":
                buffers.append(numbers)
            continue
        output = ident if kind == "wl_output" else xdg.get(ident)
        if output is None:
            continue
        if output not in outputs:
            outputs.append(output)
        if kind == "wl_output" and event == "geometry":
            # x, y, mm, mm, subpixel, make, model, transform: the transform is the last.
            numbers = [int(re.findall(r"-?\d+", args)[-1])]
        told.append((outputs.index(output), event, numbers))
    return told, buffers


def layout_seed(told, rect):
    data = b""
    codes = {"geometry": 0, "mode": 1, "scale": 2, "logical_position": 3, "logical_size": 4}
    for index, event, numbers in told:
        if event not in codes:
            continue
        code = codes[event] | (index << 4)
        if event == "mode":
            data += struct.pack("<BIii", code, numbers[0], numbers[1], numbers[2])
        elif event in ("geometry", "scale"):
            data += struct.pack("<Bi", code, numbers[0])
        else:
            data += struct.pack("<Bii", code, numbers[0], numbers[1])
    x, y, w, h = rect
    data += struct.pack("<BiiHH", 5, x, y, w, h)
    return data


def frame_seed(fmt, width, height, stride, flags, logical, layout, origin, area, capture, pixels):
    header = struct.pack("<IIIIBHHhhhhBBBBBB", fmt, width, height, stride, flags, logical[0],
                         logical[1], layout[0], layout[1], origin[0], origin[1], *area, *capture)
    return header + pixels


def pattern(n):
    return bytes((i * 37 + 11) & 0xff for i in range(n))


for name, rect in captures.items():
    told, buffers = events(os.path.join(rec, "wayland-%s.log" % name))
    write("fuzz_outputlayout", name, layout_seed(told, rect))
    # The whole desktop too, with what lies off it.
    write("fuzz_outputlayout", name + "-desktop", layout_seed(told, (-8, -8, 96, 64)))
    transform = 0
    for index, event, numbers in told:
        if event == "geometry" and numbers[0]:
            transform = numbers[0]
    for i, (fmt, width, height, stride) in enumerate(buffers):
        # The real buffer event with only the start of its bytes: refused.
        write("fuzz_wlrframe", "%s-%d-real-header" % (name, i),
              frame_seed(fmt, width, height, stride, transform << 1, (width, height), (0, 0),
                         (0, 0), (0, 0, 16, 8), (16, 8), pattern(64)))
        # The same format in a frame of the region's size, whole: read.
        w, h = rect[2], rect[3]
        if transform & 1:
            w, h = h, w
        bpp = 4
        write("fuzz_wlrframe", "%s-%d-region" % (name, i),
              frame_seed(fmt, w, h, w * bpp, transform << 1, (w, h), (0, 0), (0, 0),
                         (0, 0, rect[2], rect[3]), (rect[2], rect[3]), pattern(w * h * bpp)))

# Each other format sway's screencopy may hand out, as a region at 1.5 and y-inverted.
for code, bpp in others.items():
    w, h = 15, 9
    stride = w * bpp + (4 if bpp == 4 else 2)
    write("fuzz_wlrframe", "format-" + code,
          frame_seed(fourcc(code), w, h, stride, 1, (10, 6), (3, 2), (4, 3), (1, 1, 10, 6),
                     (12, 8), pattern(stride * h)))

# The IPC stream as the socket handed it over, whole messages and the pieces between them.
stream = open(os.path.join(rec, "ipc.bin"), "rb").read()
messages = []
at = 0
while at + 14 <= len(stream):
    length, kind = struct.unpack("=II", stream[at + 6:at + 14])
    messages.append((kind, stream[at:at + 14 + length]))
    at += 14 + length
tree = open(os.path.join(rec, "tree.json"), "rb").read()
window = int(re.findall(rb'"window": (\d+)', tree)[0])
def ipc_seed(piece, data):
    return struct.pack("<IB", window, piece) + data
write("fuzz_swayipc", "subscribe-and-tree", ipc_seed(0, b"".join(m for _, m in messages[:2])))
# The first window event and the tree that answered it, which holds the window.
first = next(i for i, (k, _) in enumerate(messages) if k & 0x80000000)
answer = next(i for i in range(first, len(messages)) if messages[i][0] == 4)
write("fuzz_swayipc", "window-event-and-tree",
      ipc_seed(9, b"".join(m for _, m in messages[first:answer + 1])))
write("fuzz_swayipc", "workspace-event",
      ipc_seed(3, next(m for k, m in messages if k == 0x80000000)))
write("fuzz_swayipc", "last-tree",
      ipc_seed(0, b"i3-ipc" + struct.pack("=II", len(tree), 4) + tree))
