/*
 * Paints a computable pattern on the root window of an X display, reads the screen back, and
 * drives windows with real input through xdotool. A test sets the pattern with a seed, and the
 * mismatch checks work out each expected pixel again from that same seed, so no reference picture
 * is stored. The X requests made here share one lazily opened connection, except where a caller
 * passes its own. Requests are only queued until something flushes them, so functions that change
 * the server's state end in a round trip before they return.
 */
#include "xtestserver.h"

#include "magnify.h"
#include "x11/x11capture.h"
#include "zoomlet.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <QtGui/qguiapplication_platform.h>

#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace XTestServer {

namespace {

// Its own connection, so that nothing here depends on the Qt platform of the test.
xcb_connection_t *connection()
{
    // Opened on the first call and shared from then on. Without a display name, xcb takes the one
    // in DISPLAY. Failure ends the process, so callers need not check the result.
    static xcb_connection_t *c = [] {
        xcb_connection_t *conn = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(conn))
            qFatal("cannot open the test's X display");
        return conn;
    }();
    return c;
}

// The first screen of the display. The pointer leads into setup data that the connection owns, so
// it must not be freed.
xcb_screen_t *screen()
{
    return xcb_setup_roots_iterator(xcb_get_setup(connection())).data;
}

} // namespace

// Packs 12 bits of each coordinate into 24 bits of colour, so no two pixels within 4096 x 4096 are
// alike. With seed 0, (300, 20) is px 0x12c and py 0x014: red 0x2c, green 0x01 | 0x40 = 0x41, blue
// 0x01.
QRgb patternAt(int x, int y, int seed)
{
    const int px = (x + seed) & 0xfff;
    const int py = (y + seed) & 0xfff;
    return qRgb(px & 0xff, (px >> 8) | ((py & 0xf) << 4), py >> 4);
}

QImage patternImage(const QSize &size, int seed)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = patternAt(x, y, seed);
    }
    return image;
}

// The colour that a check expects at a root position: the pattern on the screen, black beyond its
// edges.
QRgb expectedAt(int x, int y, int seed)
{
    // Asked once, because this runs for every pixel and rootSize() is a round trip to the server.
    // The checks therefore count on a screen that keeps its size.
    static const QSize root = rootSize();
    if (x < 0 || y < 0 || x >= root.width() || y >= root.height())
        return qRgb(0, 0, 0);
    return patternAt(x, y, seed);
}

// Pixel (0, 0) of `capture` stands for the top left of `rect` in root coordinates. `rect` may
// reach past the screen, where the capture has to be black.
QString captureMismatch(const QImage &capture, const QRect &rect, int seed)
{
    if (capture.size() != rect.size())
        return QStringLiteral("capture is %1x%2").arg(capture.width()).arg(capture.height());
    for (int y = 0; y < rect.height(); ++y)
        for (int x = 0; x < rect.width(); ++x)
            if (capture.pixel(x, y) != expectedAt(rect.x() + x, rect.y() + y, seed))
                return QStringLiteral("captured pixel (%1, %2) is off").arg(x).arg(y);
    return QString();
}

QString pictureMismatch(const MagWidget &window, const QRect &rect, int zoom, int seed)
{
    // Where the X server has the window and how large, whatever the toolkit believes: under a
    // window manager the two can part.
    const QRect real = windowGeometry(quint32(window.winId()));
    // The picture starts pictureTop() rows below the window's top edge, and reserved() rows of the
    // window's height are not picture.
    const QPoint origin = real.topLeft() + QPoint(0, window.pictureTop());
    // Only what lies on the screen can be read back.
    const QSize area = QRect(origin, QSize(real.width(), real.height() - window.reserved()))
                           .intersected(QRect(QPoint(), rootSize()))
                           .size();
    const QImage shown = screenImage(QRect(origin, area));
    if (shown.isNull())
        return QStringLiteral("the picture area is not on the screen");
    // Integer division maps each block of zoom x zoom shown pixels to one source pixel: at zoom 4
    // with rect.x() 100, columns 4 to 7 all expect source column 101.
    for (int y = 0; y < area.height(); ++y)
        for (int x = 0; x < area.width(); ++x)
            if (shown.pixel(x, y) != expectedAt(rect.x() + x / zoom, rect.y() + y / zoom, seed))
                return QStringLiteral("picture pixel (%1, %2) is off").arg(x).arg(y);
    return QString();
}

bool setRootImage(const QImage &source)
{
    xcb_connection_t *c = connection();
    xcb_screen_t *s = screen();
    // The upload below sends four bytes per pixel straight from an RGB32 image, which suits these
    // depths only.
    if (s->root_depth != 24 && s->root_depth != 32)
        qFatal("the test screen must be 24 bits deep");
    const QImage image = source.convertToFormat(QImage::Format_RGB32);

    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    // A window's background pixmap must have the window's own depth, hence root_depth.
    xcb_create_pixmap(c, s->root_depth, pixmap, s->root, image.width(), image.height());
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, pixmap, 0, nullptr);
    // A band of rows at a time keeps every request within the server's limit.
    const int bytesPerLine = image.width() * 4;
    // The server states its limit in units of four bytes; 64 bytes are left for the request's
    // header. A limit of 65535 units gives 262076 bytes, so 51 rows of a 1280-pixel-wide image
    // (5120 bytes each) per request. At least one row is taken, or the loop would not advance.
    const int maxBytes
        = int(std::min<uint32_t>(xcb_get_maximum_request_length(c), 1 << 20)) * 4 - 64;
    const int band = std::max(1, maxBytes / bytesPerLine);
    for (int y = 0; y < image.height(); y += band) {
        const int rows = std::min(band, image.height() - y);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, image.width(), rows, 0, y, 0,
            s->root_depth, uint32_t(rows * bytesPerLine), image.constScanLine(y));
    }
    const uint32_t value = pixmap;
    xcb_change_window_attributes(c, s->root, XCB_CW_BACK_PIXMAP, &value);
    // A new background attribute alone repaints nothing. Clearing does, and a width and height of
    // 0 mean the whole window.
    xcb_clear_area(c, 1, s->root, 0, 0, 0, 0);
    // A compositing manager paints the desktop's background from the pixmap that this
    // property names, as desktop background setters leave it; it lives until the next one.
    static xcb_pixmap_t named = 0;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, s->root, atomNamed("_XROOTPMAP_ID"),
        XCB_ATOM_PIXMAP, 32, 1, &pixmap);
    // Freed only now that both the root's background and the property have moved on to the new
    // pixmap, so that nobody is pointed at a dead id.
    if (named)
        xcb_free_pixmap(c, named);
    named = pixmap;
    xcb_free_gc(c, gc);
    sync();
    // Tells whether the connection still works; an error for a single unchecked request arrives as
    // an event instead.
    return xcb_connection_has_error(c) == 0;
}

// Asks the server each time, since the size in the connection's setup data dates from when it was
// opened. An invalid size means that no reply came.
QSize rootSize()
{
    xcb_connection_t *c = connection();
    xcb_get_geometry_reply_t *g
        = xcb_get_geometry_reply(c, xcb_get_geometry(c, screen()->root), nullptr);
    if (!g)
        return QSize();
    const QSize size(g->width, g->height);
    std::free(g);
    return size;
}

bool setRootPattern(int seed)
{
    return setRootImage(patternImage(rootSize(), seed));
}

QImage screenImage(const QRect &rect)
{
    xcb_connection_t *c = connection();
    sync();
    // The server refuses a rectangle that is not wholly on the screen; there is then no reply, and
    // the caller gets a null image.
    xcb_get_image_reply_t *reply = xcb_get_image_reply(c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen()->root, int16_t(rect.x()),
            int16_t(rect.y()), uint16_t(rect.width()), uint16_t(rect.height()), ~0u),
        nullptr);
    if (!reply)
        return QImage();
    QImage image(rect.size(), QImage::Format_RGB32);
    const uint8_t *data = xcb_get_image_data(reply);
    // Taken from the reply rather than from the width, so any padding at the end of a row is
    // stepped over.
    const int stride = xcb_get_image_data_length(reply) / rect.height();
    for (int y = 0; y < rect.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        std::memcpy(line, data + y * stride, size_t(rect.width()) * 4);
        for (int x = 0; x < rect.width(); ++x)
            line[x] |= 0xff000000u; // the server leaves the pad byte unset
    }
    std::free(reply);
    return image;
}

// Runs a helper program to its end, handing over its standard output if asked, even when it exits
// with an error. Its error output goes straight to the test's own.
bool run(const QString &program, const QStringList &args, QByteArray *output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, args);
    if (!process.waitForStarted(10000)) {
        qWarning("cannot start %s", qPrintable(program));
        return false;
    }
    // Keep this process's own windows answering while the helper runs.
    QElapsedTimer clock;
    clock.start();
    // Alternates short turns of the event loop with short waits for the process, for at most 30
    // seconds.
    while (process.state() != QProcess::NotRunning && clock.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        process.waitForFinished(10);
    }
    if (output)
        *output = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool xdotool(const QStringList &args)
{
    return run(QStringLiteral("xdotool"), args);
}

namespace {
// Creates the atom if the server does not know the name yet, so XCB_ATOM_NONE means that the
// request itself failed.
xcb_atom_t atom(const char *name)
{
    xcb_connection_t *c = connection();
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return result;
}
} // namespace

// Searches at least once, even with a timeout of 0, then every 100 ms or so. Of several matches
// the first listed is taken; 0 means that none turned up in time.
quint32 findWindow(qint64 pid, int timeoutMs)
{
    QByteArray ids;
    QElapsedTimer clock;
    clock.start();
    do {
        if (run(QStringLiteral("xdotool"),
                { "search", "--onlyvisible", "--pid", QString::number(pid) }, &ids))
            return ids.split('\n').first().toUInt();
        QTest::qWait(100);
    } while (clock.elapsed() < timeoutMs);
    return 0;
}

// The position in the geometry reply is relative to the parent, which under a window manager may
// be a frame. Translating the window's own (0, 0) to the root gives its place on the screen. Null
// if the window is gone.
QRect windowGeometry(quint32 id)
{
    xcb_connection_t *c = connection();
    xcb_get_geometry_reply_t *g = xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr);
    if (!g)
        return QRect();
    xcb_translate_coordinates_reply_t *t = xcb_translate_coordinates_reply(
        c, xcb_translate_coordinates(c, id, screen()->root, 0, 0), nullptr);
    const QRect rect = t ? QRect(t->dst_x, t->dst_y, g->width, g->height) : QRect();
    std::free(t);
    std::free(g);
    return rect;
}

QByteArray windowProperty(quint32 id, const char *name, quint32 *type)
{
    xcb_connection_t *c = connection();
    // The length is counted in units of four bytes, so at most 256 KiB of the value are read.
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, id, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 16), nullptr);
    QByteArray value;
    // A type of 0 tells a missing property from one that exists but is empty; the value is empty
    // for both.
    if (type)
        *type = reply ? reply->type : 0;
    if (reply && reply->type != XCB_ATOM_NONE)
        // The length is in bytes already, whatever the format.
        value = QByteArray(static_cast<const char *>(xcb_get_property_value(reply)),
            xcb_get_property_value_length(reply));
    std::free(reply);
    return value;
}

quint32 atomNamed(const char *name)
{
    return atom(name);
}

// Finds out by trying to grab: the server answers ALREADY_GRABBED only when another client holds
// the pointer. A grab held by `c` itself is not reported, and would be released here.
bool pointerGrabbed(xcb_connection_t *c)
{
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_grab_pointer_reply_t *reply = xcb_grab_pointer_reply(c,
        xcb_grab_pointer(c, 0, root, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE,
            XCB_NONE, XCB_CURRENT_TIME),
        nullptr);
    const bool grabbed = reply && reply->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
    if (reply && reply->status == XCB_GRAB_STATUS_SUCCESS)
        xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
    std::free(reply);
    // Waiting for any reply makes sure that the server has carried out the ungrab before this
    // returns; otherwise the probe's own grab could still hold the pointer.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return grabbed;
}

bool pointerGrabbed()
{
    const bool grabbed = pointerGrabbed(connection());
    sync();
    return grabbed;
}

// Asks the window to close as a window manager does, and leaves it to the owner to act on that.
// With an empty event mask the server delivers the message to the client that created the window.
bool closeWindow(quint32 id)
{
    xcb_client_message_event_t event {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = id;
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(
        connection(), 0, id, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
    sync();
    return xcb_connection_has_error(connection()) == 0;
}

namespace {
// The start of an xdotool command line; callers append the button action, so that move and click
// happen in one run.
QStringList at(const QPoint &p)
{
    return { QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y()) };
}
} // namespace

// `area` is the size of the picture alone, so the reserved rows are added; an empty one keeps the
// window's size. True once the window is exposed and has the size it had before show(), which a
// window manager may change for a while.
bool showWindow(MagWidget &window, const QPoint &pos, const QSize &area)
{
    window.move(pos);
    if (!area.isEmpty())
        window.resize(area.width(), area.height() + window.reserved());
    const QSize size = window.size();
    window.show();
    return QTest::qWaitForWindowExposed(&window)
        && QTest::qWaitFor([&] { return window.size() == size; }, 5000);
}

QString moveTo(MagWidget &window, const QPoint &pos)
{
    // Delivered directly to the window, without moving the real pointer. sendEvent() returns after
    // the event is handled, so the label can be read at once. The window must have a QLabel child.
    QMouseEvent move(QEvent::MouseMove, pos, window.mapToGlobal(pos), Qt::NoButton, Qt::NoButton,
        Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &move);
    return window.findChild<QLabel *>()->text();
}

// Plays a whole pick with real input: a click in the window arms it, then a press and a release at
// screen positions drag out the area. Each step waits for the window to react before the next
// input is sent, as xdotool returns without knowing whether the window has seen it.
bool realPick(MagWidget &window, const QPoint &press, const QPoint &release)
{
    const QPoint inside = window.mapToGlobal(QPoint(window.width() / 2, window.pictureTop() + 2));
    if (!xdotool(at(inside) << "click"
                            << "1")
        || !QTest::qWaitFor([&] { return window.isPicking(); }, 5000)) {
        qWarning("the click in the window did not arm pick mode");
        return false;
    }
    if (!xdotool(at(press) << "mousedown"
                           << "1")
        || !QTest::qWaitFor([&] { return window.center() == press; }, 5000)) {
        qWarning("the press did not reach the window");
        return false;
    }
    // Noted before the release, because the fit is worked out from the size that the window had
    // during the drag.
    const QSize before = window.size();
    if (!xdotool(at(release) << "mouseup"
                             << "1")
        || !QTest::qWaitFor([&] { return !window.isPicking(); }, 5000)) {
        qWarning("the release did not end pick mode");
        return false;
    }
    const Magnify::DragFit fit
        = Magnify::fitDrag(press, release, before, window.reserved(), rootSize());
    // The window cannot go below its minimum: a fit of 120 x 90 with a minimum of 200 x 80 becomes
    // 200 x 90. A different size only warns, since the pick itself has ended by then.
    const QSize expected = fit.windowSize.expandedTo(window.minimumSize());
    if (!QTest::qWaitFor([&] { return window.size() == expected; }, 5000))
        qWarning("the window did not take the size of the pick");
    sync(50);
    return true;
}

void sync(int settleMs)
{
    // Runs the event loop meanwhile, giving this process's windows and other clients time to draw.
    // The round trip below covers only this connection: requests are handled in order, so its
    // reply shows that the earlier ones are done.
    if (settleMs > 0)
        QTest::qWait(settleMs);
    xcb_connection_t *c = connection();
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// Gives tests the window's own backend, not a copy; any other kind of backend ends the test run.
X11Capture &x11Capture(MagWidget &window)
{
    auto *x11 = dynamic_cast<X11Capture *>(&window.screenGrabber().backend());
    if (!x11)
        qFatal("the window reads the screen through %s, not X11",
            window.screenGrabber().backend().name());
    return *x11;
}

} // namespace XTestServer
