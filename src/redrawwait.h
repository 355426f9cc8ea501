#ifndef REDRAWWAIT_H
#define REDRAWWAIT_H

#include <QBasicTimer>
#include <QImage>
#include <QObject>
#include <QRect>
#include <QRegion>

class CaptureBackend;

// What the window showed in its picture area before it moved: `picture` enlarged `zoom`
// times, from the top-left corner of `area` (desktop coordinates) and cut to it, and the
// window's own `background`, which shows where the picture has already gone.
struct ShownPicture
{
    QImage picture;
    QRect area;
    int zoom = 1;
    QRgb background = 0;
};

// Holds the window's captures back while the part of the screen that the window has just
// left is still to be drawn again: a capture made at once would read the window's own old
// pixels there, and with no refresh running the picture would keep them. The wait lasts
// from the window system's answer to a new geometry until the backend has seen that part
// drawn after it (under a compositing manager: until a frame no longer shows the window's
// old picture there), or at most drawTimeoutMs.
class RedrawWait : public QObject
{
    Q_OBJECT

public:
    explicit RedrawWait(CaptureBackend &backend, QObject *parent = nullptr);
    ~RedrawWait() override;

    // The program is about to ask for a new geometry: drawing is watched from before the
    // window system can apply it, so that none of it is missed. False where the backend
    // cannot tell what is drawn; then nothing waits.
    bool expectAnswer();
    // Ends any wait; released() follows if one was under way.
    void cancel();
    // The window system's answer, a new geometry, has just come in the event stream: what
    // is drawn from here on is drawn on the screen as it is with that geometry. Called as
    // the event is read, before the toolkit acts on it. A compositing manager draws what a
    // window leaves only in its next frame; the capture waits for it here as well.
    void answerSeen();
    // The toolkit has taken the geometry in: `uncovered` is the part of the coming capture
    // that the window has left, to be drawn before it is read. `shown` is what the window
    // showed before: a compositing manager's frames show it there until they show the window
    // with its new geometry, and every frame is looked at until one shows something else.
    void moved(const QRegion &uncovered, const ShownPicture &shown);
    // Whether a capture now would come too early.
    bool holding() const { return state == State::Answer || state == State::Drawing; }
    // How many waits ended because nothing drew the part in time.
    int timedOut() const { return timeouts; }
    // How many frames were looked at that still showed the window's old picture there.
    int oldFramesSeen() const { return oldFrames; }

    static constexpr int drawTimeoutMs = 1000;
    // How long the frames of a compositing manager are followed once one showed the window
    // gone.
    static constexpr int settleMs = 500;

signals:
    // Nothing holds captures back any more.
    void released();
    // A compositing manager has drawn the part again since: the capture is to be made anew.
    void redrawn();

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    enum class State { Idle, Answer, Drawing, Settling };
    bool watch();
    void begin();
    void drawn(const QRect &rect);
    void finish(quint64 ofWait);
    void lookLater();
    void look();

    CaptureBackend &backend;
    State state = State::Idle;
    quint64 wait = 0; // counts the waits, so that a late finish cannot end the next one
    bool watching = false;
    bool answered = false; // the new geometry is in the event stream ahead of what is drawn now
    QRegion drawnSinceAnswer;
    int timeouts = 0;
    QRegion pending; // still to be drawn
    // Where the screen is compared with the old picture, when a compositing manager draws;
    // empty: the part counts as drawn when drawing covers it.
    QRegion lookArea;
    ShownPicture oldPicture;
    bool lookQueued = false;
    bool redrawnQueued = false;
    int oldFrames = 0;
    QBasicTimer timeout;
};

#endif
