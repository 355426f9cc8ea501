/*
 * Checks what the compositor tells about one output and keeps it as plain fields. The position,
 * size and mode setters store a value in range or an empty one with its refused flag, so a later
 * good event makes up for a bad one. exactScale() and layoutOf() work from those fields alone.
 */
#include "wlroots/outputgeometry.h"

#include <algorithm>

#include <wayland-client-protocol.h>

namespace {

bool coordinateFits(qint32 v)
{
    return v >= -OutputGeometry::largestLayoutCoordinate
        && v <= OutputGeometry::largestLayoutCoordinate;
}

bool sideFits(qint32 v)
{
    return v > 0 && v <= OutputGeometry::largestSidePixels;
}

} // namespace

OutputScale OutputGeometry::exactScale() const
{
    if (!pixels.isValid() || pixels.isEmpty() || logical.isEmpty())
        return { scale, 1 };
    // Odd transforms are quarter turns: a 3840x2160 mode with transform 1 is compared as
    // 2160x3840, so a logical 1440x2560 means 1.5 pixels per side.
    return OutputScale::fromSizes(transform & 1 ? pixels.transposed() : pixels, logical.size());
}

void OutputGeometry::setGeometryTransform(qint32 wlTransform)
{
    // wl_output's eight: the turn in the low two bits, the flip in the third.
    transform = (wlTransform >= 0 && wlTransform <= 7) ? int(wlTransform) : 0;
}

void OutputGeometry::setMode(quint32 flags, qint32 width, qint32 height)
{
    if (!(flags & WL_OUTPUT_MODE_CURRENT))
        return;
    // A mode that no monitor has tells nothing of the output's pixels.
    modeRefused = !sideFits(width) || !sideFits(height);
    pixels = modeRefused ? QSize() : QSize(width, height);
}

void OutputGeometry::setScale(qint32 factor)
{
    scale = std::clamp(int(factor), 1, largestScale);
}

void OutputGeometry::setLogicalPosition(qint32 x, qint32 y)
{
    hasPosition = coordinateFits(x) && coordinateFits(y);
    positionRefused = !hasPosition;
    logical.moveTo(hasPosition ? QPoint(x, y) : QPoint());
}

void OutputGeometry::setLogicalSize(qint32 width, qint32 height)
{
    hasSize = sideFits(width) && sideFits(height);
    sizeRefused = !hasSize;
    logical.setSize(hasSize ? QSize(width, height) : QSize());
}

QRect layoutOf(const std::vector<const OutputGeometry *> &outputs)
{
    // Uniting with a null rectangle gives the other one, so a lone output at 1920,0 does not
    // stretch the layout to 0,0.
    QRect layout;
    for (const OutputGeometry *output : outputs)
        if (output->ready())
            layout |= output->logical;
    return layout;
}
