// Saving the capture as a BMP file.
#include "testmain.h"
#include "xtestserver.h"
#include "zoomlet.h"

#include <QTest>

class TestSave : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(XTestServer::setRootPattern()); }
};

ZOOMLET_TEST_MAIN(TestSave)
#include "tst_save.moc"
