#ifndef WLRDAMAGE_H
#define WLRDAMAGE_H

#include "wlroots/wlconnection.h"

#include <QObject>
#include <QRect>

#include <map>
#include <memory>

struct zwlr_screencopy_frame_v1;

// What a wlroots compositor has drawn on its outputs since we last read them, from
// screencopy's copy_with_damage: for each output that the view lies on, a frame of a few
// pixels waits until the compositor draws something there, and is then told where (a box
// around all that was drawn, in the output's pixels). A still screen costs no request; a
// frame answered at the same output frame as a capture tells only what that capture read.
// Between an answer and the frame asked next, what is drawn is kept by the compositor and
// told with the next answer: a plain copy asked after that frame tells when it waits again.
class WlrDamage : public QObject
{
public:
    explicit WlrDamage(WlConnection &connection);
    ~WlrDamage() override;

    // To be called just before `rect` (layout coordinates) is read: every output that it
    // lies on has a frame waiting from now on.
    void takeBeforeRead(const QRect &rect);
    // The read's frame of the output `globalName` was copied from the output's frame shown
    // at `shownAt` (nanoseconds of the compositor's clock).
    void readAt(quint32 globalName, quint64 shownAt);
    // Whether anything may have been drawn inside `rect` since the last takeBeforeRead();
    // true whenever the compositor cannot tell us. May wait for the compositor to draw one
    // output frame, where a watch was answered lately.
    bool drawnIn(const QRect &rect);

private:
    struct Watch;
    friend struct WlrDamageListener;
    friend struct WlrDamageProbeListener;
    const WlConnection::Output *readyOutput(quint32 globalName) const;
    void arm(Watch &watch, const WlConnection::Output &output);
    void rearm(Watch &watch);
    // Asks the plain copy that tells when the frame just asked of `watch` waits.
    void askProbe(Watch &watch);

    WlConnection &wayland;
    std::map<quint32, std::unique_ptr<Watch>> watches; // by the output's global name
    std::map<quint32, quint64> lastRead; // by the output's global name: when it was read
};

#endif
