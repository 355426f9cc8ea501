/*
 * Region subtraction splits a capture into disjoint monitor pieces and a remainder, which can then
 * be painted black.
 */
#include "capture/capturecut.h"

#include <algorithm>

CaptureCut cutCapture(const QRect &rect, const QList<QRect> &monitors)
{
    CaptureCut cut;
    QRegion left(rect); // what no monitor so far has shown
    for (qsizetype i = 0; i < monitors.size() && !left.isEmpty(); ++i) {
        // Earlier monitors may leave an L-shape, so one monitor can give several pieces.
        const QRegion share = left & monitors[i];
        for (const QRect &area : share)
            cut.pieces.push_back({ int(i), area });
        left -= share;
    }
    cut.uncovered = left;
    return cut;
}

void fillBlack(QImage &image, const QRegion &region, const QPoint &origin)
{
    // Clipping keeps writes inside the buffer; with origin (100, 0), desktop x 130 becomes column
    // 30.
    for (const QRect &area : region.translated(-origin) & image.rect()) {
        for (int y = area.top(); y <= area.bottom(); ++y) {
            auto *out = reinterpret_cast<quint32 *>(image.scanLine(y)) + area.left();
            std::fill(out, out + area.width(), 0xff000000u);
        }
    }
}
