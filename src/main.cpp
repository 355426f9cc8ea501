/*
 * Starts the program: settles and checks the environment, then sets up the application's names,
 * icon and font, and runs the window until the event loop ends.
 */
#include "platform.h"
#include "zoomlet.h"

#include <QApplication>
#include <QFont>
#include <QIcon>

#include <cstdio>

int main(int argc, char *argv[])
{
    double fontScale = 1.0;
    QString error;
    // Has to run before QApplication is constructed, which reads the environment set here.
    if (!Platform::prepare(argc, argv, &fontScale, &error)) {
        std::fprintf(stderr, "zoomlet: %s\n", qPrintable(error));
        return 1;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("zoomlet"));
    QApplication::setApplicationDisplayName(QStringLiteral("Zoomlet"));
    QApplication::setApplicationVersion(QStringLiteral(ZOOMLET_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.zoomlet.zoomlet"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("io.github.zoomlet.zoomlet")));
    // A factor of 1.5 turns a 10 point font into 15.
    if (fontScale != 1.0) {
        QFont font = QApplication::font();
        font.setPointSizeF(font.pointSizeF() * fontScale);
        QApplication::setFont(font);
    }

    MagWidget window;
    window.show();
    return app.exec();
}
