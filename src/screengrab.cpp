#include "screengrab.h"

#include "capture/x11capture.h"
#include "pick/picker.h"

ScreenGrabber::ScreenGrabber() : impl(chooseBackend()) { }

ScreenGrabber::ScreenGrabber(std::unique_ptr<CaptureBackend> backend) : impl(std::move(backend)) { }

ScreenGrabber::~ScreenGrabber() = default;

std::unique_ptr<CaptureBackend> ScreenGrabber::chooseBackend()
{
    return std::make_unique<X11Capture>();
}

QRect ScreenGrabber::desktopRect()
{
    return impl->desktopRect();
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

std::unique_ptr<Picker> ScreenGrabber::createPicker(QWidget *window)
{
    return impl->createPicker(window);
}
