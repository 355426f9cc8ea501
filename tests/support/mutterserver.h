#ifndef MUTTERSERVER_H
#define MUTTERSERVER_H

#include "magnify.h"
#include "xtestserver.h"
#include "zoomlet.h"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QRasterWindow>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

// The test's view of the headless GNOME session that tests/mutter-run.sh starts: known
// pixels on every monitor, real pointer input through mutter's remote desktop, and the test
// portal backend's controls.
namespace MutterServer {

using XTestServer::patternAt;

const QString mutterService = QStringLiteral("org.gnome.Mutter.ScreenCast");
const QString remoteService = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
constexpr int buttonLeft = 0x110; // BTN_LEFT, evdev

// The test runs as a native Wayland client (QT_QPA_PLATFORM=wayland): its windows are not
// told where they are.
inline bool nativeWindows()
{
    return QGuiApplication::platformName() == QLatin1String("wayland");
}

// The two monitors that mutter-run.sh gives the session, in desktop coordinates.
const QRect monitorA(0, 0, 1280, 720);
const QRect monitorB(1280, 0, 1024, 768);

inline QDBusMessage mutterCall(const QString &service, const QString &path,
    const QString &interface, const QString &method, const QList<QVariant> &arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    return QDBusConnection::sessionBus().call(message, QDBus::Block, 10000);
}

// The pattern over `area` of the desktop, black where no monitor is.
inline QImage patternOver(const QRect &area, const QList<QRect> &monitors = { monitorA, monitorB })
{
    QImage image(area.size(), QImage::Format_RGB32);
    for (int y = 0; y < area.height(); ++y) {
        for (int x = 0; x < area.width(); ++x) {
            const QPoint p(area.x() + x, area.y() + y);
            bool on = false;
            for (const QRect &m : monitors)
                on = on || m.contains(p);
            image.setPixel(x, y, on ? patternAt(p.x(), p.y()) : qRgb(0, 0, 0));
        }
    }
    return image;
}

inline QString firstMismatch(const QImage &actual, const QImage &expected)
{
    if (actual.size() != expected.size())
        return QStringLiteral("size %1x%2, expected %3x%4")
            .arg(actual.width())
            .arg(actual.height())
            .arg(expected.width())
            .arg(expected.height());
    for (int y = 0; y < actual.height(); ++y)
        for (int x = 0; x < actual.width(); ++x)
            if ((actual.pixel(x, y) & 0xffffff) != (expected.pixel(x, y) & 0xffffff))
                return QStringLiteral("pixel (%1,%2) is #%3, expected #%4")
                    .arg(x)
                    .arg(y)
                    .arg(actual.pixel(x, y) & 0xffffff, 6, 16, QLatin1Char('0'))
                    .arg(expected.pixel(x, y) & 0xffffff, 6, 16, QLatin1Char('0'));
    return QString();
}

// The known picture: a desktop window on each monitor, the pattern at desktop coordinates. A
// desktop window stays below all others and, unlike a normal one, is not animated by mutter
// as it appears; one with an alpha channel (all of it opaque) casts no shadow onto the
// monitor next to it.
class PatternWindow : public QRasterWindow
{
public:
    explicit PatternWindow(QScreen *screen)
        : picture(patternOver(screen->geometry(), { screen->geometry() }))
    {
        setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint
            | Qt::WindowDoesNotAcceptFocus);
        setProperty("_q_xcb_wm_window_type", 0x2); // _NET_WM_WINDOW_TYPE_DESKTOP
        QSurfaceFormat withAlpha = format();
        withAlpha.setAlphaBufferSize(8);
        setFormat(withAlpha);
        setScreen(screen);
        setGeometry(screen->geometry());
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(0, 0, picture);
    }

private:
    QImage picture;
};

// The known pattern on every screen, each in a window of its own, added to `patterns`;
// false if one does not show.
inline bool showPatterns(std::vector<std::unique_ptr<PatternWindow>> &patterns)
{
    for (QScreen *screen : QGuiApplication::screens()) {
        patterns.push_back(std::make_unique<PatternWindow>(screen));
        // A native window is placed by mutter; in full screen, on its monitor.
        if (nativeWindows())
            patterns.back()->showFullScreen();
        else
            patterns.back()->show();
        if (!QTest::qWaitForWindowExposed(patterns.back().get()))
            return false;
    }
    return true;
}

// A plain square over the screen, placed by us rather than by mutter (which animates the
// windows that it manages as they come), in one colour or, animating, in a new one every
// `intervalMs` milliseconds until stop() leaves it in `last`.
class Patch : public QRasterWindow
{
public:
    Patch(const QRect &area, QRgb first) : colour(first)
    {
        setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint
            | Qt::WindowDoesNotAcceptFocus);
        // Opaque, but with an alpha channel, as the pattern: mutter draws a window without
        // one a shade off in red.
        QSurfaceFormat withAlpha = format();
        withAlpha.setAlphaBufferSize(8);
        setFormat(withAlpha);
        setGeometry(area);
        connect(&ticks, &QTimer::timeout, this, [this] {
            colour = qRgb(qRed(colour) ^ 0x5a, (qGreen(colour) + 37) & 0xff, 0x80);
            update();
        });
    }
    void animate(int intervalMs) { ticks.start(intervalMs); }
    void stop(QRgb last)
    {
        ticks.stop();
        colour = last;
        update();
    }
    // One pixel at `at` (in the square) in `pixel`, drawn alone.
    void dot(const QPoint &at, QRgb pixel)
    {
        dotAt = at;
        dotColour = pixel;
        update(QRect(at, QSize(1, 1)));
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter painter(this);
        painter.fillRect(event->rect(), QColor(colour));
        if (dotAt.x() >= 0)
            painter.fillRect(QRect(dotAt, QSize(1, 1)), QColor(dotColour));
    }

private:
    QRgb colour;
    QPoint dotAt { -1, -1 };
    QRgb dotColour = 0;
    QTimer ticks;
};

// Real pointer input through mutter's remote desktop: absolute motion in each monitor
// stream's own coordinates, and the left button.
class RemoteInput
{
public:
    ~RemoteInput() { close(); }

    // `scales`: each monitor's from the left, where it is not 1; a monitor stream takes
    // positions in the monitor's own pixels.
    bool open(const QList<double> &scales = {})
    {
        close();
        QDBusMessage reply
            = mutterCall(remoteService, QStringLiteral("/org/gnome/Mutter/RemoteDesktop"),
                remoteService, QStringLiteral("CreateSession"));
        if (reply.type() != QDBusMessage::ReplyMessage)
            return fail("RemoteDesktop.CreateSession", reply);
        session = reply.arguments().value(0).value<QDBusObjectPath>().path();
        // A plain call: a QDBusInterface would have Qt introspect the object and keep what it
        // learnt for as long as the program runs.
        reply = mutterCall(remoteService, session, QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("Get"),
            { remoteService + QStringLiteral(".Session"), QStringLiteral("SessionId") });
        if (reply.type() != QDBusMessage::ReplyMessage)
            return fail("SessionId", reply);
        QVariantMap options;
        options.insert(QStringLiteral("remote-desktop-session-id"),
            reply.arguments().value(0).value<QDBusVariant>().variant());
        reply = mutterCall(mutterService, QStringLiteral("/org/gnome/Mutter/ScreenCast"),
            mutterService, QStringLiteral("CreateSession"), { options });
        if (reply.type() != QDBusMessage::ReplyMessage)
            return fail("ScreenCast.CreateSession", reply);
        const QString cast = reply.arguments().value(0).value<QDBusObjectPath>().path();
        streams.clear();
        // mutter names its virtual monitors Meta-0, Meta-1, ... from the left.
        QList<QRect> areas;
        for (const QScreen *screen : QGuiApplication::screens())
            areas.append(screen->geometry());
        std::sort(areas.begin(), areas.end(),
            [](const QRect &a, const QRect &b) { return a.x() < b.x(); });
        QStringList connectors;
        for (int i = 0; i < areas.size(); ++i)
            connectors.append(QStringLiteral("Meta-%1").arg(i));
        for (int i = 0; i < areas.size(); ++i) {
            reply = mutterCall(mutterService, cast, mutterService + QStringLiteral(".Session"),
                QStringLiteral("RecordMonitor"), { connectors[i], QVariantMap() });
            if (reply.type() != QDBusMessage::ReplyMessage)
                return fail("RecordMonitor", reply);
            streams.append({ areas[i], reply.arguments().value(0).value<QDBusObjectPath>().path(),
                scales.value(i, 1.0) });
        }
        reply = mutterCall(remoteService, session, remoteService + QStringLiteral(".Session"),
            QStringLiteral("Start"));
        if (reply.type() != QDBusMessage::ReplyMessage)
            return fail("RemoteDesktop.Start", reply);
        return pointerReady();
    }

    void close()
    {
        if (session.isEmpty())
            return;
        mutterCall(remoteService, session, remoteService + QStringLiteral(".Session"),
            QStringLiteral("Stop"));
        session.clear();
    }

    bool moveTo(const QPoint &desktop)
    {
        for (const auto &stream : std::as_const(streams)) {
            if (!stream.area.contains(desktop))
                continue;
            const QPoint at = desktop - stream.area.topLeft();
            return call(QStringLiteral("NotifyPointerMotionAbsolute"),
                { stream.path, at.x() * stream.scale, at.y() * stream.scale });
        }
        qWarning("no monitor at (%d,%d)", desktop.x(), desktop.y());
        return false;
    }

    bool button(bool down)
    {
        return call(QStringLiteral("NotifyPointerButton"), { buttonLeft, down });
    }

    bool press(const QPoint &desktop)
    {
        const bool moved = moveTo(desktop);
        QTest::qWait(30);
        return moved && button(true);
    }
    bool release(const QPoint &desktop)
    {
        const bool moved = moveTo(desktop);
        QTest::qWait(30);
        return moved && button(false);
    }
    bool click(const QPoint &desktop)
    {
        const bool pressed = press(desktop);
        QTest::qWait(30);
        return pressed && button(false);
    }

private:
    // mutter 48 makes a session's virtual pointer when it is first used, and the event that
    // makes it reaches no window: a first motion, far from any window of the test's, until
    // the pointer is seen there (to a pixel: a scaled monitor rounds).
    bool pointerReady()
    {
        const QRect first = streams.value(0).area;
        const QPoint before = QCursor::pos();
        QPoint target = first.bottomRight() - QPoint(10, 10);
        if ((before - target).manhattanLength() < 10)
            target -= QPoint(20, 20);
        const auto there = [&] { return (QCursor::pos() - target).manhattanLength() <= 2; };
        // A native client is not told where the pointer is: a few motions, then on.
        if (nativeWindows()) {
            for (int attempt = 0; attempt < 3; ++attempt) {
                if (!moveTo(target - QPoint(attempt, 0)))
                    return false;
                QTest::qWait(200);
            }
            return true;
        }
        for (int attempt = 0; attempt < 10; ++attempt) {
            if (!moveTo(target))
                return false;
            if (QTest::qWaitFor(there, 500))
                return true;
        }
        qWarning("the session's pointer never reached (%d,%d)", target.x(), target.y());
        return false;
    }

    bool call(const QString &method, const QList<QVariant> &arguments)
    {
        const QDBusMessage reply = mutterCall(
            remoteService, session, remoteService + QStringLiteral(".Session"), method, arguments);
        return reply.type() == QDBusMessage::ReplyMessage || fail(qPrintable(method), reply);
    }
    static bool fail(const char *what, const QDBusMessage &reply)
    {
        qWarning("%s: %s", what, qPrintable(reply.errorMessage()));
        return false;
    }

    struct Stream
    {
        QRect area;
        QString path;
        double scale;
    };
    QString session;
    QList<Stream> streams;
};

// The test portal backend's controls (tests/portal/zoomlet-test-portal.py).
inline QDBusMessage testPortalCall(const QString &method)
{
    return mutterCall(qEnvironmentVariable("ZOOMLET_TEST_PORTAL"),
        QStringLiteral("/org/zoomlet/TestPortal"), QStringLiteral("org.zoomlet.TestPortal"),
        method);
}

// How often the dialog has been shown.
inline uint portalStarts()
{
    return testPortalCall(QStringLiteral("StartCount")).arguments().value(0).toUInt();
}

// The next dialog is refused.
inline bool refuseNextDialog()
{
    return testPortalCall(QStringLiteral("RefuseNext")).type() == QDBusMessage::ReplyMessage;
}

// The next dialogs answer as another desktop's would (see zoomlet-test-portal.py's Configure);
// an empty map, as GNOME's.
inline bool configurePortal(const QVariantMap &config)
{
    QDBusMessage message = QDBusMessage::createMethodCall(qEnvironmentVariable("ZOOMLET_TEST_PORTAL"),
        QStringLiteral("/org/zoomlet/TestPortal"), QStringLiteral("org.zoomlet.TestPortal"),
        QStringLiteral("Configure"));
    message << config;
    return QDBusConnection::sessionBus().call(message, QDBus::Block, 10000).type()
        == QDBusMessage::ReplyMessage;
}

// How often a session was restored without the dialog.
inline uint portalRestores()
{
    return testPortalCall(QStringLiteral("RestoreCount")).arguments().value(0).toUInt();
}

// How many casts run, which is what the desktop's indicator shows.
inline uint castsRunning()
{
    return testPortalCall(QStringLiteral("CastCount")).arguments().value(0).toUInt();
}

// From now on the backend gives no restore data (`decline`), as a desktop that declines, or
// gives it again.
inline bool declineRestore(bool decline)
{
    QDBusMessage message = QDBusMessage::createMethodCall(
        qEnvironmentVariable("ZOOMLET_TEST_PORTAL"), QStringLiteral("/org/zoomlet/TestPortal"),
        QStringLiteral("org.zoomlet.TestPortal"), QStringLiteral("DeclineRestore"));
    message << decline;
    return QDBusConnection::sessionBus().call(message, QDBus::Block, 10000).type()
        == QDBusMessage::ReplyMessage;
}

// Every session ends, as with the desktop's own "stop sharing".
inline bool stopSharing()
{
    return testPortalCall(QStringLiteral("StopSharing")).type() == QDBusMessage::ReplyMessage;
}

inline qint64 pidFrom(const QString &file)
{
    QFile f(qEnvironmentVariable("ZOOMLET_RUN_DIR") + QLatin1Char('/') + file);
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toLongLong() : 0;
}

inline QString statusOf(MagWidget &w)
{
    return w.findChild<QLabel *>()->text();
}

// The pick surfaces on the screen.
inline QList<QWidget *> pickSurfaces()
{
    QList<QWidget *> shown;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && widget->windowTitle() == QStringLiteral("Zoomlet pick"))
            shown.append(widget);
    return shown;
}

// Where locate() last found a native window's inside to begin, in desktop coordinates.
inline QPoint &foundOrigin()
{
    static QPoint origin;
    return origin;
}

// The desktop position of `pos` in `window`: on X11 the toolkit's, natively from where
// locate() found the window.
inline QPoint onScreen(const QWidget &window, const QPoint &pos)
{
    return nativeWindows() ? foundOrigin() + pos : window.mapToGlobal(pos);
}

// Where the pointer is in a window, as the window system tells it.
class PointerSpy : public QObject
{
public:
    QPointF last;
    bool seen = false;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MouseMove) {
            last = static_cast<QMouseEvent *>(event)->position();
            seen = true;
        } else if (event->type() == QEvent::Enter) {
            last = static_cast<QEnterEvent *>(event)->position();
            seen = true;
        }
        return false;
    }
};

// Finds where mutter placed the native `window`: the pointer is moved over the desktop until
// the window hears of it, and the window's own position of the pointer gives its origin;
// then checked at a second point. Does nothing on X11, where the window knows.
inline bool locate(QWidget &window, RemoteInput &input)
{
    if (!nativeWindows())
        return true;
    PointerSpy spy;
    window.windowHandle()->installEventFilter(&spy);
    const auto heard = [&](const QPoint &at, QPoint *local) {
        spy.seen = false;
        if (!input.moveTo(at) || !QTest::qWaitFor([&] { return spy.seen; }, 150))
            return false;
        QTest::qWait(30);
        *local = QPoint(int(std::floor(spy.last.x())), int(std::floor(spy.last.y())));
        return true;
    };
    QRect desktop;
    for (const QScreen *screen : QGuiApplication::screens())
        desktop |= screen->geometry();
    QList<QPoint> tries;
    const QPoint middle(window.width() / 2, window.height() / 2);
    if (!foundOrigin().isNull())
        tries.append(foundOrigin() + middle);
    for (int y = desktop.top() + 30; y < desktop.bottom(); y += 100)
        for (int x = desktop.left() + 30; x < desktop.right(); x += 100)
            if (QGuiApplication::screenAt(QPoint(x, y)))
                tries.append(QPoint(x, y));
    bool found = false;
    for (const QPoint &at : std::as_const(tries)) {
        QPoint local;
        if (!heard(at, &local) || !window.rect().contains(local))
            continue;
        const QPoint origin = at - local;
        const QPoint check = origin + QPoint(7, window.height() / 3);
        QPoint there;
        if (heard(check, &there) && there == check - origin) {
            foundOrigin() = origin;
            found = true;
            break;
        }
    }
    window.windowHandle()->removeEventFilter(&spy);
    if (!found)
        qWarning("the pointer did not find the window");
    return found;
}

// Moves the native `window` so that its inside begins near `to`, as a user does, by its title
// bar (Qt draws it on GNOME), for the test's spots to lie off it, as on X11 after move().
// Does nothing on X11.
inline bool placeNative(QWidget &window, RemoteInput &input, const QPoint &to)
{
    if (!nativeWindows())
        return true;
    if (!locate(window, input))
        return false;
    const QPoint from = foundOrigin();
    if ((from - to).manhattanLength() < 20)
        return true;
    const QPoint grip = from + QPoint(window.width() / 2, -12);
    if (!input.press(grip))
        return false;
    constexpr int steps = 8;
    for (int i = 1; i <= steps; ++i) {
        QTest::qWait(30);
        input.moveTo(grip + (to - from) * i / steps);
    }
    if (!input.release(grip + (to - from)))
        return false;
    QTest::qWait(300);
    return locate(window, input);
}

// Arms pick mode with a real click in the window; true once the pick surfaces are up on every
// monitor.
inline bool arm(MagWidget &window, RemoteInput &input)
{
    const QPoint inside = onScreen(window, QPoint(window.width() / 2, window.pictureTop() + 4));
    if (!input.click(inside) || !QTest::qWaitFor([&] { return window.isPicking(); }, 5000)) {
        qWarning("the click in the window did not arm pick mode: %s", qPrintable(statusOf(window)));
        return false;
    }
    if (!QTest::qWaitFor(
            [] { return pickSurfaces().size() == QGuiApplication::screens().size(); }, 10000)) {
        qWarning("no pick surfaces: %s", qPrintable(statusOf(window)));
        return false;
    }
    for (QWidget *surface : pickSurfaces())
        if (!QTest::qWaitForWindowExposed(surface))
            return false;
    QTest::qWait(150);
    // Native, they open with mutter's animation, during which a press picks nothing.
    if (nativeWindows())
        QTest::qWait(450);
    return true;
}

// A whole pick with real input, from the arming click to the window that takes the size of
// the pick; true once the pick surfaces are gone again.
inline bool realPick(
    MagWidget &window, RemoteInput &input, const QPoint &press, const QPoint &release)
{
    if (!arm(window, input))
        return false;
    if (!input.press(press) || !QTest::qWaitFor([&] { return window.center() == press; }, 5000)) {
        qWarning("the press did not reach the pick surface (centre %d,%d)", window.center().x(),
            window.center().y());
        return false;
    }
    const QSize before = window.size();
    if (!input.release(release) || !QTest::qWaitFor([&] { return !window.isPicking(); }, 5000)) {
        qWarning("the release did not end pick mode");
        return false;
    }
    const Magnify::DragFit fit = Magnify::fitDrag(
        press, release, before, window.reserved(), window.screenGrabber().desktopRect().size());
    const QSize expected = fit.windowSize.expandedTo(window.minimumSize());
    if (!QTest::qWaitFor([&] { return window.size() == expected; }, 5000))
        qWarning("the window did not take the size of the pick");
    QTest::qWait(100);
    // A native window that has taken a new size may stand somewhere else.
    // Native, they go a moment later, once cleared.
    return QTest::qWaitFor([] { return pickSurfaces().isEmpty(); }, 3000)
        && (before == window.size() || locate(window, input));
}

} // namespace MutterServer

#endif
