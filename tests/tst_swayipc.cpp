// sway's IPC as the window watch reads it, without a sway: the messages' framing, and the
// visibility of one view in trees shaped as sway 1.7 sends them, and the size that sway
// shows a native view at.

#include "swayipc.h"

#include <QTest>

namespace {

// A view as get_tree gives it, for an Xwayland window.
QByteArray view(quint32 window, bool visible)
{
    return QByteArrayLiteral("{\"type\": \"con\", \"name\": \"Zoomlet\", \"window\": ")
        + QByteArray::number(window) + QByteArrayLiteral(", \"visible\": ")
        + (visible ? QByteArrayLiteral("true") : QByteArrayLiteral("false"))
        + QByteArrayLiteral(", \"nodes\": [], \"floating_nodes\": []}");
}

// A native view: no X window, its process, title and inside as sway shows it.
QByteArray nativeViewNode(qint64 pid, const char *title, bool visible,
    const QByteArray &windowRect, const char *type = "con")
{
    return QByteArrayLiteral("{\"type\": \"") + type + QByteArrayLiteral("\", \"name\": \"") + title
        + QByteArrayLiteral("\", \"pid\": ") + QByteArray::number(pid)
        + QByteArrayLiteral(", \"app_id\": \"zoomlet\", \"visible\": ")
        + (visible ? QByteArrayLiteral("true") : QByteArrayLiteral("false"))
        + (windowRect.isEmpty() ? QByteArray() : ", \"window_rect\": " + windowRect)
        + QByteArrayLiteral(", \"nodes\": [], \"floating_nodes\": []}");
}

QByteArray workspace(const char *name, const QByteArray &tiled, const QByteArray &floating = {})
{
    return QByteArrayLiteral("{\"type\": \"workspace\", \"name\": \"") + name
        + QByteArrayLiteral("\", \"nodes\": [") + tiled
        + QByteArrayLiteral("], \"floating_nodes\": [") + floating + QByteArrayLiteral("]}");
}

// The root, with the scratchpad's output first, as sway has it.
QByteArray tree(const QByteArray &scratchpad, const QByteArray &workspaces)
{
    return QByteArrayLiteral("{\"type\": \"root\", \"nodes\": [{\"type\": \"output\", \"name\": "
                             "\"__i3\", \"nodes\": [")
        + workspace("__i3_scratch", {}, scratchpad)
        + QByteArrayLiteral("]}, {\"type\": \"output\", \"name\": \"HEADLESS-1\", \"nodes\": [")
        + workspaces + QByteArrayLiteral("]}]}");
}

} // namespace

class TestSwayIpc : public QObject
{
    Q_OBJECT

private slots:
    void framing();
    void visibility_data();
    void visibility();
    void nativeView_data();
    void nativeView();
};

// Messages come in pieces and several at once; whatever does not start as IPC ends it.
void TestSwayIpc::framing()
{
    const QByteArray tree = QByteArrayLiteral("{\"nodes\": []}");
    const QByteArray event = QByteArrayLiteral("{\"change\": \"focus\"}");
    QByteArray stream = SwayIpc::message(SwayIpc::getTreeType, tree)
        + SwayIpc::message(SwayIpc::eventBit | 3, event) + SwayIpc::message(7, QByteArray());
    QCOMPARE(stream.left(6), QByteArray("i3-ipc"));

    QByteArray buffer;
    QList<QPair<quint32, QByteArray>> taken;
    bool broken = false;
    // One byte at a time: nothing is taken before it is whole.
    for (char byte : stream) {
        buffer.append(byte);
        quint32 type = 0;
        QByteArray payload;
        while (SwayIpc::takeMessage(buffer, &type, &payload, &broken))
            taken.append({ type, payload });
        QVERIFY(!broken);
    }
    QCOMPARE(buffer, QByteArray());
    QCOMPARE(taken.size(), 3);
    QCOMPARE(taken[0], qMakePair(SwayIpc::getTreeType, tree));
    QCOMPARE(taken[1], qMakePair(SwayIpc::eventBit | 3, event));
    QCOMPARE(taken[2], qMakePair(quint32(7), QByteArray()));

    for (const QByteArray &bad : { QByteArrayLiteral("HTTP/1.1 200 OK\r\n"),
             QByteArrayLiteral("i3-ipx"), // the magic's start, then not
             // a length that no tree has
             QByteArray("i3-ipc\xff\xff\xff\x7f\x04\x00\x00\x00", 14) }) {
        buffer = bad;
        quint32 type = 0;
        QByteArray payload;
        QVERIFY(!SwayIpc::takeMessage(buffer, &type, &payload, &broken));
        QVERIFY2(broken, bad.constData());
        QCOMPARE(buffer, QByteArray());
    }
}

void TestSwayIpc::visibility_data()
{
    QTest::addColumn<QByteArray>("tree");
    QTest::addColumn<int>("expected");
    constexpr quint32 ours = 4194310;
    constexpr quint32 other = 4194400;
    using V = SwayIpc::Visibility;
    QTest::newRow("tiled, shown") << tree({}, workspace("1", view(ours, true))) << int(V::Shown);
    QTest::newRow("tiled on a workspace not shown")
        << tree({}, workspace("1", view(other, true)) + ',' + workspace("9", view(ours, false)))
        << int(V::Hidden);
    QTest::newRow("floating, shown")
        << tree({}, workspace("1", view(other, true), view(ours, true))) << int(V::Shown);
    QTest::newRow("in the scratchpad")
        << tree(view(ours, false), workspace("1", view(other, true))) << int(V::Hidden);
    // Nested in a split container.
    QTest::newRow("in a split")
        << tree({},
               workspace("1",
                   QByteArrayLiteral("{\"type\": \"con\", \"nodes\": [") + view(other, true) + ','
                       + view(ours, false) + "]}"))
        << int(V::Hidden);
    QTest::newRow("not in the tree yet")
        << tree({}, workspace("1", view(other, true))) << int(V::Unknown);
    QTest::newRow("not JSON") << QByteArrayLiteral("{\"nodes\": [") << int(V::Unknown);
}

void TestSwayIpc::visibility()
{
    QFETCH(QByteArray, tree);
    QFETCH(int, expected);
    QCOMPARE(int(SwayIpc::viewVisibility(tree, 4194310)), expected);
}

void TestSwayIpc::nativeView_data()
{
    QTest::addColumn<QByteArray>("tree");
    QTest::addColumn<int>("visibility");
    QTest::addColumn<QSize>("size");
    constexpr qint64 ours = 4711;
    using V = SwayIpc::Visibility;
    const QByteArray tile
        = QByteArrayLiteral("{\"x\": 0, \"y\": 0, \"width\": 1020, \"height\": 718}");
    QTest::newRow("tiled") << tree({}, workspace("1", nativeViewNode(ours, "Zoomlet", true, tile)))
                           << int(V::Shown) << QSize(1020, 718);
    // The save dialog is a view of the same process.
    QTest::newRow("beside its own dialog") << tree({},
        workspace("1", nativeViewNode(ours, "Save File", true, tile),
            nativeViewNode(ours, "Zoomlet", false,
                QByteArrayLiteral("{\"x\": 0, \"y\": 0, \"width\": 300, \"height\": 163}"))))
                                           << int(V::Hidden) << QSize(300, 163);
    // Floating, it has the size that it asked for, once sway has its frame: none of sway's.
    QTest::newRow("floating")
        << tree({},
               workspace("1", {}, nativeViewNode(ours, "Zoomlet", true, tile, "floating_con")))
        << int(V::Shown) << QSize();
    QTest::newRow("another process's")
        << tree({}, workspace("1", nativeViewNode(42, "Zoomlet", true, tile))) << int(V::Unknown)
        << QSize();
    // Through Xwayland the same process and title: not the native window.
    QTest::newRow("an X11 view") << tree({}, workspace("1", view(4194310, true))) << int(V::Unknown)
                                 << QSize();
    QTest::newRow("no size told") << tree(
        {}, workspace("1", nativeViewNode(ours, "Zoomlet", true, {})))
                                  << int(V::Shown) << QSize();
    QTest::newRow("a size that is none") << tree({},
        workspace("1",
            nativeViewNode(
                ours, "Zoomlet", true, QByteArrayLiteral("{\"width\": -5, \"height\": \"tall\"}"))))
                                         << int(V::Shown) << QSize();
}

void TestSwayIpc::nativeView()
{
    QFETCH(QByteArray, tree);
    QFETCH(int, visibility);
    QFETCH(QSize, size);
    const SwayIpc::View view
        = SwayIpc::findView(tree, SwayIpc::Match { 0, 4711, QStringLiteral("Zoomlet") });
    QCOMPARE(int(view.visibility), visibility);
    QCOMPARE(view.size, size);
}

QTEST_APPLESS_MAIN(TestSwayIpc)
#include "tst_swayipc.moc"
