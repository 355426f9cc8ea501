#ifndef PORTALLAYOUT_H
#define PORTALLAYOUT_H

#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <vector>

// The pure part of the portal's picture: where each monitor lies, and copying a rectangle of
// the desktop out of the monitors' latest frames.
namespace PortalLayout {

// One monitor as a stream shows it: its place on the desktop (logical coordinates, from the
// stream's position and size) and its latest frame, which may be larger than `area` when the
// monitor is scaled. A null frame: nothing received yet.
struct View
{
    QRect area;
    QImage frame;
};

// The bounding box of `areas`.
QRect desktopRect(const QList<QRect> &areas);

// Makes `image` the desktop rectangle `rect` at 1:1 in Format_RGB32, black where no monitor
// lies, every pixel opaque; false (image untouched) when some monitor under `rect` has no
// frame yet.
bool copy(const QRect &rect, const std::vector<View> &views, QImage &image);

} // namespace PortalLayout

#endif
