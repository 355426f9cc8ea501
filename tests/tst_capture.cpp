// What the picture area shows: the screen around the centre, every pixel an exact z x z block.
#include "testmain.h"
#include "xtestserver.h"
#include "zoomlet.h"

#include <QComboBox>
#include <QTest>

using XTestServer::patternAt;

class TestCapture : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(XTestServer::setRootPattern()); }
    void smoke();
};

void TestCapture::smoke()
{
    MagWidget w;
    w.move(600, 600);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(XTestServer::realPick(w, QPoint(300, 200)));
    w.setZoom(3);
    XTestServer::sync(100);
    XTestServer::screenImage(QRect(QPoint(0, 0), XTestServer::rootSize())).save("/tmp/shot.png");
    qDebug() << w.captureArea() << w.geometry();
}

ZOOMLET_TEST_MAIN(TestCapture)
#include "tst_capture.moc"
