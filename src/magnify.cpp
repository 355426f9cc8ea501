#include "magnify.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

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

QImage replicate(const QImage &source, int zoom)
{
    const QImage src = source.convertToFormat(QImage::Format_RGB32);
    if (src.isNull() || zoom < 1)
        return QImage();
    QImage out(src.width() * zoom, src.height() * zoom, QImage::Format_RGB32);
    if (out.isNull())
        return QImage();
    const size_t rowBytes = size_t(out.width()) * sizeof(QRgb);
    for (int y = 0; y < src.height(); ++y) {
        const auto *in = reinterpret_cast<const QRgb *>(src.constScanLine(y));
        auto *first = reinterpret_cast<QRgb *>(out.scanLine(y * zoom));
        for (int x = 0; x < src.width(); ++x)
            std::fill_n(first + x * zoom, zoom, in[x]);
        for (int copy = 1; copy < zoom; ++copy)
            std::memcpy(out.scanLine(y * zoom + copy), first, rowBytes);
    }
    return out;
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
