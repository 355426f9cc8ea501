// Another X client holds the pointer grab when pick mode starts, so the window's own grab
// fails: the program goes on, pick mode stays armed, and the next press that reaches the
// window is handled as any other.
#include "testmain.h"
#include "xtestserver.h"
#include "zoomlet.h"

#include <QAbstractEventDispatcher>
#include <QTest>

#include <cstdlib>
#include <xcb/xcb.h>

namespace {

const QPoint windowPos(400, 420); // screen pixels
const QPoint firstSpot(200, 200); // screen pixels, clear of the window

QStringList at(const QPoint &p)
{
    return { QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y()) };
}

// Another client of the X server, as a screenshot tool or a window manager's drag may be,
// that holds the pointer grabbed for a while.
class OtherClient
{
public:
    OtherClient() : connection(xcb_connect(nullptr, nullptr)) { }
    ~OtherClient() { xcb_disconnect(connection); }

    bool grab()
    {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        xcb_grab_pointer_reply_t *reply = xcb_grab_pointer_reply(connection,
            xcb_grab_pointer(connection, 0, root,
                XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE, XCB_GRAB_MODE_ASYNC,
                XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
            nullptr);
        const bool ok = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
        std::free(reply);
        return ok;
    }

    void release()
    {
        xcb_ungrab_pointer(connection, XCB_CURRENT_TIME);
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }

    // The presses that came to this client instead of the program.
    int pressesTaken()
    {
        while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
            if ((event->response_type & 0x7f) == XCB_BUTTON_PRESS)
                ++presses;
            std::free(event);
        }
        return presses;
    }

private:
    xcb_connection_t *connection;
    int presses = 0;
};

} // namespace

class TestGrabHeld : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(XTestServer::setRootPattern()); }
    void pickWhileAnotherClientHoldsTheGrab_data();
    void pickWhileAnotherClientHoldsTheGrab();
};

void TestGrabHeld::pickWhileAnotherClientHoldsTheGrab_data()
{
    QTest::addColumn<QPoint>("press"); // window position of the press that picks
    QTest::addColumn<QPoint>("release"); // screen position of its release
    QTest::addColumn<int>("zoom");
    // The press lands in the picture area; dragged out of the window, the release still
    // comes to it, as the press's own grab brings it.
    QTest::newRow("a click in the window") << QPoint(40, 40) << QPoint() << 2;
    QTest::newRow("a drag out of the window") << QPoint(10, 30) << QPoint(300, 350) << 2;
    QTest::newRow("a small drag, zoom fitted") << QPoint(100, 40) << QPoint(520, 480) << 8;
}

void TestGrabHeld::pickWhileAnotherClientHoldsTheGrab()
{
    QFETCH(QPoint, press);
    QFETCH(QPoint, release);
    QFETCH(int, zoom);
    MagWidget w;
    QVERIFY(XTestServer::showWindow(w, windowPos, QSize(300, 120)));
    QVERIFY(XTestServer::realPick(w, firstSpot));
    w.setRefresh(1);
    const qint64 firstCapture = w.capture().cacheKey();

    OtherClient other;
    QVERIFY(other.grab());
    // A press that reaches the window arms pick mode; its grab of the pointer fails.
    QTest::mouseClick(&w, Qt::LeftButton, Qt::NoModifier, QPoint(20, w.pictureTop() + 5));
    QVERIFY(w.isPicking());
    QVERIFY(!w.isRefreshing());
    QCOMPARE(w.center(), QPoint(-1, -1));

    // Meanwhile presses anywhere go to the other client; the program goes on, still armed.
    const QPoint inside = w.mapToGlobal(press);
    QVERIFY(XTestServer::xdotool(at(QPoint(700, 100)) << "click"
                                                      << "1" << at(inside) << "click"
                                                      << "1"));
    QTRY_COMPARE(other.pressesTaken(), 2);
    XTestServer::sync(100);
    QVERIFY(w.isPicking());
    QCOMPARE(w.center(), QPoint(-1, -1));
    w.setZoom(1); // the window still answers, and captures nothing while armed
    QCOMPARE(w.zoom(), 2);
    QCOMPARE(w.capture().cacheKey(), firstCapture);

    // Once the other client lets go, a press in the window picks, and its release ends the
    // pick: the mouse is free again and refreshing resumes.
    other.release();
    const QPoint to = release.isNull() ? inside : release;
    QVERIFY(XTestServer::xdotool(at(inside) << "mousedown"
                                            << "1" << at(to) << "mouseup"
                                            << "1"));
    QTRY_VERIFY(!w.isPicking());
    const int dx = std::abs(to.x() - inside.x());
    const int dy = std::abs(to.y() - inside.y());
    const QPoint centre = dx > 10 && dy > 10
        ? QPoint(std::min(to.x(), inside.x()) + dx / 2, std::min(to.y(), inside.y()) + dy / 2)
        : inside;
    QCOMPARE(w.center(), centre);
    QCOMPARE(w.zoom(), zoom);
    QVERIFY(QWidget::mouseGrabber() == nullptr);
    QVERIFY(!XTestServer::pointerGrabbed());
    QVERIFY(w.isRefreshing());
    QCOMPARE(other.pressesTaken(), 2);
}

ZOOMLET_TEST_MAIN(TestGrabHeld)
#include "tst_grabheld.moc"
