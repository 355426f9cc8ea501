#ifndef XRENDERSCALER_H
#define XRENDERSCALER_H

#include "capture/capturebackend.h"

#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <memory>

// What the X server must offer for it to enlarge the picture itself, as the program asks it
// once per connection.
struct XServerTraits
{
    bool local = false; // a Unix socket: shared memory is only for the same machine
    bool sharedMemory = false; // MIT-SHM 1.2 or later, which takes segments by descriptor
    bool sharedPixmaps = false; // ... and makes pixmaps of them, in Z format
    bool render = false; // Render 0.6 or later: picture transforms and filters
    int rootDepth = 0;
    int bitsPerPixel24 = 0; // of a depth-24 pixmap
    bool lsbFirst = false; // image byte order
    bool rgbFormat = false; // a depth-24 Render format with red, green, blue in bytes 2, 1, 0
};

bool canScaleOnServer(const XServerTraits &traits);

// One piece of the enlarged picture: the server's fixed-point stepping along a row drifts by
// up to a pixel in 8192 at some zooms (65536 / z is not a whole number), so no piece is wider
// or taller than maxScaleTile, and each starts from its own whole source pixel.
struct ScaleTile
{
    QRect target; // picture pixels
    QPoint source; // the captured pixel shown at target's top-left corner
    bool operator==(const ScaleTile &other) const
    {
        return target == other.target && source == other.source;
    }
};

constexpr int maxScaleTile = 4096; // picture pixels on each side; GPU textures take 16384

// The tiles that cover the enlargement of a capture of `captureSize` at `zoom`, cut to
// `area` (picture pixels), rows from the top, left to right.
QList<ScaleTile> scaleTiles(const QSize &captureSize, int zoom, const QRect &area);

// Draws a capture enlarged by the X server into a window, on the toolkit's own X connection:
// XRender Composite with the transform diag(65536 / z, 65536 / z, 1) and the "nearest" filter,
// from a pixmap over shared memory. That pixmap is the capture backend's own segment when it
// already holds the capture (nothing is copied), else one that the capture is copied into.
class XRenderScaler
{
public:
    XRenderScaler();
    ~XRenderScaler();
    XRenderScaler(const XRenderScaler &) = delete;
    XRenderScaler &operator=(const XRenderScaler &) = delete;

    // Whether the server of the toolkit's X connection can do it; asked once.
    bool available();

    // How the rows of each block after its first are made.
    enum class Rows {
        Composited, // every row by Render, as it comes
        Copied, // only the first row of each block by Render, the others copied from it at
                // the speed of memory; where part of the window is covered, the server
                // reports the rows that it could not copy (copyLost())
    };

    // Draws `area` (window pixels) of `capture` (1:1, Format_RGB32) enlarged `zoom` times
    // from the top-left corner of `window` (or of a 24-bit pixmap), what lies beyond the
    // enlargement in `background`. `fresh`: the capture is new since the last call. `frame`:
    // where the server already holds a capture (the backend's, now). False when the server
    // refused: nothing more should be asked of it.
    bool draw(quint32 window, const QImage &capture, bool fresh, const SharedFrame &frame, int zoom,
        const QRect &area, const QSize &windowSize, QRgb background, Rows rows);

    // Whether the X event `xcbEvent` says that a copy within `window` found part of its
    // source covered; `rect` is then what to draw again.
    static bool copyLost(const void *xcbEvent, quint32 window, QRect *rect);

    // Makes the X window `window` a plain part of its top-level window for tools that list a
    // program's windows (xdotool search --pid, window switchers): the toolkit marks every
    // window it makes with the program's process id.
    static void markAsPart(quint32 window);

    // How the last draw() got its pixels: straight from the backend's segment, or copied.
    bool drewWithoutCopy() const { return lastWithoutCopy; }

private:
    struct Server;
    std::unique_ptr<Server> server;
    bool lastWithoutCopy = false;
};

#endif
