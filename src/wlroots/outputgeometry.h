#ifndef OUTPUTGEOMETRY_H
#define OUTPUTGEOMETRY_H

#include "capture/outputscale.h"

#include <QRect>
#include <QSize>
#include <QtGlobal>

#include <vector>

// An output's place and size as the compositor's wl_output and xdg-output events tell them,
// taken in by pure functions: what the compositor sends is checked here, and an output that
// it describes impossibly (a size of none, a place or size past any real desktop) is not
// used until it describes it anew.
struct OutputGeometry
{
    // Layout positions and output pixels lie within this of zero, and sizes below it: no
    // arithmetic on a layout overflows.
    static constexpr int largestLayoutCoordinate = 1 << 24;
    static constexpr int largestSidePixels = 1 << 15;
    // wl_output's integer scale: the highest that any compositor sets.
    static constexpr int largestScale = 16;

    QRect logical; // layout coordinates, from xdg-output
    int scale = 1; // wl_output's integer scale; the frames may be larger than `logical`
    int transform = 0; // wl_output's: how the frames are turned against the layout
    QSize pixels; // its current mode, in its own orientation; invalid until told
    bool hasPosition = false;
    bool hasSize = false;
    // The compositor's last position, size or mode for it could not be right.
    bool positionRefused = false;
    bool sizeRefused = false;
    bool modeRefused = false;

    bool ready() const { return hasPosition && hasSize && !logical.isEmpty(); }
    bool refused() const { return positionRefused || sizeRefused || modeRefused; }
    // Its own pixels for each layout pixel, fractional ones too (wl_output's scale is only
    // the next whole number above).
    OutputScale exactScale() const;

    // The events, as they come.
    void setGeometryTransform(qint32 wlTransform);
    void setMode(quint32 flags, qint32 width, qint32 height);
    void setScale(qint32 factor);
    void setLogicalPosition(qint32 x, qint32 y);
    void setLogicalSize(qint32 width, qint32 height);
};

// The bounding box of the ready outputs, in layout coordinates.
QRect layoutOf(const std::vector<const OutputGeometry *> &outputs);

#endif
