#ifndef WINDOWWATCH_H
#define WINDOWWATCH_H

#include <QAbstractNativeEventFilter>
#include <QBasicTimer>
#include <QObject>
#include <QPointer>

#include <memory>

class SwayIpc;
class QWidget;
class QWindow;

// What a top-level widget does not learn from the toolkit by itself: that the window system
// has answered a request for a new size (a window manager may grant it, refuse it or clamp
// it, and Qt 6.4 passes a refusal on as nothing at all; sway's Xwayland does not even answer
// a refusal, and then the X server is asked; a native window that sway tiles is told nothing
// either, and then sway is asked), and that the window has left the screen or
// come back (minimised, unmapped, on another workspace, in sway's scratchpad). On X11 it
// also gives the window the icon name that window managers older than EWMH read.
class WindowWatch : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    explicit WindowWatch(QWidget *widget);
    ~WindowWatch() override;

    // Whether anything of the window can be seen: shown, not minimised, mapped, and not hidden
    // by the compositor.
    static bool onScreen(bool visible, Qt::WindowStates states, bool exposed);
    bool onScreen() const;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

    // How long a window manager may take to answer a request for a new size before the X
    // server is asked what the window has.
    static constexpr int answerTimeoutMs = 300;

    // Whether the program's last request for a new size is still unanswered.
    bool answerAwaited() const { return answerTimer.isActive(); }

signals:
    // The window system's answer about the window's geometry has just been read, before the
    // toolkit has acted on it.
    void geometryArrived();
    // The window system has told the window's geometry, changed or not; emitted once the
    // toolkit has taken it in and the widget has the size that the window really has.
    void configured();
    // onScreen() may have changed.
    void visibilityChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    void attach();
    void setIconName();
    void configuredLater();
    void takeRealSize();
    void visibilityLater();
    bool xViewable() const;
    void tellRealGeometry();
    void takeSwaySize();

    QWidget *widget;
    QPointer<QWindow> window;
    quint32 xWindow = 0; // the X window; 0 off X11 or before it exists
    quint32 wmStateAtom = 0; // WM_STATE
    quint32 netWmStateAtom = 0; // _NET_WM_STATE
    // Where the X side does not tell that the window is hidden: sway, through Xwayland.
    std::unique_ptr<SwayIpc> sway;
    // Whether X has the window and all its ancestors mapped, as last asked. A window manager
    // may hide a window by unmapping its frame alone, which Qt does not notice (i3 does so
    // for another workspace, and sets WM_STATE to Withdrawn).
    bool viewable = true;
    // Runs from the program's own request for a new size until the window system answers.
    QBasicTimer answerTimer;
    bool takingRealSize = false; // the widget is being given the size that the window has
    bool swaySizeAsked = false; // a native window waits for the size that sway shows it at
};

#endif
