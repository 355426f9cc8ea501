#ifndef CAPTURECUT_H
#define CAPTURECUT_H

#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QRegion>

#include <vector>

// A capture rectangle cut along the monitors, as every backend reads it: the pieces that each
// monitor shows, and what lies on none, which the capture shows black.
struct CaptureCut
{
    struct Piece
    {
        int monitor; // its index in the monitors that the rectangle was cut along
        QRect area; // desktop coordinates
    };
    std::vector<Piece> pieces; // monitor by monitor, in their order
    QRegion uncovered; // desktop coordinates
};

// Cuts the desktop rectangle `rect` along `monitors` (desktop coordinates, each as much of it
// as may be read: an empty one shows nothing). Where monitors overlap, as mirrored ones do,
// the first of them gives the pixels, so that each pixel is read once.
CaptureCut cutCapture(const QRect &rect, const QList<QRect> &monitors);

// Makes `region` (desktop coordinates) black and opaque in `image`, a capture whose top-left
// pixel is the desktop's `origin`.
void fillBlack(QImage &image, const QRegion &region, const QPoint &origin);

#endif
