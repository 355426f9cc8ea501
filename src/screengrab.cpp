#include "screengrab.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>

namespace ScreenGrab {

QRect desktopRect()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->virtualGeometry() : QRect();
}

QImage grab(const QRect &rect)
{
    if (rect.isEmpty())
        return QImage();
    QImage image(rect.size(), QImage::Format_RGB32);
    if (image.isNull())
        return QImage();
    image.fill(Qt::black);

    // Each monitor is its own QScreen, and grabWindow() takes positions relative to the
    // screen that it is called on; asking each monitor for its own share also keeps every
    // request inside the root window, which X refuses to read beyond.
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    const auto screens = QGuiApplication::screens();
    for (QScreen *screen : screens) {
        const QRect geometry = screen->geometry();
        const QRect part = rect & geometry;
        if (part.isEmpty())
            continue;
        const QPixmap pixels = screen->grabWindow(0, part.x() - geometry.x(),
                                                  part.y() - geometry.y(), part.width(),
                                                  part.height());
        if (!pixels.isNull())
            painter.drawPixmap(part.topLeft() - rect.topLeft(), pixels);
    }
    return image;
}

} // namespace ScreenGrab
