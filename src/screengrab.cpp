/*
 * Chooses one way of reading the screen for the session and forwards requests to it, adding the
 * bookkeeping that lets a refresh be skipped. Each grab records its rectangle and desktop;
 * unchangedSinceLastGrab() holds the next request against that record before asking the backend
 * whether anything was drawn.
 */
#include "screengrab.h"

#include "portal/portalcapture.h"
#include "wlroots/wlconnection.h"
#include "wlroots/wlrcapture.h"
#include "x11/x11capture.h"
#include "capture/picker.h"

#include <QCoreApplication>

ScreenGrabber::ScreenGrabber() : impl(chooseBackend()) { }

// The backend must not be null: the calls below go through it unchecked.
ScreenGrabber::ScreenGrabber(std::unique_ptr<CaptureBackend> backend) : impl(std::move(backend)) { }

// Defined here because the header only forward-declares CaptureBackend, and deleting one needs its
// full type.
ScreenGrabber::~ScreenGrabber() = default;

std::unique_ptr<CaptureBackend> ScreenGrabber::chooseBackend()
{
    // A variable set to nothing counts as unset.
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return std::make_unique<X11Capture>();
    // On a Wayland session the compositor alone can read the screen: through its own capture
    // protocol where it has one (wlroots), else through the desktop portal (GNOME, KDE). One
    // connection to it serves whichever needs it.
    std::unique_ptr<WlConnection> wayland = WlConnection::connect();
    if (std::unique_ptr<WlrCapture> wlr = WlrCapture::create(wayland))
        return wlr;
    if (PortalCapture::available())
        return std::make_unique<PortalCapture>(std::move(wayland));
    // Through XWayland the X server reads only black: say so rather than show it in silence.
    auto x11 = std::make_unique<X11Capture>();
    if (wayland)
        x11->setNotice(waylandNotice());
    return x11;
}

QString ScreenGrabber::waylandNotice()
{
    return QCoreApplication::translate("ScreenGrabber",
        "This Wayland desktop does not let Zoomlet read the screen, so the picture stays black "
        "and a pick outside the window may not reach Zoomlet. Zoomlet reads the screen on X11 "
        "sessions, on Wayland desktops built on wlroots, such as sway, and on GNOME and KDE "
        "through the desktop's screen sharing portal.");
}

QRect ScreenGrabber::desktopRect()
{
    return impl->desktopRect();
}

QRect ScreenGrabber::desktopAtLastGrab()
{
    return impl->desktopAtLastGrab();
}

bool ScreenGrabber::grab(const QRect &rect, const QRect &desktop, QImage &image)
{
    ++captures;
    const bool ok = impl->grab(rect, desktop, image);
    // A failed grab leaves an empty rectangle, so the next refresh cannot match it and reads
    // again.
    lastRect = ok ? rect : QRect();
    lastDesktop = desktop;
    return ok;
}

bool ScreenGrabber::unchangedSinceLastGrab(const QRect &rect, const QRect &desktop)
{
    // The empty test comes first, as an empty request would equal the record of a failed grab. The
    // backend is asked last, only about a rectangle that was really read.
    if (rect.isEmpty() || rect != lastRect || desktop != lastDesktop
        || impl->changedSinceLastGrab(rect))
        return false;
    ++skips;
    return true;
}

QImage ScreenGrabber::grab(const QRect &rect, const QRect &desktop)
{
    QImage image;
    grab(rect, desktop, image);
    return image;
}

void ScreenGrabber::setProblemHandler(std::function<void(const QString &)> handler)
{
    impl->setProblemHandler(std::move(handler));
}

void ScreenGrabber::setOutdatedHandler(std::function<void()> handler)
{
    impl->setOutdatedHandler(std::move(handler));
}

std::unique_ptr<Picker> ScreenGrabber::createPicker(QWidget *window)
{
    return impl->createPicker(window);
}

void ScreenGrabber::expectCaptures(int intervalMs)
{
    impl->expectCaptures(intervalMs);
}
