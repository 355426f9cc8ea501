#ifndef WINDOWWATCH_H
#define WINDOWWATCH_H

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>

class QWidget;
class QWindow;

// What a top-level widget does not learn from the toolkit by itself: that the window system
// has answered a request for a new size (a window manager may grant it, refuse it or clamp
// it, and Qt 6.4 passes a refusal on as nothing at all), and that the window has left the
// screen or come back (minimised, unmapped, on another workspace). On X11 it also gives the
// window the icon name that window managers older than EWMH read.
class WindowWatch : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    explicit WindowWatch(QWidget *widget);
    ~WindowWatch() override;

    // Whether anything of the window can be seen: shown, not minimised, and mapped.
    static bool onScreen(bool visible, Qt::WindowStates states, bool exposed);
    bool onScreen() const;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

signals:
    // The window system has told the window's geometry, changed or not; emitted once the
    // toolkit has taken it in, so that the window's handle holds the real size.
    void configured();
    // onScreen() may have changed.
    void visibilityChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void attach();
    void setIconName();
    void configuredLater();
    void visibilityLater();
    bool xViewable() const;

    QWidget *widget;
    QPointer<QWindow> window;
    quint32 xWindow = 0; // the X window; 0 off X11 or before it exists
    quint32 wmStateAtom = 0; // WM_STATE
    quint32 netWmStateAtom = 0; // _NET_WM_STATE
    // Whether X has the window and all its ancestors mapped, as last asked. A window manager
    // may hide a window by unmapping its frame alone, which Qt does not notice (i3 does so
    // for another workspace, and sets WM_STATE to Withdrawn).
    bool viewable = true;
};

#endif
