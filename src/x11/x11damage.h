#ifndef X11DAMAGE_H
#define X11DAMAGE_H

#include <QAbstractNativeEventFilter>
#include <QRect>

#include <functional>

#include <xcb/xcb.h>

// What the X server has drawn on the screen since we last read it, from the DAMAGE extension
// on the root window: drawing into any window that shows on the screen counts, and so does a
// compositing manager's drawing of its output. The damage lives on the toolkit's connection,
// the same one that reads the pixels, so that taking it away and reading are done by the
// server in the order that they were asked. The server tells once that something has been
// drawn; where is asked only then, so a screen where nothing is drawn costs no request.
class X11Damage : public QAbstractNativeEventFilter
{
public:
    X11Damage();
    ~X11Damage() override;
    X11Damage(const X11Damage &) = delete;
    X11Damage &operator=(const X11Damage &) = delete;

    // To be called just before the screen is read: what was drawn so far is forgotten, and
    // whatever is drawn from now on, while the pixels are read too, is left for next time.
    void takeBeforeRead();
    // Whether anything may have been drawn inside `rect` (root coordinates) since the last
    // takeBeforeRead(); true whenever the server cannot tell us.
    bool drawnIn(const QRect &rect);

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    bool prepare();
    void release();

    enum class State { Unknown, Ready, Unavailable };
    State state = State::Unknown;
    xcb_connection_t *connection = nullptr;
    quint32 damage = 0; // on the root window
    quint32 region = 0; // where the drawing was, fetched from the damage
    quint8 notifyEvent = 0; // the response type of DamageNotify
    bool taken = false; // takeBeforeRead() has run on this connection
    bool drawn = true; // told by the server since the last take
};

// Every rectangle of the screen that the X server draws from start() on, each told once, as
// its DamageNotify arrives: so that a capture can wait for a part of the screen to be drawn
// again. Lives only while someone waits, since a busy screen sends an event for each new
// rectangle drawn.
class X11DrawWatch : public QAbstractNativeEventFilter
{
public:
    X11DrawWatch() = default;
    ~X11DrawWatch() override;
    X11DrawWatch(const X11DrawWatch &) = delete;
    X11DrawWatch &operator=(const X11DrawWatch &) = delete;

    bool start(std::function<void(const QRect &)> drawn);
    void stop();
    // Whether a compositing manager draws the screen (owns the screen's _NET_WM_CM_Sn).
    static bool compositing();

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    xcb_connection_t *connection = nullptr;
    quint32 damage = 0;
    quint8 notifyEvent = 0;
    std::function<void(const QRect &)> tell;
};

#endif
