// A screencopy frame as a compositor describes it, and the bytes it holds, into the capture:
// the buffer event's format, size and stride, y_invert, the output's transform, the frame's
// place on its output and the output's scale. Whatever comes, nothing is read outside the
// frame's bytes, and a frame that is refused leaves the capture as it was.
//
// Input, little-endian: format, width, height, stride (u32 each, as the buffer event has
// them); flags (u8: y_invert, then the transform in bits 1-3); the output's layout size (two
// u16); the frame's layout and origin points (four i16); the area in the capture (four u8);
// the capture's size (two u8, below 64 each); then the frame's bytes.

#include "fuzzreader.h"

#include "wlroots/outputgeometry.h"
#include "wlroots/wlrframe.h"

#include <QImage>

#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzReader in { data, size };
    const auto format = in.take<uint32_t>();
    const auto width = in.take<uint32_t>();
    const auto height = in.take<uint32_t>();
    const auto stride = in.take<uint32_t>();
    const auto flags = in.take<uint8_t>();
    const auto logicalWidth = in.take<uint16_t>();
    const auto logicalHeight = in.take<uint16_t>();
    // Braces: the fields are read in their order.
    const QPoint layout { in.take<int16_t>(), in.take<int16_t>() };
    const QPoint origin { in.take<int16_t>(), in.take<int16_t>() };
    const QRect area { in.take<uint8_t>(), in.take<uint8_t>(), in.take<uint8_t>(),
        in.take<uint8_t>() };
    // Small captures: larger ones take longer and find nothing more.
    const QSize captureSize { in.take<uint8_t>() % 64, in.take<uint8_t>() % 64 };
    const bool yInvert = flags & 1;
    const int transform = (flags >> 1) & 7;

    // Exactly the frame's bytes, so that a read past them is caught.
    const size_t bytes = in.size;
    std::unique_ptr<uint8_t[]> pixels(new uint8_t[bytes ? bytes : 1]);
    std::memcpy(pixels.get(), in.data, bytes);

    WlrFrame::BufferShape shape;
    const WlrFrame::BufferCheck verdict
        = WlrFrame::checkBuffer(format, width, height, stride, shape);
    if (verdict == WlrFrame::BufferCheck::Fine) {
        fuzzCheck(shape.width > 0 && shape.height > 0 && shape.width <= WlrFrame::largestSidePixels
            && shape.height <= WlrFrame::largestSidePixels);
        fuzzCheck(shape.bytes == qint64(shape.stride) * shape.height
            && shape.bytes <= WlrFrame::largestFrameBytes);
        fuzzCheck(qint64(shape.stride) >= qint64(shape.width) * WlrFrame::bytesPerPixel(format));
    }
    // What a wl_shm buffer would be made for, read or not.
    WlrFrame::BufferShape made;
    if (WlrFrame::checkBuffer(format, width, height, stride, made, false)
        == WlrFrame::BufferCheck::Fine)
        fuzzCheck(made.bytes <= WlrFrame::largestFrameBytes && made.stride >= made.width);

    // The same numbers as a damage event's.
    const QRect damage = WlrFrame::damageRect(width, height, stride, format);
    fuzzCheck(damage.isEmpty()
        || QRect(0, 0, WlrFrame::largestSidePixels, WlrFrame::largestSidePixels).contains(damage));

    // The output's scale, as the frame's size and the layout's give it.
    OutputGeometry output;
    output.setMode(1, qint32(width), qint32(height));
    output.setLogicalSize(logicalWidth, logicalHeight);
    output.setGeometryTransform(transform);
    const WlrFrame::Placement placement { output.exactScale(), layout, origin };

    QImage capture(captureSize, QImage::Format_RGB32);
    if (capture.isNull())
        return 0;
    capture.fill(0x12345678u);
    const QImage before = capture.copy();
    // The sizes as they came, unchecked: the copy checks them itself.
    const QSize frame { int(width), int(height) };
    const bool copied = WlrFrame::copy(pixels.get(), qint64(bytes), frame, int(stride), format,
        yInvert, capture, area, placement, transform);
    if (!copied) {
        fuzzCheck(capture == before);
        // A buffer that checks out, and holds its bytes, is always read.
        fuzzCheck(verdict != WlrFrame::BufferCheck::Fine || qint64(bytes) < shape.bytes);
        return 0;
    }
    fuzzCheck(verdict == WlrFrame::BufferCheck::Fine && qint64(bytes) >= shape.bytes);
    const QRect inside = area & capture.rect();
    for (int y = 0; y < capture.height(); ++y) {
        const auto *row = reinterpret_cast<const quint32 *>(capture.constScanLine(y));
        const auto *was = reinterpret_cast<const quint32 *>(before.constScanLine(y));
        for (int x = 0; x < capture.width(); ++x)
            fuzzCheck(inside.contains(x, y) ? row[x] >> 24 == 0xff : row[x] == was[x]);
    }
    return 0;
}
