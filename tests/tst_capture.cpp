// What the picture area shows: the screen around the centre, every pixel an exact z x z
// block, kept on the desktop at its edges, and kept up to date by the refresh timer.
#include "pictureview.h"
#include "testmain.h"
#include "x11/x11capture.h"
#include "x11/xrenderscaler.h"
#include "xtestserver.h"
#include "zoomlet.h"

#include <QComboBox>
#include <QTest>
#include <QtGui/qguiapplication_platform.h>

#include <cstdlib>
#include <xcb/xcb.h>

using XTestServer::captureMismatch;
using XTestServer::pictureMismatch;

Q_DECLARE_METATYPE(XRenderScaler::Rows)

namespace {

QComboBox *chooser(MagWidget &w, int which)
{
    return w.findChildren<QComboBox *>().at(which);
}

// Whether this run's X server shares memory with us; the runs without the extension or over
// TCP say that it does not.
bool sharedMemoryExpected()
{
    return qgetenv("ZOOMLET_EXPECT_SHARED_MEMORY") != "0";
}

// Whether this run's X server enlarges the picture itself (Render and shared pixmaps).
bool serverScalingExpected()
{
    return sharedMemoryExpected() && qgetenv("ZOOMLET_EXPECT_SERVER_SCALING") != "0";
}

// The window drawing the picture as asked: enlarged by the X server where it can, or by the
// program, as where the server cannot.
void scaleBy(MagWidget &w, bool server)
{
    w.picture()->setServerScalingAllowed(server);
}

xcb_connection_t *qtConnection()
{
    return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}

// Empty when `shown` is `capture` enlarged `zoom` times over `area`; otherwise the first
// pixel that is off.
QString enlargementMismatch(const QImage &shown, const QImage &capture, int zoom, const QRect &area)
{
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (shown.pixel(x, y) != capture.pixel(x / zoom, y / zoom))
                return QStringLiteral("pixel (%1, %2) is off").arg(x).arg(y);
    return QString();
}

// A pixmap's pixels, read back from the X server.
QImage pixmapImage(xcb_connection_t *c, xcb_pixmap_t pixmap, const QSize &size)
{
    QImage image(size, QImage::Format_RGB32);
    // A band of rows at a time keeps every reply well within the server's limits.
    for (int top = 0; top < size.height(); top += 8) {
        const int rows = std::min(8, size.height() - top);
        xcb_get_image_reply_t *reply = xcb_get_image_reply(c,
            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, 0, int16_t(top),
                uint16_t(size.width()), uint16_t(rows), ~0u),
            nullptr);
        if (!reply)
            return QImage();
        const auto *data = reinterpret_cast<const quint32 *>(xcb_get_image_data(reply));
        for (int y = 0; y < rows; ++y) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(top + y));
            for (int x = 0; x < size.width(); ++x)
                line[x] = data[size_t(y) * size_t(size.width()) + size_t(x)] | 0xff000000u;
        }
        std::free(reply);
    }
    return image;
}

} // namespace

class TestCapture : public QObject
{
    Q_OBJECT

private slots:
    void init() { QVERIFY(XTestServer::setRootPattern()); }
    void picture_data();
    void picture();
    void followsResize();
    void drawnBeforeReturning();
    void nothingWhileArmed();
    void refreshFollowsScreen();
    void noAutorefresh();
    void rateChosenDuringPick();
    void segmentKept();
    void rendered_data();
    void rendered();
    void ownWindowOnly();
    void exposed_data();
    void exposed();
    void wideExact_data();
    void wideExact();
};

void TestCapture::picture_data()
{
    QTest::addColumn<bool>("shared"); // false: Qt's grab, as without shared memory
    QTest::addColumn<bool>("server"); // false: enlarged by the program
    QTest::addColumn<QPoint>("windowPos");
    QTest::addColumn<QSize>("area"); // of the picture
    QTest::addColumn<int>("zoomIndex");
    QTest::addColumn<QPoint>("centre");
    QTest::addColumn<QRect>("rect"); // expected capture, in root coordinates
    // Every row every way: the pixels must not depend on how they were read or enlarged.
    for (const bool shared : { true, false }) {
        for (const bool server : { true, false }) {
            const auto row = [shared, server](const char *name) -> QTestData & {
                return QTest::addRow("%s, %s, %s", name, shared ? "shared memory" : "Qt's grab",
                           server ? "X server enlarges" : "program enlarges")
                    << shared << server;
            };
            const QPoint low(500, 560); // out of the way of captures near the top
            row("100%") << low << QSize(300, 120) << 0 << QPoint(300, 200)
                        << QRect(150, 140, 300, 120);
            row("300% rounds up") << low << QSize(301, 100) << 2 << QPoint(300, 200)
                                  << QRect(250, 183, 101, 34);
            row("800%") << low << QSize(400, 200) << 7 << QPoint(300, 200)
                        << QRect(275, 188, 50, 25);
            row("1600%") << low << QSize(400, 200) << 8 << QPoint(300, 200)
                         << QRect(288, 194, 25, 13);
            row("top-right corner")
                << low << QSize(300, 100) << 2 << QPoint(1020, 5) << QRect(924, 0, 100, 34);
            row("top-left corner, 1600%")
                << low << QSize(300, 100) << 8 << QPoint(1, 1) << QRect(0, 0, 19, 7);
            row("bottom-right corner") << QPoint(0, 0) << QSize(300, 100) << 1 << QPoint(1023, 767)
                                       << QRect(874, 718, 150, 50);
            // Wider than the desktop: past the right edge it is moved left of 0; otherwise it
            // starts at 0 and reaches past the right edge. Off the screen the capture is black.
            row("wider, crosses right edge") << QPoint(-200, 560) << QSize(1300, 60) << 0
                                             << QPoint(600, 200) << QRect(-276, 170, 1300, 60);
            row("wider, starts left of 0") << QPoint(-200, 560) << QSize(1300, 60) << 0
                                           << QPoint(100, 200) << QRect(0, 170, 1300, 60);
            // Every zoom at odd sizes.
            row("200%, odd") << QPoint(10, 500) << QSize(1001, 133) << 1 << QPoint(500, 300)
                             << QRect(250, 267, 501, 67);
            row("500%, odd") << QPoint(10, 500) << QSize(1003, 131) << 4 << QPoint(500, 300)
                             << QRect(400, 287, 201, 27);
            row("600%, odd") << QPoint(10, 500) << QSize(1001, 127) << 5 << QPoint(500, 300)
                             << QRect(417, 289, 167, 22);
            row("700%, odd") << QPoint(10, 500) << QSize(999, 129) << 6 << QPoint(500, 300)
                             << QRect(429, 291, 143, 19);
        }
    }
}

void TestCapture::picture()
{
    QFETCH(bool, shared);
    QFETCH(bool, server);
    QFETCH(QPoint, windowPos);
    QFETCH(QSize, area);
    QFETCH(int, zoomIndex);
    QFETCH(QPoint, centre);
    QFETCH(QRect, rect);

    MagWidget w;
    XTestServer::x11Capture(w).setSharedMemoryAllowed(shared);
    scaleBy(w, server);
    QVERIFY(XTestServer::showWindow(w, windowPos, area));
    QVERIFY(XTestServer::realPick(w, centre));
    // Through the chooser, as the user chooses; it captures at once.
    emit chooser(w, 0)->activated(zoomIndex);
    const int zoom = zoomIndex == 8 ? 16 : zoomIndex + 1;
    QCOMPARE(w.zoom(), zoom);
    QCOMPARE(w.center(), centre);
    QCOMPARE(w.captureArea(), rect);
    QCOMPARE(captureMismatch(w.capture(), rect), QString());
    QCOMPARE(XTestServer::x11Capture(w).usedSharedMemory(), shared && sharedMemoryExpected());
    QCOMPARE(w.picture()->serverScaling(), server && serverScalingExpected());
    // The X server draws straight from the pixels that it captured into, where one request
    // took them all.
    QCOMPARE(w.picture()->drewWithoutCopy(),
        server && shared && serverScalingExpected() && QRect(0, 0, 1024, 768).contains(rect));

    const QRect onScreen = QRect(w.mapToGlobal(QPoint(0, 0)), w.size()) & QRect(0, 0, 1024, 768);
    if (onScreen.size() == w.size())
        QCOMPARE(pictureMismatch(w, rect, zoom), QString());
}

void TestCapture::followsResize()
{
    MagWidget w;
    QVERIFY(XTestServer::showWindow(w, QPoint(500, 480)));
    QVERIFY(XTestServer::realPick(w, QPoint(400, 300)));
    w.setZoom(1); // 200%
    w.resize(400, 150 + w.reserved());
    QTRY_COMPARE(w.captureArea(), QRect(300, 263, 200, 75));
    QCOMPARE(captureMismatch(w.capture(), w.captureArea()), QString());
    QCOMPARE(pictureMismatch(w, w.captureArea(), 2), QString());
}

void TestCapture::drawnBeforeReturning()
{
    MagWidget w;
    QVERIFY(XTestServer::showWindow(w, QPoint(500, 560)));
    QVERIFY(XTestServer::realPick(w, QPoint(300, 200)));
    // No event is handled between the choice and the look at the screen.
    emit chooser(w, 0)->activated(3);
    QCOMPARE(pictureMismatch(w, w.captureArea(), 4), QString());
    emit chooser(w, 0)->activated(8);
    QCOMPARE(pictureMismatch(w, w.captureArea(), 16), QString());
}

void TestCapture::nothingWhileArmed()
{
    MagWidget w;
    QVERIFY(XTestServer::showWindow(w, QPoint(500, 560)));
    QVERIFY(XTestServer::realPick(w, QPoint(400, 300)));
    const QRect before = w.captureArea();
    const QImage picture = w.capture();
    const QSize size = w.size();

    // Arm pick mode and leave it armed: no centre, so neither a zoom change nor a resize
    // captures, and the last picture stays.
    const QPoint inside = w.mapToGlobal(QPoint(10, w.pictureTop() + 5));
    QVERIFY(XTestServer::xdotool(
        { "mousemove", QString::number(inside.x()), QString::number(inside.y()), "click", "1" }));
    QTRY_VERIFY(w.isPicking());
    QCOMPARE(w.center(), QPoint(-1, -1));
    XTestServer::setRootPattern(7);
    w.setZoom(3);
    w.resize(w.width() + 40, w.height() + 20);
    QTRY_COMPARE(w.size(), size + QSize(40, 20));
    QCOMPARE(w.captureArea(), before);
    QCOMPARE(w.capture(), picture);

    // Ending the pick captures at the new zoom and size.
    QVERIFY(XTestServer::xdotool({ "mousemove", "200", "100", "mousedown", "1", "mouseup", "1" }));
    QTRY_VERIFY(!w.isPicking());
    QCOMPARE(w.zoom(), 4);
    QCOMPARE(captureMismatch(w.capture(), w.captureArea(), 7), QString());
}

void TestCapture::refreshFollowsScreen()
{
    MagWidget w;
    QVERIFY(XTestServer::showWindow(w, QPoint(500, 560)));
    QVERIFY(XTestServer::realPick(w, QPoint(300, 200)));
    emit chooser(w, 1)->activated(1); // "4 per second"
    QVERIFY(w.isRefreshing());
    QVERIFY(XTestServer::setRootPattern(5));
    QTRY_COMPARE(captureMismatch(w.capture(), w.captureArea(), 5), QString());
    XTestServer::sync(300);
    QCOMPARE(pictureMismatch(w, w.captureArea(), 1, 5), QString());
}

void TestCapture::noAutorefresh()
{
    MagWidget w;
    QVERIFY(XTestServer::showWindow(w, QPoint(500, 560)));
    QVERIFY(XTestServer::realPick(w, QPoint(300, 200)));
    emit chooser(w, 1)->activated(1);
    emit chooser(w, 1)->activated(0); // "No autorefresh" stops it at once
    QVERIFY(!w.isRefreshing());
    QVERIFY(XTestServer::setRootPattern(5));
    QTest::qWait(800); // three intervals of the rate that was chosen before
    QCOMPARE(captureMismatch(w.capture(), w.captureArea(), 0), QString());
}

void TestCapture::rateChosenDuringPick()
{
    MagWidget w;
    QVERIFY(XTestServer::showWindow(w, QPoint(500, 560)));
    QVERIFY(XTestServer::realPick(w, QPoint(300, 200)));
    emit chooser(w, 1)->activated(3); // "2 per second"
    QVERIFY(w.isRefreshing());

    // Arming stops the refresh; a rate chosen meanwhile waits for the end of the pick.
    const QPoint inside = w.mapToGlobal(QPoint(10, w.pictureTop() + 5));
    QVERIFY(XTestServer::xdotool(
        { "mousemove", QString::number(inside.x()), QString::number(inside.y()), "click", "1" }));
    QTRY_VERIFY(w.isPicking());
    QVERIFY(!w.isRefreshing());
    emit chooser(w, 1)->activated(1);
    QVERIFY(!w.isRefreshing());
    QVERIFY(XTestServer::xdotool({ "mousemove", "300", "200", "mousedown", "1", "mouseup", "1" }));
    QTRY_VERIFY(!w.isPicking());
    QVERIFY(w.isRefreshing());
    QVERIFY(XTestServer::setRootPattern(9));
    QTRY_COMPARE(captureMismatch(w.capture(), w.captureArea(), 9), QString());
}

// One segment serves every capture that fits in it; only a larger one grows it. Refreshes
// of an unchanged size write into the same image.
void TestCapture::segmentKept()
{
    if (!sharedMemoryExpected())
        QSKIP("this X server shares no memory with the program");
    X11Capture grabber;
    const QRect desktop(0, 0, 1024, 768);
    const auto fresh = [&](const QRect &rect) {
        QImage own;
        grabber.grab(rect, desktop, own);
        return own;
    };
    QImage image;
    const QRect first(10, 20, 200, 100);
    grabber.grab(first, desktop, image);
    QVERIFY(grabber.usedSharedMemory());
    const qsizetype bytes = grabber.segmentBytes();
    QVERIFY(bytes >= 200 * 100 * 4);
    const uchar *pixels = image.constBits();

    // Same size elsewhere, then smaller: the same segment, the same image for the first.
    const QRect moved(700, 600, 200, 100);
    grabber.grab(moved, desktop, image);
    QCOMPARE(image.constBits(), pixels);
    QCOMPARE(captureMismatch(image, moved), QString());
    QCOMPARE(captureMismatch(fresh(QRect(0, 0, 20, 10)), QRect(0, 0, 20, 10)), QString());
    QCOMPARE(grabber.segmentBytes(), bytes);

    // An image that someone else still holds is never written into.
    const QImage held = image;
    grabber.grab(first, desktop, image);
    QVERIFY(image.constBits() != held.constBits());
    QCOMPARE(captureMismatch(held, moved), QString());
    QCOMPARE(captureMismatch(image, first), QString());

    const QRect whole(0, 0, 1024, 768);
    QCOMPARE(captureMismatch(fresh(whole), whole), QString());
    QVERIFY(grabber.segmentBytes() >= 1024 * 768 * 4);
}

void TestCapture::rendered_data()
{
    QTest::addColumn<bool>("server");
    QTest::addColumn<int>("zoomIndex");
    for (const bool server : { true, false }) {
        const char *by = server ? "X server enlarges" : "program enlarges";
        QTest::addRow("100%%, %s", by) << server << 0;
        QTest::addRow("300%%, %s", by) << server << 2;
        QTest::addRow("1600%%, %s", by) << server << 8;
    }
}

// QWidget::grab() paints the window into an image of its own, not into the window's buffer
// on the screen: the picture must be there all the same, and the screen left as it was.
void TestCapture::rendered()
{
    QFETCH(bool, server);
    QFETCH(int, zoomIndex);
    MagWidget w;
    scaleBy(w, server);
    QVERIFY(XTestServer::showWindow(w, QPoint(500, 500), QSize(301, 101)));
    QVERIFY(XTestServer::realPick(w, QPoint(300, 200)));
    emit chooser(w, 0)->activated(zoomIndex);
    const int zoom = w.zoom();
    const QRect rect = w.captureArea();

    XTestServer::setRootPattern(1); // the window's picture must not follow the screen now
    const QImage image = static_cast<QWidget &>(w).grab().toImage();
    QCOMPARE(image.size(), w.size());
    for (int y = 0; y < w.height() - w.reserved(); ++y) {
        for (int x = 0; x < w.width(); ++x) {
            const QRgb expected = XTestServer::expectedAt(rect.x() + x / zoom, rect.y() + y / zoom);
            if (image.pixel(x, w.pictureTop() + y) != expected)
                QFAIL(qPrintable(QStringLiteral("picture pixel (%1, %2) is off").arg(x).arg(y)));
        }
    }
    QCOMPARE(pictureMismatch(w, rect, zoom), QString());
}

// Only the picture has an X window of its own; the controls stay in the window's buffer.
void TestCapture::ownWindowOnly()
{
    MagWidget w;
    QVERIFY(XTestServer::showWindow(w, QPoint(500, 500)));
    QCOMPARE(w.picture()->serverScaling(), serverScalingExpected());
    QCOMPARE(w.picture()->internalWinId() != 0, serverScalingExpected());
    for (QWidget *child : w.findChildren<QWidget *>())
        if (child != w.picture() && !child->isWindow())
            QVERIFY2(!child->internalWinId(), child->metaObject()->className());
}

void TestCapture::exposed_data()
{
    QTest::addColumn<bool>("server");
    QTest::addColumn<bool>("overwritten"); // the capture's segment read into again meanwhile
    QTest::addColumn<int>("refreshZoom"); // > 0: a new capture at that zoom while covered
    QTest::newRow("X server enlarges") << true << false << 0;
    QTest::newRow("X server enlarges, segment written over") << true << true << 0;
    QTest::newRow("X server enlarges, refreshed while covered, 200%") << true << false << 2;
    QTest::newRow("X server enlarges, refreshed while covered, 700%") << true << false << 7;
    QTest::newRow("program enlarges") << false << false << 0;
    QTest::newRow("program enlarges, refreshed while covered") << false << false << 5;
}

// A window that covered the picture goes away: the picture is drawn again, exactly, also
// when the capture's own pixels in the X server have been written over meanwhile.
void TestCapture::exposed()
{
    QFETCH(bool, server);
    QFETCH(bool, overwritten);
    QFETCH(int, refreshZoom);
    MagWidget w;
    scaleBy(w, server);
    QVERIFY(XTestServer::showWindow(w, QPoint(500, 500), QSize(301, 121)));
    QVERIFY(XTestServer::realPick(w, QPoint(300, 200)));
    emit chooser(w, 0)->activated(2);
    const QRect rect = w.captureArea();
    QCOMPARE(pictureMismatch(w, rect, 3), QString());
    if (overwritten)
        XTestServer::x11Capture(w).readShared(QRect(600, 500, 120, 40));

    QWidget cover;
    cover.setAutoFillBackground(true);
    QPalette palette = cover.palette();
    palette.setColor(QPalette::Window, Qt::magenta);
    cover.setPalette(palette);
    const QPoint picture = w.mapToGlobal(QPoint(0, w.pictureTop()));
    cover.setGeometry(QRect(picture + QPoint(20, 10), QSize(200, 80)));
    cover.show();
    QVERIFY(QTest::qWaitForWindowExposed(&cover));
    QTRY_COMPARE(XTestServer::screenImage(QRect(picture + QPoint(30, 20), QSize(1, 1))).pixel(0, 0),
        QColor(Qt::magenta).rgb());
    int zoom = 3;
    QRect shown = rect;
    if (refreshZoom) {
        // Rows copied from under the cover come out wrong; the server says which, and they
        // are drawn again.
        emit chooser(w, 0)->activated(refreshZoom - 1);
        zoom = refreshZoom;
        shown = w.captureArea();
        const QRect covered = cover.geometry().translated(-picture);
        const QSize area(w.width(), w.height() - w.reserved());
        const auto outsideCover = [&] {
            const QImage screen = XTestServer::screenImage(QRect(picture, area));
            for (int y = 0; y < area.height(); ++y)
                for (int x = 0; x < area.width(); ++x)
                    if (!covered.contains(x, y)
                        && screen.pixel(x, y)
                            != XTestServer::expectedAt(shown.x() + x / zoom, shown.y() + y / zoom))
                        return QStringLiteral("picture pixel (%1, %2) is off").arg(x).arg(y);
            return QString();
        };
        QTRY_COMPARE(outsideCover(), QString());
    }
    cover.hide();
    QTRY_COMPARE(pictureMismatch(w, shown, zoom), QString());
    QCOMPARE(w.picture()->serverScaling(), server && serverScalingExpected());
}

void TestCapture::wideExact_data()
{
    QTest::addColumn<int>("zoom");
    QTest::addColumn<XRenderScaler::Rows>("rows");
    for (const auto rows : { XRenderScaler::Rows::Composited, XRenderScaler::Rows::Copied })
        for (const int zoom : { 1, 2, 3, 4, 5, 6, 7, 8, 16 })
            QTest::addRow("%d00%%, rows %s", zoom,
                rows == XRenderScaler::Rows::Copied ? "copied" : "composited")
                << zoom << rows;
}

// Far wider than the server's fixed-point stepping along a row stays exact (8196 pixels at
// 600%, 16387 at 700%): every pixel, drawn whole and from an odd corner.
void TestCapture::wideExact()
{
    XRenderScaler scaler;
    if (!scaler.available())
        QSKIP("this X server does not enlarge pictures");
    QFETCH(int, zoom);
    QFETCH(XRenderScaler::Rows, rows);
    const QSize picture(16411, 37);
    const QSize captureSize(
        (picture.width() + zoom - 1) / zoom, (picture.height() + zoom - 1) / zoom);
    const QImage capture = XTestServer::patternImage(captureSize, 5);
    xcb_connection_t *c = qtConnection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, 24, pixmap, root, uint16_t(picture.width()), uint16_t(picture.height()));

    const QRect whole(QPoint(0, 0), picture);
    QVERIFY(scaler.draw(pixmap, capture, true, SharedFrame(), zoom, whole, picture, 0, rows));
    QString whole1 = enlargementMismatch(pixmapImage(c, pixmap, picture), capture, zoom, whole);
    // Part of it again, over a picture of another capture: a part starts inside a block.
    const QImage other = XTestServer::patternImage(captureSize, 9);
    QVERIFY(scaler.draw(pixmap, other, true, SharedFrame(), zoom, whole, picture, 0, rows));
    const QRect part(4093, 1, 12301, 33);
    QVERIFY(scaler.draw(pixmap, capture, true, SharedFrame(), zoom, part, picture, 0, rows));
    const QImage shown = pixmapImage(c, pixmap, picture);
    xcb_free_pixmap(c, pixmap);
    QCOMPARE(whole1, QString());
    QCOMPARE(enlargementMismatch(shown, capture, zoom, part), QString());
    QCOMPARE(enlargementMismatch(shown, other, zoom, QRect(0, 0, part.left(), picture.height())),
        QString());
    QCOMPARE(enlargementMismatch(shown, other, zoom, QRect(0, 0, picture.width(), part.top())),
        QString());
    QCOMPARE(
        enlargementMismatch(shown, other, zoom,
            QRect(0, part.bottom() + 1, picture.width(), picture.height() - part.bottom() - 1)),
        QString());
}

ZOOMLET_TEST_MAIN(TestCapture)
#include "tst_capture.moc"
