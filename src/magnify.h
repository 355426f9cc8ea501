#ifndef MAGNIFY_H
#define MAGNIFY_H

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QRegion>
#include <QSize>
#include <QString>
#include <QtGlobal>

// The arithmetic of the magnifier, free of any X server: what to capture, how far to
// enlarge a dragged rectangle, how to enlarge a capture and what the status line says.
// Every size and position is in device pixels; screen positions are root-window
// coordinates.
namespace Magnify {

// Zoom chooser index (0-8) to magnification factor: 1-8, and 16 for the last item.
int zoomForIndex(int index);

// The screen rectangle that, enlarged `zoom` times, covers the picture area of a window of
// size `window`, centred on `centre` and kept on `desktop` (the far edge is tested first,
// so a capture larger than the desktop sticks out past its left or top edge only when its
// rectangle did not already cross the far one). Returns an empty rectangle when the window
// has no width or its picture area no height.
QRect captureRect(
    const QSize &window, int reservedHeight, int zoom, const QPoint &centre, const QRect &desktop);

// The factor (1-8) whose enlargement of a dx x dy rectangle best matches a picture area of
// `area` pixels without reaching the desktop's width or height on the way.
int fitZoom(int dx, int dy, qint64 area, const QSize &desktop);

// What a drag from `press` to `release` does: no fit at all when the two lie at most
// this many pixels apart on either axis.
constexpr int dragThreshold = 10; // device pixels, on each axis

struct DragFit
{
    bool fitted = false; // false: a plain pick, centre = press point, nothing else changes
    int zoom = 1;
    QPoint centre;
    QSize windowSize;
};

DragFit fitDrag(const QPoint &press, const QPoint &release, const QSize &window, int reservedHeight,
    const QSize &desktop);

// What of the capture `capture` a window no longer covers once its frame has gone from
// `before` to `after`, on `desktop`: where the screen must be drawn again before it is read.
QRegion uncovered(const QRect &before, const QRect &after, const QRect &capture, const QRect &desktop);

// How much of `area` (desktop coordinates, inside the window's picture area as it was) still
// shows what the window showed there: the picture `picture` (null before the first capture),
// every pixel a zoom x zoom block from the desktop's `pictureOrigin`, or the window's
// `background`, which shows past the picture and where the picture has gone first. `screen`
// holds the desktop's pixels from `screenOrigin` on; what of `area` it holds is compared,
// `compared` pixels, `same` of them showing the window.
struct StillShown
{
    qint64 compared = 0;
    qint64 same = 0;
    // Every pixel that could be compared shows the window's old picture.
    bool showsOld() const { return compared > 0 && same == compared; }
};
StillShown stillShown(const QImage &screen, const QPoint &screenOrigin, const QRegion &area,
    const QImage &picture, const QPoint &pictureOrigin, int zoom, QRgb background);

// Pure pixel replication: every source pixel becomes a zoom x zoom block. The result is
// Format_RGB32. The second form writes into `target`, reusing its buffer when it has the
// size already and nobody else shares it.
QImage replicate(const QImage &source, int zoom);
void replicate(const QImage &source, int zoom, QImage &target);
// The part `area` of that enlargement (in its own coordinates; what lies outside it is left
// out), written to 32-bit pixel memory: `target` is where the area's top-left pixel goes.
void replicateArea(
    const QImage &source, int zoom, const QRect &area, uchar *target, qsizetype bytesPerLine);

// The captured pixel (col, row) that a window position over the picture area shows.
QPoint capturePixelAt(const QPoint &windowPos, int pictureTop, int zoom);

// Status line text for the screen position `screenPos`; `valid` tells whether the pixel
// exists in the capture, and only then is its colour shown.
QString readoutText(const QPoint &screenPos, bool valid, QRgb colour);

} // namespace Magnify

#endif
