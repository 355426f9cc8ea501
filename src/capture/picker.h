#ifndef PICKER_H
#define PICKER_H

#include <QGuiApplication>
#include <QObject>
#include <QPoint>

// Takes the pick: while armed, the next press anywhere on the desktop and its release go to
// the magnifier, shown with a cross cursor. Positions are desktop coordinates, as the capture
// backend's.
//
// A picker whose presses reach the window as its own mouse events (a pointer grab) emits
// nothing; one that takes them elsewhere (a surface over the desktop) emits pressed() and
// released().
class Picker : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // False when no pick can be taken (the desktop did not let the screen be read, or has no
    // picture of it, as the backend has told): nothing is armed then.
    virtual bool start() = 0;
    virtual void stop() = 0;

    // Whether the window system tells a window where it is on the desktop: X does, Wayland
    // does not. Where it does not, no desktop position may be worked out from a window's
    // place: a press that reaches a window of ours tells only where it is in that window.
    static bool windowKnowsItsPlace()
    {
        return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    }

signals:
    void pressed(const QPoint &desktopPos);
    void released(const QPoint &desktopPos);
};

#endif
