#include "portal/windowpicker.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWidget>

#include <cmath>

class WindowPicker::Surface : public QWidget
{
    Q_OBJECT

public:
    Surface(WindowPicker *picker, const Monitor &monitor)
        : QWidget(nullptr,
            Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                | Qt::BypassWindowManagerHint)
        , picker(picker)
        , monitor(monitor)
    {
        // With an alpha channel (every pixel opaque all the same), mutter gives the window no
        // shadow, which would darken the edge of the monitor next to it.
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_DeleteOnClose);
        setCursor(Qt::CrossCursor);
        setWindowTitle(QStringLiteral("Zoomlet pick"));
    }

    // Shown as a window that the desktop manages (a native Wayland window): full screen on
    // its monitor, opening with the desktop's animation.
    void showManaged()
    {
        showFullScreen();
        opened.start();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        // A monitor that is not shared shows through, as it is.
        if (monitor.frame.isNull())
            painter.fillRect(rect(), Qt::transparent);
        else
            painter.drawImage(rect(), monitor.frame);
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        // While the desktop still animates the window's opening, a press lands where the
        // animation had the window, not where the window is: it picks nothing.
        if (opened.isValid() && !opened.hasExpired(openingAnimationMs))
            return;
        if (monitor.frame.isNull()) {
            if (picker->unsharedPress)
                picker->unsharedPress();
            return;
        }
        emit picker->pressed(toDesktop(event->position()));
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (monitor.frame.isNull())
            return;
        emit picker->released(toDesktop(event->position()));
    }

private:
    // mutter's and GNOME Shell's, 250 ms, and the frames that it takes to start.
    static constexpr int openingAnimationMs = 400;

    // The pixel under `pos`, which a Wayland compositor may give between pixels. The window
    // covers its monitor; should the desktop give it another size, positions are stretched
    // to the monitor's.
    QPoint toDesktop(const QPointF &pos) const
    {
        const int w = std::max(1, width());
        const int h = std::max(1, height());
        const auto x = qint64(std::floor(pos.x()));
        const auto y = qint64(std::floor(pos.y()));
        return monitor.area.topLeft()
            + QPoint(int(x * monitor.area.width() / w), int(y * monitor.area.height() / h));
    }

    WindowPicker *picker;
    Monitor monitor;
    QElapsedTimer opened; // since the desktop was asked to show it; invalid where it places none
};

namespace {

// The screen that shows `area`: the one with that very geometry, else the one under its
// centre.
QScreen *screenFor(const QRect &area)
{
    const auto screens = QGuiApplication::screens();
    for (QScreen *screen : screens) {
        if (screen->geometry() == area)
            return screen;
    }
    for (QScreen *screen : screens) {
        if (screen->geometry().contains(area.center()))
            return screen;
    }
    return nullptr;
}

} // namespace

WindowPicker::WindowPicker(QWidget *window, std::function<std::vector<Monitor>()> frozen,
    std::function<void(bool animated)> gone, std::function<void()> unsharedPress)
    : Picker(window)
    , frozen(std::move(frozen))
    , gone(std::move(gone))
    , unsharedPress(std::move(unsharedPress))
{ }

WindowPicker::~WindowPicker()
{
    takeDown();
}

bool WindowPicker::start()
{
    stop();
    const auto show = [this](QScreen *screen, const Monitor &monitor) {
        auto *surface = new Surface(this, monitor);
        surface->setScreen(screen);
        surface->setGeometry(screen->geometry());
        if (Picker::windowKnowsItsPlace()) {
            // Placed by us, not by the window manager: mutter animates the windows that it
            // manages as they go, and the capture right after the pick would catch the
            // frozen picture shrinking away, its pixels blended.
            surface->show();
        } else {
            // A Wayland client places nothing: only full screen is the monitor's own place.
            surface->showManaged();
        }
        shown.emplace_back(surface);
    };
    QList<QScreen *> covered;
    for (const Monitor &monitor : frozen()) {
        QScreen *screen = screenFor(monitor.area);
        if (!screen || monitor.frame.isNull() || covered.contains(screen))
            continue;
        show(screen, monitor);
        covered.append(screen);
    }
    if (covered.isEmpty())
        return false; // nothing shared at all: no pick is taken
    for (QScreen *screen : QGuiApplication::screens()) {
        if (!covered.contains(screen))
            show(screen, Monitor { screen->geometry(), QImage() });
    }
    return !shown.empty();
}

void WindowPicker::stop()
{
    takeDown();
}

void WindowPicker::takeDown()
{
    if (shown.empty())
        return;
    // Windows that the desktop manages close with its animation, the frozen picture
    // shrinking and fading over the screen for a while after they are hidden.
    if (gone)
        gone(!Picker::windowKnowsItsPlace());
    // The release that ends the pick comes from inside a surface's own event handler.
    for (const QPointer<Surface> &surface : shown) {
        if (surface) {
            surface->hide();
            surface->deleteLater();
        }
    }
    shown.clear();
}

QList<QWidget *> WindowPicker::surfaces() const
{
    QList<QWidget *> list;
    for (const QPointer<Surface> &surface : shown) {
        if (surface)
            list.append(surface.data());
    }
    return list;
}

#include "windowpicker.moc"
