#include "platform.h"

#include <QStringList>
#include <QtGlobal>

#include <cstring>
#include <wayland-client-core.h>
#include <xcb/xcb.h>

namespace Platform {

namespace {

// The value of the command-line option `name` (as -name or --name), which Qt takes over the
// environment; empty when it is not given.
QByteArray option(int argc, char **argv, const char *name)
{
    for (int i = 1; i + 1 < argc; ++i) {
        const char *arg = argv[i];
        if (arg[0] == '-' && arg[1] == '-')
            ++arg;
        if (arg[0] == '-' && std::strcmp(arg + 1, name) == 0)
            return QByteArray(argv[i + 1]);
    }
    return QByteArray();
}

bool xOpens(const QByteArray &display)
{
    if (display.isEmpty())
        return false;
    xcb_connection_t *connection = xcb_connect(display.constData(), nullptr);
    const bool reached = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return reached;
}

bool waylandOpens(const QByteArray &display)
{
    if (display.isEmpty())
        return false;
    wl_display *connection = wl_display_connect(display.constData());
    if (!connection)
        return false;
    wl_display_disconnect(connection);
    return true;
}

bool isWayland(const QByteArray &platform)
{
    return platform.startsWith("wayland");
}

QString xProblem(const Reach &reach)
{
    if (reach.xDisplay.isEmpty())
        return QStringLiteral("no X display: set DISPLAY or pass -display");
    return QStringLiteral("cannot open the X display \"%1\"")
        .arg(QString::fromLocal8Bit(reach.xDisplay));
}

QString waylandProblem(const Reach &reach)
{
    if (reach.waylandDisplay.isEmpty())
        return QStringLiteral("no Wayland display: WAYLAND_DISPLAY is not set");
    return QStringLiteral("cannot open the Wayland display \"%1\"")
        .arg(QString::fromLocal8Bit(reach.waylandDisplay));
}

} // namespace

Choice choose(const QByteArray &requested, const Reach &reach)
{
    if (requested.isEmpty()) {
        // X first: there the window knows its place and the X11 path is proven on every
        // desktop; a Wayland session without an X server still gets a window.
        if (reach.xOpens)
            return { "xcb", QString() };
        if (reach.waylandOpens)
            return { "wayland", QString() };
        // Where no Wayland session is named either, only X was ever to be had.
        if (reach.waylandDisplay.isEmpty())
            return { QByteArray(), xProblem(reach) };
        return { QByteArray(), xProblem(reach) + QStringLiteral(", and ") + waylandProblem(reach) };
    }
    QStringList problems;
    for (const QByteArray &entry : requested.split(';')) {
        const QByteArray platform = entry.trimmed();
        if (platform.isEmpty())
            continue;
        if (platform.startsWith("xcb")) {
            if (reach.xOpens)
                return { platform, QString() };
            problems.append(xProblem(reach));
        } else if (isWayland(platform)) {
            if (reach.waylandOpens)
                return { platform, QString() };
            problems.append(waylandProblem(reach));
        } else {
            return { platform, QString() }; // offscreen, vnc: Qt's own matter
        }
    }
    if (problems.isEmpty())
        return { QByteArray(), QStringLiteral("QT_QPA_PLATFORM names no platform") };
    return { QByteArray(), problems.join(QStringLiteral(", and ")) };
}

bool prepare(int argc, char **argv, double *fontScale, QString *error)
{
    // Every position and size here is a device pixel, so Qt must not scale. A global factor
    // the user set still makes the text larger.
    bool ok = false;
    const double scale = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble(&ok);
    *fontScale = ok && scale > 0 ? scale : 1.0;
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    qunsetenv("QT_SCALE_FACTOR");
    qunsetenv("QT_SCREEN_SCALE_FACTORS");
    qunsetenv("QT_AUTO_SCREEN_SCALE_FACTOR");

    const QByteArray fromArguments = option(argc, argv, "platform");
    const QByteArray requested
        = fromArguments.isEmpty() ? qgetenv("QT_QPA_PLATFORM") : fromArguments;
    Reach reach;
    reach.xDisplay = option(argc, argv, "display");
    if (reach.xDisplay.isEmpty())
        reach.xDisplay = qgetenv("DISPLAY");
    reach.waylandDisplay = qgetenv("WAYLAND_DISPLAY");
    // Only the displays that the choice can turn on are opened.
    const bool wantsX = requested.isEmpty() || requested.contains("xcb");
    const bool wantsWayland = requested.isEmpty() || requested.contains("wayland");
    reach.xOpens = wantsX && xOpens(reach.xDisplay);
    reach.waylandOpens = wantsWayland && !(requested.isEmpty() && reach.xOpens)
        && waylandOpens(reach.waylandDisplay);

    const Choice choice = choose(requested, reach);
    if (choice.platform.isEmpty()) {
        *error = choice.error;
        return false;
    }
    // The command line's -platform stands over the environment; it is Qt's to read.
    if (fromArguments.isEmpty())
        qputenv("QT_QPA_PLATFORM", choice.platform);
    return true;
}

} // namespace Platform
