// The window under a real window manager (ZOOMLET_WM names the one that xvfb-run.sh
// started): one that grants every size (openbox), two that tile and refuse it (i3, and
// bspwm, which draws its border as the window's own X border), one that clamps a size to the
// screen (metacity), and the compositing ones that GNOME, KDE, MATE and Cinnamon run on X11
// (mutter, kwin_x11, marco, muffin). Real input throughout; what the X server shows is
// checked pixel by pixel.
#include "filedialog.h"
#include "magnify.h"
#include "redrawwait.h"
#include "testmain.h"
#include "xtestserver.h"
#include "zoomlet.h"

#include <QAccessible>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstring>

using namespace XTestServer;

namespace {

QString windowManager()
{
    return qEnvironmentVariable("ZOOMLET_WM");
}

bool tiling()
{
    return windowManager() == QLatin1String("i3") || windowManager() == QLatin1String("bspwm");
}

// A compositing manager draws the screen, and paints no root window of its own in sight:
// a desktop window shows the pattern instead.
bool compositing()
{
    static const QStringList managers { QStringLiteral("mutter"), QStringLiteral("kwin_x11"),
        QStringLiteral("marco"), QStringLiteral("muffin") };
    return managers.contains(windowManager());
}

// The workspaces, numbered from 1, through the window manager's own commands where it has
// them.
bool showWorkspace(int number)
{
    if (windowManager() == QLatin1String("i3"))
        return run(QStringLiteral("i3-msg"), { "-q", "workspace", QString::number(number) });
    if (windowManager() == QLatin1String("bspwm"))
        return run(QStringLiteral("bspc"), { "desktop", "-f", QStringLiteral("^%1").arg(number) });
    return xdotool({ "set_desktop", QString::number(number - 1) });
}

bool moveToWorkspace(const QWidget &window, int number)
{
    if (windowManager() == QLatin1String("i3"))
        return run(QStringLiteral("i3-msg"),
            { "-q", QStringLiteral("[id=%1] move to workspace %2").arg(window.winId()).arg(number) });
    return run(QStringLiteral("bspc"),
        { "node", QStringLiteral("0x%1").arg(window.winId(), 0, 16), "-d",
            QStringLiteral("^%1").arg(number) });
}

// The width of the border that X draws around the window itself (bspwm's border).
int xBorderWidth(const QWidget &window)
{
    QByteArray info;
    if (!run(QStringLiteral("xwininfo"), { "-id", QString::number(window.winId()) }, &info))
        return 0;
    const int at = info.indexOf("Border width:");
    return at < 0 ? 0 : info.mid(at + 13, info.indexOf('\n', at) - at - 13).trimmed().toInt();
}

// Takes a window out of the tiling, to float at `geometry` (its inside).
bool floatAt(const QWidget &window, const QRect &geometry)
{
    // i3 sizes and places a floating window with its title bar and border: without them, the
    // window is the container.
    if (windowManager() == QLatin1String("i3"))
        return run(QStringLiteral("i3-msg"),
            { "-q",
                QStringLiteral("[id=%1] floating enable, border none, resize set %2 %3, move "
                               "position %4 %5")
                    .arg(window.winId())
                    .arg(geometry.width())
                    .arg(geometry.height())
                    .arg(geometry.x())
                    .arg(geometry.y()) });
    const QString id = QString::number(window.winId());
    return run(QStringLiteral("bspc"),
               { "node", QStringLiteral("0x%1").arg(window.winId(), 0, 16), "-t", "floating" })
        && xdotool({ "windowsize", id, QString::number(geometry.width()),
            QString::number(geometry.height()) })
        && xdotool({ "windowmove", id, QString::number(geometry.x() - xBorderWidth(window)),
            QString::number(geometry.y() - xBorderWidth(window)) });
}

// Where the X server has the window: its inside, at its absolute origin.
QRect realGeometry(const QWidget &w)
{
    return windowGeometry(quint32(w.winId()));
}

// Whether X has the window and all its ancestors mapped, as xwininfo tells, and the window
// manager has not iconified it: mutter and muffin keep a hidden window mapped, and set its
// WM_STATE to Iconic.
bool viewable(const QWidget &w)
{
    QByteArray info;
    if (!run(QStringLiteral("xwininfo"), { "-id", QString::number(w.winId()) }, &info)
        || !info.contains("Map State: IsViewable"))
        return false;
    const QByteArray state = windowProperty(quint32(w.winId()), "WM_STATE");
    constexpr quint32 iconicState = 3;
    quint32 value = 0;
    if (state.size() >= 4)
        std::memcpy(&value, state.constData(), 4);
    return value != iconicState;
}

QLabel *statusLine(MagWidget &w)
{
    return w.findChild<QLabel *>(QString(), Qt::FindDirectChildrenOnly);
}

QStringList at(const QPoint &p)
{
    return { QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y()) };
}

// Until the window manager has answered: the widget has the window's real size, and keeps it
// over a round trip of the program's own.
bool settled(MagWidget &w)
{
    for (int i = 0; i < 2; ++i) {
        if (!QTest::qWaitFor([&] { return w.size() == realGeometry(w).size(); }, 5000))
            return false;
        sync(150);
    }
    return w.size() == realGeometry(w).size();
}

// A whole pick with real input, as XTestServer::realPick() makes it, but clicking where the
// X server has the window and waiting for whatever size the window manager gives it.
bool pick(MagWidget &w, const QPoint &press, const QPoint &release)
{
    const QPoint inside = realGeometry(w).topLeft() + QPoint(w.width() / 2, w.pictureTop() + 2);
    if (!xdotool(at(inside) << "click"
                            << "1")
        || !QTest::qWaitFor([&] { return w.isPicking(); }, 5000)) {
        qWarning("the click in the window did not arm pick mode");
        return false;
    }
    if (!xdotool(at(press) << "mousedown"
                           << "1")
        || !QTest::qWaitFor([&] { return w.center() == press; }, 5000)) {
        qWarning("the press did not reach the window");
        return false;
    }
    if (!xdotool(at(release) << "mouseup"
                             << "1")
        || !QTest::qWaitFor([&] { return !w.isPicking(); }, 5000)) {
        qWarning("the release did not end pick mode");
        return false;
    }
    return settled(w);
}

// A tiling window manager leaves no root window in sight: beside the magnifier it tiles this,
// which shows the root pattern that lies under it.
class PatternWindow : public QWidget
{
public:
    PatternWindow() { setAttribute(Qt::WA_OpaquePaintEvent); }
    void setSeed(int value)
    {
        seed = value;
        repaint();
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        const QRect real = realGeometry(*this);
        QPainter painter(this);
        const QRect r = event->rect();
        painter.drawImage(r.topLeft(),
            patternImage(QSize(real.right() + 1, real.bottom() + 1), seed)
                .copy(r.translated(real.topLeft())));
    }

private:
    int seed = 0;
};

// How many pixels of `capture` are not the pattern at `rect`.
int wrongPixels(const QImage &capture, const QRect &rect)
{
    int wrong = 0;
    for (int y = 0; y < rect.height(); ++y)
        for (int x = 0; x < rect.width(); ++x)
            wrong += !capture.valid(x, y)
                || (capture.pixel(x, y) | 0xff000000u)
                    != (expectedAt(rect.x() + x, rect.y() + y) | 0xff000000u);
    return wrong;
}

QImage readBmp(const QString &fileName)
{
    QImageReader reader(fileName, "bmp");
    return reader.read().convertToFormat(QImage::Format_RGB32);
}

} // namespace

class TestWm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void names();
    void clickPick();
    void dragFit_data();
    void dragFit();
    void readout();
    void saveDialog();
    void offScreen_data();
    void offScreen();
    void resizedOffScreen();
    void shrink_data();
    void shrink();

private:
    bool showMagnifier(const QSize &area = QSize(480, 200), const QPoint &pos = QPoint(100, 300));
    // The pattern `seed` on the screen, wherever this window manager shows the desktop.
    bool setPattern(int seed = 0);
    // Screen positions over the known pattern, clear of the magnifier.
    QRect freeArea() const;
    // A click pick at 200% in the middle of it, so that the capture stays inside it.
    bool pickCentre();
    bool hideWindow(const QString &how);
    bool showAgain(const QString &how);

    std::unique_ptr<PatternWindow> beside;
    std::unique_ptr<PatternWindow> desktop; // under a compositing manager
    bool besideAway = false; // on a workspace of its own, so that the root window shows
    std::unique_ptr<MagWidget> w;
};

void TestWm::initTestCase()
{
    QVERIFY2(!windowManager().isEmpty(), "run by xvfb-run.sh --wm");
    QVERIFY(setRootPattern());
    if (tiling()) {
        beside = std::make_unique<PatternWindow>();
        beside->show();
        QVERIFY(QTest::qWaitForWindowExposed(beside.get()));
    }
    if (compositing()) {
        desktop = std::make_unique<PatternWindow>();
        desktop->setAttribute(Qt::WA_X11NetWmWindowTypeDesktop);
        desktop->setWindowFlag(Qt::FramelessWindowHint);
        // Qt 6.4 names the type of a frameless window "override" and "normal", which a window
        // manager takes for a full-screen window that goes above the others once it has the
        // focus: it is told that this is the desktop, on every workspace and always below,
        // before the window is mapped.
        QVERIFY(run(QStringLiteral("xprop"),
            { "-id", QString::number(desktop->winId()), "-f", "_NET_WM_WINDOW_TYPE", "32a", "-set",
                "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DESKTOP" }));
        desktop->setGeometry(QRect(QPoint(), rootSize()));
        desktop->show();
        QVERIFY(QTest::qWaitForWindowExposed(desktop.get()));
        // Where it asked to be, not where the window manager first placed it.
        QVERIFY(xdotool({ "windowmove", QString::number(desktop->winId()), "0", "0" }));
        QTRY_COMPARE(realGeometry(*desktop), QRect(QPoint(), rootSize()));
        desktop->repaint();
        // A compositing manager takes a while to draw its first frames.
        QTRY_COMPARE_WITH_TIMEOUT(
            captureMismatch(screenImage(QRect(QPoint(), rootSize())), QRect(QPoint(), rootSize())),
            QString(), 20000);
    }
}

bool TestWm::setPattern(int seed)
{
    if (!setRootPattern(seed))
        return false;
    for (PatternWindow *window : { beside.get(), desktop.get() })
        if (window)
            window->setSeed(seed);
    sync(100);
    return true;
}

void TestWm::init()
{
    w = std::make_unique<MagWidget>();
}

void TestWm::cleanup()
{
    w.reset();
    // Back on the first workspace, also after a test that failed on another one.
    showWorkspace(1);
    if (besideAway) {
        moveToWorkspace(*beside, 1);
        besideAway = false;
    }
    sync(100);
}

bool TestWm::showMagnifier(const QSize &area, const QPoint &pos)
{
    // A stacking window manager places it below the part of the screen that the tests pick
    // from; a tiling one puts it beside the pattern window.
    w->move(pos);
    w->resize(area.width(), area.height() + w->reserved());
    w->show();
    if (!QTest::qWaitForWindowExposed(w.get()) || !settled(*w))
        return false;
    if (beside && !besideAway) {
        beside->update();
        QTest::qWait(100);
    }
    return true;
}

QRect TestWm::freeArea() const
{
    if (beside && !besideAway)
        return realGeometry(*beside).adjusted(10, 10, -10, -10);
    return QRect(0, 0, 1024, 280);
}

bool TestWm::pickCentre()
{
    w->setZoom(1);
    return pick(*w, freeArea().center(), freeArea().center());
}

void TestWm::names()
{
    QVERIFY(showMagnifier());
    const quint32 id = quint32(w->winId());
    quint32 type = 0;
    QCOMPARE(windowProperty(id, "WM_NAME", &type), QByteArray("Zoomlet"));
    QCOMPARE(type, atomNamed("STRING"));
    QCOMPARE(windowProperty(id, "WM_ICON_NAME", &type), QByteArray("Zoomlet"));
    QCOMPARE(type, atomNamed("STRING"));
    QCOMPARE(windowProperty(id, "_NET_WM_NAME", &type), QByteArray("Zoomlet"));
    QCOMPARE(type, atomNamed("UTF8_STRING"));
    QCOMPARE(windowProperty(id, "_NET_WM_ICON_NAME"), QByteArray("Zoomlet"));
    // What a screen reader announces for the window.
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(w.get());
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Zoomlet"));
    // Where the window's inside is, wherever the window manager draws the border (bspwm draws
    // it as the X border of the window itself).
    QTRY_COMPARE(accessible->rect(), realGeometry(*w));
}

void TestWm::clickPick()
{
    QVERIFY(showMagnifier());
    const QPoint spot = freeArea().center();
    QVERIFY(pickCentre());
    const QRect expected
        = Magnify::captureRect(w->size(), w->reserved(), 2, spot, QRect(QPoint(), rootSize()));
    QCOMPARE(w->captureArea(), expected);
    QCOMPARE(captureMismatch(w->capture(), expected), QString());
    QCOMPARE(pictureMismatch(*w, expected, 2), QString());
}

void TestWm::dragFit_data()
{
    QTest::addColumn<QPoint>("press"); // from the free area's top-left corner
    QTest::addColumn<QPoint>("release");
    QTest::addColumn<QString>("outcome"); // what this window manager makes of the fit

    const QString wm = windowManager();
    // 60 x 40 pixels at 800% in a 480 x 320 picture area, well on the screen.
    QTest::newRow("fits on the screen")
        << QPoint(20, 40) << QPoint(80, 80)
        << (tiling() ? QStringLiteral("refused") : QStringLiteral("granted"));
    // 300 x 11 pixels ask for 400% and 1200 pixels width on a 1024-pixel screen.
    QTest::newRow("wider than the screen")
        << QPoint(320, 100) << QPoint(20, 111)
        << (tiling()                                 ? QStringLiteral("refused")
                   : wm == QLatin1String("metacity") ? QStringLiteral("clamped")
                                                     : QStringLiteral("any"));
}

void TestWm::dragFit()
{
    QFETCH(QPoint, press);
    QFETCH(QPoint, release);
    QFETCH(QString, outcome);

    QVERIFY(showMagnifier(QSize(800, 300)));
    const QPoint origin = freeArea().topLeft();
    for (int round = 0; round < 2; ++round) {
        // The second pick fits against the size that the first one left.
        const QSize before = w->size();
        QCOMPARE(before, realGeometry(*w).size());
        const Magnify::DragFit fit
            = Magnify::fitDrag(origin + press, origin + release, before, w->reserved(), rootSize());
        QVERIFY(fit.fitted);
        QVERIFY(pick(*w, origin + press, origin + release));
        QCOMPARE(w->zoom(), fit.zoom);
        QCOMPARE(w->center(), fit.centre);

        const QSize asked = fit.windowSize.expandedTo(w->minimumSize());
        const QSize real = realGeometry(*w).size();
        if (outcome == QLatin1String("granted"))
            QCOMPARE(real, asked);
        else if (outcome == QLatin1String("refused"))
            QCOMPARE(real, before);
        else if (outcome == QLatin1String("clamped"))
            QVERIFY2(real.width() < asked.width() && real.width() <= rootSize().width(),
                qPrintable(QStringLiteral("%1 pixels wide").arg(real.width())));

        // Laid out, captured and drawn for the size that the window has, and so told to
        // screen readers.
        QCOMPARE(w->size(), real);
        QCOMPARE(QAccessible::queryAccessibleInterface(w.get())->rect(), realGeometry(*w));
        QLabel *label = statusLine(*w);
        QCOMPARE(label->geometry(),
            QRect(0, real.height() - label->height(), real.width(), label->height()));
        const QRect expected = Magnify::captureRect(
            real, w->reserved(), fit.zoom, fit.centre, QRect(QPoint(), rootSize()));
        QCOMPARE(w->captureArea(), expected);
        QCOMPARE(captureMismatch(w->capture(), expected), QString());
        QCOMPARE(pictureMismatch(*w, expected, fit.zoom), QString());
        if (real == asked) // exactly the dragged pixels, from the rectangle's top-left corner
            QCOMPARE(expected.topLeft(),
                QPoint(qMin(press.x(), release.x()), qMin(press.y(), release.y())) + origin);
        press += QPoint(5, 0);
    }
}

void TestWm::readout()
{
    QVERIFY(showMagnifier());
    QVERIFY(pickCentre());
    w->setZoom(3); // "400%"
    const QRect real = realGeometry(*w);
    for (const QPoint &pos : { QPoint(0, 0), QPoint(13, 7), QPoint(real.width() - 1, 20) }) {
        const QPoint screen = real.topLeft() + QPoint(0, w->pictureTop()) + pos;
        QVERIFY(xdotool(at(screen)));
        const QPoint pixel = w->captureArea().topLeft() + QPoint(pos.x() / 4, pos.y() / 4);
        QTRY_COMPARE(statusLine(*w)->text(),
            Magnify::readoutText(pixel, true, patternAt(pixel.x(), pixel.y())));
    }
}

void TestWm::saveDialog()
{
    QVERIFY(showMagnifier());
    QVERIFY(pickCentre());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString fileName = dir.filePath(QStringLiteral("under wm.bmp"));

    // The dialog's own event loop runs from the click on, so it is answered from a timer.
    bool shown = false;
    QElapsedTimer sinceShown;
    QString failure;
    QTimer poll;
    connect(&poll, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        if (shown) {
            // Keys that the server gave another window leave the dialog open, and its loop
            // would hold the test for good.
            if (sinceShown.elapsed() > 20000 && failure.isEmpty()) {
                failure = QStringLiteral("the dialog is still open after the name and Return");
                dialog->reject();
            }
            return;
        }
        shown = true;
        sinceShown.start();
        QLineEdit *edit = fileNameField(dialog);
        if (!edit) {
            failure = notQtDialog();
            dialog->reject();
            return;
        }
        // The window manager hands the new dialog the keyboard, or a click does.
        if (!QTest::qWaitForWindowActive(dialog, 3000)) {
            const QPoint field
                = realGeometry(*dialog).topLeft() + edit->mapTo(dialog, QPoint(5, 5));
            xdotool(at(field) << "click"
                              << "1");
        }
        if (!QTest::qWaitFor([&] { return edit->hasFocus(); }, 5000))
            failure = QStringLiteral("the file name field has no keyboard focus");
        else if (!xdotool({ "type", "--delay", "10", fileName }))
            failure = QStringLiteral("xdotool failed");
        else if (!QTest::qWaitFor([&] { return edit->text() == fileName; }, 5000))
            failure = QStringLiteral("the file name field holds \"%1\" after typing, with the "
                                     "keyboard focus in %2")
                          .arg(edit->text(),
                              QApplication::focusWidget()
                                  ? QApplication::focusWidget()->metaObject()->className()
                                  : "no window of this program");
        else if (!xdotool({ "key", "Return" }))
            failure = QStringLiteral("xdotool failed");
        if (!failure.isEmpty())
            dialog->reject();
    });
    poll.start(50);
    QPushButton *save = w->findChildren<QPushButton *>()[0];
    const QPoint button = realGeometry(*w).topLeft() + save->geometry().center();
    QVERIFY(QProcess::startDetached(
        QStringLiteral("xdotool"), at(button) << QStringLiteral("click") << QStringLiteral("1")));
    QTRY_VERIFY_WITH_TIMEOUT(shown, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), 15000);
    poll.stop();
    QCOMPARE(failure, QString());
    QCOMPARE(readBmp(fileName), w->capture());
    QCOMPARE(captureMismatch(readBmp(fileName), w->captureArea()), QString());
}

void TestWm::offScreen_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("rate"); // refresh chooser index

    // i3 minimises nothing; it unmaps only the frame of a window on another workspace.
    QStringList ways { QStringLiteral("other workspace") };
    if (!tiling())
        ways.prepend(QStringLiteral("minimised"));
    for (const QString &how : ways) {
        QTest::addRow("%s, 4 per second", qPrintable(how)) << how << 1;
        // A tick would come only ten seconds on: what shows at once comes from the restore.
        QTest::addRow("%s, every ten seconds", qPrintable(how)) << how << 8;
        QTest::addRow("%s, no autorefresh", qPrintable(how)) << how << 0;
    }
}

// What a window manager cannot do with another workspace: a reason to skip, or none.
static const char *workspaceFault(const QString &how)
{
    if (how != QLatin1String("other workspace"))
        return nullptr;
    // It keeps a window on another virtual desktop mapped, its WM_STATE Normal and its
    // _NET_WM_STATE without _NET_WM_STATE_HIDDEN: nothing that the X server tells says that
    // it is out of sight.
    if (windowManager() == QLatin1String("kwin_x11"))
        return "KWin keeps a window on another desktop mapped and tells nobody that it is hidden";
    // Without Cinnamon's shell its compositor shows no window again that comes back from
    // another workspace, not even the title bar that it draws itself, whatever the window
    // draws; the X server has it mapped, in its normal state, above the desktop.
    if (windowManager() == QLatin1String("muffin"))
        return "muffin alone never draws a window again that comes back from another workspace";
    return nullptr;
}

bool TestWm::hideWindow(const QString &how)
{
    const QString id = QString::number(w->winId());
    if (how == QLatin1String("minimised"))
        return xdotool({ "windowminimize", id });
    if (tiling())
        return showWorkspace(2);
    return showWorkspace(2) && QTest::qWaitFor([this] { return !viewable(*w); });
}

bool TestWm::showAgain(const QString &how)
{
    if (how == QLatin1String("minimised"))
        return xdotool({ "windowactivate", QString::number(w->winId()) });
    return showWorkspace(1);
}

void TestWm::offScreen()
{
    QFETCH(QString, how);
    QFETCH(int, rate);
    if (const char *fault = workspaceFault(how))
        QSKIP(fault);

    QVERIFY(setPattern());
    if (tiling()) {
        // Where the pattern window would have to follow the changed screen just as the
        // magnifier comes back: the magnifier floats over the root window instead.
        QVERIFY(moveToWorkspace(*beside, 3));
        besideAway = true;
        QVERIFY(showMagnifier());
        QVERIFY(floatAt(*w, QRect(100, 300, 480, 200 + w->reserved())));
        QTRY_COMPARE(realGeometry(*w).topLeft().y() > 280, true);
        QVERIFY(settled(*w));
    }
    QVERIFY(showMagnifier());
    QVERIFY(pickCentre());
    auto *chooser = w->findChildren<QComboBox *>()[1];
    chooser->setCurrentIndex(rate);
    emit chooser->activated(rate);
    const QRect area = w->captureArea();
    QCOMPARE(captureMismatch(w->capture(), area), QString());

    QVERIFY(hideWindow(how));
    QTRY_VERIFY(!viewable(*w));
    sync(100);
    const qint64 reads = w->screenGrabber().captureCount();
    // The screen changes meanwhile; while nothing of the window can be seen, it is not read.
    QVERIFY(setPattern(3));
    QTest::qWait(1500); // six intervals at "4 per second"
    QCOMPARE(w->screenGrabber().captureCount() - reads, 0);
    QVERIFY(!w->isRefreshing());

    QVERIFY(showAgain(how));
    QTRY_VERIFY(viewable(*w));
    if (rate > 0) {
        QTRY_COMPARE(captureMismatch(w->capture(), w->captureArea(), 3), QString());
        QVERIFY(w->isRefreshing());
        // A window manager may still be drawing its way back (openbox animates the frame).
        QTRY_COMPARE(pictureMismatch(*w, w->captureArea(), 2, 3), QString());
    } else {
        sync(500);
        QCOMPARE(w->screenGrabber().captureCount(), reads);
        QCOMPARE(captureMismatch(w->capture(), area), QString());
        QVERIFY(!w->isRefreshing());
    }
    QCOMPARE(chooser->currentIndex(), rate);
    QCOMPARE(w->captureArea(), area);
}

// With no automatic refresh a window shown again keeps its picture, but a size that it was
// given meanwhile is captured for.
void TestWm::resizedOffScreen()
{
    if (tiling())
        QSKIP("a tiling window manager keeps the size that it chose, also on another workspace");
    const QString how = QStringLiteral("other workspace");
    if (const char *fault = workspaceFault(how))
        QSKIP(fault);
    QVERIFY(setPattern());
    QVERIFY(showMagnifier());
    QVERIFY(pickCentre());
    QVERIFY(hideWindow(how));
    QTRY_VERIFY(!viewable(*w));
    const qint64 reads = w->screenGrabber().captureCount();
    const QSize size(400, 150 + w->reserved());
    w->resize(size);
    QTRY_COMPARE(realGeometry(*w).size(), size);
    QVERIFY(settled(*w));
    QVERIFY(!viewable(*w));
    QCOMPARE(w->screenGrabber().captureCount(), reads);

    QVERIFY(showAgain(how));
    QTRY_VERIFY(viewable(*w));
    const QRect expected = Magnify::captureRect(
        size, w->reserved(), 2, freeArea().center(), QRect(QPoint(), rootSize()));
    QTRY_COMPARE(w->captureArea(), expected);
    QCOMPARE(w->screenGrabber().captureCount(), reads + 1);
    QCOMPARE(captureMismatch(w->capture(), expected), QString());
    QTRY_COMPARE(pictureMismatch(*w, expected, 2), QString());
}

void TestWm::shrink_data()
{
    QTest::addColumn<bool>("fit"); // a drag that fits; otherwise another client resizes it

    QTest::newRow("fit by a drag") << true;
    QTest::newRow("resized from outside") << false;
}

// A window that shrinks off the part of the screen that it covered, with no automatic
// refresh: its capture shows that part as it is drawn once the window has left it, never
// the window's own old pixels.
void TestWm::shrink()
{
    QFETCH(bool, fit);

    QVERIFY(setPattern());
    const QPoint pos(60, 80);
    const QSize area(900, 500);
    if (tiling()) {
        // A tiling window manager gives the window no size of its own: it floats.
        QVERIFY(showMagnifier());
        QVERIFY(floatAt(*w, QRect(pos, QSize(area.width(), area.height() + w->reserved()))));
        QTRY_COMPARE(realGeometry(*w), QRect(pos, QSize(area.width(), area.height() + w->reserved())));
        QVERIFY(settled(*w));
    } else {
        QVERIFY(showMagnifier(area, pos));
    }
    auto *chooser = w->findChildren<QComboBox *>()[1];
    chooser->setCurrentIndex(0);
    emit chooser->activated(0); // "No autorefresh"
    // 100 x 20 pixels low in the picture area; at 800% the window keeps only its top part.
    const QRect real = realGeometry(*w);
    const QPoint press = real.topLeft() + QPoint(90, real.height() - 80);
    const QPoint release = press + QPoint(100, 20);
    const QRect dragged(press, release - QPoint(1, 1));
    const QSize small(800, 160 + w->reserved());
    const qint64 reads = w->screenGrabber().captureCount();
    const int timeouts = w->redrawWaits().timedOut();
    const int oldFrames = w->redrawWaits().oldFramesSeen();
    if (fit) {
        const Magnify::DragFit expected
            = Magnify::fitDrag(press, release, w->size(), w->reserved(), rootSize());
        QCOMPARE(expected.zoom, 8);
        QCOMPARE(expected.windowSize, small);
        QVERIFY(pick(*w, press, release));
    } else {
        // A pick inside the window, zoomed in: the capture shows the window itself. Then
        // the window manager shrinks it, as the user does with the frame's edge.
        const QPoint centre = press + QPoint(50, 10);
        QVERIFY(pick(*w, centre, centre));
        w->setZoom(7);
        QVERIFY(xdotool({ "windowsize", QString::number(w->winId()),
            QString::number(small.width()), QString::number(small.height()) }));
        QTRY_COMPARE(realGeometry(*w).size(), small);
        QVERIFY(settled(*w));
    }
    QCOMPARE(realGeometry(*w).size(), small);
    QCOMPARE(w->zoom(), 8);
    QVERIFY2(!w->frameGeometry().intersects(dragged), "the window still covers the capture");
    const QRect expected = Magnify::captureRect(
        small, w->reserved(), 8, w->center(), QRect(QPoint(), rootSize()));
    QCOMPARE(expected, dragged);
    // The capture made for the new size is the one that counts: the first one for it.
    QTRY_COMPARE(w->captureArea(), expected);
    const int wrong = wrongPixels(w->capture(), expected);
    qInfo("%d of %d pixels wrong after %lld captures, %d of them made when waiting for the "
          "screen to be drawn timed out; %d frames seen that still showed the old window",
        wrong, expected.width() * expected.height(), w->screenGrabber().captureCount() - reads,
        w->redrawWaits().timedOut() - timeouts, w->redrawWaits().oldFramesSeen() - oldFrames);
    QCOMPARE(captureMismatch(w->capture(), expected), QString());
    QTRY_COMPARE(pictureMismatch(*w, expected, 8), QString());
    QVERIFY(!w->isRefreshing());
    // Told by the screen's own drawing, not by a wait that ran out.
    QCOMPARE(w->redrawWaits().timedOut() - timeouts, 0);
}

ZOOMLET_TEST_MAIN(TestWm)
#include "tst_wm.moc"
