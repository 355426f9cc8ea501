#include "magnify.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace Magnify {

int zoomForIndex(int index)
{
    return index == 8 ? 16 : index + 1;
}

QRect captureRect(
    const QSize &window, int reservedHeight, int zoom, const QPoint &centre, const QRect &desktop)
{
    // Rounded up, so that the enlarged capture covers the whole picture area.
    const int w = (window.width() - 1 + zoom) / zoom;
    const int h = (window.height() - 1 - reservedHeight + zoom) / zoom;
    if (w <= 0 || h <= 0)
        return QRect();

    int x = centre.x() - w / 2;
    int y = centre.y() - h / 2;
    const int desktopRight = desktop.x() + desktop.width(); // one past the last column
    const int desktopBottom = desktop.y() + desktop.height();
    if (x + w > desktopRight)
        x = desktopRight - w;
    else if (x < desktop.x())
        x = desktop.x();
    if (y + h > desktopBottom)
        y = desktopBottom - h;
    else if (y < desktop.y())
        y = desktop.y();
    return QRect(x, y, w, h);
}

int fitZoom(int dx, int dy, qint64 area, const QSize &desktop)
{
    // 64-bit products: a drag across a wide multi-monitor desktop overflows int.
    const auto enlarged = [dx, dy](qint64 z) { return qint64(dx) * z * qint64(dy) * z; };
    int z = 1;
    while (
        enlarged(z) < area && qint64(dx) * z < desktop.width() && qint64(dy) * z < desktop.height())
        ++z;
    const qint64 over = enlarged(z) - area;
    const qint64 under = area - enlarged(z - 1);
    if (over > under)
        --z; // on a tie the larger factor stays
    return std::clamp(z, 1, 8);
}

DragFit fitDrag(const QPoint &press, const QPoint &release, const QSize &window, int reservedHeight,
    const QSize &desktop)
{
    DragFit fit;
    fit.centre = press;
    fit.windowSize = window;
    const int dx = std::abs(release.x() - press.x());
    const int dy = std::abs(release.y() - press.y());
    if (dx <= dragThreshold || dy <= dragThreshold)
        return fit;

    const qint64 area = qint64(window.width()) * (window.height() - reservedHeight);
    fit.fitted = true;
    fit.zoom = fitZoom(dx, dy, area, desktop);
    fit.centre = QPoint(
        std::min(release.x(), press.x()) + dx / 2, std::min(release.y(), press.y()) + dy / 2);
    fit.windowSize = QSize(dx * fit.zoom, dy * fit.zoom + reservedHeight);
    return fit;
}

namespace {

// One source row as the first of its zoom x zoom block rows: each pixel `zoom` times. The
// common factors write whole 16-byte groups; the others repeat one pixel into each block.
void replicateRow(const quint32 *in, int width, int zoom, quint32 *out)
{
    int x = 0;
#ifdef __SSE2__
    if (zoom == 2) {
        for (; x + 4 <= width; x += 4, out += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + x));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi32(v, v));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4), _mm_unpackhi_epi32(v, v));
        }
    } else if (zoom == 3) {
        for (; x + 4 <= width; x += 4, out += 12) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + x));
            _mm_storeu_si128(
                reinterpret_cast<__m128i *>(out), _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 0, 0)));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4),
                _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 2, 1, 1)));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 8),
                _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 3, 3, 2)));
        }
    } else if (zoom >= 4) {
        // Groups of four from the block's start, the last one flush with its end: they may
        // overlap inside the block but never write past it.
        for (; x < width; ++x, out += zoom) {
            const __m128i v = _mm_set1_epi32(int(in[x]));
            for (int i = 0; i + 4 < zoom; i += 4)
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), v);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + zoom - 4), v);
        }
    }
#endif
    for (; x < width; ++x, out += zoom)
        std::fill_n(out, zoom, in[x]);
}

// Output pixels [x0, x1) of one enlarged row: out[i] = in[(x0 + i) / zoom].
void replicateSpan(const quint32 *in, int zoom, int x0, int x1, quint32 *out)
{
    // The rest of a block that the span starts inside of, then whole blocks, then the start
    // of the block that it ends inside of.
    const int lead = std::min(x1 - x0, (zoom - x0 % zoom) % zoom);
    std::fill_n(out, lead, in[x0 / zoom]);
    out += lead;
    x0 += lead;
    const int blocks = (x1 - x0) / zoom;
    if (blocks > 0)
        replicateRow(in + x0 / zoom, blocks, zoom, out);
    out += blocks * zoom;
    x0 += blocks * zoom;
    std::fill_n(out, x1 - x0, in[x0 / zoom]);
}

// A plain row copy. Not memcpy(): glibc copies rows of this length with `rep movsb`, which
// some processors run several times slower when the two rows lie at nearly the same offset
// in their pages, as rows a multiple of 4096 bytes apart or a frame and its capture may.
void copyRow(uchar *to, const uchar *from, size_t bytes)
{
#ifdef __SSE2__
    for (; bytes >= 64; to += 64, from += 64, bytes -= 64) {
        const auto *in = reinterpret_cast<const __m128i *>(from);
        auto *out = reinterpret_cast<__m128i *>(to);
        const __m128i a = _mm_loadu_si128(in), b = _mm_loadu_si128(in + 1);
        const __m128i c = _mm_loadu_si128(in + 2), d = _mm_loadu_si128(in + 3);
        _mm_storeu_si128(out, a);
        _mm_storeu_si128(out + 1, b);
        _mm_storeu_si128(out + 2, c);
        _mm_storeu_si128(out + 3, d);
    }
#endif
    std::memcpy(to, from, bytes);
}

} // namespace

void replicateArea(
    const QImage &source, int zoom, const QRect &area, uchar *target, qsizetype bytesPerLine)
{
    if (source.isNull() || zoom < 1 || area.isEmpty())
        return;
    const QImage src = source.convertToFormat(QImage::Format_RGB32);
    const QRect part = area & QRect(0, 0, src.width() * zoom, src.height() * zoom);
    if (part.isEmpty())
        return;
    // Rows taken from the area's own top-left corner, where `target` points.
    target += (part.top() - area.top()) * bytesPerLine + (part.left() - area.left()) * 4;
    const size_t rowBytes = size_t(part.width()) * 4;
    const uchar *previous = nullptr; // the output row above, when it shows the same source row
    for (int y = part.top(); y <= part.bottom(); ++y, target += bytesPerLine) {
        if (previous && y % zoom != 0) {
            copyRow(target, previous, rowBytes);
        } else if (zoom == 1) {
            copyRow(target, src.constScanLine(y) + part.left() * 4, rowBytes);
        } else {
            replicateSpan(reinterpret_cast<const quint32 *>(src.constScanLine(y / zoom)), zoom,
                part.left(), part.right() + 1, reinterpret_cast<quint32 *>(target));
        }
        previous = target;
    }
}

void replicate(const QImage &source, int zoom, QImage &target)
{
    if (source.isNull() || zoom < 1) {
        target = QImage();
        return;
    }
    const QSize size(source.width() * zoom, source.height() * zoom);
    if (target.size() != size || target.format() != QImage::Format_RGB32 || !target.isDetached())
        target = QImage(size, QImage::Format_RGB32);
    if (target.isNull())
        return;
    replicateArea(source, zoom, target.rect(), target.bits(), target.bytesPerLine());
}

QImage replicate(const QImage &source, int zoom)
{
    QImage target;
    replicate(source, zoom, target);
    return target;
}

QRegion uncovered(const QRect &before, const QRect &after, const QRect &capture, const QRect &desktop)
{
    return (QRegion(before) - QRegion(after)) & (capture & desktop);
}

StillShown stillShown(const QImage &screen, const QPoint &screenOrigin, const QRegion &area,
    const QImage &picture, const QPoint &pictureOrigin, int zoom, QRgb background)
{
    StillShown result;
    if (zoom < 1 || screen.isNull())
        return result;
    background |= 0xff000000u;
    const QRect onScreen(screenOrigin, screen.size());
    const QRect shown(pictureOrigin, picture.size() * zoom);
    for (const QRect &part : area & onScreen) {
        for (int y = part.top(); y <= part.bottom(); ++y) {
            for (int x = part.left(); x <= part.right(); ++x) {
                const QRgb is
                    = screen.pixel(x - screenOrigin.x(), y - screenOrigin.y()) | 0xff000000u;
                ++result.compared;
                if (is == background)
                    ++result.same;
                else if (shown.contains(x, y))
                    result.same += (picture.pixel((x - pictureOrigin.x()) / zoom,
                                        (y - pictureOrigin.y()) / zoom)
                                       | 0xff000000u)
                        == is;
            }
        }
    }
    return result;
}

QPoint capturePixelAt(const QPoint &windowPos, int pictureTop, int zoom)
{
    return QPoint(windowPos.x() / zoom, (windowPos.y() - pictureTop) / zoom);
}

QString readoutText(const QPoint &screenPos, bool valid, QRgb colour)
{
    QString colourPart;
    if (valid) {
        const int r = qRed(colour), g = qGreen(colour), b = qBlue(colour);
        colourPart = QString::asprintf(" %3d,%3d,%3d  #%02x%02x%02x", r, g, b, r, g, b);
    }
    return QString::asprintf("x=%d, y=%d ", screenPos.x(), screenPos.y()) + colourPart;
}

} // namespace Magnify
