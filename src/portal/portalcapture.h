#ifndef PORTALCAPTURE_H
#define PORTALCAPTURE_H

#include "capture/capturebackend.h"
#include "portal/portallayout.h"
#include "portal/portalsession.h"
#include "wlroots/wlconnection.h"

#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QObject>
#include <QRect>
#include <QTimer>

#include <memory>
#include <vector>

// GNOME's and KDE's Wayland sessions: the screen through xdg-desktop-portal's ScreenCast
// interface (PortalSession), its frames delivered by PipeWire, cut into the capture by
// PortalLayout.
class PortalCapture : public QObject, public CaptureBackend
{
    Q_OBJECT

public:
    // `wayland`: the program's own connection to the compositor, if it has one, for the pick's
    // overlay where the compositor offers layer-shell.
    explicit PortalCapture(std::unique_ptr<WlConnection> wayland = nullptr);
    ~PortalCapture() override;

    // Whether the session bus has a portal with ScreenCast, asked without starting a session.
    static bool available() { return PortalSession::available(); }

    const char *name() const override { return "portal"; }
    QRect desktopRect() override;
    bool grab(const QRect &rect, const QRect &desktop, QImage &image) override;
    bool changedSinceLastGrab(const QRect &rect) override;
    std::unique_ptr<Picker> createPicker(QWidget *window) override;
    void expectCaptures(int intervalMs) override { session.expectCaptures(intervalMs); }

    // The monitors with a copy of each one's latest frame, for a pick over frozen frames.
    std::vector<PortalLayout::View> frozenViews();
    // The last problem told, empty when all is well.
    QString problem() const { return session.problem(); }
    PortalSession &portalSession() { return session; }

    // The longest wait, in milliseconds, for frames without the pick's surfaces after a pick.
    static constexpr int freshFrameTimeoutMs = 500;
    // Where the desktop animates the surfaces' going (mutter and GNOME Shell, 150 to 250 ms
    // on a machine at rest, longer on a busy one, whose frame clock stretches it): the
    // capture after the pick waits at least this long, in milliseconds after they went...
    static constexpr int closingAnimationMs = 350;
    // ...until the monitors under it have sent no frame for this long...
    static constexpr int stillForMs = 150;
    // ...but no longer than this in all, for a monitor that never stops changing (a video).
    static constexpr int stillTimeoutMs = 1500;

private:
    // Whether the program runs on X11 (through Xwayland), its desktop coordinates the X
    // screen's.
    static bool onXwayland();
    // Where `output` lies in the program's desktop coordinates.
    static QRect desktopAreaOf(const WlConnection::Output &output);
    // `animated`: the desktop animates their going.
    void surfacesGone(bool animated);
    // After an animated going: waits until the monitors under `rect` have stopped changing.
    void waitUntilStill(const QRect &rect);
    // A press on a monitor that the user did not share: told, and the next pick asks anew.
    void unsharedPress();
    // The session for a pick: asked for if there is none, or anew when the user showed that
    // the monitors shared are not the ones wanted.
    bool sessionForPick();
    QList<QRect> views() const;
    // Each monitor's area with its latest frame, shared with the stream, not copied.
    std::vector<PortalLayout::View> latestViews() const;

    // From now on only the frames still to come count as changes.
    void takeChanges();
    // Whether what the desktop last sent of a monitor under `rect` could not be read.
    bool unreadableUnder(const QRect &rect) const;
    // Whether the desktop's pointer is inside `rect` (desktop coordinates), as the cursor
    // metadata tells: where it was drawn into the latest frames, or where it is now.
    enum class PointerAt { Frame, Now };
    bool pointerIn(const QRect &rect, PointerAt when) const;
    // After a buffer: whether the pointer that the last capture shows has gone from it.
    void pointerMaybeGone();
    // The pointer went, and the desktop drew no picture without it within the wait.
    void pointerNotRedrawn();
    // Captures again, from the cast opened anew where `reopen`.
    void pointerGone(bool reopen);

    std::unique_ptr<WlConnection> wayland;
    PortalSession session;
    QList<int> framesBeforeGone; // each monitor's frame count when the pick surfaces went
    QElapsedTimer goneAnimated; // since the surfaces went with an animation; invalid if not
    QList<QRect> grabbedViews; // the monitors as the last capture found them
    // What the last capture made, kept while the desktop's frames do not tell where they
    // changed (mutter 43): the latest frames are compared with it instead. Null otherwise.
    QImage lastCapture;
    QImage compared; // the latest frames over the same rectangle, reused from check to check
    bool askAnewAtPick = false;
    // The last capture's rectangle while the desktop's pointer is drawn into it; null
    // otherwise.
    QRect pointerShownIn;
    QTimer pointerRedrawTimer; // the wait for a picture without the pointer once it went
    // How long the desktop may take to draw a monitor anew once the pointer has gone, in
    // milliseconds, before the cast is opened again for a picture as it is now.
    static constexpr int pointerRedrawWaitMs = 300;
};

#endif
