#include "redrawwait.h"

#include "capture/capturebackend.h"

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

void RedrawWait::moved(const QRegion &uncovered)
{
    if (state == State::Idle)
        return;
    state = State::Drawing;
    pending |= uncovered;
    pending -= drawnSinceAnswer;
    if (pending.isEmpty()) {
        cancel();
        return;
    }
    timeout.start(drawTimeoutMs, this);
}

void RedrawWait::drawn(const QRect &rect)
{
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
    state = State::Idle;
    timeout.stop();
    if (watching)
        backend.stopWatchingDrawing();
    watching = false;
    pending = QRegion();
    drawnSinceAnswer = QRegion();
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
    ++timeouts;
    cancel();
}
