#include "screengrab.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QRegion>
#include <QScreen>
#include <QtGui/qguiapplication_platform.h>

#include <cstdlib>
#include <xcb/xcb.h>

namespace ScreenGrab {

namespace {

// What X itself has: the root window, whatever Qt's screens still say about it.
QRect rootRect()
{
    const auto *x11
        = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return QRect();
    const xcb_screen_t *root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    xcb_get_geometry_reply_t *geometry
        = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, root->root), nullptr);
    if (!geometry)
        return QRect();
    const QRect rect(0, 0, geometry->width, geometry->height);
    std::free(geometry);
    return rect;
}

} // namespace

QRect desktopRect()
{
    // Qt's monitors may lag behind a change of the root window, or outlive it (monitors set
    // by hand stay where they were when the root shrinks): the desktop is what lies on both.
    const QRect root = rootRect();
    const QScreen *screen = QGuiApplication::primaryScreen();
    const QRect onRoot = screen ? screen->virtualGeometry() & root : QRect();
    return onRoot.isEmpty() ? root : onRoot;
}

QImage grab(const QRect &rect, const QRect &desktop)
{
    if (rect.isEmpty())
        return QImage();
    const auto screens = QGuiApplication::screens();
    // Each monitor is its own QScreen, and grabWindow() takes positions relative to the
    // screen that it is called on.
    const auto read = [](QScreen *screen, const QRect &part) {
        const QRect geometry = screen->geometry();
        return screen->grabWindow(
            0, part.x() - geometry.x(), part.y() - geometry.y(), part.width(), part.height());
    };

    // Mostly the whole rectangle lies on one monitor: one request, no copy.
    for (QScreen *screen : screens) {
        if ((screen->geometry() & desktop).contains(rect)) {
            const QImage image = read(screen, rect).toImage();
            if (image.size() == rect.size())
                return image.convertToFormat(QImage::Format_RGB32);
        }
    }

    QImage image(rect.size(), QImage::Format_RGB32);
    if (image.isNull())
        return QImage();
    image.fill(Qt::black);
    // Otherwise each monitor gives its own share, so that every request stays on a monitor,
    // inside the root window; where monitors overlap, the pixels are read once.
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    const auto copy = [&](QScreen *screen, const QRect &part) {
        const QPixmap pixels = read(screen, part);
        if (!pixels.isNull())
            painter.drawPixmap(part.topLeft() - rect.topLeft(), pixels);
    };
    QRegion left(rect & desktop);
    // With every monitor switched off, Qt keeps one stand-in screen at the origin, with the
    // root window's size at start-up or with none; through it the root is read as it is.
    if (screens.size() == 1 && screens.first()->geometry().isEmpty()) {
        for (const QRect &part : left)
            copy(screens.first(), part);
        painter.end();
        return image;
    }
    for (QScreen *screen : screens) {
        const QRegion share = left & (screen->geometry() & desktop);
        for (const QRect &part : share)
            copy(screen, part);
        left -= share;
    }
    painter.end();
    return image;
}

} // namespace ScreenGrab
