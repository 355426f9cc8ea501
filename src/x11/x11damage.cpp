#include "x11/x11damage.h"

#include "x11/x11connection.h"

#include <QCoreApplication>

#include <cstdlib>
#include <xcb/damage.h>
#include <xcb/xfixes.h>

X11Damage::X11Damage() = default;

X11Damage::~X11Damage()
{
    release();
}

bool X11Damage::prepare()
{
    xcb_connection_t *current = toolkitXConnection();
    if (current != connection) {
        // A new connection (or none): the damage of the old one went with it.
        release();
        connection = current;
        state = State::Unknown;
    }
    if (state != State::Unknown)
        return state == State::Ready && !xcb_connection_has_error(connection);
    state = State::Unavailable;
    if (!connection)
        return false;
    const xcb_query_extension_reply_t *damageExtension
        = xcb_get_extension_data(connection, &xcb_damage_id);
    const xcb_query_extension_reply_t *fixesExtension
        = xcb_get_extension_data(connection, &xcb_xfixes_id);
    if (!damageExtension || !damageExtension->present || !fixesExtension
        || !fixesExtension->present)
        return false;
    // Both extensions serve a client only once it has told them which version it speaks.
    const auto damageAsked = xcb_damage_query_version(connection, 1, 1);
    const auto fixesAsked = xcb_xfixes_query_version(connection, 2, 0);
    xcb_damage_query_version_reply_t *damageVersion
        = xcb_damage_query_version_reply(connection, damageAsked, nullptr);
    xcb_xfixes_query_version_reply_t *fixesVersion
        = xcb_xfixes_query_version_reply(connection, fixesAsked, nullptr);
    const bool versions = damageVersion && damageVersion->major_version >= 1 && fixesVersion
        && fixesVersion->major_version >= 2;
    std::free(damageVersion);
    std::free(fixesVersion);
    if (!versions)
        return false;

    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    damage = xcb_generate_id(connection);
    region = xcb_generate_id(connection);
    xcb_xfixes_create_region(connection, region, 0, nullptr);
    // One event when the damage goes from nothing to something, none after it until it is
    // taken away: a screen that is drawn on all the time costs one event per read.
    xcb_generic_error_t *error = xcb_request_check(connection,
        xcb_damage_create_checked(
            connection, damage, screen->root, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY));
    if (error) {
        std::free(error);
        xcb_xfixes_destroy_region(connection, region);
        damage = 0;
        region = 0;
        return false;
    }
    notifyEvent = quint8(damageExtension->first_event + XCB_DAMAGE_NOTIFY);
    taken = false;
    drawn = true;
    QCoreApplication::instance()->installNativeEventFilter(this);
    state = State::Ready;
    return true;
}

void X11Damage::release()
{
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeNativeEventFilter(this);
    // After the application object is gone, so is its connection, and the damage with it.
    if (damage && connection && connection == toolkitXConnection()) {
        xcb_damage_destroy(connection, damage);
        xcb_xfixes_destroy_region(connection, region);
        xcb_flush(connection);
    }
    damage = 0;
    region = 0;
    taken = false;
    drawn = true;
}

void X11Damage::takeBeforeRead()
{
    if (!prepare())
        return;
    xcb_damage_subtract(connection, damage, XCB_NONE, XCB_NONE);
    taken = true;
    drawn = false;
}

bool X11Damage::drawnIn(const QRect &rect)
{
    if (!prepare() || !taken)
        return true;
    if (!drawn)
        return false;
    // Something was drawn: take it away, and with it where it was, in one round trip. What
    // lay outside `rect` needs no read; what is drawn after this asks again.
    drawn = false;
    xcb_damage_subtract(connection, damage, XCB_NONE, region);
    xcb_xfixes_fetch_region_reply_t *reply = xcb_xfixes_fetch_region_reply(
        connection, xcb_xfixes_fetch_region(connection, region), nullptr);
    if (!reply) {
        taken = false;
        return true;
    }
    bool inside = false;
    const xcb_rectangle_t *rects = xcb_xfixes_fetch_region_rectangles(reply);
    const int count = xcb_xfixes_fetch_region_rectangles_length(reply);
    for (int i = 0; i < count && !inside; ++i)
        inside = rect.intersects(QRect(rects[i].x, rects[i].y, rects[i].width, rects[i].height));
    std::free(reply);
    return inside;
}

bool X11Damage::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (state != State::Ready || eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    if ((event->response_type & 0x7f) == notifyEvent
        && reinterpret_cast<const xcb_damage_notify_event_t *>(event)->damage == damage)
        drawn = true;
    // Others may watch the same events; this one only listens.
    return false;
}

X11DrawWatch::~X11DrawWatch()
{
    stop();
}

bool X11DrawWatch::start(std::function<void(const QRect &)> drawn)
{
    stop();
    connection = toolkitXConnection();
    if (!connection || xcb_connection_has_error(connection))
        return false;
    const xcb_query_extension_reply_t *extension
        = xcb_get_extension_data(connection, &xcb_damage_id);
    if (!extension || !extension->present)
        return false;
    // A client that has not told its version is served nothing; asking again is harmless.
    std::free(xcb_damage_query_version_reply(
        connection, xcb_damage_query_version(connection, 1, 1), nullptr));
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const quint32 id = xcb_generate_id(connection);
    // Each event names what was drawn since the last one: what it names is taken away at once,
    // so that a rectangle drawn again (a compositing manager's next frame) is told again.
    xcb_generic_error_t *error = xcb_request_check(connection,
        xcb_damage_create_checked(
            connection, id, screen->root, XCB_DAMAGE_REPORT_LEVEL_DELTA_RECTANGLES));
    if (error) {
        std::free(error);
        return false;
    }
    damage = id;
    notifyEvent = quint8(extension->first_event + XCB_DAMAGE_NOTIFY);
    tell = std::move(drawn);
    QCoreApplication::instance()->installNativeEventFilter(this);
    return true;
}

void X11DrawWatch::stop()
{
    if (!damage)
        return;
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeNativeEventFilter(this);
    if (connection == toolkitXConnection() && !xcb_connection_has_error(connection)) {
        xcb_damage_destroy(connection, damage);
        xcb_flush(connection);
    }
    damage = 0;
    tell = nullptr;
}

bool X11DrawWatch::compositing()
{
    xcb_connection_t *c = toolkitXConnection();
    if (!c)
        return false;
    static const char name[] = "_NET_WM_CM_S0";
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 1, sizeof name - 1, name), nullptr);
    if (!atom)
        return false;
    // Never interned: nobody ever owned it.
    bool owned = false;
    if (atom->atom != XCB_ATOM_NONE) {
        xcb_get_selection_owner_reply_t *owner = xcb_get_selection_owner_reply(
            c, xcb_get_selection_owner(c, atom->atom), nullptr);
        owned = owner && owner->owner != XCB_WINDOW_NONE;
        std::free(owner);
    }
    std::free(atom);
    return owned;
}

bool X11DrawWatch::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (!damage || eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    if ((event->response_type & 0x7f) != notifyEvent)
        return false;
    const auto *notify = reinterpret_cast<const xcb_damage_notify_event_t *>(event);
    if (notify->damage != damage)
        return false;
    // The root window's own coordinates are the desktop's.
    const QRect area(notify->area.x, notify->area.y, notify->area.width, notify->area.height);
    xcb_damage_subtract(connection, damage, XCB_NONE, XCB_NONE);
    if (tell && !area.isEmpty())
        tell(area);
    return false;
}
