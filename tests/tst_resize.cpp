// The desktop changing under a running window: a new resolution, a monitor removed or
// switched off. The next capture, the edge rule and the fitting all follow the new desktop,
// and a capture taken where the desktop no longer is does no harm.
#include "x11/x11capture.h"
#include "testmain.h"
#include "xtestserver.h"
#include "zoomlet.h"

#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTest>

#include <algorithm>

using XTestServer::captureMismatch;
using XTestServer::pictureMismatch;

namespace {

const QRect fullDesktop(0, 0, 2048, 768); // device pixels, as the X server starts
const QRect rightMonitor(1024, 0, 1024, 768);
const QSize area(300, 120); // of the picture

// Runs the shell command `command` on the test's X server, keeping this program's windows
// answering meanwhile.
bool shell(const QString &command)
{
    return XTestServer::run(QStringLiteral("bash"), { QStringLiteral("-c"), command });
}

// The same, but without handling a single event until it is done: Qt still believes in the
// desktop as it was before.
bool shellBehindQtsBack(const QString &command)
{
    return QProcess::execute(QStringLiteral("bash"), { QStringLiteral("-c"), command }) == 0;
}

bool hasScreen(const QRect &geometry)
{
    const auto screens = QGuiApplication::screens();
    return std::any_of(screens.begin(), screens.end(),
        [&](const QScreen *s) { return s->geometry() == geometry; });
}

bool onSomeScreen(const QPoint &p)
{
    const auto screens = QGuiApplication::screens();
    return std::any_of(screens.begin(), screens.end(),
        [&](const QScreen *s) { return s->geometry().contains(p); });
}

bool showAt(MagWidget &w, const QPoint &pos, const QSize &picture = area)
{
    w.setMinimumSize(0, 0); // the picture is what counts here, not the controls row
    return XTestServer::showWindow(w, pos, picture);
}

} // namespace

class TestResize : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void resolutionChange_data();
    void resolutionChange();
    void monitorGone_data();
    void monitorGone();
};

void TestResize::initTestCase()
{
    QCOMPARE(XTestServer::rootSize(), fullDesktop.size());
    QVERIFY(shell(QStringLiteral("xrandr --newmode 1600x600 0 1600 0 0 0 600 0 0 0"
                                 " && xrandr --addmode screen 1600x600")));
}

// Every test starts on the one monitor of the whole 2048 x 768 screen.
void TestResize::init()
{
    QVERIFY(shell(QStringLiteral("xrandr --delmonitor L 2>/dev/null; "
                                 "xrandr --delmonitor R 2>/dev/null; "
                                 "xrandr --output screen --mode 2048x768")));
    QTRY_VERIFY(QGuiApplication::screens().size() == 1 && hasScreen(fullDesktop));
    QCOMPARE(X11Capture::rootDesktopRect(), fullDesktop);
    QVERIFY(XTestServer::setRootPattern());
}

void TestResize::resolutionChange_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("change");
    QTest::newRow("new mode") << QString()
                              << QStringLiteral("xrandr --output screen --mode 1600x600");
    // No monitor is left, only the root window.
    QTest::newRow("output off, frame buffer resized")
        << QString() << QStringLiteral("xrandr --output screen --off --fb 1600x600");
    // Monitors set by hand keep their place when the mode changes: X then tells of a
    // monitor that reaches past the root window.
    QTest::newRow("new mode, two monitors set by hand")
        << QStringLiteral("xrandr --setmonitor L 1024/270x768/200+0+0 screen"
                          " && xrandr --setmonitor R 1024/270x768/200+1024+0 none")
        << QStringLiteral("xrandr --output screen --mode 1600x600");
}

void TestResize::resolutionChange()
{
    QFETCH(QString, setup);
    QFETCH(QString, change);
    const QRect smaller(0, 0, 1600, 600);

    if (!setup.isEmpty()) {
        QVERIFY(shell(setup));
        QTRY_VERIFY(hasScreen(rightMonitor));
    }
    MagWidget w;
    QVERIFY(showAt(w, QPoint(100, 100)));
    // Near the bottom-right corner of the desktop as it is now, outside the one to come.
    QVERIFY(XTestServer::realPick(w, QPoint(1900, 700)));
    QCOMPARE(w.captureArea(), QRect(1748, 640, 300, 120));
    QCOMPARE(captureMismatch(w.capture(), w.captureArea()), QString());
    w.setRefresh(1); // 4 per second

    // A capture while Qt has not heard of the change: its rectangle lies where the desktop
    // was. Whatever it reads there, it has the size asked for and nothing breaks.
    QVERIFY(shellBehindQtsBack(change));
    QCOMPARE(XTestServer::rootSize(), smaller.size());
    QVERIFY2(QGuiApplication::primaryScreen()->virtualGeometry() == fullDesktop,
        "Qt has seen the change already");
    w.setZoom(1);
    QCOMPARE(w.capture().size(), w.captureArea().size());
    QCOMPARE(w.captureArea().size(), QSize(150, 60));

    QTRY_COMPARE(X11Capture::rootDesktopRect(), smaller);
    // The next refresh keeps the capture on the new desktop: it ends at its far corner.
    QTRY_COMPARE(w.captureArea(), QRect(1450, 540, 150, 60));
    QCOMPARE(captureMismatch(w.capture(), w.captureArea()), QString());
    XTestServer::sync(300); // one more tick, drawn
    QCOMPARE(pictureMismatch(w, w.captureArea(), 2), QString());

    // A new pick at the new right edge.
    w.setRefresh(0);
    QVERIFY(XTestServer::realPick(w, QPoint(1590, 10)));
    QCOMPARE(w.captureArea(), QRect(1450, 0, 150, 60));
    QCOMPARE(captureMismatch(w.capture(), w.captureArea()), QString());
    QCOMPARE(pictureMismatch(w, w.captureArea(), 2), QString());

    // The fitting stops where the enlarged drag reaches the new width: 410 x 4 = 1640 is
    // not below 1600, so 400% (on the 2048 pixels before, 500% would match better).
    w.resize(600, 200 + w.reserved());
    QTRY_COMPARE(w.size(), QSize(600, 200 + w.reserved()));
    QVERIFY(XTestServer::realPick(w, QPoint(100, 450), QPoint(510, 462)));
    QCOMPARE(w.zoom(), 4);
    QCOMPARE(w.size(), QSize(1640, 48 + w.reserved()));
    QCOMPARE(w.captureArea(), QRect(100, 450, 410, 12));
    QCOMPARE(captureMismatch(w.capture(), w.captureArea()), QString());
}

void TestResize::monitorGone_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QPoint>("windowPos"); // on a monitor that stays
    QTest::addColumn<QPoint>("centre"); // screen, on the monitor that goes
    QTest::addColumn<QString>("change");
    QTest::addColumn<QRect>("desktop"); // afterwards
    QTest::addColumn<QRect>("rect"); // the next capture
    QTest::addColumn<QString>("restore");

    const QString twoMonitors
        = QStringLiteral("xrandr --setmonitor L 1024/270x768/200+0+0 screen"
                         " && xrandr --setmonitor R 1024/270x768/200+1024+0 none");
    QTest::newRow("second monitor removed")
        << twoMonitors << QPoint(100, 380) << QPoint(1500, 300)
        << QStringLiteral("xrandr --delmonitor R") << QRect(0, 0, 1024, 768)
        << QRect(724, 240, 300, 120)
        << QStringLiteral("xrandr --setmonitor R 1024/270x768/200+1024+0 none");
    // The output gets its own monitor back, over the whole screen and over R.
    QTest::newRow("first monitor removed, monitors overlap")
        << twoMonitors << QPoint(1100, 380) << QPoint(300, 300)
        << QStringLiteral("xrandr --delmonitor L") << fullDesktop << QRect(150, 240, 300, 120)
        << QStringLiteral("xrandr --setmonitor L 1024/270x768/200+0+0 screen");
    // What is left starts at x = 1024: a capture from further left is moved onto it.
    QTest::newRow("output off, a monitor at x = 1024 stays")
        << QStringLiteral("xrandr --setmonitor R 1024/270x768/200+1024+0 none") << QPoint(1100, 380)
        << QPoint(300, 300) << QStringLiteral("xrandr --output screen --off --fb 2048x768")
        << rightMonitor << QRect(1024, 240, 300, 120)
        << QStringLiteral("xrandr --output screen --auto");
}

void TestResize::monitorGone()
{
    QFETCH(QString, setup);
    QFETCH(QPoint, windowPos);
    QFETCH(QPoint, centre);
    QFETCH(QString, change);
    QFETCH(QRect, desktop);
    QFETCH(QRect, rect);
    QFETCH(QString, restore);

    QVERIFY(shell(setup));
    QTRY_VERIFY(hasScreen(rightMonitor));
    MagWidget w;
    QVERIFY(showAt(w, windowPos));
    QVERIFY(XTestServer::realPick(w, centre));
    const QRect before(centre - QPoint(area.width() / 2, area.height() / 2), area);
    QCOMPARE(w.captureArea(), before);
    QCOMPARE(captureMismatch(w.capture(), before), QString());
    w.setRefresh(1); // 4 per second

    // Captured once more before Qt knows: from a monitor that is no longer there.
    QVERIFY(shellBehindQtsBack(change));
    QVERIFY2(QGuiApplication::primaryScreen()->virtualGeometry() == fullDesktop,
        "Qt has seen the change already");
    w.setZoom(0);
    QCOMPARE(w.captureArea(), before);
    QCOMPARE(w.capture().size(), before.size());

    QTRY_COMPARE(X11Capture::rootDesktopRect(), desktop);
    QTRY_COMPARE(w.captureArea(), rect);
    QCOMPARE(captureMismatch(w.capture(), rect), QString());
    XTestServer::sync(300); // one more tick, drawn
    QCOMPARE(pictureMismatch(w, rect, 1), QString());

    // The monitor back: a pick there captures it again.
    w.setRefresh(0);
    QVERIFY(shell(restore));
    QTRY_VERIFY(X11Capture::rootDesktopRect() == fullDesktop && onSomeScreen(centre));
    QVERIFY(XTestServer::realPick(w, centre));
    QCOMPARE(w.captureArea(), before);
    QCOMPARE(captureMismatch(w.capture(), before), QString());
}

ZOOMLET_TEST_MAIN(TestResize)
#include "tst_resize.moc"
