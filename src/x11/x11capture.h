#ifndef X11CAPTURE_H
#define X11CAPTURE_H

#include "capture/capturebackend.h"

#include <QList>

#include <memory>

class X11Damage;
class X11DrawWatch;

// X11: the X server writes the pixels straight into a shared-memory segment that is kept for
// the next capture and grown only when a larger one needs it; where the server cannot share
// memory with us (a remote display, a sandbox without shared memory, a pixel format other
// than 32-bit TrueColor), Qt's own screen grab gives the same pixels, only slower. Rectangles
// are in root-window coordinates, whichever monitor they fall on.
class X11Capture : public CaptureBackend
{
public:
    X11Capture();
    ~X11Capture() override;
    X11Capture(const X11Capture &) = delete;
    X11Capture &operator=(const X11Capture &) = delete;

    const char *name() const override { return "x11"; }
    QRect desktopRect() override;
    QRect desktopAtLastGrab() override;
    bool grab(const QRect &rect, const QRect &desktop, QImage &image) override;
    bool changedSinceLastGrab(const QRect &rect) override;
    std::unique_ptr<Picker> createPicker(QWidget *window) override;
    SharedFrame sharedFrame() const override;
    bool redrawsLater() override;
    bool watchDrawing(std::function<void(const QRect &)> drawn) override;
    void stopWatchingDrawing() override;
    bool peek(const QRect &rect, QImage &image) override;
    QString notice() const override { return noticeText; }
    // What the user should know when X11 serves where it cannot read the screen.
    void setNotice(const QString &text) { noticeText = text; }

    // The desktop as X has it, for callers without a backend at hand.
    static QRect rootDesktopRect();
    // ... where the root window is `root`.
    static QRect desktopOnRoot(const QRect &root);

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
    bool grabPixels(const QRect &rect, const QRect &desktop, QImage &image);

    std::unique_ptr<Segment> segment;
    std::unique_ptr<X11Damage> damage;
    std::unique_ptr<X11DrawWatch> drawWatch; // while a capture waits for drawing
    // Qt's monitors when the last grab() began: a capture on a new layout is made again,
    // since what lies off every monitor is black.
    QList<QRect> grabbedScreens;
    QString noticeText;
    bool allowed = true;
    bool lastShared = false;
    quint64 writes = 0; // of the segment by the server, one per readShared()
    quint64 frameWrite = 0; // the write that holds the whole last capture; 0: none does
    QSize frameSize;
    // The root window as the last grab() found it, asked in the same round trip as its pixels,
    // on `grabbedOn`; empty while no grab has asked.
    QRect grabbedRoot;
    void *grabbedOn = nullptr;
};

#endif
