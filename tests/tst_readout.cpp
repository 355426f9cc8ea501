// The status line: which screen pixel lies under the pointer, and its colour.
#include "magnify.h"
#include "pictureview.h"
#include "testmain.h"
#include "xtestserver.h"
#include "zoomlet.h"

#include <QComboBox>
#include <QFocusEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QProcess>
#include <QTest>

using XTestServer::moveTo;
using XTestServer::patternAt;

namespace {

// Screen position of every window here: clear of every capture that the tests take.
const QPoint windowPos(300, 300);

QLabel *statusLine(MagWidget &w)
{
    return w.findChild<QLabel *>(QString(), Qt::FindDirectChildrenOnly);
}

QComboBox *zoomChooser(MagWidget &w)
{
    return w.findChildren<QComboBox *>(QString(), Qt::FindDirectChildrenOnly).value(0);
}

int pictureHeight(MagWidget &w)
{
    return w.height() - w.reserved();
}

// The picture area in root coordinates.
QRect pictureOnScreen(MagWidget &w)
{
    return QRect(w.mapToGlobal(QPoint(0, w.pictureTop())), QSize(w.width(), pictureHeight(w)));
}

// Real pointer motion to the window position `pos`.
bool pointTo(MagWidget &w, const QPoint &pos)
{
    const QPoint at = w.mapToGlobal(pos);
    return XTestServer::xdotool(
        { QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()) });
}

// The screen position that the root pattern paints in `colour`.
QPoint patternPos(QRgb colour)
{
    return QPoint(
        qRed(colour) | ((qGreen(colour) & 0xf) << 8), (qGreen(colour) >> 4) | (qBlue(colour) << 4));
}

// The status text that names the screen pixel that shows as `colour`.
QString naming(QRgb colour)
{
    return Magnify::readoutText(patternPos(colour), true, colour);
}

// Shows `w` and picks `centre` with real input, then sets the zoom chooser's `zoomIndex`.
bool showPicked(MagWidget &w, const QPoint &centre, int zoomIndex)
{
    w.move(windowPos);
    w.show();
    if (!QTest::qWaitForWindowExposed(&w) || !XTestServer::realPick(w, centre))
        return false;
    w.setZoom(zoomIndex);
    return true;
}

// What the window shows in its picture area, read back from the screen; null unless that is
// its capture enlarged.
QImage shownPicture(MagWidget &w)
{
    const QImage expected
        = Magnify::replicate(w.capture(), w.zoom()).copy(0, 0, w.width(), pictureHeight(w));
    QImage shown;
    const bool showing = QTest::qWaitFor(
        [&] {
            shown = XTestServer::screenImage(pictureOnScreen(w));
            return shown == expected;
        },
        5000); // ms
    return showing ? shown : QImage();
}

} // namespace

class TestReadout : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(XTestServer::setRootPattern()); }
    void clampedEdge_data();
    void clampedEdge();
    void boundaryRows_data();
    void boundaryRows();
    void nothingCapturedClears();
    void pickModeClears();
    void focusOutClears_data();
    void focusOutClears();
    void realPointer();
    void realFocusLoss_data();
    void realFocusLoss();
};

void TestReadout::clampedEdge_data()
{
    QTest::addColumn<QPoint>("centre"); // screen
    QTest::addColumn<int>("zoomIndex");
    // The desktop is 1024 x 768: every capture here is pushed back inside it.
    QTest::newRow("top right, 100%") << QPoint(1020, 5) << 0;
    QTest::newRow("top right, 300%") << QPoint(1020, 5) << 2;
    QTest::newRow("top right, 1600%") << QPoint(1020, 5) << 8;
    QTest::newRow("bottom left, 100%") << QPoint(2, 760) << 0;
    QTest::newRow("bottom left, 300%") << QPoint(2, 760) << 2;
    QTest::newRow("bottom left, 1600%") << QPoint(2, 760) << 8;
}

// Wherever the edge rule moved the capture, the status line names the screen pixel whose
// colour the window shows under the pointer, and one z x z block names one pixel.
void TestReadout::clampedEdge()
{
    QFETCH(QPoint, centre);
    QFETCH(int, zoomIndex);
    MagWidget w;
    QVERIFY(showPicked(w, centre, zoomIndex));
    QVERIFY2(w.captureArea().center() != centre, "the capture is not moved by the edge rule");
    QVERIFY(!w.captureArea().intersects(w.frameGeometry()));

    const QImage shown = shownPicture(w);
    QVERIFY2(!shown.isNull(), "the window does not show its capture");
    const int z = w.zoom();
    const int lastCol = (w.width() - 1) / z;
    const int lastRow = (pictureHeight(w) - 1) / z;
    const QList<QPoint> blocks = { { 0, 0 }, { lastCol, 0 }, { 0, lastRow }, { lastCol, lastRow },
        { lastCol / 2, lastRow / 2 } };
    for (const QPoint &block : blocks) {
        const QRgb colour = shown.pixel(block * z);
        QCOMPARE(patternAt(patternPos(colour).x(), patternPos(colour).y()), colour);
        const QString text = naming(colour);
        // Window pixels of the block, clipped to the picture area.
        const QRect pixels = QRect(block * z, QSize(z, z)) & shown.rect();
        for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
            for (int x = pixels.left(); x <= pixels.right(); ++x) {
                const QString got = moveTo(w, QPoint(x, y + w.pictureTop()));
                if (got != text)
                    QFAIL(qPrintable(QStringLiteral("at (%1, %2): \"%3\", expected \"%4\"")
                                         .arg(x)
                                         .arg(y + w.pictureTop())
                                         .arg(got, text)));
            }
        }
    }
}

void TestReadout::boundaryRows_data()
{
    QTest::addColumn<int>("zoomIndex");
    QTest::addColumn<int>("rows"); // of the picture area
    // Whether the status label's top row still maps to a captured row: only when the
    // picture area ends inside a block.
    QTest::addColumn<bool>("labelRowValid");
    QTest::newRow("100%") << 0 << 60 << false;
    QTest::newRow("300%, whole blocks") << 2 << 60 << false;
    QTest::newRow("300%, one row more") << 2 << 61 << true;
    QTest::newRow("1600%, part block") << 8 << 60 << true;
    QTest::newRow("1600%, whole blocks") << 8 << 64 << false;
}

void TestReadout::boundaryRows()
{
    QFETCH(int, zoomIndex);
    QFETCH(int, rows);
    QFETCH(bool, labelRowValid);
    MagWidget w;
    w.resize(w.width(), w.reserved() + rows);
    QVERIFY(showPicked(w, QPoint(200, 150), zoomIndex));
    QCOMPARE(pictureHeight(w), rows);

    const int f = zoomChooser(w)->fontMetrics().height();
    // h - f - 4 is the status label's top row only when its font is as tall as the chooser's.
    QCOMPARE(statusLine(w)->height(), f + 4);
    const int h = w.height();
    const int top = w.pictureTop();
    const int x = w.width() / 2;
    const int z = w.zoom();
    const auto reading = [&](int row, bool valid) {
        const QPoint screen = w.captureArea().topLeft() + QPoint(x / z, row);
        return Magnify::readoutText(screen, valid, patternAt(screen.x(), screen.y()));
    };

    QCOMPARE(moveTo(w, QPoint(x, top)), reading(0, true));
    QCOMPARE(moveTo(w, QPoint(x, top - 1)), QString());
    QCOMPARE(moveTo(w, QPoint(x, h - f - 4)), reading(rows / z, labelRowValid));
    QCOMPARE(moveTo(w, QPoint(x, h - f - 3)), QString());
}

void TestReadout::nothingCapturedClears()
{
    MagWidget w;
    w.move(windowPos);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(w.capture().isNull());
    for (int y : { w.pictureTop(), w.pictureTop() + 30, w.height() - 1 })
        QCOMPARE(moveTo(w, QPoint(10, y)), QString());
}

void TestReadout::pickModeClears()
{
    const QPoint centre(150, 100); // screen
    MagWidget w;
    QVERIFY(showPicked(w, centre, 0));
    const QPoint probe(10, w.pictureTop() + 10);
    const QString reading = moveTo(w, probe);
    QVERIFY(!reading.isEmpty());

    // Armed as the user arms it, by a click in the window.
    QVERIFY(pointTo(w, QPoint(w.width() / 2, w.pictureTop() + 2)));
    QVERIFY(XTestServer::xdotool({ "click", "1" }));
    QTRY_VERIFY(w.isPicking());
    QCOMPARE(moveTo(w, probe), QString());

    // The same centre picked again: the readout comes back.
    QVERIFY(XTestServer::xdotool(
        { "mousemove", QString::number(centre.x()), QString::number(centre.y()), "click", "1" }));
    QTRY_VERIFY(!w.isPicking());
    QCOMPARE(w.center(), centre);
    QCOMPARE(moveTo(w, probe), reading);
}

void TestReadout::focusOutClears_data()
{
    QTest::addColumn<Qt::FocusReason>("reason");
    QTest::newRow("mouse") << Qt::MouseFocusReason;
    QTest::newRow("tab") << Qt::TabFocusReason;
    QTest::newRow("window") << Qt::ActiveWindowFocusReason;
    QTest::newRow("popup") << Qt::PopupFocusReason;
    QTest::newRow("other") << Qt::OtherFocusReason;
}

// Whatever the reason, a focus-out empties the status line and leaves everything else alone.
void TestReadout::focusOutClears()
{
    QFETCH(Qt::FocusReason, reason);
    MagWidget w;
    QVERIFY(showPicked(w, QPoint(150, 100), 3));
    w.setRefresh(8);
    const QPoint probe(10, w.pictureTop() + 10);
    const QString reading = moveTo(w, probe);
    QVERIFY(!reading.isEmpty());
    const QRect area = w.captureArea();

    QFocusEvent out(QEvent::FocusOut, reason);
    QCoreApplication::sendEvent(&w, &out);
    QCOMPARE(statusLine(w)->text(), QString());
    QVERIFY(!w.isPicking());
    QCOMPARE(w.center(), QPoint(150, 100));
    QCOMPARE(w.zoom(), 4);
    QVERIFY(w.isRefreshing());
    QCOMPARE(w.captureArea(), area);
    QCOMPARE(moveTo(w, probe), reading);
}

// The pointer as the user moves it: over the status label too, which must let it through.
void TestReadout::realPointer()
{
    MagWidget w;
    // 700%: the picture area (60 rows) ends inside a block, so the label's top row reads.
    QVERIFY(showPicked(w, QPoint(150, 100), 6));
    QVERIFY(pictureHeight(w) % w.zoom() != 0);
    const QImage shown = shownPicture(w);
    QVERIFY2(!shown.isNull(), "the window does not show its capture");
    QLabel *label = statusLine(w);
    const int f = zoomChooser(w)->fontMetrics().height();
    const int top = w.pictureTop();
    const int last = pictureHeight(w) - 1; // the picture area's last row
    const int right = w.width() - 3;

    QVERIFY(pointTo(w, QPoint(5, top)));
    QTRY_COMPARE(label->text(), naming(shown.pixel(5, 0)));
    QVERIFY(pointTo(w, QPoint(right, top + last)));
    QTRY_COMPARE(label->text(), naming(shown.pixel(right, last)));
    // The label's top row: it shows the block of the picture's last row.
    QVERIFY(pointTo(w, QPoint(10, w.height() - f - 4)));
    QTRY_COMPARE(label->text(), naming(shown.pixel(10, last)));
    QVERIFY(pointTo(w, QPoint(10, w.height() - f - 3)));
    QTRY_COMPARE(label->text(), QString());

    QVERIFY(pointTo(w, QPoint(right, top + 20)));
    QTRY_COMPARE(label->text(), naming(shown.pixel(right, 20)));
    QVERIFY(pointTo(w, QPoint(w.width() / 2, w.height() - 1)));
    QTRY_COMPARE(label->text(), QString());

    // Below the controls, above the picture.
    QVERIFY(pointTo(w, QPoint(right, top + 20)));
    QTRY_VERIFY(!label->text().isEmpty());
    QVERIFY(pointTo(w, QPoint(w.width() / 2, top - 1)));
    QTRY_COMPARE(label->text(), QString());

    // Straight from the picture onto each control, as a quick flick of the mouse goes. Only
    // what is shown in the window itself: the zoom chooser's hidden popup is a child too.
    const auto controls = w.findChildren<QWidget *>();
    for (QWidget *control : controls) {
        if (control == label || control == w.picture() || control->window() != &w
            || !control->isVisibleTo(&w))
            continue;
        QVERIFY(pointTo(w, QPoint(right, top + 20)));
        QTRY_VERIFY(!label->text().isEmpty());
        QVERIFY(pointTo(w, control->mapTo(&w, control->rect().center())));
        QTRY_COMPARE(label->text(), QString());
    }
}

void TestReadout::realFocusLoss_data()
{
    QTest::addColumn<bool>("windowHoldsFocus"); // false: the zoom chooser does
    QTest::newRow("chooser holds the focus") << false;
    QTest::newRow("window holds the focus") << true;
}

// Another X client takes the keyboard focus: the status line empties, nothing else changes.
void TestReadout::realFocusLoss()
{
    QFETCH(bool, windowHoldsFocus);
    const QString other = qEnvironmentVariable("ZOOMLET_BINARY");
    QVERIFY2(!other.isEmpty(), "ZOOMLET_BINARY names no program to take the focus");

    MagWidget w;
    QVERIFY(showPicked(w, QPoint(800, 600), 1));
    w.setRefresh(8);
    QVERIFY(XTestServer::xdotool({ "windowfocus", QString::number(w.winId()) }));
    QTRY_VERIFY(w.isActiveWindow());
    if (windowHoldsFocus)
        w.setFocus();
    else
        zoomChooser(w)->setFocus();
    QTRY_VERIFY(windowHoldsFocus ? w.hasFocus() : zoomChooser(w)->hasFocus());

    const QImage shown = shownPicture(w);
    QVERIFY2(!shown.isNull(), "the window does not show its capture");
    QLabel *label = statusLine(w);
    QVERIFY(pointTo(w, QPoint(20, w.pictureTop() + 10)));
    QTRY_COMPARE(label->text(), naming(shown.pixel(20, 10)));
    const QRect area = w.captureArea();

    QProcess process;
    process.start(other);
    QVERIFY2(process.waitForStarted(10000), qPrintable(process.errorString()));
    const quint32 id = XTestServer::findWindow(process.processId());
    QVERIFY(id != 0);
    QVERIFY(!pictureOnScreen(w).intersects(XTestServer::windowGeometry(id)));
    QVERIFY(XTestServer::xdotool({ "windowfocus", QString::number(id) }));
    QTRY_VERIFY(!w.isActiveWindow());
    QTRY_COMPARE(label->text(), QString());
    QVERIFY(!w.isPicking());
    QCOMPARE(w.center(), QPoint(800, 600));
    QCOMPARE(w.zoom(), 2);
    QVERIFY(w.isRefreshing());
    QCOMPARE(w.captureArea(), area);

    // Without the focus the pointer still reads.
    QVERIFY(pointTo(w, QPoint(30, w.pictureTop() + 15)));
    QTRY_COMPARE(label->text(), naming(shown.pixel(30, 15)));

    QVERIFY(XTestServer::closeWindow(id));
    if (!process.waitForFinished(10000))
        process.kill();
}

ZOOMLET_TEST_MAIN(TestReadout)
#include "tst_readout.moc"
