#ifndef PLATFORM_H
#define PLATFORM_H

#include <QByteArray>
#include <QString>

// Start-up settings that must be made before the application object exists.
namespace Platform {

// The display servers that can be reached, as far as the choice of Qt's platform needs them.
struct Reach
{
    QByteArray xDisplay; // DISPLAY or -display; empty when none is named
    bool xOpens = false;
    QByteArray waylandDisplay; // WAYLAND_DISPLAY; empty when none is named
    bool waylandOpens = false;
};

// What choose() decided: the platform to run on, or why none can serve.
struct Choice
{
    QByteArray platform; // Qt's platform name; empty when the program cannot start
    QString error; // for the user, when `platform` is empty
};

// Which of Qt's platforms to run on, given what the session asks (`requested`: -platform or
// QT_QPA_PLATFORM, possibly a list such as "wayland;xcb"; empty when neither names one) and
// which display servers open. Asked for nothing, the program runs on X (on a Wayland session
// through Xwayland), as a native Wayland window only where no X display opens. Asked for a
// list, it runs on the first that opens; a platform that needs neither display (offscreen)
// is taken as it is.
Choice choose(const QByteArray &requested, const Reach &reach);

// Runs the program on the platform that choose() gives, in device pixels, and checks that its
// display can be reached. Returns false with a message for the user when it cannot.
// `fontScale` receives the scale factor that the user asked Qt for, which then enlarges the
// fonts instead of the pixels.
bool prepare(int argc, char **argv, double *fontScale, QString *error);

} // namespace Platform

#endif
