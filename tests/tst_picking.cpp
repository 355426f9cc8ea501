// placeholder
#include "testmain.h"
#include "xtestserver.h"
#include "zoomlet.h"

#include <QTest>

class TestPicking : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(XTestServer::setRootPattern()); }
};

ZOOMLET_TEST_MAIN(TestPicking)
#include "tst_picking.moc"
