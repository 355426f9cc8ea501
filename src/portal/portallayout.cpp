#include "portal/portallayout.h"

#include "capture/capturecut.h"
#include "capture/captureimage.h"

#include <algorithm>

namespace PortalLayout {

QRect desktopRect(const QList<QRect> &areas)
{
    QRect box;
    for (const QRect &area : areas)
        box |= area;
    return box;
}

bool copy(const QRect &rect, const std::vector<View> &views, QImage &image)
{
    if (rect.isEmpty())
        return false;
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
        const QImage &frame = view.frame;
        const bool oneToOne = frame.size() == view.area.size();
        for (int y = part.top(); y <= part.bottom(); ++y) {
            auto *out = reinterpret_cast<quint32 *>(image.scanLine(y - rect.y()))
                + (part.left() - rect.x());
            if (oneToOne) {
                const auto *in
                    = reinterpret_cast<const quint32 *>(frame.constScanLine(y - view.area.y()))
                    + (part.left() - view.area.x());
                copyOpaqueRow(in, out, part.width());
                continue;
            }
            // A scaled monitor: its frame has more (or fewer) pixels than its logical area,
            // and each desktop pixel takes the frame pixel that it falls on.
            const int fy = int(qint64(y - view.area.y()) * frame.height() / view.area.height());
            const auto *in = reinterpret_cast<const quint32 *>(frame.constScanLine(fy));
            for (int x = part.left(); x <= part.right(); ++x) {
                const int fx = int(qint64(x - view.area.x()) * frame.width() / view.area.width());
                out[x - part.left()] = in[fx] | 0xff000000u;
            }
        }
    }
    fillBlack(image, cut.uncovered, rect.topLeft());
    return true;
}

} // namespace PortalLayout
