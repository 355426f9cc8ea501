#ifndef X11PICKER_H
#define X11PICKER_H

#include "capture/picker.h"

class QWidget;

// X11: the window grabs the pointer with a cross cursor, so every press reaches it as its
// own mouse event wherever it is made.
class X11Picker : public Picker
{
    Q_OBJECT

public:
    explicit X11Picker(QWidget *window);

    bool start() override;
    void stop() override;

private:
    QWidget *window;
};

#endif
