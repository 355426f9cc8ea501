// The window as it starts: its controls row, status line, sizes and initial choices.
#include "testmain.h"
#include "xtestserver.h"
#include "zoomlet.h"

#include <QComboBox>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTest>

// Checks the window from outside, by looking up its child widgets and reading their geometry and
// text, and then by running the real program as a separate process. Apart from the quit test, each
// test builds its own MagWidget, so no zoom, size or centre carries over. Expected positions are
// computed from font metrics rather than fixed, because text widths differ between systems. Tests
// that resize show the window first and then poll, since the window system applies a new size
// later. The quit test relies on the same controls row layout to know where to click.
class TestWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void controlsRow();
    void sizes();
    void tables();
    void statusLabelFollowsResize();
    void noCaptureBeforeCentre();
    void quitEndsWithStatusZero_data();
    void quitEndsWithStatusZero();
};

void TestWindow::initTestCase()
{
    // Runs once before the other slots; if it fails, Qt Test skips them all.
    QVERIFY(XTestServer::setRootPattern());
}

void TestWindow::controlsRow()
{
    MagWidget w;
    const auto combos = w.findChildren<QComboBox *>();
    const auto buttons = w.findChildren<QPushButton *>();
    QCOMPARE(combos.size(), 2);
    QCOMPARE(buttons.size(), 2);
    // The choosers and buttons have no lookup names here, so these indexes rest on the order in
    // which findChildren returns them. Adding or reordering such children in the window breaks the
    // tests that index this way.
    QComboBox *zoom = combos[0];
    QComboBox *refresh = combos[1];
    QPushButton *save = buttons[0];
    QPushButton *quit = buttons[1];
    QCOMPARE(save->text(), QStringLiteral("Save"));
    QCOMPARE(quit->text(), QStringLiteral("Quit"));

    const auto widest = [](QComboBox *combo) {
        int widest = 0;
        for (int i = 0; i < combo->count(); ++i)
            widest = qMax(widest, combo->fontMetrics().horizontalAdvance(combo->itemText(i)));
        return widest;
    };
    const int wz = widest(zoom);
    const int wr = widest(refresh);
    // The row starts at column 2. The zoom chooser ends before column wz + 32, so the next one
    // starts at wz + 34, and the Save button at wz + 34 + wr + 30 + 2 = wz + wr + 66.
    QCOMPARE(zoom->geometry(), QRect(2, 2, wz + 30, 20));
    QCOMPARE(refresh->geometry(), QRect(wz + 34, 2, wr + 30, 20));
    // Two empty columns after each chooser, one between the buttons.
    QCOMPARE(refresh->x() - (zoom->geometry().right() + 1), 2);
    QCOMPARE(save->x() - (refresh->geometry().right() + 1), 2);
    QCOMPARE(save->geometry(),
        QRect(wz + wr + 66, 2, save->fontMetrics().horizontalAdvance("Save") + 10, 20));
    // QRect::right() is the last column inside, so adding 2 leaves exactly one column empty.
    QCOMPARE(quit->geometry(),
        QRect(save->geometry().right() + 2, 2, quit->fontMetrics().horizontalAdvance("Quit") + 10,
            20));
    QCOMPARE(w.pictureTop(), 24);

    QCOMPARE(zoom->currentText(), QStringLiteral("100%"));
    QCOMPARE(refresh->currentText(), QStringLiteral("No autorefresh"));
    QCOMPARE(w.zoom(), 1);
    QVERIFY(!w.isRefreshing());
    // (-1, -1) stands for no centre chosen yet.
    QCOMPARE(w.center(), QPoint(-1, -1));
}

void TestWindow::sizes()
{
    MagWidget w;
    auto *label = w.findChild<QLabel *>();
    QPushButton *quit = w.findChildren<QPushButton *>()[1];
    const int labelHeight = label->fontMetrics().height() + 4;
    QCOMPARE(label->height(), labelHeight);
    QCOMPARE(w.reserved(), 20 + labelHeight + 4);
    // At the minimum width the window ends just before the Quit button's first column, and 20 rows
    // remain for the picture.
    QCOMPARE(w.minimumSize(), QSize(quit->x(), w.reserved() + 20));
    QCOMPARE(w.size(), QSize(quit->geometry().right() + 2, w.reserved() + 60));

    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.resize(10, 10);
    QTRY_COMPARE(w.size(), w.minimumSize());
}

void TestWindow::tables()
{
    MagWidget w;
    const auto combos = w.findChildren<QComboBox *>();
    const QStringList zooms { "100%", "200%", "300%", "400%", "500%", "600%", "700%", "800%",
        "1600%" };
    const QStringList rates { "No autorefresh", "4 per second", "3 per second", "2 per second",
        "Every second", "Every two seconds", "Every three seconds", "Every five seconds",
        "Every ten seconds" };
    // itemText gives an empty string past the end, so a short list fails here; the counts below
    // catch a long one.
    for (int i = 0; i < 9; ++i) {
        QCOMPARE(combos[0]->itemText(i), zooms[i]);
        QCOMPARE(combos[1]->itemText(i), rates[i]);
    }
    QCOMPARE(combos[0]->count(), 9);
    QCOMPARE(combos[1]->count(), 9);
    // Both text tables end with a null entry at index 9.
    QVERIFY(!zoomfactors[9] && !refreshrates[9]);
    // Milliseconds, in the order of the rates above: index 2, "3 per second", is 1000 / 3 cut to
    // 333.
    const int intervals[] = { 0, 250, 333, 500, 1000, 2000, 3000, 5000, 10000 };
    for (int i = 0; i < 9; ++i)
        QCOMPARE(timer[i], intervals[i]);
}

void TestWindow::statusLabelFollowsResize()
{
    MagWidget w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto *label = w.findChild<QLabel *>();
    const int labelHeight = label->height();
    for (const QSize size :
        { QSize(500, 300), QSize(w.minimumWidth(), w.minimumHeight()), QSize(900, 140) }) {
        w.resize(size);
        QTRY_COMPARE(w.size(), size);
        QCOMPARE(
            label->geometry(), QRect(0, size.height() - labelHeight, size.width(), labelHeight));
    }
}

void TestWindow::noCaptureBeforeCentre()
{
    MagWidget w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.resize(400, 200);
    QTRY_COMPARE(w.size(), QSize(400, 200));
    w.setZoom(2);
    // Neither the resize nor the new zoom may start a capture while there is no centre.
    QVERIFY(w.capture().isNull());
    QVERIFY(w.findChild<QLabel *>()->text().isEmpty());
}

void TestWindow::quitEndsWithStatusZero_data()
{
    QTest::addColumn<bool>("closeWindow");
    QTest::newRow("Quit button") << false;
    QTest::newRow("window closed") << true;
}

void TestWindow::quitEndsWithStatusZero()
{
    QFETCH(bool, closeWindow);
    QProcess zoomlet;
    zoomlet.start(qEnvironmentVariable("ZOOMLET_BINARY"), {});
    QVERIFY(zoomlet.waitForStarted());
    const quint32 window = XTestServer::findWindow(zoomlet.processId());
    QVERIFY(window);
    if (closeWindow) {
        // What a window manager sends when the user closes the window.
        QVERIFY(XTestServer::closeWindow(window));
    } else {
        // Quit sits at the right end of the controls row.
        const QRect geometry = XTestServer::windowGeometry(window);
        // At its starting size the window reaches one column past Quit, so 10 columns in from the
        // right is inside the button; row 12 is the middle of rows 2 to 21.
        QVERIFY(XTestServer::xdotool({ "mousemove", QString::number(geometry.right() - 10),
            QString::number(geometry.y() + 12), "click", "1" }));
    }
    // waitForFinished returns false for a process that has already ended, so the state is tested
    // first.
    QVERIFY(zoomlet.state() == QProcess::NotRunning || zoomlet.waitForFinished(10000));
    QCOMPARE(zoomlet.exitStatus(), QProcess::NormalExit);
    QCOMPARE(zoomlet.exitCode(), 0);
}

ZOOMLET_TEST_MAIN(TestWindow)
#include "tst_window.moc"
