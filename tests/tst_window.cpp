// The window as it starts: its controls row, status line, sizes and initial choices.
#include "testmain.h"
#include "xtestserver.h"
#include "zoomlet.h"

#include <QComboBox>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTest>

// Checks a freshly built MagWidget from outside, by its child widgets, its public numbers and the
// tables behind its choosers, and finally the program itself as a separate process. Each test
// builds its own window, so no test depends on what another left behind. Expected places are
// computed from the running font's metrics, which lets the same checks hold at several dpi
// settings. Tests that resize show the window first and then wait for the size to arrive. Only the
// quit test uses the built program, driving it through the X server.
class TestWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void controlsRow();
    void sizes();
    void wholeText();
    void tables();
    void statusLabelFollowsResize();
    void noCaptureBeforeCentre();
    void quitEndsWithStatusZero_data();
    void quitEndsWithStatusZero();
};

// Runs before the other tests; if it fails, Qt Test runs none of them.
void TestWindow::initTestCase()
{
    QVERIFY(XTestServer::setRootPattern());
}

void TestWindow::controlsRow()
{
    MagWidget w;
    // findChildren gives siblings in the order they were added to the parent, so the indices below
    // rely on MagWidget creating zoom before refresh and Save before Quit. The counts are checked
    // before anything is indexed.
    const auto combos = w.findChildren<QComboBox *>();
    const auto buttons = w.findChildren<QPushButton *>();
    QCOMPARE(combos.size(), 2);
    QCOMPARE(buttons.size(), 2);
    QComboBox *zoom = combos[0];
    QComboBox *refresh = combos[1];
    QPushButton *save = buttons[0];
    QPushButton *quit = buttons[1];
    QCOMPARE(save->text(), QStringLiteral("Save"));
    QCOMPARE(quit->text(), QStringLiteral("Quit"));

    // Width of the longest label in the combo's own font; an empty combo gives 0.
    const auto widest = [](QComboBox *combo) {
        int widest = 0;
        for (int i = 0; i < combo->count(); ++i)
            widest = qMax(widest, combo->fontMetrics().horizontalAdvance(combo->itemText(i)));
        return widest;
    };
    const int wz = widest(zoom);
    const int wr = widest(refresh);
    // Exact pixels hold only at 96 dpi. The x positions add up from the left: zoom starts at 2 and
    // is wz + 30 wide, so with a gap of 2 refresh starts at wz + 34, and Save at wz + 34 + wr + 30
    // + 2 = wz + wr + 66.
    if (zoom->logicalDpiY() == 96) {
        // The fixed sizes, which fit a font of 96 dpi.
        QCOMPARE(zoom->geometry(), QRect(2, 2, wz + 30, 20));
        QCOMPARE(refresh->geometry(), QRect(wz + 34, 2, wr + 30, 20));
        QCOMPARE(save->geometry(),
            QRect(wz + wr + 66, 2, save->fontMetrics().horizontalAdvance("Save") + 10, 20));
        QCOMPARE(w.pictureTop(), 24);
    }
    // Larger where the font is larger, never smaller; one height for the whole row.
    QVERIFY(zoom->width() >= wz + 30);
    QVERIFY(refresh->width() >= wr + 30);
    QVERIFY(zoom->height() >= 20);
    for (QWidget *control : std::initializer_list<QWidget *> { zoom, refresh, save, quit })
        QCOMPARE(control->geometry().top(), 2);
    for (QWidget *control : std::initializer_list<QWidget *> { refresh, save, quit })
        QCOMPARE(control->height(), zoom->height());
    QCOMPARE(zoom->x(), 2);
    // Two empty columns after each chooser, one between the buttons.
    QCOMPARE(refresh->x() - (zoom->geometry().right() + 1), 2);
    QCOMPARE(save->x() - (refresh->geometry().right() + 1), 2);
    QCOMPARE(save->width(), save->fontMetrics().horizontalAdvance("Save") + 10);
    // QRect::right() is the last column inside the rectangle, so right() + 2 leaves exactly one
    // column empty.
    QCOMPARE(quit->geometry(),
        QRect(save->geometry().right() + 2, 2, quit->fontMetrics().horizontalAdvance("Quit") + 10,
            zoom->height()));
    QCOMPARE(w.pictureTop(), zoom->height() + 4);

    QCOMPARE(zoom->currentText(), QStringLiteral("100%"));
    QCOMPARE(refresh->currentText(), QStringLiteral("No autorefresh"));
    QCOMPARE(w.zoom(), 1);
    QVERIFY(!w.isRefreshing());
    // With no centre picked yet, the window reports (-1, -1).
    QCOMPARE(w.center(), QPoint(-1, -1));
}

void TestWindow::sizes()
{
    MagWidget w;
    auto *label = w.findChild<QLabel *>();
    QPushButton *quit = w.findChildren<QPushButton *>()[1];
    const int labelHeight = label->fontMetrics().height() + 4;
    QCOMPARE(label->height(), labelHeight);
    // The same as pictureTop() plus the label's height: everything in the window's height that is
    // not picture.
    QCOMPARE(w.reserved(), w.findChild<QComboBox *>()->height() + labelHeight + 4);
    // The narrowest window ends where Quit begins, so Quit may be cut off but the other controls
    // may not; 20 rows of picture remain.
    QCOMPARE(w.minimumSize(), QSize(quit->x(), w.reserved() + 20));
    QCOMPARE(w.size(), QSize(quit->geometry().right() + 2, w.reserved() + 60));

    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Far below the minimum on purpose: the window has to stop at its minimum size. The size is
    // polled because the window system may answer late.
    w.resize(10, 10);
    QTRY_COMPARE(w.size(), w.minimumSize());
}

void TestWindow::wholeText()
{
    // Every label of each chooser and each button's text whole inside the part of the control
    // that the style draws it into, at the server's Xft.dpi (this test runs at 96, 144 and
    // 192): a control of a fixed size would cut a larger font off.
    MagWidget w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    qInfo("%d dpi: the controls %d pixels high", w.logicalDpiY(),
        w.findChild<QComboBox *>()->height());
    for (QComboBox *combo : w.findChildren<QComboBox *>()) {
        QStyleOptionComboBox option;
        // Takes over the widget's rectangle, state and font metrics, without which the style would
        // have no area to divide.
        option.initFrom(combo);
        const QRect field = combo->style()->subControlRect(
            QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
        for (int i = 0; i < combo->count(); ++i) {
            const QSize text = combo->fontMetrics().size(Qt::TextSingleLine, combo->itemText(i));
            QVERIFY2(field.width() >= text.width() && field.height() >= text.height(),
                qPrintable(QStringLiteral("\"%1\" is %2 x %3, the field %4 x %5")
                        .arg(combo->itemText(i))
                        .arg(text.width())
                        .arg(text.height())
                        .arg(field.width())
                        .arg(field.height())));
        }
    }
    for (QPushButton *button : w.findChildren<QPushButton *>()) {
        QStyleOptionButton option;
        option.initFrom(button);
        // initFrom() fills only what all style options share, so the text is set by hand.
        option.text = button->text();
        const QRect contents
            = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        // TextShowMnemonic measures the text as a button draws it, with a mnemonic's ampersand not
        // counted as a character.
        const QSize text = button->fontMetrics().size(Qt::TextShowMnemonic, button->text());
        QVERIFY2(contents.width() >= text.width() && contents.height() >= text.height(),
            qPrintable(QStringLiteral("\"%1\" is %2 x %3, the button's contents %4 x %5")
                           .arg(button->text())
                           .arg(text.width())
                           .arg(text.height())
                           .arg(contents.width())
                           .arg(contents.height())));
    }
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
    for (int i = 0; i < 9; ++i) {
        QCOMPARE(combos[0]->itemText(i), zooms[i]);
        QCOMPARE(combos[1]->itemText(i), rates[i]);
    }
    QCOMPARE(combos[0]->count(), 9);
    QCOMPARE(combos[1]->count(), 9);
    // Both tables end in a null entry after their nine labels, so they need at least ten elements.
    QVERIFY(!zoomfactors[9] && !refreshrates[9]);
    // Milliseconds, index for index with the rates above: 0 goes with "No autorefresh", 250 with
    // "4 per second", and 333 is 1000 / 3 rounded down.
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
    // Larger, smallest, then wide and low. The fixed sizes must not lie below the window's
    // minimum, or the wait for the exact size would time out.
    for (const QSize size :
        { QSize(500, 300), QSize(w.minimumWidth(), w.minimumHeight()), QSize(900, 140) }) {
        w.resize(size);
        QTRY_COMPARE(w.size(), size);
        // The label spans the full width and keeps its height at the bottom edge: in a window 300
        // high, a label of 20 would start at y = 280.
        QCOMPARE(
            label->geometry(), QRect(0, size.height() - labelHeight, size.width(), labelHeight));
    }
}

void TestWindow::noCaptureBeforeCentre()
{
    MagWidget w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // At a large font the minimum can exceed 400 x 200; asking for less than the minimum would
    // never give the size awaited below.
    const QSize size(std::max(400, w.minimumWidth()), std::max(200, w.minimumHeight()));
    w.resize(size);
    QTRY_COMPARE(w.size(), size);
    // Neither the resize nor a change of zoom may read the screen while no centre is set, and the
    // status line stays empty too.
    w.setZoom(2);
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
    // The path comes from the environment; if it is unset, the start fails and the next check
    // reports it.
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
        // At its starting width the window has one column to the right of Quit, so right() - 10
        // lies 9 pixels inside the button's right edge. The row starts at y = 2 and is at least 20
        // high, so 12 falls within it at any font size.
        QVERIFY(XTestServer::xdotool({ "mousemove", QString::number(geometry.right() - 10),
            QString::number(geometry.y() + 12), "click", "1" }));
    }
    // waitForFinished() returns false for a process that has already ended, so the state is asked
    // first.
    QVERIFY(zoomlet.state() == QProcess::NotRunning || zoomlet.waitForFinished(10000));
    // Comes before the exit code, which means nothing after a crash.
    QCOMPARE(zoomlet.exitStatus(), QProcess::NormalExit);
    QCOMPARE(zoomlet.exitCode(), 0);
}

ZOOMLET_TEST_MAIN(TestWindow)
#include "tst_window.moc"
