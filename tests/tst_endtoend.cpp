// The built program as a user meets it: started as a process, driven with real X input and
// checked from what the screen shows.
#include "testmain.h"
#include "xtestserver.h"
#include "zoomlet.h"

#include <QComboBox>
#include <QProcess>
#include <QTest>

using namespace XTestServer;

namespace {

QStringList at(const QPoint &p)
{
    return { QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y()) };
}

int samePixels(const QImage &a, const QImage &b)
{
    int same = 0;
    for (int y = 0; y < qMin(a.height(), b.height()); ++y)
        for (int x = 0; x < qMin(a.width(), b.width()); ++x)
            same += a.pixel(x, y) == b.pixel(x, y);
    return same;
}

} // namespace

class TestEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(setRootPattern()); }
    void dragFitsZoomAndWindow();
};

void TestEndToEnd::dragFitsZoomAndWindow()
{
    QProcess zoomlet;
    zoomlet.setProcessChannelMode(QProcess::ForwardedChannels);
    zoomlet.start(qEnvironmentVariable("ZOOMLET_BINARY"), {});
    QVERIFY(zoomlet.waitForStarted());
    const quint32 window = findWindow(zoomlet.processId());
    QVERIFY(window);

    // It starts with a picture area 60 pixels tall, which tells the rows it reserves.
    MagWidget reference; // the same controls, never shown, for comparing the chooser
    const int reserved = windowGeometry(window).height() - 60;
    QCOMPARE(reserved, reference.reserved());

    QVERIFY(xdotool({ "windowmove", QString::number(window), "400", "420" }));
    QVERIFY(
        xdotool({ "windowsize", QString::number(window), "600", QString::number(300 + reserved) }));
    QTRY_COMPARE(windowGeometry(window), QRect(400, 420, 600, 300 + reserved));

    // Click in the picture area; the program grabs the mouse.
    QVERIFY(xdotool(at(QPoint(420, 420 + 30)) << "click"
                                              << "1"));
    QTRY_VERIFY(pointerGrabbed());
    // Drag out 120 x 60 pixels elsewhere on the screen: 500% fills the 600 x 300 area.
    QVERIFY(xdotool(at(QPoint(170, 110)) << "mousedown"
                                         << "1"));
    QVERIFY(xdotool(at(QPoint(120, 80)) << "sleep"
                                        << "0.05"
                                        << "mousemove"
                                        << "50"
                                        << "50"));
    QVERIFY(xdotool({ "mouseup", "1" }));
    QTRY_VERIFY(!pointerGrabbed());
    QTRY_COMPARE(windowGeometry(window), QRect(400, 420, 600, 300 + reserved));

    // The picture: the rectangle's pixels from its top-left corner, each a 5 x 5 block.
    sync(200);
    const QImage picture = screenImage(QRect(400, 420 + 24, 600, 300));
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 600; ++x)
            if (picture.pixel(x, y) != patternAt(50 + x / 5, 50 + y / 5))
                QFAIL(qPrintable(QStringLiteral("picture pixel (%1, %2) is off").arg(x).arg(y)));

    // The zoom chooser shows "500%": of the nine labels, that one looks exactly like it.
    QComboBox *chooser = reference.findChildren<QComboBox *>().first();
    const QImage shown = screenImage(QRect(QPoint(400, 420) + chooser->pos(), chooser->size()));
    int best = -1, bestSame = -1;
    for (int i = 0; i < chooser->count(); ++i) {
        chooser->setCurrentIndex(i);
        const int same = samePixels(shown, chooser->grab().toImage());
        if (same > bestSame) {
            best = i;
            bestSame = same;
        }
    }
    QCOMPARE(chooser->itemText(best), QStringLiteral("500%"));
    QCOMPARE(bestSame, chooser->width() * chooser->height());

    QVERIFY(closeWindow(window));
    QVERIFY(zoomlet.state() == QProcess::NotRunning || zoomlet.waitForFinished(10000));
    QCOMPARE(zoomlet.exitCode(), 0);
}

ZOOMLET_TEST_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
