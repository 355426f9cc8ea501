#include "windowwatch.h"

#include "swayipc.h"
#include "x11/x11connection.h"

#include <QCoreApplication>
#include <QEvent>
#include <QResizeEvent>
#include <QWidget>
#include <QWindow>

#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace {

xcb_atom_t internAtom(xcb_connection_t *c, const char *name)
{
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

} // namespace

WindowWatch::WindowWatch(QWidget *widget) : QObject(widget), widget(widget)
{
    widget->installEventFilter(this);
    if (xcb_connection_t *c = toolkitXConnection()) {
        wmStateAtom = internAtom(c, "WM_STATE");
        netWmStateAtom = internAtom(c, "_NET_WM_STATE");
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    if (widget->windowHandle())
        attach();
}

WindowWatch::~WindowWatch()
{
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeNativeEventFilter(this);
}

bool WindowWatch::onScreen(bool visible, Qt::WindowStates states, bool exposed)
{
    return visible && !(states & Qt::WindowMinimized) && exposed;
}

bool WindowWatch::onScreen() const
{
    // The toolkit counts a minimised or unmapped window as visible; its window knows better,
    // and on sway only the compositor knows.
    const bool shown = !sway || sway->visibility() != SwayIpc::Visibility::Hidden;
    return onScreen(widget->isVisible(), widget->windowState(),
        window && window->isExposed() && viewable && shown);
}

// Called for the widget's native window once it exists, and again if it is made anew.
void WindowWatch::attach()
{
    QWindow *handle = widget->windowHandle();
    if (handle != window) {
        if (window)
            window->removeEventFilter(this);
        window = handle;
        if (window)
            window->installEventFilter(this);
    }
    const quint32 before = xWindow;
    xWindow = toolkitXConnection() ? quint32(widget->internalWinId()) : 0;
    viewable = xViewable();
    setIconName();
    if (xWindow != before || !xWindow) {
        sway = nullptr;
        if (xWindow)
            sway = SwayIpc::connect(xWindow);
        else if (window && !toolkitXConnection())
            sway = SwayIpc::connect(
                SwayIpc::Match { 0, QCoreApplication::applicationPid(), widget->windowTitle() });
        if (sway) {
            connect(sway.get(), &SwayIpc::visibilityChanged, this, &WindowWatch::visibilityLater);
            connect(sway.get(), &SwayIpc::viewRead, this, &WindowWatch::takeSwaySize);
        }
    }
}

// Qt sets only _NET_WM_ICON_NAME; WM_ICON_NAME is what ICCCM window managers show for an
// iconified window.
void WindowWatch::setIconName()
{
    xcb_connection_t *c = toolkitXConnection();
    if (!c || !xWindow)
        return;
    const QByteArray name = widget->windowIconText().toLatin1();
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, xWindow, XCB_ATOM_WM_ICON_NAME, XCB_ATOM_STRING,
        8, uint32_t(name.size()), name.constData());
    xcb_flush(c);
}

void WindowWatch::configuredLater()
{
    answerTimer.stop();
    QMetaObject::invokeMethod(
        this,
        [this] {
            takeRealSize();
            emit configured();
        },
        Qt::QueuedConnection);
}

// Qt 6.4 gives a top-level widget the size it asked for at once, and tells it nothing when
// the window manager then keeps the old one (a tiling one does): the layout, the capture and
// the next fit would be for a size that the window does not have. The window's handle holds
// what the window system last reported; a resize event to it makes the widget take that
// size, as for any resize from outside, without asking the window manager again.
void WindowWatch::takeRealSize()
{
    if (!window)
        return;
    const QSize real = window->geometry().size();
    if (real.isEmpty() || real == widget->size())
        return;
    takingRealSize = true;
    QResizeEvent event(real, widget->size());
    QCoreApplication::sendEvent(window, &event);
    takingRealSize = false;
}

// No answer came (sway's Xwayland refuses a size without a word): the window is told what
// the X server has, as ICCCM has a window manager tell a refusal, by a synthetic
// ConfigureNotify in root coordinates, which the toolkit takes in as from the window manager.
// The server is held meanwhile, so that no real answer can come between the question and the
// event and be overtaken by it.
void WindowWatch::tellRealGeometry()
{
    xcb_connection_t *c = toolkitXConnection();
    if (!c || !xWindow)
        return;
    xcb_grab_server(c);
    const xcb_get_geometry_cookie_t geometryCookie = xcb_get_geometry(c, xWindow);
    xcb_get_geometry_reply_t *geometry = xcb_get_geometry_reply(c, geometryCookie, nullptr);
    xcb_translate_coordinates_reply_t *origin = nullptr;
    if (geometry)
        origin = xcb_translate_coordinates_reply(
            c, xcb_translate_coordinates(c, xWindow, geometry->root, 0, 0), nullptr);
    if (geometry && origin) {
        xcb_configure_notify_event_t event;
        std::memset(&event, 0, sizeof event);
        event.response_type = XCB_CONFIGURE_NOTIFY;
        event.event = xWindow;
        event.window = xWindow;
        event.above_sibling = XCB_WINDOW_NONE;
        // The outer corner of the border, as from a window manager.
        event.x = qint16(origin->dst_x - geometry->border_width);
        event.y = qint16(origin->dst_y - geometry->border_width);
        event.width = geometry->width;
        event.height = geometry->height;
        event.border_width = geometry->border_width;
        event.override_redirect = 0;
        xcb_send_event(c, 0, xWindow, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
            reinterpret_cast<const char *>(&event));
    }
    xcb_ungrab_server(c);
    xcb_flush(c);
    std::free(origin);
    std::free(geometry);
}

void WindowWatch::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != answerTimer.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    answerTimer.stop();
    if (xWindow) {
        tellRealGeometry();
    } else if (sway) {
        swaySizeAsked = true;
        sway->refresh();
    }
}

// A native window that sway tiles keeps the size of its tile whatever it asks, and sway does
// not say so: the window commits a buffer of the size it asked for, of which sway shows the
// tile's part. The window takes the size that sway shows, so that it lays out, captures and
// fits for what can be seen.
void WindowWatch::takeSwaySize()
{
    if (!swaySizeAsked || !sway)
        return;
    swaySizeAsked = false;
    const QSize shown = sway->viewSize();
    if (!shown.isValid() || shown == widget->size())
        return;
    takingRealSize = true;
    widget->resize(shown);
    takingRealSize = false;
    emit configured();
}

// Once the toolkit has taken in what the window system said, and X has been asked.
void WindowWatch::visibilityLater()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            viewable = xViewable();
            emit visibilityChanged();
        },
        Qt::QueuedConnection);
}

bool WindowWatch::xViewable() const
{
    xcb_connection_t *c = toolkitXConnection();
    if (!c || !xWindow)
        return true;
    xcb_get_window_attributes_reply_t *reply
        = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, xWindow), nullptr);
    // A window that X no longer knows is seen nowhere.
    const bool result = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(reply);
    return result;
}

bool WindowWatch::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == widget) {
        switch (event->type()) {
        case QEvent::WinIdChange:
            attach();
            break;
        case QEvent::IconTextChange:
            setIconName();
            break;
        case QEvent::Resize:
            // The program asked for a new size; the window system's answer (or the lack of
            // one) tells what it gets.
            if (!event->spontaneous() && !takingRealSize && (xWindow || sway)
                && widget->isVisible())
                answerTimer.start(answerTimeoutMs, this);
            break;
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::WindowStateChange:
            visibilityLater();
            break;
        default:
            break;
        }
    } else if (watched == window && event->type() == QEvent::Expose) {
        visibilityLater();
    }
    return QObject::eventFilter(watched, event);
}

bool WindowWatch::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (!xWindow || eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    switch (event->response_type & 0x7f) {
    case XCB_CONFIGURE_NOTIFY: {
        // A window manager that refuses a size answers with a synthetic event (the high bit
        // set) that repeats the old geometry.
        auto *configure = static_cast<xcb_configure_notify_event_t *>(message);
        if (configure->window != xWindow)
            break;
        // A synthetic one places the outer corner of the window's X border, as every
        // ConfigureNotify does; the toolkit takes it for the inside, and would be off by the
        // border's width where the window manager draws the border as the window's own (bspwm
        // does), screen readers with it.
        if ((configure->response_type & 0x80) && configure->border_width > 0) {
            configure->x = qint16(configure->x + configure->border_width);
            configure->y = qint16(configure->y + configure->border_width);
        }
        emit geometryArrived();
        configuredLater();
        break;
    }
    case XCB_PROPERTY_NOTIFY: {
        // WM_STATE and _NET_WM_STATE change when a window manager hides or shows the window.
        const auto *property = reinterpret_cast<const xcb_property_notify_event_t *>(event);
        if (property->window == xWindow
            && (property->atom == wmStateAtom || property->atom == netWmStateAtom))
            visibilityLater();
        break;
    }
    case XCB_MAP_NOTIFY:
        if (reinterpret_cast<const xcb_map_notify_event_t *>(event)->window == xWindow)
            visibilityLater();
        break;
    case XCB_UNMAP_NOTIFY:
        if (reinterpret_cast<const xcb_unmap_notify_event_t *>(event)->window == xWindow)
            visibilityLater();
        break;
    default:
        break;
    }
    return false;
}
