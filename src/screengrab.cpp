#include "screengrab.h"

#include "capture/portalcapture.h"
#include "capture/x11capture.h"
#include "pick/picker.h"

ScreenGrabber::ScreenGrabber() : impl(chooseBackend()) { }

ScreenGrabber::ScreenGrabber(std::unique_ptr<CaptureBackend> backend) : impl(std::move(backend)) { }

ScreenGrabber::~ScreenGrabber() = default;

std::unique_ptr<CaptureBackend> ScreenGrabber::chooseBackend()
{
    // On a Wayland session the compositor alone can read the screen: through its own
    // capture protocol where it has one, else through the desktop portal.
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        // wlroots' screencopy goes here, before the portal.
        if (PortalCapture::available())
            return std::make_unique<PortalCapture>();
    }
    return std::make_unique<X11Capture>();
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
    return impl->grab(rect, desktop, image);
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

std::unique_ptr<Picker> ScreenGrabber::createPicker(QWidget *window)
{
    return impl->createPicker(window);
}
