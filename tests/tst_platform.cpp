// How the program starts from the environment it finds: which display, which platform, and
// a clear word when there is no display to start on.
#include "testmain.h"
#include "xtestserver.h"

#include <QProcess>
#include <QTest>

namespace {

struct Run
{
    int exitCode = -1;
    QByteArray errors;
    QRect window; // where its window appeared, when one did
};

// Starts the program with `changes` (NAME=VALUE, or NAME= to remove NAME), closes its
// window if one appears and returns how it ended.
Run start(const QStringList &changes, bool expectWindow)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &change : changes) {
        const QString name = change.section('=', 0, 0);
        const QString value = change.section('=', 1);
        if (value.isEmpty())
            env.remove(name);
        else
            env.insert(name, value);
    }
    QProcess zoomlet;
    zoomlet.setProcessEnvironment(env);
    zoomlet.start(qEnvironmentVariable("ZOOMLET_BINARY"), {});
    Run run;
    if (!zoomlet.waitForStarted())
        return run;
    if (expectWindow) {
        if (const quint32 id = XTestServer::findWindow(zoomlet.processId())) {
            run.window = XTestServer::windowGeometry(id);
            XTestServer::closeWindow(id);
        }
    }
    if (zoomlet.state() != QProcess::NotRunning && !zoomlet.waitForFinished(10000))
        zoomlet.kill();
    zoomlet.waitForFinished();
    run.exitCode = zoomlet.exitStatus() == QProcess::NormalExit ? zoomlet.exitCode() : -1;
    run.errors = zoomlet.readAllStandardError();
    return run;
}

} // namespace

class TestPlatform : public QObject
{
    Q_OBJECT

private slots:
    void noDisplay_data();
    void noDisplay();
    void waylandSessionRunsOnX();
    void scaleFactorEnlargesTextOnly();
};

void TestPlatform::noDisplay_data()
{
    QTest::addColumn<QStringList>("changes");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("DISPLAY unset") << QStringList { "DISPLAY=" }
                                   << QByteArray("zoomlet: no X display: set DISPLAY or pass "
                                                 "-display\n");
    QTest::newRow("unreachable") << QStringList { "DISPLAY=:4095" }
                                 << QByteArray("zoomlet: cannot open the X display \":4095\"\n");
    // A Wayland session named but gone, and no X display either.
    QTest::newRow("neither")
        << QStringList { "DISPLAY=", "WAYLAND_DISPLAY=zoomlet-test-none", "QT_QPA_PLATFORM=" }
        << QByteArray("zoomlet: no X display: set DISPLAY or pass -display, and cannot open the "
                      "Wayland display \"zoomlet-test-none\"\n");
    // Asked for Wayland alone, where it cannot be had: said, not Qt's abort.
    QTest::newRow("wayland asked, none answers")
        << QStringList { "QT_QPA_PLATFORM=wayland", "WAYLAND_DISPLAY=zoomlet-test-none" }
        << QByteArray("zoomlet: cannot open the Wayland display \"zoomlet-test-none\"\n");
}

void TestPlatform::noDisplay()
{
    QFETCH(QStringList, changes);
    QFETCH(QByteArray, message);
    const Run run = start(changes, false);
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.errors, message);
}

void TestPlatform::waylandSessionRunsOnX()
{
    // A Wayland session that cannot be reached: only X can serve the program.
    const Run run = start({ "WAYLAND_DISPLAY=zoomlet-test-none", "QT_QPA_PLATFORM=" }, true);
    QVERIFY(run.window.isValid());
    QCOMPARE(run.exitCode, 0);
}

void TestPlatform::scaleFactorEnlargesTextOnly()
{
    const Run plain = start({}, true);
    const Run scaled = start({ "QT_SCALE_FACTOR=2" }, true);
    QCOMPARE(plain.exitCode, 0);
    QCOMPARE(scaled.exitCode, 0);
    // The controls row is laid out from larger text, but in device pixels: about twice as
    // wide, not four times as Qt's own scaling of the larger text would make it.
    QVERIFY2(scaled.window.width() > plain.window.width() * 3 / 2
            && scaled.window.width() < plain.window.width() * 5 / 2,
        qPrintable(
            QStringLiteral("%1 -> %2").arg(plain.window.width()).arg(scaled.window.width())));
}

ZOOMLET_TEST_MAIN(TestPlatform)
#include "tst_platform.moc"
