// The status line: which screen pixel lies under the pointer, and its colour.
#include "testmain.h"
#include "xtestserver.h"
#include "zoomlet.h"

#include <QTest>

class TestReadout : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(XTestServer::setRootPattern()); }
};

ZOOMLET_TEST_MAIN(TestReadout)
#include "tst_readout.moc"
