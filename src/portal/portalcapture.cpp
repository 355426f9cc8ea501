#include "portal/portalcapture.h"

#include "capture/captureimage.h"
#include "wlroots/layershellpicker.h"
#include "portal/windowpicker.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <cstring>

PortalCapture::PortalCapture(std::unique_ptr<WlConnection> wayland) : wayland(std::move(wayland))
{
    connect(&session, &PortalSession::failed, this,
        [this](const QString &message) { tellProblem(message); });
    connect(&session, &PortalSession::frameArrived, this, &PortalCapture::pointerMaybeGone);
    connect(&session, &PortalSession::pointerMoved, this, &PortalCapture::pointerMaybeGone);
    pointerRedrawTimer.setSingleShot(true);
    pointerRedrawTimer.setInterval(pointerRedrawWaitMs);
    connect(&pointerRedrawTimer, &QTimer::timeout, this, &PortalCapture::pointerNotRedrawn);
    // KWin's own names for its outputs, which its streams' nodes carry, and their places.
    // Through Xwayland the places are the X screen's, which Qt's screens give under the same
    // names; KWin lets an X11 program scale by itself by default, and then the X screen is
    // larger than the layout, each of its pixels one of a scaled output's own.
    if (this->wayland && !onXwayland()) {
        session.setOutputs([this] {
            QList<StreamPlacement::Output> outputs;
            this->wayland->readPending();
            for (const auto &output : this->wayland->outputs())
                if (output->ready())
                    outputs.append({ output->name, output->logical });
            return outputs;
        });
    }
}

void PortalCapture::unsharedPress()
{
    askAnewAtPick = true;
    tellProblem(tr("This monitor is not being shared. Pick on a shared monitor; the next pick "
                   "asks again which monitors to share."));
}

bool PortalCapture::sessionForPick()
{
    // The token would bring back the same monitors without the dialog.
    if (askAnewAtPick) {
        askAnewAtPick = false;
        session.forget();
    }
    return session.ensureRunning(true);
}

PortalCapture::~PortalCapture() = default;

bool PortalCapture::onXwayland()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

QRect PortalCapture::desktopAreaOf(const WlConnection::Output &output)
{
    if (onXwayland()) {
        for (const QScreen *screen : QGuiApplication::screens())
            if (screen->name() == output.name)
                return screen->geometry();
    }
    return output.logical;
}

QList<QRect> PortalCapture::views() const
{
    QList<QRect> areas;
    const PipeWireConnection *pipewire = session.pipewire();
    for (const PortalSession::Monitor &monitor : session.monitors()) {
        QRect area = monitor.area;
        // A desktop that gives no size: the frame's.
        if (area.isEmpty() && pipewire && pipewire->hasFrame(monitor.stream))
            area.setSize(pipewire->frame(monitor.stream).size());
        areas.append(area);
    }
    return areas;
}

QRect PortalCapture::desktopRect()
{
    if (session.isRunning()) {
        const QRect box = PortalLayout::desktopRect(views());
        if (!box.isEmpty())
            return box;
    }
    // Before the session: the monitors as Qt sees them, which is what the desktop told
    // Xwayland.
    QRect box;
    for (const QScreen *screen : QGuiApplication::screens())
        box |= screen->geometry();
    return box;
}

void PortalCapture::surfacesGone(bool animated)
{
    session.setHeld(false);
    goneAnimated.invalidate();
    if (!session.isRunning())
        return;
    if (animated)
        goneAnimated.start();
    framesBeforeGone.clear();
    for (const PortalSession::Monitor &monitor : session.monitors())
        framesBeforeGone.append(session.pipewire()->framesReceived(monitor.stream));
}

bool PortalCapture::grab(const QRect &rect, const QRect &, QImage &image)
{
    if (rect.isEmpty())
        return false;
    // The first capture of the run asks; after a refusal or an end only a pick asks again.
    if (!session.ensureRunning(
            session.state() == PortalSession::State::Idle && session.sessionsAsked() == 0, rect))
        return false;
    session.pipewire()->dispatch(); // the latest frames, and any end that is already known
    if (!session.isRunning())
        return false;
    if (!framesBeforeGone.isEmpty()) {
        // The pick's surfaces were on the screen in the frames so far: the desktop sends a
        // new one from each monitor once they are gone.
        const QList<int> before = framesBeforeGone;
        framesBeforeGone.clear();
        PortalSession::waitFor(
            [&] {
                if (!session.isRunning())
                    return true;
                const PipeWireConnection *pipewire = session.pipewire();
                const QList<PortalSession::Monitor> &monitors = session.monitors();
                for (qsizetype i = 0; i < monitors.size() && i < before.size(); ++i)
                    if (pipewire->framesReceived(monitors[i].stream) <= before[i]
                        && !pipewire->streamEnded(monitors[i].stream))
                        return false;
                return true;
            },
            freshFrameTimeoutMs);
        if (goneAnimated.isValid()) {
            waitUntilStill(rect);
            // mutter 48's last frames of the animation may leave part of a monitor as an
            // earlier frame of it had it, the frozen picture in mid-flight: one drawn whole
            // once the screen is still has none of it.
            if (session.isRunning())
                session.redrawFrames(rect);
        }
        goneAnimated.invalidate();
        if (!session.isRunning())
            return false;
    }
    // What the desktop sent last of a monitor under `rect` could not be read: the picture that
    // the window has stays, and the user is told why it does not change.
    if (unreadableUnder(rect)) {
        tellProblem(tr("The desktop sent a picture of the screen that Zoomlet cannot read, so "
                       "the last picture that could be read stays."));
        return false;
    }
    // What comes from now on, during the copy too, is for the next refresh to find.
    takeChanges();
    grabbedViews = views();
    const bool copied = PortalLayout::copy(rect, latestViews(), image);
    // Kept for the next refresh to compare with.
    if (copied && reuseCaptureImage(lastCapture, image.size()))
        std::memcpy(lastCapture.bits(), image.constBits(), size_t(image.sizeInBytes()));
    else
        lastCapture = QImage();
    // A capture ends the hold of a pick whose surfaces never told that they went.
    session.setHeld(false);
    session.captureTaken();
    // KWin draws its pointer into the picture of the output that it is on, also when asked
    // for it apart: the streams go on until a frame shows the view without it, and the
    // window then captures again.
    pointerShownIn = copied && pointerIn(rect, PointerAt::Frame) ? rect : QRect();
    pointerRedrawTimer.stop();
    if (!pointerShownIn.isNull())
        session.setHeld(true);
    return copied;
}

void PortalCapture::waitUntilStill(const QRect &rect)
{
    const auto framesUnder = [this, &rect] {
        qint64 frames = 0;
        const QList<QRect> areas = views();
        const QList<PortalSession::Monitor> &monitors = session.monitors();
        for (qsizetype i = 0; i < monitors.size() && i < areas.size(); ++i)
            if (areas[i].isEmpty() || areas[i].intersects(rect))
                frames += session.pipewire()->framesReceived(monitors[i].stream);
        return frames;
    };
    qint64 seen = framesUnder();
    QElapsedTimer still;
    still.start();
    // The animation's pace is the desktop's: only its frames tell when it is over. No input
    // is taken meanwhile, as in the wait for the fresh frames.
    PortalSession::waitFor(
        [&] {
            if (!session.isRunning())
                return true;
            const qint64 now = framesUnder();
            if (now != seen) {
                seen = now;
                still.restart();
            }
            return goneAnimated.hasExpired(closingAnimationMs) && still.hasExpired(stillForMs);
        },
        stillTimeoutMs);
}

bool PortalCapture::unreadableUnder(const QRect &rect) const
{
    const PipeWireConnection *pipewire = session.pipewire();
    if (!pipewire)
        return false;
    const QList<QRect> areas = views();
    const QList<PortalSession::Monitor> &monitors = session.monitors();
    for (qsizetype i = 0; i < monitors.size() && i < areas.size(); ++i)
        if ((areas[i].isEmpty() || areas[i].intersects(rect))
            && pipewire->frameUnreadable(monitors[i].stream))
            return true;
    return false;
}

bool PortalCapture::pointerIn(const QRect &rect, PointerAt when) const
{
    const PipeWireConnection *pipewire = session.pipewire();
    if (!pipewire)
        return false;
    const QList<QRect> areas = views();
    const QList<PortalSession::Monitor> &monitors = session.monitors();
    for (qsizetype i = 0; i < monitors.size() && i < areas.size(); ++i) {
        const int stream = monitors[i].stream;
        const QRect box = when == PointerAt::Frame ? pipewire->pointerInFrame(stream)
                                                   : pipewire->pointerNow(stream);
        const QSize frameSize = pipewire->frame(stream).size();
        if (box.isNull() || frameSize.isEmpty() || !areas[i].intersects(rect))
            continue;
        // From the frame's pixels to the desktop's, as the monitor's area is scaled.
        const qreal sx = qreal(areas[i].width()) / frameSize.width();
        const qreal sy = qreal(areas[i].height()) / frameSize.height();
        const QRectF onDesktop(areas[i].x() + box.x() * sx, areas[i].y() + box.y() * sy,
            box.width() * sx, box.height() * sy);
        if (onDesktop.toAlignedRect().intersects(rect))
            return true;
    }
    return false;
}

void PortalCapture::pointerMaybeGone()
{
    if (pointerShownIn.isNull())
        return;
    if (!pointerIn(pointerShownIn, PointerAt::Frame)) {
        pointerGone(false);
        return;
    }
    // Gone, but the desktop drew no picture without it (KWin, which takes the pointer for
    // metadata alone, draws the monitor anew only when something else changes).
    if (!pointerIn(pointerShownIn, PointerAt::Now)) {
        if (!pointerRedrawTimer.isActive())
            pointerRedrawTimer.start();
    } else {
        pointerRedrawTimer.stop();
    }
}

void PortalCapture::pointerNotRedrawn()
{
    if (pointerShownIn.isNull() || !pointerIn(pointerShownIn, PointerAt::Frame)
        || pointerIn(pointerShownIn, PointerAt::Now))
        return;
    if (!session.canRestore()) {
        // Nothing brings a picture without it short of asking the user again: the picture
        // stays as it is, and the cast rests as usual.
        pointerShownIn = QRect();
        session.setHeld(false);
        return;
    }
    // A cast opened again starts with a picture of each monitor, drawn as it is now.
    pointerGone(true);
}

void PortalCapture::pointerGone(bool reopen)
{
    pointerShownIn = QRect();
    pointerRedrawTimer.stop();
    session.setHeld(false);
    if (reopen)
        session.rest();
    // Not from inside the frame's delivery, which may be within a capture's own wait.
    QMetaObject::invokeMethod(this, [this] { tellOutdated(); }, Qt::QueuedConnection);
}

void PortalCapture::takeChanges()
{
    for (const PortalSession::Monitor &monitor : session.monitors())
        session.pipewire()->takeDamage(monitor.stream);
}

bool PortalCapture::changedSinceLastGrab(const QRect &rect)
{
    if (!session.isRunning() || !framesBeforeGone.isEmpty())
        return true;
    session.pipewire()->dispatch(); // the frames that came meanwhile
    if (!session.isRunning())
        return true;
    const QList<QRect> areas = views();
    if (areas != grabbedViews || unreadableUnder(rect))
        return true;
    const QList<PortalSession::Monitor> &monitors = session.monitors();
    bool framesCame = false;
    for (qsizetype i = 0; i < monitors.size(); ++i) {
        if (!areas[i].isEmpty() && !areas[i].intersects(rect))
            continue;
        const int stream = monitors[i].stream;
        // A paused stream brings nothing, so it tells nothing either.
        if (!session.isWatched(stream) || session.pipewire()->streamEnded(stream))
            return true;
        if (!session.pipewire()->damage(stream).isEmpty())
            framesCame = true;
    }
    if (!framesCame)
        return false;
    // The desktop sends a frame whenever it draws anything on the monitor, Zoomlet's own
    // picture too: the view's pixels say whether they changed.
    if (lastCapture.size() != rect.size() || !PortalLayout::copy(rect, latestViews(), compared)
        || compared != lastCapture)
        return true;
    // The latest frames show just what the picture does: as good as a capture made now.
    takeChanges();
    return false;
}

std::vector<PortalLayout::View> PortalCapture::latestViews() const
{
    std::vector<PortalLayout::View> kept;
    const QList<QRect> areas = views();
    const QList<PortalSession::Monitor> &monitors = session.monitors();
    for (qsizetype i = 0; i < monitors.size(); ++i)
        kept.push_back({ areas[i], session.pipewire()->frame(monitors[i].stream) });
    return kept;
}

std::vector<PortalLayout::View> PortalCapture::frozenViews()
{
    std::vector<PortalLayout::View> frozen;
    if (!session.isRunning())
        return frozen;
    session.pipewire()->dispatch();
    if (!session.isRunning())
        return frozen;
    const std::vector<PortalLayout::View> kept = latestViews();
    for (const PortalLayout::View &view : kept) {
        QImage copy;
        if (!view.area.isEmpty() && PortalLayout::copy(view.area, kept, copy))
            frozen.push_back({ view.area, copy });
    }
    return frozen;
}

std::unique_ptr<Picker> PortalCapture::createPicker(QWidget *window)
{
    // KWin offers zwlr_layer_shell_v1: an overlay on every output takes the pick there, as on
    // wlroots, showing the portal's frames. GNOME offers none, so full-screen windows do.
    if (wayland && wayland->layerShell() && wayland->compositor()) {
        // The frames are read once per pick, before any overlay: asking the desktop again for
        // each output would show its dialog again after a refusal. Without them (refused,
        // failed, no picture) no pick is taken, and the next one asks again.
        auto frozen = std::make_shared<std::vector<PortalLayout::View>>();
        auto picker = std::make_unique<LayerShellPicker>(
            *wayland,
            [frozen](const WlConnection::Output &output, QImage &image) {
                const QRect area = desktopAreaOf(output);
                for (const PortalLayout::View &view : *frozen) {
                    if (view.area == area) {
                        image = view.frame;
                        return true;
                    }
                }
                return false;
            },
            window,
            [this, frozen] {
                frozen->clear();
                surfacesGone(false);
            },
            [this, frozen] {
                pointerShownIn = QRect();
                session.setHeld(true);
                if (sessionForPick())
                    *frozen = frozenViews();
                // No surface shows a frame, so none goes away to tell.
                if (frozen->empty())
                    session.setHeld(false);
                return !frozen->empty();
            },
            [this] { unsharedPress(); });
        if (onXwayland())
            picker->setDesktopAreas(&PortalCapture::desktopAreaOf);
        return picker;
    }
    return std::make_unique<WindowPicker>(
        window,
        [this] {
            std::vector<WindowPicker::Monitor> shown;
            pointerShownIn = QRect();
            session.setHeld(true);
            if (sessionForPick())
                for (const PortalLayout::View &view : frozenViews())
                    shown.push_back({ view.area, view.frame });
            // No surface shows a frame, so none goes away to tell.
            if (shown.empty())
                session.setHeld(false);
            return shown;
        },
        [this](bool animated) { surfacesGone(animated); }, [this] { unsharedPress(); });
}
