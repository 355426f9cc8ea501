// An event storm against one live window: thousands of random presses, releases, drags,
// pointer motion, zoom and refresh choices, focus losses, cancelled saves and resizes forced
// from outside the program, most of them sent straight to the window and some as real X
// input. After every step the window's invariants must hold. The run is repeatable from its
// seed, which a failure prints; ZOOMLET_STORM_SEED and ZOOMLET_STORM_STEPS override the
// defaults.
#include "redrawwait.h"
#include "testmain.h"
#include "windowwatch.h"
#include "xtestserver.h"
#include "zoomlet.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFocusEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QtGui/qguiapplication_platform.h>

#include <cstdlib>
#include <random>
#include <xcb/xcb.h>

namespace {

constexpr quint32 defaultSeed = 20240611;
constexpr int defaultSteps = 3000;
const QPoint windowPos(300, 250); // screen pixels, where the window stays throughout

quint32 envNumber(const char *name, quint32 fallback)
{
    bool ok = false;
    const quint32 value = qEnvironmentVariable(name).toUInt(&ok);
    return ok ? value : fallback;
}

QStringList at(const QPoint &p)
{
    return { QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y()) };
}

QString point(const QPoint &p)
{
    return QStringLiteral("(%1, %2)").arg(p.x()).arg(p.y());
}

QString size(const QSize &s)
{
    return QStringLiteral("%1x%2").arg(s.width()).arg(s.height());
}

QString rect(const QRect &r)
{
    return point(r.topLeft()) + QLatin1Char(' ') + size(r.size());
}

// The capture that a window of `window` pixels at `zoom` takes around `centre`, worked out
// here from the rules themselves; empty when the window is too small to capture.
QRect expectedCapture(
    const QSize &window, int reserved, int zoom, const QPoint &centre, const QSize &desktop)
{
    const int w = (window.width() - 1 + zoom) / zoom;
    const int h = (window.height() - 1 - reserved + zoom) / zoom;
    if (w <= 0 || h <= 0)
        return QRect();
    int x = centre.x() - w / 2;
    int y = centre.y() - h / 2;
    if (x + w > desktop.width())
        x = desktop.width() - w;
    else if (x < 0)
        x = 0;
    if (y + h > desktop.height())
        y = desktop.height() - h;
    else if (y < 0)
        y = 0;
    return QRect(x, y, w, h);
}

// The status line: empty, or a position optionally followed by the pixel's colour, its
// components once in decimal and once in hexadecimal.
QString readoutMismatch(const QString &text)
{
    if (text.isEmpty())
        return QString();
    static const QRegularExpression format(QStringLiteral(
        "^x=-?\\d+, y=-?\\d+ (?: ([ \\d]{2}\\d),([ \\d]{2}\\d),([ \\d]{2}\\d)  #([0-9a-f]{6}))?$"));
    const QRegularExpressionMatch match = format.match(text);
    if (!match.hasMatch())
        return QStringLiteral("status text \"%1\" is not a readout").arg(text);
    if (match.capturedLength(4) == 0)
        return QString();
    QRgb decimal = 0;
    for (int i = 1; i <= 3; ++i) {
        const int component = match.captured(i).trimmed().toInt();
        if (component > 255)
            return QStringLiteral("status text \"%1\" has a component over 255").arg(text);
        decimal = (decimal << 8) | uint(component);
    }
    if (decimal != match.captured(4).toUInt(nullptr, 16))
        return QStringLiteral("status text \"%1\" names two colours").arg(text);
    return QString();
}

QList<QAbstractEventDispatcher::TimerInfo> timersOf(QObject *object)
{
    return QAbstractEventDispatcher::instance()->registeredTimers(object);
}

// One random run against `window`: each step is one action, then the invariants are checked.
class Storm
{
public:
    Storm(MagWidget &window, QWidget &elsewhere, quint32 seed);
    ~Storm();

    // Runs one random action; empty when it and the invariants afterwards are as they must.
    QString step();
    QString trace() const { return recent.join(QLatin1Char('\n')); }
    int realSteps() const { return real; }
    int saves() const { return saveCount; }
    int events() const { return eventCount; }

private:
    struct Action
    {
        int weight;
        QString (Storm::*run)();
    };

    int uniform(int lo, int hi) { return lo + int(rng() % quint32(hi - lo + 1)); }
    bool chance(int percent) { return uniform(1, 100) <= percent; }
    void note(const QString &what);

    // A screen position: inside the window, or (only while the grab brings them) anywhere.
    QPoint screenPoint(bool inside);
    QPoint insidePicture();
    QPoint displaced(const QPoint &from);

    // Sends `type` at the screen position `global` straight to the window.
    void sendMouse(QEvent::Type type, const QPoint &global, Qt::MouseButton button);
    // Keeps the model up to date across a pick that ended.
    void afterEvent();

    QString press();
    QString release();
    QString drag();
    QString motion();
    QString doubleClick();
    QString chooseZoom();
    QString chooseRefresh();
    QString tick();
    QString focusOut();
    QString focusAway();
    // Whether the X server has given `window` the keyboard focus and Qt has taken that in.
    bool holdsFocus(QWidget &window);
    // Gives `window` the focus through the server; true once it holds it.
    bool giveFocus(QWidget &window);
    QString resizeFromOutside();
    QString saveCancelled();
    QString realClick();
    QString realDrag();
    QString realMotion();

    QString invariants();
    void settle();

    MagWidget &w;
    QWidget &other;
    QComboBox *zoomCombo;
    QComboBox *refreshCombo;
    QPushButton *saveButton;
    QLabel *status;
    std::mt19937 rng;
    xcb_connection_t *x; // the window manager's connection, for resizes and focus from outside
    QSize desktop;
    QStringList recent;
    int stepNumber = 0;
    int real = 0;
    int saveCount = 0;
    int eventCount = 0; // events sent, slots called and real inputs made

    // What the test knows from its own choices and the rules.
    int refreshIndex = 0;
    bool savedInPick = false; // a save during this pick restarted the timer
    bool wasPicking = false;
    qint64 captureBefore = 0;
};

Storm::Storm(MagWidget &window, QWidget &elsewhere, quint32 seed)
    : w(window)
    , other(elsewhere)
    , rng(seed)
    , x(xcb_connect(nullptr, nullptr))
    , desktop(XTestServer::rootSize())
{
    const auto combos = w.findChildren<QComboBox *>(QString(), Qt::FindDirectChildrenOnly);
    zoomCombo = combos.value(0);
    refreshCombo = combos.value(1);
    saveButton = w.findChildren<QPushButton *>().value(0);
    status = w.findChild<QLabel *>(QString(), Qt::FindDirectChildrenOnly);
}

Storm::~Storm()
{
    xcb_disconnect(x);
}

void Storm::note(const QString &what)
{
    recent.append(QStringLiteral("  %1: %2").arg(stepNumber).arg(what));
    if (recent.size() > 16)
        recent.removeFirst();
}

QPoint Storm::screenPoint(bool inside)
{
    if (inside) {
        const QRect frame = w.geometry() & QRect(QPoint(0, 0), desktop);
        if (!frame.isEmpty())
            return QPoint(
                uniform(frame.left(), frame.right()), uniform(frame.top(), frame.bottom()));
    }
    return QPoint(uniform(0, desktop.width() - 1), uniform(0, desktop.height() - 1));
}

QPoint Storm::insidePicture()
{
    const int bottom = std::max(w.pictureTop(), w.height() - w.reserved() + w.pictureTop() - 1);
    return w.mapToGlobal(QPoint(uniform(0, std::max(0, w.width() - 1)),
        uniform(w.pictureTop(), std::min(bottom, desktop.height() - 1 - w.y()))));
}

QPoint Storm::displaced(const QPoint &from)
{
    // Drags of every size, in every direction: none, within the threshold, just past it,
    // and across the screen.
    static const int lengths[] = { 0, 1, 5, 10, 11, 12, 30, 90, 250, 600, 1100 };
    const auto offset = [&] {
        const int length = lengths[uniform(0, int(std::size(lengths)) - 1)];
        return chance(50) ? length : -length;
    };
    const QPoint to = from + QPoint(offset(), offset());
    return QPoint(
        std::clamp(to.x(), 0, desktop.width() - 1), std::clamp(to.y(), 0, desktop.height() - 1));
}

void Storm::sendMouse(QEvent::Type type, const QPoint &global, Qt::MouseButton button)
{
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : button;
    QMouseEvent event(
        type, w.mapFromGlobal(QPointF(global)), QPointF(global), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &event);
    ++eventCount;
    afterEvent();
}

void Storm::afterEvent()
{
    if (wasPicking && !w.isPicking())
        savedInPick = false;
    wasPicking = w.isPicking();
}

QString Storm::press()
{
    // Outside the window only the grab of pick mode brings a press to it.
    const bool picking = w.isPicking();
    const QPoint p = screenPoint(!picking || chance(30));
    const Qt::MouseButton button = chance(70) ? Qt::LeftButton : Qt::RightButton;
    note(QStringLiteral("press at %1").arg(point(p)));
    sendMouse(QEvent::MouseButtonPress, p, button);
    if (!picking && (!w.isPicking() || w.center() != QPoint(-1, -1)))
        return QStringLiteral("a press in the window did not arm pick mode");
    if (picking && w.center() != p)
        return QStringLiteral("a press while picking did not set the centre");
    return QString();
}

QString Storm::release()
{
    const bool picking = w.isPicking();
    const QPoint centre = w.center();
    const QPoint p = screenPoint(!picking || chance(30));
    note(QStringLiteral("release at %1").arg(point(p)));
    sendMouse(QEvent::MouseButtonRelease, p, Qt::LeftButton);
    const bool ends = picking && centre.x() >= 0 && centre.y() >= 0;
    if (w.isPicking() != (picking && !ends))
        return ends ? QStringLiteral("the release did not end the pick")
                    : QStringLiteral("a release outside a pick changed pick mode");
    return QString();
}

QString Storm::drag()
{
    // A whole pick: arm with a click in the window if need be, press, drag and release.
    if (!w.isPicking()) {
        const QPoint in = screenPoint(true);
        sendMouse(QEvent::MouseButtonPress, in, Qt::LeftButton);
        sendMouse(QEvent::MouseButtonRelease, in, Qt::LeftButton);
    }
    const QPoint from = screenPoint(chance(20));
    const QPoint to = displaced(from);
    note(QStringLiteral("drag from %1 to %2").arg(point(from), point(to)));
    sendMouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
    for (int i = 1; i <= 3; ++i)
        sendMouse(QEvent::MouseMove, from + (to - from) * i / 3, Qt::LeftButton);
    sendMouse(QEvent::MouseButtonRelease, to, Qt::LeftButton);
    if (w.isPicking())
        return QStringLiteral("the drag did not end the pick");
    const int dx = std::abs(to.x() - from.x());
    const int dy = std::abs(to.y() - from.y());
    const QPoint centre = dx > 10 && dy > 10
        ? QPoint(std::min(from.x(), to.x()) + dx / 2, std::min(from.y(), to.y()) + dy / 2)
        : from;
    if (w.center() != centre)
        return QStringLiteral("the drag centred on %1, not %2")
            .arg(point(w.center()), point(centre));
    if (dx > 10 && dy > 10 && w.zoom() > 8)
        return QStringLiteral("a drag chose zoom %1").arg(w.zoom());
    return QString();
}

QString Storm::motion()
{
    const QPoint local(uniform(-20, w.width() + 20), uniform(-20, w.height() + 20));
    note(QStringLiteral("motion to window %1").arg(point(local)));
    sendMouse(QEvent::MouseMove, w.mapToGlobal(local), Qt::NoButton);
    const bool none = w.isPicking() || w.capture().isNull();
    if (none && !status->text().isEmpty())
        return QStringLiteral("a readout while picking or before any capture");
    // Between the controls row and the status line's lower rows there is always one.
    const int last = w.height() - zoomCombo->fontMetrics().height() - 4;
    if (!none && local.y() >= w.pictureTop() && local.y() <= last && status->text().isEmpty())
        return QStringLiteral("no readout over the picture");
    return QString();
}

QString Storm::doubleClick()
{
    const QPoint p = screenPoint(true);
    note(QStringLiteral("double-click at %1").arg(point(p)));
    // As Qt delivers one: press, release, double-click, release.
    sendMouse(QEvent::MouseButtonPress, p, Qt::LeftButton);
    sendMouse(QEvent::MouseButtonRelease, p, Qt::LeftButton);
    sendMouse(QEvent::MouseButtonDblClick, p, Qt::LeftButton);
    sendMouse(QEvent::MouseButtonRelease, p, Qt::LeftButton);
    return QString();
}

QString Storm::chooseZoom()
{
    const int index = uniform(0, 8);
    const bool chooser = chance(50);
    note(QStringLiteral("zoom %1 %2").arg(index).arg(chooser ? "in the chooser" : "by the slot"));
    if (chooser) {
        zoomCombo->setCurrentIndex(index);
        emit zoomCombo->activated(index);
    } else {
        w.setZoom(index);
    }
    ++eventCount;
    const int expected = index == 8 ? 16 : index + 1;
    if (w.zoom() != expected)
        return QStringLiteral("zoom index %1 gave %2").arg(index).arg(w.zoom());
    return QString();
}

QString Storm::chooseRefresh()
{
    // The fastest rate most often: it ticks during the storm.
    const int index = chance(40) ? 1 : uniform(0, 8);
    const bool chooser = chance(50);
    note(
        QStringLiteral("refresh %1 %2").arg(index).arg(chooser ? "in the chooser" : "by the slot"));
    if (chooser) {
        refreshCombo->setCurrentIndex(index);
        emit refreshCombo->activated(index);
    } else {
        w.setRefresh(index);
    }
    ++eventCount;
    refreshIndex = index;
    savedInPick = false;
    return QString();
}

QString Storm::tick()
{
    // A refresh without waiting for it: the timer's own event.
    const auto timers = timersOf(&w);
    note(QStringLiteral("%1 timer tick(s)").arg(timers.size()));
    for (const auto &info : timers) {
        QTimerEvent event(info.timerId);
        QCoreApplication::sendEvent(&w, &event);
        ++eventCount;
    }
    return QString();
}

QString Storm::focusOut()
{
    static const Qt::FocusReason reasons[] = { Qt::MouseFocusReason, Qt::TabFocusReason,
        Qt::ActiveWindowFocusReason, Qt::PopupFocusReason, Qt::OtherFocusReason };
    const Qt::FocusReason reason = reasons[uniform(0, int(std::size(reasons)) - 1)];
    note(QStringLiteral("focus out, reason %1").arg(int(reason)));
    QFocusEvent event(QEvent::FocusOut, reason);
    QCoreApplication::sendEvent(&w, &event);
    ++eventCount;
    if (!status->text().isEmpty())
        return QStringLiteral("the readout stayed after a focus-out");
    return QString();
}

bool Storm::holdsFocus(QWidget &window)
{
    xcb_get_input_focus_reply_t *focus
        = xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr);
    const bool onServer = focus && focus->focus == uint32_t(window.winId());
    std::free(focus);
    return onServer && QApplication::activeWindow() == &window;
}

bool Storm::giveFocus(QWidget &window)
{
    // The server sends no focus events for the window that has the focus already, and Qt
    // may not have taken that in yet: the focus leaves it first.
    xcb_get_input_focus_reply_t *focus
        = xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr);
    if (focus && focus->focus == uint32_t(window.winId()))
        xcb_set_input_focus(x, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_NONE, XCB_CURRENT_TIME);
    std::free(focus);
    // As a window manager hands it on, at the server's own time: a request of the program's
    // carries the time of the last event that it saw, which the server ignores once another
    // client has moved the focus since.
    xcb_set_input_focus(x, XCB_INPUT_FOCUS_PARENT, uint32_t(window.winId()), XCB_CURRENT_TIME);
    xcb_flush(x);
    return QTest::qWaitFor([&] { return holdsFocus(window); }, 5000);
}

QString Storm::focusAway()
{
    // Another window takes the keyboard for real, then the magnifier gets it back. With no
    // window manager, nothing gives the magnifier the focus back once a dialog or a popup of
    // its own has closed: the server may have left it with no window or with the other one.
    // Then the magnifier takes it first, so that the switch deactivates it.
    const bool hadFocus = holdsFocus(w);
    note(hadFocus ? QStringLiteral("focus to another window and back")
                  : QStringLiteral("focus to the magnifier, to another window and back"));
    ++real;
    eventCount += hadFocus ? 2 : 3;
    if (!hadFocus && !giveFocus(w))
        return QStringLiteral("the magnifier did not get the focus");
    if (!giveFocus(other))
        return QStringLiteral("the other window did not get the focus");
    if (!status->text().isEmpty())
        return QStringLiteral("the readout stayed while another window had the focus");
    if (!giveFocus(w))
        return QStringLiteral("the magnifier did not get the focus back");
    return QString();
}

QString Storm::resizeFromOutside()
{
    // What a window manager may force on the window, whatever its minimum size says.
    const QSize min = w.minimumSize();
    QSize to;
    switch (uniform(0, 6)) {
    case 0:
        to = min;
        break;
    case 1:
        to = QSize(
            std::max(1, min.width() - uniform(1, 40)), std::max(1, min.height() - uniform(1, 40)));
        break;
    case 2:
        to = QSize(1, 1);
        break;
    case 3:
        to = QSize(desktop.width() + uniform(1, 600), desktop.height() + uniform(1, 400));
        break;
    case 4:
        to = QSize(uniform(50, 600), w.reserved() + uniform(-2, 2)); // no picture rows, or few
        break;
    default:
        to = QSize(uniform(min.width(), 900), uniform(min.height(), 600));
        break;
    }
    note(QStringLiteral("resized from outside to %1").arg(size(to)));
    ++real;
    ++eventCount;
    const uint32_t values[] = { uint32_t(to.width()), uint32_t(to.height()) };
    xcb_configure_window(
        x, uint32_t(w.winId()), XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
    std::free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr));
    if (!QTest::qWaitFor([&] { return w.size() == to; }, 5000))
        return QStringLiteral("the window is %1 after the server made it %2")
            .arg(size(w.size()), size(to));
    return QString();
}

QString Storm::saveCancelled()
{
    const bool viaButton = chance(50);
    note(QStringLiteral("save, cancelled, %1").arg(viaButton ? "by the button" : "by the slot"));
    ++saveCount;
    ++eventCount;
    QString error;
    bool shown = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        shown = true;
        if (!timersOf(&w).isEmpty() || w.isRefreshing())
            error = QStringLiteral("a refresh timer ran while the save dialog was open");
        dialog->reject();
    });
    poll.start(10);
    const bool hadCapture = !w.capture().isNull();
    const QImage before = w.capture();
    if (viaButton)
        QTest::mouseClick(saveButton, Qt::LeftButton);
    else
        w.save();
    poll.stop();
    afterEvent();
    if (!error.isEmpty())
        return error;
    if (shown != hadCapture)
        return hadCapture ? QStringLiteral("no save dialog although there is a capture")
                          : QStringLiteral("a save dialog before any capture");
    if (w.capture() != before)
        return QStringLiteral("a cancelled save changed the capture");
    if (hadCapture && w.isPicking())
        savedInPick = true;
    return QString();
}

void Storm::settle()
{
    // The program has the X events that xdotool made once a round trip of its own is back.
    XTestServer::sync();
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *c = x11->connection();
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    QTest::qWait(20);
    afterEvent();
}

QString Storm::realClick()
{
    const QPoint p = insidePicture();
    note(QStringLiteral("real click at %1").arg(point(p)));
    ++real;
    eventCount += 3; // motion, press, release
    if (!XTestServer::xdotool(at(p) << "click"
                                    << "1"))
        return QStringLiteral("xdotool failed");
    settle();
    return QString();
}

QString Storm::realDrag()
{
    // Outside pick mode a real press over a control would open a chooser's popup instead.
    QPoint from = screenPoint(false);
    if (!w.isPicking() && (chance(30) || w.geometry().contains(from)))
        from = insidePicture();
    const QPoint to = displaced(from);
    note(QStringLiteral("real drag from %1 to %2").arg(point(from), point(to)));
    ++real;
    eventCount += 4;
    if (!XTestServer::xdotool(at(from) << "mousedown"
                                       << "1" << at(to) << "mouseup"
                                       << "1"))
        return QStringLiteral("xdotool failed");
    settle();
    return QString();
}

QString Storm::realMotion()
{
    const QPoint p = insidePicture();
    note(QStringLiteral("real motion to %1").arg(point(p)));
    ++real;
    ++eventCount;
    if (!XTestServer::xdotool(at(p)))
        return QStringLiteral("xdotool failed");
    settle();
    return QString();
}

QString Storm::invariants()
{
    const int z = w.zoom();
    if (!((z >= 1 && z <= 8) || z == 16))
        return QStringLiteral("zoom factor %1").arg(z);

    const auto timers = timersOf(&w);
    if (timers.size() > 1)
        return QStringLiteral("%1 refresh timers").arg(timers.size());
    // No timer during a pick, but for the one that a save made during it restarts.
    const bool timerDue = refreshIndex != 0 && (!w.isPicking() || savedInPick);
    if (timers.size() != (timerDue ? 1 : 0) || w.isRefreshing() != timerDue)
        return QStringLiteral("%1 timers with refresh %2%3")
            .arg(timers.size())
            .arg(refreshIndex)
            .arg(w.isPicking() ? QStringLiteral(" while picking") : QString());
    if (timerDue && timers[0].interval != timer[refreshIndex])
        return QStringLiteral("refresh every %1 ms for %2 ms")
            .arg(timers[0].interval)
            .arg(timer[refreshIndex]);

    if ((QWidget::mouseGrabber() == &w) != w.isPicking())
        return w.isPicking() ? QStringLiteral("picking without the mouse")
                             : QStringLiteral("the mouse stays grabbed after the pick");

    // Outside a pick, once a centre is chosen, the capture is the one for the window's size
    // and zoom as they are now, unless the window is too small to capture: then the last one
    // stays. (During a pick a press moves the centre without capturing.)
    const QPoint centre = w.center();
    if (!w.isPicking() && centre.x() >= 0 && centre.y() >= 0) {
        const QRect expected = expectedCapture(w.size(), w.reserved(), z, centre, desktop);
        if (expected.isEmpty() && w.capture().cacheKey() != captureBefore)
            return QStringLiteral("window %1 captured although it has no picture area")
                .arg(size(w.size()));
        if (!expected.isEmpty()
            && (w.captureArea() != expected || w.capture().size() != expected.size()))
            return QStringLiteral(
                "window %1 at zoom %2 around %3: capture %4 (an image of %5), not %6")
                .arg(size(w.size()))
                .arg(z)
                .arg(
                    point(centre), rect(w.captureArea()), size(w.capture().size()), rect(expected));
    }
    return readoutMismatch(status->text());
}

QString Storm::step()
{
    static const Action actions[] = {
        { 12, &Storm::press },
        { 12, &Storm::release },
        { 10, &Storm::drag },
        { 24, &Storm::motion },
        { 3, &Storm::doubleClick },
        { 8, &Storm::chooseZoom },
        { 6, &Storm::chooseRefresh },
        { 6, &Storm::tick },
        { 4, &Storm::focusOut },
        { 4, &Storm::resizeFromOutside },
        { 1, &Storm::saveCancelled },
        { 1, &Storm::focusAway },
        { 2, &Storm::realClick },
        { 2, &Storm::realDrag },
        { 2, &Storm::realMotion },
    };
    int total = 0;
    for (const Action &a : actions)
        total += a.weight;
    int pick = uniform(1, total);
    const Action *chosen = actions;
    while (pick > chosen->weight)
        pick -= (chosen++)->weight;

    ++stepNumber;
    wasPicking = w.isPicking();
    captureBefore = w.capture().cacheKey();
    QString error = (this->*chosen->run)();
    // Whatever the refresh timer did meanwhile counts too.
    QCoreApplication::processEvents();
    // A capture for a new geometry waits until the screen that the window has left is drawn
    // again, however soon, and never longer than the window system's answer and the wait.
    if (error.isEmpty() && w.redrawWaits().holding()
        && !QTest::qWaitFor([this] { return !w.redrawWaits().holding(); },
            WindowWatch::answerTimeoutMs + RedrawWait::drawTimeoutMs + 500))
        error = QStringLiteral("the capture is still held back");
    afterEvent();
    if (error.isEmpty())
        error = invariants();
    const bool realInput = chosen->run == &Storm::realClick || chosen->run == &Storm::realDrag;
    if (error.isEmpty() && realInput && w.isPicking() != XTestServer::pointerGrabbed())
        error = QStringLiteral("the X pointer grab does not follow pick mode");
    return error;
}

} // namespace

class TestStorm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(XTestServer::setRootPattern()); }
    void storm();
};

void TestStorm::storm()
{
    const quint32 seed = envNumber("ZOOMLET_STORM_SEED", defaultSeed);
    const int steps = int(envNumber("ZOOMLET_STORM_STEPS", defaultSteps));
    qInfo("storm of %d steps from seed %u", steps, seed);

    MagWidget w;
    QVERIFY(XTestServer::showWindow(w, windowPos, QSize(400, 200)));
    QWidget other; // a second window to take the focus
    other.setGeometry(900, 700, 60, 40);
    other.show();
    QVERIFY(QTest::qWaitForWindowExposed(&other));
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));

    Storm storm(w, other, seed);
    for (int i = 0; i < steps; ++i) {
        const QString error = storm.step();
        if (!error.isEmpty())
            QFAIL(qPrintable(
                QStringLiteral("%1\nwith ZOOMLET_STORM_SEED=%2, step %3; the last steps:\n%4")
                    .arg(error)
                    .arg(seed)
                    .arg(i + 1)
                    .arg(storm.trace())));
    }
    qInfo("%d steps, %d events and calls; %d steps with real X input or a resize from outside, "
          "%d saves cancelled",
        steps, storm.events(), storm.realSteps(), storm.saves());
}

ZOOMLET_TEST_MAIN(TestStorm)
#include "tst_storm.moc"
