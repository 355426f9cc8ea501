// Picking what to magnify with real pointer input: a click in the window arms pick mode,
// the mouse grab brings the next press from anywhere on the screen, and a drag fits the zoom.
#include "testmain.h"
#include "xtestserver.h"
#include "zoomlet.h"

#include <QComboBox>
#include <QSignalSpy>
#include <QTest>

using XTestServer::captureMismatch;
using XTestServer::pictureMismatch;

namespace {

QStringList at(const QPoint &p)
{
    return { QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y()) };
}

// Arms pick mode with a real click in the picture area.
bool arm(MagWidget &w)
{
    const QPoint inside = w.mapToGlobal(QPoint(20, w.pictureTop() + 5));
    return XTestServer::xdotool(at(inside) << "click"
                                           << "1")
        && QTest::qWaitFor([&] { return w.isPicking(); }, 5000);
}

} // namespace

class TestPicking : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(XTestServer::setRootPattern()); }
    void drag_data();
    void drag();
    void armingGrabsTheMouse();
    void furtherPressMovesCentre();
    void doubleClickPicksThatPoint();
};

void TestPicking::drag_data()
{
    QTest::addColumn<QPoint>("windowPos");
    QTest::addColumn<QSize>("area"); // of the picture, before the pick
    QTest::addColumn<QPoint>("press");
    QTest::addColumn<QPoint>("release");
    QTest::addColumn<int>("zoom");
    QTest::addColumn<QSize>("newArea");
    QTest::addColumn<QRect>("rect"); // the capture afterwards

    const QPoint low(400, 420);
    QTest::newRow("120x60 into 600x300 gives 500%")
        << low << QSize(600, 300) << QPoint(50, 50) << QPoint(170, 110) << 5 << QSize(600, 300)
        << QRect(50, 50, 120, 60);
    QTest::newRow("the same, dragged backwards")
        << low << QSize(600, 300) << QPoint(170, 110) << QPoint(50, 50) << 5 << QSize(600, 300)
        << QRect(50, 50, 120, 60);
    QTest::newRow("the same, bottom-left to top-right")
        << low << QSize(600, 300) << QPoint(50, 110) << QPoint(170, 50) << 5 << QSize(600, 300)
        << QRect(50, 50, 120, 60);
    QTest::newRow("200x150 steps down to 200%")
        << low << QSize(600, 300) << QPoint(20, 30) << QPoint(220, 180) << 2 << QSize(400, 300)
        << QRect(20, 30, 200, 150);
    QTest::newRow("300x240 tie keeps 200%")
        << QPoint(400, 0) << QSize(600, 300) << QPoint(20, 500) << QPoint(320, 740) << 2
        << QSize(600, 480) << QRect(20, 500, 300, 240);
    QTest::newRow("larger than the area stays 100%")
        << low << QSize(300, 100) << QPoint(10, 10) << QPoint(330, 110) << 1 << QSize(320, 100)
        << QRect(10, 10, 320, 100);
    QTest::newRow("11 and 11 fits, up to 800% only")
        << low << QSize(600, 300) << QPoint(100, 100) << QPoint(111, 111) << 8 << QSize(88, 88)
        << QRect(100, 100, 11, 11);
    // At most 10 pixels on one axis: a plain pick at the press point.
    QTest::newRow("11 and 10 does not fit")
        << low << QSize(600, 300) << QPoint(100, 100) << QPoint(111, 110) << 1 << QSize(600, 300)
        << QRect(0, 0, 600, 300);
    QTest::newRow("10 and 50 does not fit")
        << low << QSize(600, 300) << QPoint(300, 200) << QPoint(290, 250) << 1 << QSize(600, 300)
        << QRect(0, 50, 600, 300);
}

void TestPicking::drag()
{
    QFETCH(QPoint, windowPos);
    QFETCH(QSize, area);
    QFETCH(QPoint, press);
    QFETCH(QPoint, release);
    QFETCH(int, zoom);
    QFETCH(QSize, newArea);
    QFETCH(QRect, rect);

    MagWidget w;
    QVERIFY(XTestServer::showWindow(w, windowPos, area));
    QComboBox *zoomCombo = w.findChildren<QComboBox *>().first();
    QSignalSpy activated(zoomCombo, &QComboBox::activated);

    QVERIFY(XTestServer::realPick(w, press, release));
    QCOMPARE(w.zoom(), zoom);
    QCOMPARE(zoomCombo->currentIndex(), zoom - 1);
    QCOMPARE(activated.count(), 0); // shown in the chooser, not chosen through it
    if (newArea.width() < w.minimumWidth()) {
        // Narrower than the controls row allows: the window keeps its minimum width, and the
        // picture shows the rectangle from its top-left corner at the fitted zoom.
        QCOMPARE(w.size(), QSize(w.minimumWidth(), newArea.height() + w.reserved()));
        QCOMPARE(w.captureArea().topLeft().y(), rect.y());
        return;
    }
    QCOMPARE(w.size(), QSize(newArea.width(), newArea.height() + w.reserved()));
    QCOMPARE(w.captureArea(), rect);
    QCOMPARE(captureMismatch(w.capture(), rect), QString());
    QCOMPARE(pictureMismatch(w, rect, zoom), QString());
    QVERIFY(QWidget::mouseGrabber() == nullptr);
}

void TestPicking::armingGrabsTheMouse()
{
    MagWidget w;
    QVERIFY(XTestServer::showWindow(w, QPoint(400, 420)));
    QVERIFY(XTestServer::realPick(w, QPoint(200, 200)));
    QCOMPARE(w.center(), QPoint(200, 200));

    // The arming click's own release changes nothing; the centre is gone until the next press.
    QVERIFY(arm(w));
    XTestServer::sync(100);
    QVERIFY(w.isPicking());
    QCOMPARE(w.center(), QPoint(-1, -1));
    QCOMPARE(QWidget::mouseGrabber(), &w);

    // Far from the window, the press still reaches it through the grab.
    QVERIFY(XTestServer::xdotool(at(QPoint(900, 50)) << "mousedown"
                                                     << "1"));
    QTRY_COMPARE(w.center(), QPoint(900, 50));
    QVERIFY(w.isPicking());
    QVERIFY(XTestServer::xdotool({ "mouseup", "1" }));
    QTRY_VERIFY(!w.isPicking());
    QVERIFY(QWidget::mouseGrabber() == nullptr);
    QCOMPARE(w.center(), QPoint(900, 50));
}

void TestPicking::furtherPressMovesCentre()
{
    MagWidget w;
    QVERIFY(XTestServer::showWindow(w, QPoint(400, 420)));
    QVERIFY(arm(w));
    QVERIFY(XTestServer::xdotool(at(QPoint(100, 100)) << "mousedown"
                                                      << "1"));
    QTRY_COMPARE(w.center(), QPoint(100, 100));
    // A second button before the release: the centre follows it, and its release ends the pick.
    QVERIFY(XTestServer::xdotool(at(QPoint(300, 250)) << "mousedown"
                                                      << "3"));
    QTRY_COMPARE(w.center(), QPoint(300, 250));
    QVERIFY(XTestServer::xdotool({ "mouseup", "3" }));
    QTRY_VERIFY(!w.isPicking());
    QCOMPARE(w.zoom(), 1);
    QCOMPARE(captureMismatch(w.capture(), w.captureArea()), QString());
    // The first button's release comes after the pick and changes nothing.
    const QSize size = w.size();
    QVERIFY(XTestServer::xdotool(at(QPoint(500, 100)) << "mouseup"
                                                      << "1"));
    XTestServer::sync(100);
    QVERIFY(!w.isPicking());
    QCOMPARE(w.center(), QPoint(300, 250));
    QCOMPARE(w.size(), size);
}

void TestPicking::doubleClickPicksThatPoint()
{
    MagWidget w;
    QVERIFY(XTestServer::showWindow(w, QPoint(400, 420)));
    const QPoint inside = w.mapToGlobal(QPoint(30, w.pictureTop() + 10));
    QVERIFY(XTestServer::xdotool(at(inside) << "click"
                                            << "--repeat"
                                            << "2"
                                            << "--delay"
                                            << "60"
                                            << "1"));
    QTRY_VERIFY(!w.isPicking() && w.center() == inside);
    QVERIFY(QWidget::mouseGrabber() == nullptr);
    QCOMPARE(w.zoom(), 1);
}

ZOOMLET_TEST_MAIN(TestPicking)
#include "tst_picking.moc"
