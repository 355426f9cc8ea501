// wl_output and xdg-output events as a compositor sends them, for up to four outputs, into
// the layout, then captures on it cut along the outputs: the region each output is asked
// for, where its frame lies, and the frame of the size a compositor sends copied in. Whatever
// the compositor says, no arithmetic overflows, no region lies off its output, and no frame
// is read outside its bytes.
//
// Input: events, each a byte (the output in bits 4-5, the event in bits 0-2) and its
// arguments, little-endian: 0 geometry's transform (i32); 1 mode (u32 flags, i32 width,
// i32 height); 2 scale (i32); 3 logical_position (i32 x, y); 4 logical_size (i32 width,
// height); 5 a capture of a rectangle (i32 x, y, u16 width, height).

#include "fuzzreader.h"

#include "capture/capturecut.h"
#include "wlroots/outputgeometry.h"
#include "wlroots/wlrframe.h"

#include <QImage>

#include <array>
#include <vector>

#include <wayland-client-protocol.h>

namespace {

// Larger captures are only cut, not copied: the copying of large frames is no different.
constexpr int largestCopiedSide = 48; // pixels

// The frame a compositor sends for `request` of `output`: the region's output pixels, or the
// whole output in its own orientation.
QSize frameSize(const OutputGeometry &output, const WlrFrame::Request &request)
{
    const OutputScale scale = output.exactScale();
    if (request.whole) {
        if (output.pixels.isValid())
            return output.pixels;
        const QSize upright(
            scale.pixelAt(output.logical.width()), scale.pixelAt(output.logical.height()));
        return output.transform & 1 ? upright.transposed() : upright;
    }
    const QRect &r = request.region;
    return QSize(scale.pixelAt(r.x() + r.width()) - scale.pixelAt(r.x()),
        scale.pixelAt(r.y() + r.height()) - scale.pixelAt(r.y()));
}

void capture(const std::array<OutputGeometry, 4> &outputs, const QRect &rect)
{
    std::vector<const OutputGeometry *> all;
    for (const OutputGeometry &output : outputs)
        all.push_back(&output);
    const QRect desktop = layoutOf(all);
    std::vector<const OutputGeometry *> shown;
    QList<QRect> monitors;
    for (const OutputGeometry &output : outputs) {
        // What could not be right is not used.
        fuzzCheck(!(output.positionRefused || output.sizeRefused) || !output.ready());
        fuzzCheck(!output.modeRefused || !output.pixels.isValid());
        if (!output.ready())
            continue;
        fuzzCheck(desktop.contains(output.logical));
        shown.push_back(&output);
        monitors.append(output.logical & desktop);
    }
    const CaptureCut cut = cutCapture(rect, monitors);
    const bool copied = rect.width() <= largestCopiedSide && rect.height() <= largestCopiedSide;
    QImage image;
    if (copied) {
        image = QImage(rect.size(), QImage::Format_RGB32);
        fuzzCheck(!image.isNull());
        image.fill(0u);
        fillBlack(image, cut.uncovered, rect.topLeft());
    }
    for (const CaptureCut::Piece &piece : cut.pieces) {
        fuzzCheck(piece.monitor >= 0 && size_t(piece.monitor) < shown.size());
        const OutputGeometry &output = *shown[size_t(piece.monitor)];
        fuzzCheck(output.logical.contains(piece.area) && rect.contains(piece.area));
        const WlrFrame::Request request = WlrFrame::requestFor(output, piece.area);
        if (!request.whole) {
            // The region begins at or before the part, on the output.
            const QRect local = piece.area.translated(-output.logical.topLeft());
            fuzzCheck(QRect(QPoint(0, 0), output.logical.size()).contains(request.region));
            fuzzCheck(request.region.contains(local));
            const QPoint first = WlrFrame::sourcePixel(QPoint(0, 0), request.placement);
            fuzzCheck(first.x() >= 0 && first.y() >= 0);
        }
        const QSize frame = frameSize(output, request);
        if (!copied || frame.isEmpty() || frame.width() > largestCopiedSide * 2
            || frame.height() > largestCopiedSide * 2)
            continue;
        // A frame whose pixels name their place, as the compositor would fill it.
        const int stride = frame.width() * 4;
        std::vector<quint32> pixels(size_t(frame.width()) * size_t(frame.height()));
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = quint32(i * 2654435761u);
        const auto *bytes = reinterpret_cast<const uchar *>(pixels.data());
        const qint64 byteCount = qint64(pixels.size() * 4);
        const QRect area = piece.area.translated(-rect.topLeft());
        if (!request.whole) {
            fuzzCheck(WlrFrame::copy(bytes, byteCount, frame, stride, WL_SHM_FORMAT_XRGB8888, false,
                image, area, request.placement, output.transform));
            continue;
        }
        // A whole turned output, upright, then the part of it that the capture wants.
        QImage upright(output.transform & 1 ? frame.transposed() : frame, QImage::Format_RGB32);
        fuzzCheck(!upright.isNull());
        fuzzCheck(WlrFrame::copy(bytes, byteCount, frame, stride, WL_SHM_FORMAT_XRGB8888, true,
            upright, upright.rect(), {}, output.transform));
        fuzzCheck(WlrFrame::copy(upright.constBits(), upright.sizeInBytes(), upright.size(),
            int(upright.bytesPerLine()), WL_SHM_FORMAT_XRGB8888, false, image, area,
            request.placement));
    }
    if (copied)
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                fuzzCheck(qAlpha(image.pixel(x, y)) == 0xff);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzReader in { data, size };
    std::array<OutputGeometry, 4> outputs;
    int captures = 0;
    while (in.size > 0) {
        const auto event = in.take<uint8_t>();
        OutputGeometry &output = outputs[(event >> 4) & 3];
        switch (event & 7) {
        case 0:
            output.setGeometryTransform(in.take<int32_t>());
            break;
        case 1: {
            const auto flags = in.take<uint32_t>();
            const auto width = in.take<int32_t>();
            output.setMode(flags, width, in.take<int32_t>());
            break;
        }
        case 2:
            output.setScale(in.take<int32_t>());
            break;
        case 3: {
            const auto x = in.take<int32_t>();
            output.setLogicalPosition(x, in.take<int32_t>());
            break;
        }
        case 4: {
            const auto width = in.take<int32_t>();
            output.setLogicalSize(width, in.take<int32_t>());
            break;
        }
        case 5: {
            // As the window asks: a rectangle of the layout, perhaps past it, never huge.
            const auto x = in.take<int32_t>() % (1 << 25);
            const auto y = in.take<int32_t>() % (1 << 25);
            const auto width = in.take<uint16_t>();
            const QRect rect(x, y, width, in.take<uint16_t>());
            if (!rect.isEmpty() && ++captures <= 8)
                capture(outputs, rect);
            break;
        }
        default:
            break;
        }
    }
    return 0;
}
