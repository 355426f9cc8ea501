#ifndef SCREENGRAB_H
#define SCREENGRAB_H

#include <QImage>
#include <QRect>

#include <memory>

// Reading the screen. Rectangles are in root-window coordinates and device pixels, the
// space that X itself uses, whichever monitor they fall on.
namespace ScreenGrab {

// The desktop: the bounding box of all monitors. Read afresh on every call, because
// monitors come and go and change their size while the program runs.
QRect desktopRect();

} // namespace ScreenGrab

// Copies screen rectangles into images. The X server writes the pixels straight into a
// shared-memory segment that is kept for the next capture and grown only when a larger one
// needs it; where the server cannot share memory with us (a remote display, a sandbox
// without shared memory, a pixel format other than 32-bit TrueColor), Qt's own screen grab
// gives the same pixels, only slower.
class ScreenGrabber
{
public:
    ScreenGrabber();
    ~ScreenGrabber();
    ScreenGrabber(const ScreenGrabber &) = delete;
    ScreenGrabber &operator=(const ScreenGrabber &) = delete;

    // Makes `image` a copy of the screen rectangle `rect` at 1:1 in Format_RGB32, reusing its
    // buffer when it has that size already and nobody else shares it. Whatever part of `rect`
    // lies off `desktop` (as desktopRect() gave it) or on no monitor is black. `image` is null
    // when `rect` is empty or the image cannot be allocated.
    void grab(const QRect &rect, const QRect &desktop, QImage &image);
    QImage grab(const QRect &rect, const QRect &desktop);
    QImage grab(const QRect &rect) { return grab(rect, ScreenGrab::desktopRect()); }

    // Off: every capture takes Qt's path, as on a display without shared memory.
    void setSharedMemoryAllowed(bool allowed);
    // Whether the last capture went through the shared segment, and the segment's size.
    bool usedSharedMemory() const { return lastShared; }
    qsizetype segmentBytes() const;

    // The two halves of a shared-memory read, apart so that each can be timed: the server
    // fills the segment with `rect` (on the root window), then the segment's pixels go
    // into `image` at `at`. readShared() fails when shared memory is not available or the
    // server refuses the request.
    bool readShared(const QRect &rect);
    void copyShared(const QSize &size, QImage &image, const QPoint &at) const;

private:
    struct Segment;
    bool readPart(const QRect &part, QImage &image, const QPoint &at);

    std::unique_ptr<Segment> segment;
    bool allowed = true;
    bool lastShared = false;
};

#endif
