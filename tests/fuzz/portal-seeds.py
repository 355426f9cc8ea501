#!/usr/bin/env python3
# The portal decoders' seeds that no real session sends (tests/fuzz/record-portal.cpp records
# the real ones): a PipeWire buffer in each layout with a pointer's image in its metadata, the
# Start reply of a KDE-like portal and of another shape than documented, and KWin's node names.
# Usage: python3 tests/fuzz/portal-seeds.py (writes into tests/fuzz/corpus/)
import os
import struct

corpus = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def write(target, name, data):
    os.makedirs(os.path.join(corpus, target), exist_ok=True)
    with open(os.path.join(corpus, target, name), "wb") as f:
        f.write(data)


# fuzz_pipewireframe: width, height, layout, maxsize, presence (1 chunk, 8 cursor), chunk
# offset, size, stride, flags, the metadata's size and its stored bytes, then the plane.
def frame(width, height, layout, stride, flags=0, size=None, cursor=b"", cursor_size=None):
    plane = bytes((i * 7 + layout) & 255 for i in range(stride * height))
    size = stride * height if size is None else size
    cursor_size = len(cursor) if cursor_size is None else cursor_size
    return (struct.pack("<HHBIBIIiiII", width, height, layout, len(plane), 1 | 8, 0, size,
                        stride, flags, cursor_size, len(cursor)) + cursor + plane)


def cursor(x, y, image=(4, 4), bitmap_offset=28):
    # spa_meta_cursor (id, flags, position, hotspot, bitmap_offset), then spa_meta_bitmap
    # (format, size, stride, offset) and its pixels
    meta = struct.pack("<IIiiiiI", 1, 0, x, y, 1, 2, bitmap_offset)
    w, h = image
    return meta + struct.pack("<IIIiI", 0, w, h, w * 4, 20) + bytes(range(256))[: w * h * 4]


for layout in range(8):
    write("fuzz_pipewireframe", f"layout{layout}", frame(5, 3, layout, 24, cursor=cursor(3, 1)))
write("fuzz_pipewireframe", "pointer-alone",
      frame(4, 4, 0, 16, flags=1, size=0, cursor=cursor(2, 2, (2, 2)), cursor_size=16432))
write("fuzz_pipewireframe", "misaligned-stride", frame(5, 5, 1, 22))


# fuzz_screencastreply: the body of Response(u, a{sv}), little-endian, on the wire.
class Body:
    def __init__(self):
        self.b = bytearray()

    def pad(self, n):
        while len(self.b) % n:
            self.b.append(0)

    def u(self, v):
        self.pad(4)
        self.b += struct.pack("<I", v)

    def i(self, v):
        self.pad(4)
        self.b += struct.pack("<i", v)

    def s(self, v):
        e = v.encode()
        self.u(len(e))
        self.b += e + b"\0"

    def g(self, v):
        e = v.encode()
        self.b.append(len(e))
        self.b += e + b"\0"

    def array(self, align, items):
        self.pad(4)
        at = len(self.b)
        self.b += b"\0\0\0\0"
        self.pad(align)
        start = len(self.b)
        items()
        struct.pack_into("<I", self.b, at, len(self.b) - start)

    def vardict(self, entries):
        def items():
            for key, signature, value in entries:
                self.pad(8)
                self.s(key)
                self.g(signature)
                value()
        self.array(8, items)

    def pair(self, a, b):
        self.pad(8)
        self.i(a)
        self.i(b)


def kde():
    w = Body()
    w.u(0)

    def streams():
        for node, (width, height), name in [(80, (1920, 1080), "DP-1"), (82, (1280, 1024), "HDMI-A-1")]:
            w.pad(8)
            w.u(node)
            w.vardict([("size", "(ii)", lambda: w.pair(width, height)),
                       ("mapping_id", "s", lambda: w.s(name)), ("source_type", "u", lambda: w.u(1))])
    w.vardict([("streams", "a(ua{sv})", lambda: w.array(8, streams))])
    return bytes(w.b)


def wrong_shape():
    w = Body()
    w.u(0)
    w.vardict([("streams", "au", lambda: w.array(4, lambda: (w.u(1), w.u(2)))),
               ("restore_token", "u", lambda: w.u(7))])
    return bytes(w.b)


def far_position():
    w = Body()
    w.u(0)

    def streams():
        w.pad(8)
        w.u(45)
        w.vardict([("position", "(ii)", lambda: w.pair(-2**31, 2**31 - 1)),
                   ("size", "(ii)", lambda: w.pair(2**31 - 1, 1))])
    w.vardict([("streams", "a(ua{sv})", lambda: w.array(8, streams))])
    return bytes(w.b)


write("fuzz_screencastreply", "kde", kde())
write("fuzz_screencastreply", "wrong-shape", wrong_shape())
write("fuzz_screencastreply", "far-position", far_position())


# fuzz_streamplacement: outputs (name, x, y, width, height), then streams (what is told, a
# position, a size, a mapping_id, then the node's properties: a key's number or a key, a value).
def number(v):
    return struct.pack(">i", v)


def output(name, x, y, width, height):
    return name.encode() + b"\0" + number(x) + number(y) + number(width) + number(height)


data = bytes([2]) + output("DP-1", 0, 0, 1920, 1080) + output("HDMI-A-1", 1920, 0, 1280, 1024)
data += bytes([2])
for name, (width, height) in [("HDMI-A-1", (1280, 1024)), ("DP-1", (1920, 1080))]:
    node = b"kwin-screencast-" + name.encode() + b"\0"
    data += bytes([2]) + number(width) + number(height) + bytes([2]) + bytes([1]) + node + bytes([0]) + node
write("fuzz_streamplacement", "kde", data)
data = bytes([2]) + output("eDP-1", 0, 0, 1920, 1080) + output("DP-1", 1920, 0, 1920, 1080) + bytes([2])
for mapping in ["DP-1", "eDP-1"]:
    data += bytes([2 | 4]) + number(1920) + number(1080) + mapping.encode() + b"\0" + bytes([0])
write("fuzz_streamplacement", "mapping-id", data)
data = bytes([0, 2]) + bytes([3]) + number(0) + number(0) + number(1280) + number(720) + bytes([0])
data += bytes([3]) + number(1280) + number(0) + number(1024) + number(768) + bytes([0])
write("fuzz_streamplacement", "gnome", data)
