// A Wayland session whose compositor lets nothing read the screen (as GNOME and KDE do
// without a portal): a compositor of the test's own that offers only wl_compositor. The
// window says so once, plainly, and goes on working through X11.

#include "capture/capturebackend.h"
#include "screengrab.h"
#include "testmain.h"
#include "xtestserver.h"
#include "zoomlet.h"

#include <QLabel>
#include <QMessageBox>

#include <thread>
#include <wayland-server.h>

namespace {

// Binding it does nothing; the test only needs the global to be there.
void bindCompositor(wl_client *client, void *, uint32_t version, uint32_t id)
{
    wl_resource *resource = wl_resource_create(client, &wl_compositor_interface, int(version), id);
    wl_resource_set_implementation(resource, nullptr, nullptr, nullptr);
}

// A compositor on a thread of its own, so that the program's synchronous requests get
// their answers.
class BareCompositor
{
public:
    BareCompositor()
    {
        display = wl_display_create();
        wl_global_create(display, &wl_compositor_interface, 4, nullptr, bindCompositor);
        const char *name = wl_display_add_socket_auto(display);
        if (name)
            socket = QByteArray(name);
        thread = std::thread([this] { wl_display_run(display); });
    }
    ~BareCompositor()
    {
        wl_display_terminate(display);
        thread.join();
        wl_display_destroy_clients(display);
        wl_display_destroy(display);
    }
    QByteArray socket;

private:
    wl_display *display = nullptr;
    std::thread thread;
};

} // namespace

class TestNotice : public QObject
{
    Q_OBJECT

private slots:
    void bareWaylandCompositor();
    void noCompositor();
};

void TestNotice::bareWaylandCompositor()
{
    BareCompositor compositor;
    QVERIFY(!compositor.socket.isEmpty());
    qputenv("WAYLAND_DISPLAY", compositor.socket);

    MagWidget window;
    QCOMPARE(window.screenGrabber().backend().name(), "x11");
    const QString notice = window.screenGrabber().backend().notice();
    QCOMPARE(notice, ScreenGrabber::waylandNotice());
    QVERIFY(XTestServer::showWindow(window, QPoint(100, 100), QSize(200, 100)));

    // Said once: in the status line and in a message box that leaves the window usable.
    QTRY_VERIFY(window.findChild<QMessageBox *>());
    auto *box = window.findChild<QMessageBox *>();
    QCOMPARE(box->text(), notice);
    QVERIFY(!box->isModal());
    QCOMPARE(window.findChild<QLabel *>(QString(), Qt::FindDirectChildrenOnly)->text(), notice);
    box->close();
    QTRY_VERIFY(!window.findChild<QMessageBox *>());
    window.hide();
    window.show();
    QTest::qWait(100);
    QVERIFY(!window.findChild<QMessageBox *>());

    // The window goes on working: a pick through X11 still captures.
    QVERIFY(XTestServer::setRootPattern(5));
    QVERIFY(XTestServer::realPick(window, QPoint(500, 400), QPoint(500, 400)));
    QCOMPARE(window.center(), QPoint(500, 400));
    QVERIFY(!window.capture().isNull());
    qunsetenv("WAYLAND_DISPLAY");
}

// A WAYLAND_DISPLAY that names no compositor (left over, or from another session): nothing
// to tell, X11 serves.
void TestNotice::noCompositor()
{
    qputenv("WAYLAND_DISPLAY", "zoomlet-no-such-compositor");
    MagWidget window;
    QCOMPARE(window.screenGrabber().backend().name(), "x11");
    QVERIFY(window.screenGrabber().backend().notice().isEmpty());
    qunsetenv("WAYLAND_DISPLAY");
}

ZOOMLET_TEST_MAIN(TestNotice)
#include "tst_notice.moc"
