#ifndef PLATFORM_H
#define PLATFORM_H

#include <QString>

// Start-up settings that must be made before the application object exists.
namespace Platform {

// Runs the program on X11 (through XWayland on a Wayland session) in device pixels, and
// checks that the X display can be reached. Returns false with a message for the user when
// it cannot. `fontScale` receives the scale factor that the user asked Qt for, which then
// enlarges the fonts instead of the pixels.
bool prepare(int argc, char **argv, double *fontScale, QString *error);

} // namespace Platform

#endif
