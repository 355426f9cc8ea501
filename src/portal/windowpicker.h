#ifndef WINDOWPICKER_H
#define WINDOWPICKER_H

#include "capture/picker.h"

#include <QImage>
#include <QPointer>
#include <QRect>

#include <functional>
#include <vector>

class QWidget;

// Where a client can neither grab the pointer nor put a surface over the desktop (GNOME): a
// full-screen window on every monitor, showing that monitor's frozen frame with the cross
// cursor, so that the screen looks as it was and the next press anywhere lands on us.
class WindowPicker : public Picker
{
    Q_OBJECT

public:
    struct Monitor
    {
        QRect area; // desktop coordinates
        QImage frame; // what the monitor showed, at the area's size
    };
    // `frozen` gives the monitors as they are when the pick starts; none when the screen
    // cannot be read, and then no pick is taken. `gone` is told as the surfaces leave the
    // screen, which the next capture must not show; `animated`: the desktop animates their
    // going, which stays on the screen for a while. Where only some monitors are shared, the
    // others get a clear window too, so that a press there is not lost: it picks nothing, and
    // `unsharedPress` is told.
    WindowPicker(QWidget *window, std::function<std::vector<Monitor>()> frozen,
        std::function<void(bool animated)> gone = {}, std::function<void()> unsharedPress = {});
    ~WindowPicker() override;

    bool start() override;
    void stop() override;

    // The windows that take the pick, while it lasts.
    QList<QWidget *> surfaces() const;

private:
    class Surface;
    void takeDown();
    std::function<std::vector<Monitor>()> frozen;
    std::function<void(bool animated)> gone;
    std::function<void()> unsharedPress;
    std::vector<QPointer<Surface>> shown;
};

#endif
