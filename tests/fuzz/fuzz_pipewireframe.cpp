// A PipeWire buffer as a hostile desktop may fill it: the plane's size, every chunk field, the
// agreed size and layout, and the cursor metadata with its bitmap, all from the input. The
// plane and the metadata are allocated at exactly the sizes claimed, so that any read past
// them is the sanitizer's to see; a picture that is taken is read whole, and checked against
// QImage's own conversion of it.
#include "portal/pipewireframe.h"
#include "portal/portallayout.h"

#include <cstdint>
#include <cstring>
#include <memory>

namespace {

struct Input
{
    const uint8_t *data;
    size_t size;
    size_t at = 0;
    template<typename T> T take()
    {
        T value {};
        const size_t n = std::min(sizeof value, size - at);
        std::memcpy(&value, data + at, n);
        at += n;
        return value;
    }
    // The rest of the input, repeated over `out`.
    void fill(uint8_t *out, size_t n)
    {
        const size_t left = size - at;
        for (size_t i = 0; i < n; ++i)
            out[i] = left ? data[at + i % left] : uint8_t(i * 37);
    }
};

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in { data, size };
    const auto width = in.take<uint16_t>();
    const auto height = in.take<uint16_t>();
    const auto layout = PipeWireFormat::Layout(in.take<uint8_t>() % 8);
    const uint32_t maxSize = in.take<uint32_t>() % (1u << 16);
    PipeWireFrame::Buffer buffer;
    const auto presence = in.take<uint8_t>();
    buffer.hasChunk = presence & 1;
    buffer.chunkOffset = in.take<uint32_t>();
    buffer.chunkSize = in.take<uint32_t>();
    buffer.chunkStride = in.take<int32_t>();
    buffer.chunkFlags = in.take<int32_t>();
    // Small fields, and so sizes that fit, come more often from small numbers.
    if (presence & 2)
        buffer.chunkOffset %= 64;
    if (presence & 4)
        buffer.chunkStride %= 4096;
    // The cursor metadata: its size, then as many of its first bytes as the input holds, the
    // rest 0 (a desktop's is mostly room for an image that it does not fill).
    const uint32_t cursorSize = in.take<uint32_t>() % (1u << 20);
    const uint32_t cursorStored = in.take<uint32_t>();
    std::unique_ptr<uint8_t[]> cursor;
    if (presence & 8) {
        cursor.reset(new uint8_t[cursorSize ? cursorSize : 1]());
        const size_t n = std::min<size_t>({ cursorSize, cursorStored, size - in.at });
        std::memcpy(cursor.get(), data + in.at, n);
        in.at += n;
        buffer.cursor = cursor.get();
        buffer.cursorSize = cursorSize;
    }
    std::unique_ptr<uint8_t[]> plane;
    if (!(presence & 16)) {
        plane.reset(new uint8_t[maxSize ? maxSize : 1]);
        in.fill(plane.get(), maxSize);
        buffer.data = plane.get();
        buffer.maxSize = maxSize;
    }
    const QSize frameSize(width, height);

    QSize imageSize;
    const QRect box = PipeWireFrame::pointer(buffer.cursor, buffer.cursorSize, &imageSize);
    check(box.isNull() || (box.width() > 0 && box.height() > 0));

    const PipeWireFrame::Content content = PipeWireFrame::content(buffer, frameSize);
    const QImage picture = PipeWireFrame::picture(buffer, frameSize, layout);
    check((content == PipeWireFrame::Content::Picture) == !picture.isNull());
    if (picture.isNull())
        return 0;
    check(picture.size() == frameSize);

    // As the capture reads it, at 1:1 and onto a monitor of another size.
    QImage copied;
    const QRect area(QPoint(0, 0), frameSize);
    check(PortalLayout::copy(area, { { area, picture } }, copied));
    const QImage reference = picture.convertToFormat(QImage::Format_RGB32);
    const auto *bytes = static_cast<const uint8_t *>(buffer.data) + buffer.chunkOffset;
    const qsizetype stride = buffer.chunkStride ? buffer.chunkStride : qsizetype(width) * 4;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const QRgb pixel = copied.pixel(x, y);
            check(pixel == reference.pixel(x, y));
            const uint8_t *p = bytes + y * stride + x * 4;
            // The 8-bit layouts' channels as they are in memory.
            using L = PipeWireFormat::Layout;
            int r = -1, g = -1, b = -1;
            switch (layout) {
            case L::BGRx:
            case L::BGRA:
                r = p[2], g = p[1], b = p[0];
                break;
            case L::RGBx:
            case L::RGBA:
                r = p[0], g = p[1], b = p[2];
                break;
            case L::xRGB:
                r = p[1], g = p[2], b = p[3];
                break;
            case L::xBGR:
                r = p[3], g = p[2], b = p[1];
                break;
            default:
                break;
            }
            if (r >= 0)
                check(qRed(pixel) == r && qGreen(pixel) == g && qBlue(pixel) == b);
        }
    }
    QImage scaled;
    const QRect monitor(QPoint(-7, 3), QSize(1 + width * 2 / 3, 1 + height * 3 / 2));
    check(PortalLayout::copy(monitor.adjusted(1, 1, 2, 0), { { monitor, picture } }, scaled));
    return 0;
}
