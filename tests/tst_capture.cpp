// What the picture area shows: the screen around the centre, every pixel an exact z x z
// block, kept on the desktop at its edges, and kept up to date by the refresh timer.
#include "testmain.h"
#include "x11capture.h"
#include "xtestserver.h"
#include "zoomlet.h"

#include <QComboBox>
#include <QTest>

using XTestServer::captureMismatch;
using XTestServer::pictureMismatch;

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
};

void TestCapture::picture_data()
{
    QTest::addColumn<bool>("shared"); // false: Qt's grab, as without shared memory
    QTest::addColumn<QPoint>("windowPos");
    QTest::addColumn<QSize>("area"); // of the picture
    QTest::addColumn<int>("zoomIndex");
    QTest::addColumn<QPoint>("centre");
    QTest::addColumn<QRect>("rect"); // expected capture, in root coordinates
    // Every row both ways: the pixels must not depend on how they were read.
    for (const bool shared : { true, false }) {
        const auto row = [shared](const char *name) -> QTestData & {
            return QTest::addRow("%s, %s", name, shared ? "shared memory" : "Qt's grab") << shared;
        };
        const QPoint low(500, 560); // out of the way of captures near the top
        row("100%") << low << QSize(300, 120) << 0 << QPoint(300, 200) << QRect(150, 140, 300, 120);
        row("300% rounds up") << low << QSize(301, 100) << 2 << QPoint(300, 200)
                              << QRect(250, 183, 101, 34);
        row("800%") << low << QSize(400, 200) << 7 << QPoint(300, 200) << QRect(275, 188, 50, 25);
        row("1600%") << low << QSize(400, 200) << 8 << QPoint(300, 200) << QRect(288, 194, 25, 13);
        row("top-right corner") << low << QSize(300, 100) << 2 << QPoint(1020, 5)
                                << QRect(924, 0, 100, 34);
        row("top-left corner, 1600%")
            << low << QSize(300, 100) << 8 << QPoint(1, 1) << QRect(0, 0, 19, 7);
        row("bottom-right corner") << QPoint(0, 0) << QSize(300, 100) << 1 << QPoint(1023, 767)
                                   << QRect(874, 718, 150, 50);
        // Wider than the desktop: past the right edge it is moved left of 0; otherwise it starts
        // at 0 and reaches past the right edge. Off the screen the capture is black.
        row("wider, crosses right edge") << QPoint(-200, 560) << QSize(1300, 60) << 0
                                         << QPoint(600, 200) << QRect(-276, 170, 1300, 60);
        row("wider, starts left of 0") << QPoint(-200, 560) << QSize(1300, 60) << 0
                                       << QPoint(100, 200) << QRect(0, 170, 1300, 60);
    }
}

void TestCapture::picture()
{
    QFETCH(bool, shared);
    QFETCH(QPoint, windowPos);
    QFETCH(QSize, area);
    QFETCH(int, zoomIndex);
    QFETCH(QPoint, centre);
    QFETCH(QRect, rect);

    MagWidget w;
    XTestServer::x11Capture(w).setSharedMemoryAllowed(shared);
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
    QCOMPARE(captureMismatch(fresh(QRect(0, 0, 20, 10)), QRect(0, 0, 20, 10)),
        QString());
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
    QTest::addColumn<int>("zoomIndex");
    QTest::newRow("100%") << 0;
    QTest::newRow("300%") << 2;
    QTest::newRow("1600%") << 8;
}

// QWidget::grab() paints the window into an image of its own, not into the window's buffer
// on the screen: the picture must be there all the same, and the screen left as it was.
void TestCapture::rendered()
{
    QFETCH(int, zoomIndex);
    MagWidget w;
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

ZOOMLET_TEST_MAIN(TestCapture)
#include "tst_capture.moc"
