/*
 * start() grabs the mouse for the window, and stop() releases it.
 */
#include "x11picker.h"

#include <QWidget>

X11Picker::X11Picker(QWidget *window) : Picker(window), window(window) { }

void X11Picker::start()
{
    window->grabMouse(Qt::CrossCursor);
}

void X11Picker::stop()
{
    window->releaseMouse();
}
