#ifndef WLRFRAME_H
#define WLRFRAME_H

#include "capture/outputscale.h"
#include "wlroots/outputgeometry.h"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <cstddef>

// The arithmetic of turning a compositor's frame into the capture, free of any compositor.
// What the compositor tells of its frames is not trusted: every size is checked here before
// a byte of the frame is read.
namespace WlrFrame {

// The longest side of a frame that is read at all, in pixels: twice an 8K monitor's width,
// and far below what overflows the arithmetic of sizes.
constexpr int largestSidePixels = 1 << 15;
// The most bytes of a frame: a wl_shm pool's size is a 32-bit signed number.
constexpr qint64 largestFrameBytes = 0x7fffffff;
// Layout coordinates, output-local or not, and output pixels lie within this of zero: no
// arithmetic on them overflows.
constexpr int largestCoordinate = 1 << 24;

// Bytes a pixel of the wl_shm `format` takes; 0 for a format that is not read. Read are
// 32-bit red, green and blue with 8 bits each (either order, with alpha or not), the same
// with 10 bits each, and 16-bit RGB565.
int bytesPerPixel(quint32 format);
inline bool isSupported(quint32 format)
{
    return bytesPerPixel(format) != 0;
}
// Formats with 8 bits a channel come as they are; the others are converted as QImage does.
bool isEightBit(quint32 format);

// What a compositor's buffer event asks for, checked.
enum class BufferCheck { Fine, UnknownFormat, BadSize };
struct BufferShape
{
    int width = 0; // pixels
    int height = 0;
    int stride = 0; // bytes
    quint32 format = 0;
    qint64 bytes = 0; // stride × height
};
// A buffer of `width` × `height` pixels in rows of `stride` bytes: Fine and its shape when
// it can be read, or made (for a format that is not read, with `readable` false, as long as
// each row holds a byte a pixel).
BufferCheck checkBuffer(quint32 format, quint32 width, quint32 height, quint32 stride,
    BufferShape &shape, bool readable = true);

// Where a frame lies on its output. Capture pixel p of the frame's area shows layout pixel
// `layout` + p (output-local), and so the output pixel at which that begins; the frame's
// top-left pixel is output pixel `origin` (upright, as the layout has it). The default is a
// frame of scale-1 pixels, one for each capture pixel.
struct Placement
{
    OutputScale scale;
    QPoint layout;
    QPoint origin;
};

// What to ask of the compositor for `part` (layout coordinates) of `output`: a region of the
// output (output-local layout coordinates), or the whole output when `whole`, and where the
// frame that comes lies.
struct Request
{
    bool whole = false;
    QRect region;
    Placement placement;
    // The frame's size that this asks for, in the output's own orientation; invalid when the
    // output has not told its mode.
    QSize frame;
};
Request requestFor(const OutputGeometry &output, const QRect &part);
// The whole of `output`: its mode.
QSize wholeFrame(const OutputGeometry &output);

// Whether a frame of `sent` pixels is the one of `expected` pixels that was asked for, as
// the compositor rounds the region's ends (or `expected` is not known): a frame of any other
// size holds some other part of the screen, or none.
bool frameMatches(const QSize &sent, const QSize &expected);

// Copies a frame of `size` pixels (`stride` bytes a row, top row last when `yInvert`) held
// in the `bytes` bytes at `pixels` into `area` of `target` (Format_RGB32), opaque. On a
// scaled output each capture pixel is the output pixel at which its layout pixel begins,
// never a blend of several; a capture pixel past the frame (a compositor that rounded its
// end down) shows the frame's last one. `transform` is the output's wl_output transform: the
// frame is in the output's own orientation, turned (and flipped) against the layout. False,
// with `target` untouched, when the frame does not fit its bytes, its format is not read,
// or the placement lies outside what any layout has.
bool copy(const uchar *pixels, qint64 bytes, const QSize &size, int stride, quint32 format,
    bool yInvert, QImage &target, const QRect &area, const Placement &placement = {},
    int transform = 0);

// The part of a frame that a damage event names, in the frame's pixels, cut to what any
// frame may hold.
QRect damageRect(quint32 x, quint32 y, quint32 width, quint32 height);

// Whether a frame of `size` pixels in rows of `stride` bytes of `format` fits in `bytes`.
bool fits(qint64 bytes, const QSize &size, int stride, quint32 format);

// The pixel of a frame of `frame` pixels, in the output's own orientation, that shows
// position `upright` of the frame turned upright (as the layout has it).
QPoint framePixel(const QPoint &upright, const QSize &frame, int transform);

// The frame pixel, upright, that capture pixel `pos` of a frame's area shows.
QPoint sourcePixel(const QPoint &pos, const Placement &placement);

} // namespace WlrFrame

#endif
