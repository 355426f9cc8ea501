// placeholder
#include "testmain.h"
#include "xtestserver.h"
#include "zoomlet.h"

#include <QTest>

class TestCapture : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(XTestServer::setRootPattern()); }
};

ZOOMLET_TEST_MAIN(TestCapture)
#include "tst_capture.moc"
