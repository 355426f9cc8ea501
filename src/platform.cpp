#include "platform.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstring>
#include <xcb/xcb.h>

namespace Platform {

namespace {

// The display that Qt's xcb platform will open: its -display option, or DISPLAY.
QByteArray displayName(int argc, char **argv)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-display") == 0 || std::strcmp(argv[i], "--display") == 0)
            return QByteArray(argv[i + 1]);
    }
    return qgetenv("DISPLAY");
}

} // namespace

bool prepare(int argc, char **argv, double *fontScale, QString *error)
{
    // Screen pixels are only readable through X; on a Wayland session XWayland serves.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");

    // Every position and size here is a device pixel, so Qt must not scale. A global factor
    // the user set still makes the text larger.
    bool ok = false;
    const double scale = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble(&ok);
    *fontScale = ok && scale > 0 ? scale : 1.0;
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    qunsetenv("QT_SCALE_FACTOR");
    qunsetenv("QT_SCREEN_SCALE_FACTORS");
    qunsetenv("QT_AUTO_SCREEN_SCALE_FACTOR");

    if (!qgetenv("QT_QPA_PLATFORM").startsWith("xcb"))
        return true;
    const QByteArray display = displayName(argc, argv);
    if (display.isEmpty()) {
        *error = QStringLiteral("no X display: set DISPLAY or pass -display");
        return false;
    }
    xcb_connection_t *connection = xcb_connect(display.constData(), nullptr);
    const bool reached = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    if (!reached) {
        *error = QStringLiteral("cannot open the X display \"%1\"")
                     .arg(QString::fromLocal8Bit(display));
        return false;
    }
    return true;
}

} // namespace Platform
