/*
 * Builds the picture of a desktop rectangle out of separate monitor frames. copy() first checks
 * that the monitors it touches have frames, then lets cutCapture() split the rectangle into
 * pieces, each belonging to one monitor, and fills them row by row by mapping desktop pixels to
 * frame pixels. Nothing is kept between calls: all data lives in the caller's views and image.
 */
#include "portal/portallayout.h"

#include "capture/capturecut.h"
#include "capture/captureimage.h"

#include <algorithm>

namespace PortalLayout {

QRect desktopRect(const QList<QRect> &areas)
{
    // Uniting with a null QRect changes nothing, so monitors not placed yet do not stretch the
    // box, and an empty list gives a null rectangle.
    QRect box;
    for (const QRect &area : areas)
        box |= area;
    return box;
}

bool copy(const QRect &rect, const std::vector<View> &views, QImage &image)
{
    if (rect.isEmpty())
        return false;
    // Must stay in the order of `views`, one entry each, because a piece names its monitor by
    // index.
    QList<QRect> areas;
    for (const View &view : views) {
        if (view.area.intersects(rect) && view.frame.isNull())
            return false;
        areas.append(view.area);
    }
    if (!reuseCaptureImage(image, rect.size()))
        return false;

    const CaptureCut cut = cutCapture(rect, areas);
    for (const CaptureCut::Piece &piece : cut.pieces) {
        const View &view = views[size_t(piece.monitor)];
        const QRect &part = piece.area;
        const bool oneToOne = view.frame.size() == view.area.size();
        // The frame's pixels that the part takes: each desktop pixel of a scaled monitor takes
        // the frame pixel that it falls on.
        const auto frameX = [&](int x) {
            // On a 1920 wide area with a 2880 wide frame, offset 100 reads column 150 and the last
            // offset, 1919, reads 2878, still inside the frame. The product is taken in 64 bits so
            // that it cannot overflow.
            return oneToOne ? x - view.area.x()
                            : int(qint64(x - view.area.x()) * view.frame.width() / view.area.width());
        };
        const auto frameY = [&](int y) {
            return oneToOne ? y - view.area.y()
                            : int(qint64(y - view.area.y()) * view.frame.height() / view.area.height());
        };
        // A frame in another layout than Format_RGB32's (or ARGB32's, the same with alpha) is
        // converted by QImage itself, only where the part lies.
        QImage converted;
        QPoint origin(0, 0); // of `converted` in the frame
        const bool native = view.frame.format() == QImage::Format_RGB32
            || view.frame.format() == QImage::Format_ARGB32;
        if (!native) {
            const QRect used(QPoint(frameX(part.left()), frameY(part.top())),
                QPoint(frameX(part.right()), frameY(part.bottom())));
            converted = view.frame.copy(used).convertToFormat(QImage::Format_RGB32);
            if (converted.size() != used.size())
                return false;
            // `converted` holds only the cropped part, so frame coordinates are shifted by its
            // corner before reading.
            origin = used.topLeft();
        }
        const QImage &frame = native ? view.frame : converted;
        for (int y = part.top(); y <= part.bottom(); ++y) {
            auto *out = reinterpret_cast<quint32 *>(image.scanLine(y - rect.y()))
                + (part.left() - rect.x());
            const auto *in
                = reinterpret_cast<const quint32 *>(frame.constScanLine(frameY(y) - origin.y()));
            if (oneToOne) {
                copyOpaqueRow(in + (part.left() - view.area.x() - origin.x()), out, part.width());
                continue;
            }
            for (int x = part.left(); x <= part.right(); ++x)
                out[x - part.left()] = in[frameX(x) - origin.x()] | 0xff000000u;
        }
    }
    fillBlack(image, cut.uncovered, rect.topLeft());
    return true;
}

} // namespace PortalLayout
