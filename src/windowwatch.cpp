#include "windowwatch.h"

#include "x11connection.h"

#include <QCoreApplication>
#include <QEvent>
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
    // The toolkit counts a minimised or unmapped window as visible; its window knows better.
    return onScreen(
        widget->isVisible(), widget->windowState(), window && window->isExposed() && viewable);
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
    xWindow = toolkitXConnection() ? quint32(widget->internalWinId()) : 0;
    viewable = xViewable();
    setIconName();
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
    QMetaObject::invokeMethod(this, &WindowWatch::configured, Qt::QueuedConnection);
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
    case XCB_CONFIGURE_NOTIFY:
        // A window manager that refuses a size answers with a synthetic event (the high bit
        // set) that repeats the old geometry.
        if (reinterpret_cast<const xcb_configure_notify_event_t *>(event)->window == xWindow)
            configuredLater();
        break;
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
