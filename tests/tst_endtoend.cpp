// placeholder
#include "testmain.h"
#include "xtestserver.h"
#include "zoomlet.h"

#include <QTest>

class TestEndtoend : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(XTestServer::setRootPattern()); }
};

ZOOMLET_TEST_MAIN(TestEndtoend)
#include "tst_endtoend.moc"
