#ifndef SCREENGRAB_H
#define SCREENGRAB_H

#include <QImage>
#include <QRect>

// Reading the screen. Rectangles are in root-window coordinates and device pixels, the
// space that X itself uses, whichever monitor they fall on.
namespace ScreenGrab {

// The desktop: the bounding box of all monitors. Read afresh on every call, because
// monitors come and go and change their size while the program runs.
QRect desktopRect();

// A copy of the screen rectangle `rect` at 1:1 in Format_RGB32. Whatever part of it lies off
// `desktop` (as desktopRect() gave it) or on no monitor is black. Null when `rect` is empty or
// the image cannot be allocated.
QImage grab(const QRect &rect, const QRect &desktop);
inline QImage grab(const QRect &rect)
{
    return grab(rect, desktopRect());
}

} // namespace ScreenGrab

#endif
