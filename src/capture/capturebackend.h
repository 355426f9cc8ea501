#ifndef CAPTUREBACKEND_H
#define CAPTUREBACKEND_H

#include <QImage>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>

class Picker;
class QWidget;

// The last capture where the X server itself can read it: an MIT-SHM segment attached on the
// toolkit's X connection, so that a display on that connection draws it without sending its
// pixels again.
struct SharedFrame
{
    quint32 segment = 0; // the segment's X id; 0 when no segment holds the last capture
    QSize size; // at offset 0, rows of size.width() * 4 bytes, the top byte undefined
    quint64 serial = 0; // changes whenever the segment is written again
};

// One way of reading the screen: X11 (MIT-SHM), or a Wayland compositor's own. Rectangles are
// in desktop coordinates and device pixels: the root window's on X11, the compositor's logical
// layout on Wayland.
class CaptureBackend
{
public:
    virtual ~CaptureBackend() = default;

    // Short and stable, for messages and tests: "x11", "wlr-screencopy", ...
    virtual const char *name() const = 0;

    // The desktop: the bounding box of all monitors, read afresh on every call, because
    // monitors come and go and change their size while the program runs.
    virtual QRect desktopRect() = 0;

    // The desktop as the last grab() found it when it read the screen, without asking again;
    // desktopRect() where this backend learns nothing while it grabs. A capture made for
    // another desktop than this one is to be made again, for this one.
    virtual QRect desktopAtLastGrab() { return desktopRect(); }

    // Makes `image` a copy of the desktop rectangle `rect` at 1:1 in Format_RGB32, reusing its
    // buffer when it has that size already and nobody else shares it. Whatever part of `rect`
    // lies off `desktop` (as desktopRect() gave it) or on no monitor is black. Synchronous: the
    // pixels are there when it returns. On failure `image` keeps what it held and false is
    // returned.
    virtual bool grab(const QRect &rect, const QRect &desktop, QImage &image) = 0;

    // Whether anything inside `rect`, the rectangle that the last grab() read, may have been
    // drawn since that grab() began; true where this backend cannot tell. A refresh that
    // hears false reads nothing, so false is given only when nothing has been drawn there.
    virtual bool changedSinceLastGrab(const QRect & /*rect*/) { return true; }

    // What takes the pick for `window` on this desktop: a pointer grab on X11, a surface over
    // every output where a client cannot grab the pointer.
    virtual std::unique_ptr<Picker> createPicker(QWidget *window) = 0;

    // Where the X server already holds the last capture that grab() returned, as long as
    // nothing has written over it since; none by default.
    virtual SharedFrame sharedFrame() const { return SharedFrame(); }

    // How often captures are to come: every `intervalMs` milliseconds, or none (0) until the
    // user acts (no refresh chosen, or nothing of the window can be seen). A backend that
    // keeps the screen's picture coming between captures lets it rest accordingly; the
    // others read the screen only when they capture and ignore it.
    virtual void expectCaptures(int intervalMs) { (void)intervalMs; }

    // What a window leaves behind on the screen when it shrinks or moves is drawn again by
    // whatever lies below it. Whether that happens some time after the window system has
    // told the window its new geometry (a compositing manager draws it in its next frame),
    // rather than before (the display server paints it while it moves the window).
    virtual bool redrawsLater() { return false; }
    // From now until stopWatchingDrawing(), `drawn` is told every desktop rectangle that is
    // drawn anew, as soon as it is, from the toolkit's event loop. False where this backend
    // cannot tell; then nothing is told.
    virtual bool watchDrawing(std::function<void(const QRect &)> drawn)
    {
        (void)drawn;
        return false;
    }
    virtual void stopWatchingDrawing() { }
    // The screen's pixels in the desktop rectangle `rect`, as Format_RGB32, read apart from
    // the captures (their buffers and what they know has changed stay as they are). False
    // where this backend cannot.
    virtual bool peek(const QRect &rect, QImage &image)
    {
        (void)rect;
        (void)image;
        return false;
    }

    // Something the user should know about this desktop, once (reading the screen is not
    // possible here, say); empty when all is well.
    virtual QString notice() const { return QString(); }

    // Where problems that come up later are told, in the user's words, as they happen: the
    // desktop stopped sharing the screen, the user refused it. The window shows them.
    void setProblemHandler(std::function<void(const QString &)> handler)
    {
        problemHandler = std::move(handler);
    }

    // Where the backend tells that the last capture shows less than a new one would (the
    // desktop drew its pointer into it, and the pointer has gone since), so that the window
    // captures again although no refresh is due.
    void setOutdatedHandler(std::function<void()> handler) { outdatedHandler = std::move(handler); }

protected:
    void tellProblem(const QString &message) const
    {
        if (problemHandler)
            problemHandler(message);
    }
    void tellOutdated() const
    {
        if (outdatedHandler)
            outdatedHandler();
    }

private:
    std::function<void(const QString &)> problemHandler;
    std::function<void()> outdatedHandler;
};

#endif
