#include "redrawwait.h"

#include "capture/capturebackend.h"
#include "magnify.h"

#include <QTimerEvent>

RedrawWait::RedrawWait(CaptureBackend &backend, QObject *parent) : QObject(parent), backend(backend)
{
}

RedrawWait::~RedrawWait()
{
    if (watching)
        backend.stopWatchingDrawing();
}

bool RedrawWait::watch()
{
    watching = backend.watchDrawing([this](const QRect &rect) { drawn(rect); });
    return watching;
}

void RedrawWait::begin()
{
    ++wait;
    answered = false;
    drawnSinceAnswer = QRegion();
    pending = QRegion();
    timeout.start(drawTimeoutMs, this);
}

bool RedrawWait::expectAnswer()
{
    cancel();
    if (!watch())
        return false;
    begin();
    state = State::Answer;
    // The window manager may move the frame, and the server paint what it leaves, before
    // it tells the window: what is drawn from the request on counts. A compositing manager
    // draws frames with the window as it was until it has taken in the new geometry: only
    // what it draws after the answer counts.
    answered = !backend.redrawsLater();
    return true;
}

void RedrawWait::cancel()
{
    finish(wait);
}

void RedrawWait::answerSeen()
{
    if (state == State::Settling)
        finish(wait);
    if (state != State::Idle) {
        // The display server paints what the window left as it applies the geometry; the
        // windows below, or a compositing manager, draw it when told, after this.
        answered = true;
        return;
    }
    // A geometry that the program did not ask for (the user resized or moved the window):
    // held from now, so that the toolkit's resize captures nothing yet. The watch begins once
    // the event has been handled, as handlers may not be added while it is being delivered.
    begin();
    state = State::Answer;
    answered = true;
    const quint64 thisWait = wait;
    QMetaObject::invokeMethod(
        this,
        [this, thisWait] {
            if (wait != thisWait || state == State::Idle)
                return;
            // Where the display server itself paints what a window leaves, it has done so by
            // the time the window hears of its new geometry.
            if (!backend.redrawsLater() || !watch())
                cancel();
        },
        Qt::QueuedConnection);
}

void RedrawWait::moved(const QRegion &uncovered, const ShownPicture &shown)
{
    if (state == State::Idle)
        return;
    state = State::Drawing;
    if (!uncovered.isEmpty() && backend.redrawsLater()) {
        // A frame drawn after the answer may still show the window as it was (mutter waits
        // for the window to draw itself at its new size, through its sync counter), and one
        // drawn before it may already show it gone: what the frame shows tells, not when it
        // came. Where the old picture lay, it is compared with the screen.
        lookArea = uncovered & shown.area;
        if (!lookArea.isEmpty()) {
            oldPicture = shown;
            pending = uncovered;
            timeout.start(drawTimeoutMs, this);
            look();
            return;
        }
    }
    pending |= uncovered;
    pending -= drawnSinceAnswer;
    if (pending.isEmpty()) {
        cancel();
        return;
    }
    timeout.start(drawTimeoutMs, this);
}

void RedrawWait::lookLater()
{
    if (lookQueued)
        return;
    lookQueued = true;
    const quint64 thisWait = wait;
    QMetaObject::invokeMethod(
        this,
        [this, thisWait] {
            lookQueued = false;
            if (wait == thisWait && state == State::Drawing && !lookArea.isEmpty())
                look();
        },
        Qt::QueuedConnection);
}

void RedrawWait::look()
{
    QImage screen;
    const QRect bounds = lookArea.boundingRect();
    if (!backend.peek(bounds, screen)) {
        // The screen cannot be read apart: drawing over the part is what tells.
        lookArea = QRegion();
        pending -= drawnSinceAnswer;
        if (pending.isEmpty())
            cancel();
        return;
    }
    const Magnify::StillShown still = Magnify::stillShown(screen, bounds.topLeft(), lookArea,
        oldPicture.picture, oldPicture.area.topLeft(), oldPicture.zoom, oldPicture.background);
    if (still.showsOld()) {
        ++oldFrames; // the next frame is looked at as its drawing is told
        return;
    }
    // A frame may show the window half-way to its new geometry (marco draws the old frame
    // with the window's new contents): the frames that follow for a while are captured too,
    // as each is told, until they stop.
    state = State::Settling;
    timeout.start(settleMs, this);
    emit released();
}

void RedrawWait::drawn(const QRect &rect)
{
    if (state == State::Settling) {
        if (lookArea.intersects(rect) && !redrawnQueued) {
            redrawnQueued = true;
            const quint64 thisWait = wait;
            QMetaObject::invokeMethod(
                this,
                [this, thisWait] {
                    redrawnQueued = false;
                    if (wait == thisWait && state == State::Settling)
                        emit redrawn();
                },
                Qt::QueuedConnection);
        }
        return;
    }
    if (state == State::Drawing && !lookArea.isEmpty()) {
        if (lookArea.intersects(rect))
            lookLater();
        return;
    }
    if (!answered)
        return;
    drawnSinceAnswer |= rect;
    if (state != State::Drawing || pending.isEmpty())
        return;
    pending -= rect;
    if (!pending.isEmpty())
        return;
    // Told from inside the event stream: the watch ends after it.
    const quint64 thisWait = wait;
    QMetaObject::invokeMethod(this, [this, thisWait] { finish(thisWait); }, Qt::QueuedConnection);
}

void RedrawWait::finish(quint64 ofWait)
{
    if (ofWait != wait || state == State::Idle)
        return;
    // The capture was made when the wait ended: the frames after it are not followed any more.
    const bool captured = state == State::Settling;
    state = State::Idle;
    timeout.stop();
    if (watching)
        backend.stopWatchingDrawing();
    watching = false;
    pending = QRegion();
    drawnSinceAnswer = QRegion();
    lookArea = QRegion();
    oldPicture = ShownPicture();
    if (!captured)
        emit released();
}

void RedrawWait::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != timeout.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    // Nothing drew that part in time (a window there that does not repaint, say): the
    // capture is made as the screen is.
    if (state != State::Settling)
        ++timeouts;
    cancel();
}
