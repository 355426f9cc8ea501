#include "wlroots/wlrframe.h"

#include "capture/captureimage.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <vector>

#include <wayland-client-protocol.h>

namespace WlrFrame {

namespace {

bool redFirst(quint32 format)
{
    return format == WL_SHM_FORMAT_XBGR8888 || format == WL_SHM_FORMAT_ABGR8888;
}

// 0xAARRGGBB from a pixel whose red and blue bytes sit the other way round.
inline quint32 swapRedBlue(quint32 pixel)
{
    return (pixel & 0x0000ff00u) | ((pixel & 0x00ff0000u) >> 16) | ((pixel & 0x000000ffu) << 16);
}

// The QImage format that holds the wl_shm one as it lies in memory (both little-endian on
// the machines this runs on). Alpha is never shown: a screen is opaque.
QImage::Format qtFormat(quint32 format)
{
    switch (format) {
    case WL_SHM_FORMAT_XRGB2101010:
    case WL_SHM_FORMAT_ARGB2101010:
        return QImage::Format_RGB30;
    case WL_SHM_FORMAT_XBGR2101010:
    case WL_SHM_FORMAT_ABGR2101010:
        return QImage::Format_BGR30;
    case WL_SHM_FORMAT_RGB565:
        return QImage::Format_RGB16;
    default:
        return QImage::Format_Invalid;
    }
}

qint64 floorDiv(qint64 n, qint64 d)
{
    return n >= 0 ? n / d : -((-n + d - 1) / d);
}

// Scales and positions that no output has are refused before any arithmetic on them.
constexpr qint64 largestScaleTerm = 1 << 20;

bool placementFits(const Placement &placement)
{
    const auto within = [](const QPoint &p) {
        return std::abs(qint64(p.x())) <= largestCoordinate
            && std::abs(qint64(p.y())) <= largestCoordinate;
    };
    return placement.scale.pixels >= 1 && placement.scale.pixels <= largestScaleTerm
        && placement.scale.layout >= 1 && placement.scale.layout <= largestScaleTerm
        && within(placement.layout) && within(placement.origin);
}

// The upright frame's column (or row) that capture column `pos` shows, before clamping;
// `placementFits` holds, so nothing here overflows.
qint64 sourceAt(qint64 pos, int layout, int origin, const OutputScale &scale)
{
    return floorDiv(scale.pixels * (qint64(layout) + pos), scale.layout) - origin;
}

} // namespace

int bytesPerPixel(quint32 format)
{
    switch (format) {
    case WL_SHM_FORMAT_XRGB8888:
    case WL_SHM_FORMAT_ARGB8888:
    case WL_SHM_FORMAT_XBGR8888:
    case WL_SHM_FORMAT_ABGR8888:
    case WL_SHM_FORMAT_XRGB2101010:
    case WL_SHM_FORMAT_ARGB2101010:
    case WL_SHM_FORMAT_XBGR2101010:
    case WL_SHM_FORMAT_ABGR2101010:
        return 4;
    case WL_SHM_FORMAT_RGB565:
        return 2;
    default:
        return 0;
    }
}

bool isEightBit(quint32 format)
{
    return format == WL_SHM_FORMAT_XRGB8888 || format == WL_SHM_FORMAT_ARGB8888 || redFirst(format);
}

BufferCheck checkBuffer(quint32 format, quint32 width, quint32 height, quint32 stride,
    BufferShape &shape, bool readable)
{
    const int pixelBytes = bytesPerPixel(format);
    if (readable && pixelBytes == 0)
        return BufferCheck::UnknownFormat;
    // Rows of a format that is not read are taken at a byte a pixel at least.
    const qint64 rowBytes = qint64(width) * std::max(pixelBytes, 1);
    if (width == 0 || height == 0 || width > quint32(largestSidePixels)
        || height > quint32(largestSidePixels) || qint64(stride) < rowBytes
        || (pixelBytes != 0 && stride % quint32(pixelBytes) != 0))
        return BufferCheck::BadSize;
    const qint64 bytes = qint64(stride) * qint64(height);
    if (bytes > largestFrameBytes)
        return BufferCheck::BadSize;
    shape = { int(width), int(height), int(stride), format, bytes };
    return BufferCheck::Fine;
}

bool fits(qint64 bytes, const QSize &size, int stride, quint32 format)
{
    BufferShape shape;
    return size.width() > 0 && size.height() > 0 && stride > 0
        && checkBuffer(
               format, quint32(size.width()), quint32(size.height()), quint32(stride), shape)
        == BufferCheck::Fine
        && shape.bytes <= bytes;
}

QRect damageRect(quint32 x, quint32 y, quint32 width, quint32 height)
{
    const auto cut = [](quint32 v) { return std::min<qint64>(v, largestSidePixels); };
    const qint64 left = cut(x), top = cut(y);
    const qint64 right = cut(std::min<qint64>(qint64(x) + width, largestSidePixels));
    const qint64 bottom = cut(std::min<qint64>(qint64(y) + height, largestSidePixels));
    return QRect(int(left), int(top), int(right - left), int(bottom - top));
}

QPoint sourcePixel(const QPoint &pos, const Placement &placement)
{
    if (!placementFits(placement))
        return QPoint();
    const auto clampInt = [](qint64 v) {
        return int(std::clamp<qint64>(
            v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    };
    return QPoint(
        clampInt(sourceAt(pos.x(), placement.layout.x(), placement.origin.x(), placement.scale)),
        clampInt(sourceAt(pos.y(), placement.layout.y(), placement.origin.y(), placement.scale)));
}

Request requestFor(const OutputGeometry &output, const QRect &part)
{
    Request request;
    const QPoint local = part.topLeft() - output.logical.topLeft();
    const OutputScale scale = output.exactScale();
    request.placement.scale = scale;
    request.placement.layout = local;
    if (output.transform != WL_OUTPUT_TRANSFORM_NORMAL) {
        // wlroots 0.15 (sway 1.7) copies the wrong part of an output on its side: a turned
        // output is read whole and the part cut out here.
        request.whole = true;
        request.frame = wholeFrame(output);
        return request;
    }
    // From a layout position that begins on a whole output pixel: a fractional start is
    // rounded by the compositor, its own way, and would shift every column by one.
    const QPoint start(scale.wholeAtOrBefore(local.x()), scale.wholeAtOrBefore(local.y()));
    request.placement.origin = QPoint(scale.pixelAt(start.x()), scale.pixelAt(start.y()));
    request.region = QRect(start, part.bottomRight() - output.logical.topLeft());
    if (output.pixels.isValid()) {
        const QRect &r = request.region;
        request.frame = QSize(scale.pixelAt(r.x() + r.width()) - scale.pixelAt(r.x()),
            scale.pixelAt(r.y() + r.height()) - scale.pixelAt(r.y()));
    }
    return request;
}

QSize wholeFrame(const OutputGeometry &output)
{
    return output.pixels;
}

bool frameMatches(const QSize &sent, const QSize &expected)
{
    if (!expected.isValid())
        return true;
    // Each end rounded its own way: a pixel either way.
    return std::abs(qint64(sent.width()) - expected.width()) <= 1
        && std::abs(qint64(sent.height()) - expected.height()) <= 1;
}

QPoint framePixel(const QPoint &upright, const QSize &frame, int transform)
{
    const bool turned = transform & 1; // 90 or 270: the upright frame is the frame's height wide
    const int width = turned ? frame.height() : frame.width(); // of the upright frame
    int x = upright.x();
    const int y = upright.y();
    // The flipped transforms mirror the upright picture first.
    if (transform & 4)
        x = width - 1 - x;
    switch (transform & 3) {
    case 1: // 90
        return QPoint(y, frame.height() - 1 - x);
    case 2: // 180
        return QPoint(frame.width() - 1 - x, frame.height() - 1 - y);
    case 3: // 270
        return QPoint(frame.width() - 1 - y, x);
    default:
        return QPoint(x, y);
    }
}

bool copy(const uchar *pixels, qint64 bytes, const QSize &size, int stride, quint32 format,
    bool yInvert, QImage &target, const QRect &area, const Placement &placement, int transform)
{
    if (!pixels || quintptr(pixels) % 4 != 0 || !fits(bytes, size, stride, format)
        || !placementFits(placement) || transform < 0 || transform > 7
        || target.format() != QImage::Format_RGB32)
        return false;
    if (!isEightBit(format)) {
        // Converted as QImage converts it, so that each channel is what QImage gives for
        // the pixel; then as a frame of 8 bits a channel.
        const QImage wrapped(pixels, size.width(), size.height(), stride, qtFormat(format));
        const QImage converted = wrapped.convertToFormat(QImage::Format_RGB32);
        if (converted.isNull() || converted.size() != size)
            return false;
        return copy(converted.constBits(), converted.sizeInBytes(), size,
            int(converted.bytesPerLine()), WL_SHM_FORMAT_XRGB8888, yInvert, target, area, placement,
            transform);
    }
    const QRect inside = area & target.rect();
    if (inside.isEmpty())
        return true;
    const bool swap = redFirst(format);
    const QSize upright = transform & 1 ? size.transposed() : size;
    // The frame's column and row, upright, for each capture column and row.
    const auto clamped
        = [](qint64 value, int length) { return int(std::clamp<qint64>(value, 0, length - 1)); };
    std::vector<int> columns(size_t(inside.width()));
    for (int x = 0; x < inside.width(); ++x)
        columns[size_t(x)]
            = clamped(sourceAt(qint64(inside.left()) + x - area.x(), placement.layout.x(),
                          placement.origin.x(), placement.scale),
                upright.width());
    const auto rowOf = [&](int y) {
        return clamped(sourceAt(qint64(y) - area.y(), placement.layout.y(), placement.origin.y(),
                           placement.scale),
            upright.height());
    };
    if (transform != WL_OUTPUT_TRANSFORM_NORMAL) {
        // A turned output: pixel by pixel, through the turn.
        for (int y = inside.top(); y <= inside.bottom(); ++y) {
            auto *out = reinterpret_cast<quint32 *>(target.scanLine(y));
            const int uprightRow = rowOf(y);
            for (int x = inside.left(); x <= inside.right(); ++x) {
                const QPoint at = framePixel(
                    QPoint(columns[size_t(x - inside.left())], uprightRow), size, transform);
                const int row = yInvert ? size.height() - 1 - at.y() : at.y();
                const quint32 pixel
                    = reinterpret_cast<const quint32 *>(pixels + qsizetype(row) * stride)[at.x()];
                out[x] = (swap ? swapRedBlue(pixel) : pixel) | 0xff000000u;
            }
        }
        return true;
    }
    // One frame pixel for each capture pixel, in a row of them: a plain copy.
    const bool straight = std::adjacent_find(columns.begin(), columns.end(), [](int a, int b) {
        return b != a + 1;
    }) == columns.end();
    const int width = inside.width();
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        int row = rowOf(y);
        if (yInvert)
            row = size.height() - 1 - row;
        const auto *in = reinterpret_cast<const quint32 *>(pixels + qsizetype(row) * stride);
        auto *out = reinterpret_cast<quint32 *>(target.scanLine(y)) + inside.left();
        if (!straight) {
            // A scaled output: one frame pixel for each capture pixel, no blending.
            for (int x = 0; x < width; ++x) {
                const quint32 pixel = in[columns[size_t(x)]];
                out[x] = (swap ? swapRedBlue(pixel) : pixel) | 0xff000000u;
            }
            continue;
        }
        in += columns.front();
        if (swap) {
            for (int x = 0; x < width; ++x)
                out[x] = swapRedBlue(in[x]) | 0xff000000u;
            continue;
        }
        copyOpaqueRow(in, out, width);
    }
    return true;
}

} // namespace WlrFrame
