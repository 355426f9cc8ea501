/*
 * Holds the mouse grab on the window from start() until stop().
 */
#include "x11/x11picker.h"

#include <QWidget>

X11Picker::X11Picker(QWidget *window) : Picker(window), window(window) { }

bool X11Picker::start()
{
    window->grabMouse(Qt::CrossCursor);
    return true;
}

void X11Picker::stop()
{
    window->releaseMouse();
}
