// The X server goes away under the running program, started as a process on an X server of
// the test's own: it ends at once with a message and a non-zero status, whatever it was
// doing, and never hangs.
#include "testmain.h"
#include "xtestserver.h"
#include "zoomlet.h"

#include <QComboBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace {

const QPoint windowPos(100, 100); // screen pixels on the second server
const QPoint spot(600, 500); // screen pixels: the centre picked, clear of the window
constexpr uint32_t red = 0xff0000; // the root window's colour once refreshing is checked

// A second X server, and what the test does on it.
class Server
{
public:
    ~Server()
    {
        if (connection)
            xcb_disconnect(connection);
        stop(false);
    }

    bool start()
    {
        // -displayfd 1: the server picks a free display and tells its number on stdout.
        xvfb.start(QStringLiteral("Xvfb"),
            { "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp" });
        if (!xvfb.waitForStarted(10000))
            return false;
        while (!xvfb.canReadLine() && xvfb.waitForReadyRead(10000)) { }
        bool ok = false;
        const int number = xvfb.readLine().trimmed().toInt(&ok);
        if (!ok)
            return false;
        display = QStringLiteral(":%1").arg(number);
        connection = xcb_connect(display.toLatin1().constData(), nullptr);
        return xcb_connection_has_error(connection) == 0;
    }

    // Ends the server, abruptly (SIGKILL, as when it crashes) or as asked to (SIGTERM).
    void stop(bool abrupt)
    {
        if (xvfb.state() == QProcess::NotRunning)
            return;
        if (abrupt)
            xvfb.kill();
        else
            xvfb.terminate();
        xvfb.waitForFinished(10000);
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        return env;
    }

    bool xdotool(const QStringList &args, QByteArray *output = nullptr)
    {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(QStringLiteral("xdotool"), args);
        if (!process.waitForFinished(10000))
            return false;
        if (output)
            *output = process.readAllStandardOutput();
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    bool click(const QPoint &at)
    {
        return xdotool(
            { "mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1" });
    }

    // The visible windows of the process `pid`, once there are at least `count`; none if
    // they do not come.
    QList<QByteArray> windowsOf(qint64 pid, int count)
    {
        QList<QByteArray> ids;
        const bool there = QTest::qWaitFor(
            [&] {
                QByteArray out;
                xdotool({ "search", "--onlyvisible", "--pid", QString::number(pid) }, &out);
                ids = out.trimmed().split('\n');
                ids.removeAll(QByteArray());
                return ids.size() >= count;
            },
            10000);
        return there ? ids : QList<QByteArray>();
    }

    bool pointerGrabbed() { return XTestServer::pointerGrabbed(connection); }

    void setRootColour(uint32_t rgb)
    {
        xcb_change_window_attributes(connection, root(), XCB_CW_BACK_PIXEL, &rgb);
        xcb_clear_area(connection, 0, root(), 0, 0, 0, 0);
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }

    uint32_t pixelAt(const QPoint &at)
    {
        xcb_get_image_reply_t *reply = xcb_get_image_reply(connection,
            xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root(), int16_t(at.x()),
                int16_t(at.y()), 1, 1, ~0u),
            nullptr);
        uint32_t pixel = 0;
        if (reply && xcb_get_image_data_length(reply) >= 4)
            std::memcpy(&pixel, xcb_get_image_data(reply), 4);
        std::free(reply);
        return pixel & 0xffffff;
    }

private:
    xcb_window_t root() const
    {
        return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    }

    QProcess xvfb;
    QString display;
    xcb_connection_t *connection = nullptr;
};

} // namespace

class TestLostDisplay : public QObject
{
    Q_OBJECT

public:
    enum State { Idle, Refreshing, Picking, SaveDialog };
    Q_ENUM(State)

private slots:
    void serverGoesAway_data();
    void serverGoesAway();
};

void TestLostDisplay::serverGoesAway_data()
{
    QTest::addColumn<State>("state");
    QTest::addColumn<bool>("abrupt");
    QTest::newRow("idle") << Idle << true;
    QTest::newRow("idle, server terminated") << Idle << false;
    QTest::newRow("refreshing 4 per second") << Refreshing << true;
    QTest::newRow("picking, the mouse grabbed") << Picking << true;
    QTest::newRow("save dialog open") << SaveDialog << true;
}

void TestLostDisplay::serverGoesAway()
{
    QFETCH(State, state);
    QFETCH(bool, abrupt);
    Server server;
    QVERIFY(server.start());

    QProcess zoomlet;
    zoomlet.setProcessEnvironment(server.environment());
    zoomlet.start(qEnvironmentVariable("ZOOMLET_BINARY"), {});
    QVERIFY(zoomlet.waitForStarted());
    const QList<QByteArray> windows = server.windowsOf(zoomlet.processId(), 1);
    QVERIFY(!windows.isEmpty());
    QVERIFY(server.xdotool({ "windowmove", "--sync", windows.first(),
        QString::number(windowPos.x()), QString::number(windowPos.y()) }));

    // Where its controls are: as on an unshown window of the same kind here.
    MagWidget reference;
    const QPoint inPicture = windowPos + QPoint(20, reference.pictureTop() + 10);
    const auto centreOf
        = [&](QWidget *control) { return windowPos + control->geometry().center(); };
    if (state != Idle) {
        QVERIFY(server.click(inPicture));
        QTRY_VERIFY(server.pointerGrabbed());
    }
    if (state == Refreshing || state == SaveDialog) {
        QVERIFY(server.click(spot));
        QTRY_VERIFY(!server.pointerGrabbed());
    }
    if (state == Refreshing) {
        // "4 per second" from the refresh chooser's list; then the picture follows the screen.
        QVERIFY(server.click(centreOf(reference.findChildren<QComboBox *>()[1])));
        QCOMPARE(server.windowsOf(zoomlet.processId(), 2).size(), 2); // its list
        QVERIFY(server.xdotool({ "key", "Down", "Return" }));
        server.setRootColour(red);
        QTRY_COMPARE(server.pixelAt(inPicture), red);
    }
    if (state == SaveDialog) {
        QVERIFY(server.click(centreOf(reference.findChildren<QPushButton *>()[0])));
        QCOMPARE(server.windowsOf(zoomlet.processId(), 2).size(), 2);
    }

    server.stop(abrupt);
    if (!zoomlet.waitForFinished(30000)) {
        zoomlet.kill();
        zoomlet.waitForFinished();
        QFAIL("the program hangs after its X server went away");
    }
    const QString errors = QString::fromLocal8Bit(zoomlet.readAllStandardError());
    QCOMPARE(zoomlet.exitStatus(), QProcess::NormalExit);
    QCOMPARE(zoomlet.exitCode(), 1);
    QVERIFY2(errors.contains(QStringLiteral("The X11 connection broke")), qPrintable(errors));
    QVERIFY2(!errors.contains(QStringLiteral("Sanitizer")), qPrintable(errors));
}

ZOOMLET_TEST_MAIN(TestLostDisplay)
#include "tst_lostdisplay.moc"
