// A refresh reads the screen only when something was drawn inside the view since the last
// read: a still screen costs no read and no repaint, and every change inside the view shows at
// the next tick, also where a compositing manager draws what is on the screen.
#include "screengrab.h"
#include "testmain.h"
#include "x11/x11capture.h"
#include "xtestserver.h"
#include "zoomlet.h"

#include <QComboBox>
#include <QTest>

#include <cstdlib>
#include <functional>
#include <xcb/xcb.h>

using XTestServer::screenImage;

namespace {

// The test's own connection: the windows and drawings that the program is to notice.
xcb_connection_t *connection()
{
    static xcb_connection_t *c = [] {
        xcb_connection_t *opened = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(opened))
            qFatal("cannot open the test's X display");
        return opened;
    }();
    return c;
}

xcb_screen_t *screen()
{
    return xcb_setup_roots_iterator(xcb_get_setup(connection())).data;
}

// Every request sent so far has been carried out.
void syncX()
{
    xcb_connection_t *c = connection();
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// A window of one colour, outside the window manager's care, at `rect` of the root.
class Patch
{
public:
    Patch(const QRect &rect, QRgb colour) : rect(rect)
    {
        xcb_connection_t *c = connection();
        id = xcb_generate_id(c);
        const uint32_t values[] = { colour & 0xffffffu, 1 };
        xcb_create_window(c, XCB_COPY_FROM_PARENT, id, screen()->root, int16_t(rect.x()),
            int16_t(rect.y()), uint16_t(rect.width()), uint16_t(rect.height()), 0,
            XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
            XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        gc = xcb_generate_id(c);
        xcb_create_gc(c, gc, id, 0, nullptr);
    }
    ~Patch()
    {
        xcb_free_gc(connection(), gc);
        xcb_destroy_window(connection(), id);
        syncX();
    }
    Patch(const Patch &) = delete;
    Patch &operator=(const Patch &) = delete;

    void map() { xcb_map_window(connection(), id); }
    void unmap() { xcb_unmap_window(connection(), id); }
    // One pixel at `at`, root coordinates.
    void drawPixel(const QPoint &at, QRgb colour)
    {
        const uint32_t foreground = colour & 0xffffffu;
        xcb_change_gc(connection(), gc, XCB_GC_FOREGROUND, &foreground);
        const xcb_point_t point = { int16_t(at.x() - rect.x()), int16_t(at.y() - rect.y()) };
        xcb_poly_point(connection(), XCB_COORD_MODE_ORIGIN, id, gc, 1, &point);
    }

    const QRect rect;

private:
    xcb_window_t id = 0;
    xcb_gcontext_t gc = 0;
};

// The X11 backend that, once asked, draws right after it has read the pixels and before the
// picture is shown: a drawing that the desktop makes in the middle of a capture.
class DrawingCapture : public X11Capture
{
public:
    bool grab(const QRect &rect, const QRect &desktop, QImage &image) override
    {
        const bool ok = X11Capture::grab(rect, desktop, image);
        if (afterRead) {
            const std::function<void()> draw = std::move(afterRead);
            afterRead = nullptr;
            draw();
            syncX();
        }
        return ok;
    }

    std::function<void()> afterRead;
};

QComboBox *chooser(MagWidget &w, int which)
{
    return w.findChildren<QComboBox *>().at(which);
}

// Refreshes of the window's timer so far: those that read the screen and those that did not.
qint64 ticks(MagWidget &w)
{
    return w.screenGrabber().captureCount() + w.screenGrabber().skipCount();
}

bool waitTicks(MagWidget &w, int count)
{
    const qint64 until = ticks(w) + count;
    return QTest::qWaitFor([&] { return ticks(w) >= until; }, 5000);
}

// Empty when the picture area on the screen shows `capture`, each pixel as a zoom x zoom block.
QString pictureMismatch(const MagWidget &w, const QImage &capture, int zoom)
{
    const QRect real = XTestServer::windowGeometry(quint32(w.winId()));
    const QRect area(real.topLeft() + QPoint(0, w.pictureTop()),
        QSize(real.width(), real.height() - w.reserved()));
    const QImage shown = screenImage(area);
    if (shown.isNull())
        return QStringLiteral("the picture area is not on the screen");
    for (int y = 0; y < area.height(); ++y)
        for (int x = 0; x < area.width(); ++x)
            if (shown.pixel(x, y) != capture.pixel(x / zoom, y / zoom))
                return QStringLiteral("picture pixel (%1, %2) is off").arg(x).arg(y);
    return QString();
}

QString imageMismatch(const QImage &got, const QImage &expected)
{
    if (got.size() != expected.size())
        return QStringLiteral("image is %1x%2").arg(got.width()).arg(got.height());
    for (int y = 0; y < got.height(); ++y)
        for (int x = 0; x < got.width(); ++x)
            if (got.pixel(x, y) != expected.pixel(x, y))
                return QStringLiteral("pixel (%1, %2) is off").arg(x).arg(y);
    return QString();
}

} // namespace

class TestRefresh : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init() { QVERIFY(XTestServer::setRootPattern()); }
    void changes();
    void ownWindow();
};

void TestRefresh::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("ZOOMLET_COMPOSITOR"))
        return;
    // The compositing manager has taken over once it holds the screen's selection.
    xcb_connection_t *c = connection();
    const xcb_atom_t selection = XTestServer::atomNamed("_NET_WM_CM_S0");
    QVERIFY(QTest::qWaitFor(
        [&] {
            xcb_get_selection_owner_reply_t *owner = xcb_get_selection_owner_reply(
                c, xcb_get_selection_owner(c, selection), nullptr);
            const bool owned = owner && owner->owner != XCB_NONE;
            std::free(owner);
            return owned;
        },
        10000));
}

void TestRefresh::changes()
{
    auto *backend = new DrawingCapture;
    MagWidget w { std::unique_ptr<CaptureBackend>(backend) };
    QVERIFY(XTestServer::showWindow(w, QPoint(500, 480), QSize(280, 120)));
    QVERIFY(XTestServer::realPick(w, QPoint(200, 200)));
    // The pointer out of the way of the view.
    QVERIFY(XTestServer::xdotool({ "mousemove", "1000", "10" }));
    emit chooser(w, 0)->activated(1); // 200%
    const QRect view = w.captureArea();
    QCOMPARE(view, QRect(130, 170, 140, 60));
    emit chooser(w, 1)->activated(1); // "4 per second"

    // What the desktop shows, as each step leaves it.
    QImage desktop = XTestServer::patternImage(XTestServer::rootSize());
    const auto paint = [&](const QRect &rect, QRgb colour) {
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x)
                desktop.setPixel(x, y, colour);
    };
    const auto uncover = [&](const QRect &rect) {
        const QImage pattern = XTestServer::patternImage(XTestServer::rootSize());
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x)
                desktop.setPixel(x, y, pattern.pixel(x, y));
    };

    // A still screen: ticks that read nothing and repaint nothing.
    XTestServer::sync(300);
    const qint64 stillCaptures = w.screenGrabber().captureCount();
    const qint64 stillSkips = w.screenGrabber().skipCount();
    QTest::qWait(2500);
    QCOMPARE(w.screenGrabber().captureCount(), stillCaptures);
    QVERIFY2(w.screenGrabber().skipCount() - stillSkips >= 8,
        qPrintable(QString::number(w.screenGrabber().skipCount() - stillSkips)));
    QCOMPARE(imageMismatch(w.capture(), desktop.copy(view)), QString());

    Patch inside(QRect(150, 180, 20, 16), qRgb(250, 10, 20));
    Patch outside(QRect(view.right() + 1, view.top(), 10, 10), qRgb(10, 250, 20));
    const QPoint dot(155, 185);
    struct Step
    {
        const char *name;
        std::function<void()> change;
        bool inView;
    };
    const Step steps[] = {
        { "a window mapped in the view",
            [&] {
                inside.map();
                paint(inside.rect, qRgb(250, 10, 20));
            },
            true },
        { "one pixel drawn in it",
            [&] {
                inside.drawPixel(dot, qRgb(1, 2, 3));
                paint(QRect(dot, QSize(1, 1)), qRgb(1, 2, 3));
            },
            true },
        { "the window unmapped",
            [&] {
                inside.unmap();
                uncover(inside.rect);
            },
            true },
        { "a window mapped just outside the view", [&] { outside.map(); }, false },
        { "the window outside unmapped", [&] { outside.unmap(); }, false },
    };
    for (const Step &step : steps) {
        const qint64 captures = w.screenGrabber().captureCount();
        step.change();
        syncX();
        if (step.inView) {
            // Once the desktop has drawn it (a compositing manager draws a moment later),
            // the next tick shows it.
            QVERIFY2(QTest::qWaitFor([&] { return screenImage(view) == desktop.copy(view); }),
                step.name);
            QVERIFY2(waitTicks(w, 1), step.name);
            QVERIFY2(w.screenGrabber().captureCount() > captures, step.name);
        } else {
            QVERIFY2(waitTicks(w, 3), step.name);
            QVERIFY2(w.screenGrabber().captureCount() == captures, step.name);
        }
        QCOMPARE(imageMismatch(w.capture(), desktop.copy(view)), QString());
        // What is on the screen is the compositing manager's, drawn a moment after the picture.
        QTRY_COMPARE(pictureMismatch(w, w.capture(), 2), QString());
    }

    // A drawing made while a capture is read shows at the tick after it. The timer is held
    // while the desktop draws the change that the capture is to read.
    emit chooser(w, 1)->activated(0);
    inside.map();
    syncX();
    paint(inside.rect, qRgb(250, 10, 20));
    QVERIFY(QTest::qWaitFor([&] { return screenImage(view) == desktop.copy(view); }));
    const QImage beforeDrawing = desktop.copy(view);
    backend->afterRead = [&] { inside.drawPixel(dot, qRgb(4, 5, 6)); };
    const qint64 captures = w.screenGrabber().captureCount();
    emit chooser(w, 1)->activated(1);
    QVERIFY(QTest::qWaitFor([&] { return w.screenGrabber().captureCount() > captures; }));
    QVERIFY(!backend->afterRead);
    QCOMPARE(imageMismatch(w.capture(), beforeDrawing), QString());
    paint(QRect(dot, QSize(1, 1)), qRgb(4, 5, 6));
    QVERIFY(QTest::qWaitFor([&] { return screenImage(view) == desktop.copy(view); }));
    QVERIFY(waitTicks(w, 1));
    QCOMPARE(imageMismatch(w.capture(), desktop.copy(view)), QString());
    QTRY_COMPARE(pictureMismatch(w, w.capture(), 2), QString());
}

// The view over the window itself: its own repaint is a change, so the picture of itself
// goes on updating at the chosen rate, and no faster.
void TestRefresh::ownWindow()
{
    MagWidget w;
    QVERIFY(XTestServer::showWindow(w, QPoint(300, 300), QSize(280, 120)));
    const QPoint picture = w.mapToGlobal(QPoint(140, w.pictureTop() + 60));
    QVERIFY(XTestServer::realPick(w, picture));
    QVERIFY(XTestServer::xdotool({ "mousemove", "1000", "10" }));
    emit chooser(w, 1)->activated(1); // "4 per second"
    XTestServer::sync(300);
    const qint64 captures = w.screenGrabber().captureCount();
    const qint64 before = ticks(w);
    QTest::qWait(2000);
    const qint64 ticked = ticks(w) - before;
    QVERIFY2(ticked >= 6 && ticked <= 9, qPrintable(QString::number(ticked)));
    QCOMPARE(w.screenGrabber().captureCount() - captures, ticked);
}

ZOOMLET_TEST_MAIN(TestRefresh)
#include "tst_refresh.moc"
