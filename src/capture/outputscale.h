#ifndef OUTPUTSCALE_H
#define OUTPUTSCALE_H

#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QSize>
#include <QtGlobal>

// How many of an output's own pixels make one layout pixel, as an exact fraction. Layout
// pixel x of an output (output-local) is shown from output pixel floor(s·x) on: at 1.5,
// layout pixels 0, 1, 2 begin at output pixels 0, 1, 3.
struct OutputScale
{
    qint64 pixels = 1; // output pixels ...
    qint64 layout = 1; // ... in this many layout pixels, in lowest terms

    // The scale of an output of `pixels` (as the layout has it, turned upright) that the
    // layout shows as `logical`. The compositor gives only its sizes, each rounded to a whole
    // layout pixel: the scale is the simplest fraction that gives both, which is the one set
    // for any scale with a small denominator (1.25, 1.5, 1.75, 2).
    static OutputScale fromSizes(const QSize &pixels, const QSize &logical);

    bool isWhole() const { return layout == 1; }
    // The output pixel at which layout pixel `at` (output-local) begins.
    int pixelAt(int at) const;
    // The last layout position at or before `at` that begins exactly on an output pixel's
    // edge, where a compositor has nothing to round.
    int wholeAtOrBefore(int at) const;
    // The least layout length that covers `length` output pixels and ends exactly on an
    // output pixel's edge.
    int wholeCovering(int length) const;
};

// The position in `area` of the output-local layout position `local` on an output whose
// layout size is `layoutSize`, where `area` is that output's place in other coordinates, such
// as the X screen of an X11 program that Xwayland scales by itself: each layout pixel
// stretched to the area's pixels, truncated; `area`'s own top-left for a layout without size.
QPoint pointInArea(const QRect &area, const QSize &layoutSize, const QPointF &local);

#endif
