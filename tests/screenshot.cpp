// Makes the README's picture of zoomlet from a real run: the built program on a colourful
// root window, 400% chosen and a spot picked with real input, the pointer over the picture
// so that the status line reads it. Run on an X server of its own (xvfb-run.sh).
// Usage: zoomlet_screenshot PROGRAM OUTPUT.png
#include "magnify.h"
#include "platform.h"
#include "xtestserver.h"
#include "zoomlet.h"

#include <QApplication>
#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>
#include <QTest>

#include <cstdio>

using namespace XTestServer;

namespace {

// Root positions, on the 1024 x 768 screen of xvfb-run.sh.
const QPoint windowPos(470, 330);
const QSize pictureArea(520, 320);
const QPoint pickAt(330, 178); // where the "l" and "e" of the title meet the green disc
const QPoint pointerInPicture(372, 238); // in the picture area, on the green disc's rim

// Anti-aliased shapes and text over a rainbow, so that the enlarged pixels show their steps.
QImage scene(const QSize &size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient rainbow(0, 0, size.width(), 0);
    const QColor hues[] = { 0xe63946, 0xf4a261, 0xe9c46a, 0x2a9d8f, 0x457b9d, 0x6a4c93 };
    for (int i = 0; i < 6; ++i)
        rainbow.setColorAt(i / 5.0, hues[i]);
    p.fillRect(image.rect(), rainbow);
    QLinearGradient shade(0, 0, 0, size.height());
    shade.setColorAt(0, QColor(255, 255, 255, 40));
    shade.setColorAt(1, QColor(0, 0, 40, 110));
    p.fillRect(image.rect(), shade);

    p.setRenderHint(QPainter::Antialiasing);
    const struct
    {
        QPointF centre;
        qreal radius;
        QColor colour;
    } discs[] = { { { 230, 170 }, 70, 0xd62828 }, { { 120, 330 }, 95, 0x1d3557 },
        { { 395, 222 }, 50, 0x38b000 }, { { 760, 150 }, 110, 0xffbe0b },
        { { 600, 560 }, 140, 0x3a86ff }, { { 900, 620 }, 80, 0xff006e } };
    for (const auto &disc : discs) {
        p.setPen(QPen(Qt::white, 3));
        p.setBrush(disc.colour);
        p.drawEllipse(disc.centre, disc.radius, disc.radius);
    }

    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(true);
    font.setPixelSize(92);
    QPainterPath title;
    title.addText(60, 190, font, QStringLiteral("Zoomlet"));
    p.setPen(QPen(QColor(0x1b1b3a), 4));
    p.setBrush(QColor(0xfdfcdc));
    p.drawPath(title);

    // Lines one pixel wide, each at its own slight slant: as fine as a screen gets.
    p.setPen(QPen(Qt::white, 1));
    for (int i = 0; i < 24; ++i)
        p.drawLine(QPointF(60, 420 + i * 12), QPointF(340, 400 + i * 15));
    return image;
}

bool fail(const char *what)
{
    std::fprintf(stderr, "zoomlet_screenshot: %s\n", what);
    return false;
}

bool click(const QPoint &at)
{
    return xdotool({ "mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1" });
}

bool makeScreenshot(const QString &program, const QString &output)
{
    const QImage root = scene(rootSize());
    if (!setRootImage(root))
        return fail("cannot paint the root window");

    QProcess zoomlet;
    zoomlet.setProcessChannelMode(QProcess::ForwardedChannels);
    zoomlet.start(program, {});
    if (!zoomlet.waitForStarted())
        return fail("cannot start the program");
    const quint32 window = findWindow(zoomlet.processId());
    if (!window)
        return fail("the program shows no window");
    const QString id = QString::number(window);

    // The same window in this process, never shown, tells where the program's controls are.
    const MagWidget reference;
    const QRect frame(windowPos, pictureArea + QSize(0, reference.reserved()));
    xdotool({ "windowmove", id, QString::number(frame.x()), QString::number(frame.y()) });
    xdotool({ "windowsize", id, QString::number(frame.width()), QString::number(frame.height()) });
    if (!QTest::qWaitFor([&] { return windowGeometry(window) == frame; }))
        return fail("the window does not take its place");

    // 400% from the keyboard: the zoom chooser holds the focus of the active window.
    xdotool({ "windowfocus", "--sync", id });
    xdotool({ "key", "--delay", "50", "Down", "Down", "Down" });

    // Arm pick mode in the picture area, then pick the spot.
    const QPoint picture = windowPos + QPoint(0, reference.pictureTop());
    if (!click(picture + QPoint(20, 20)) || !QTest::qWaitFor([] { return pointerGrabbed(); }))
        return fail("a click in the window does not start picking");
    if (!click(pickAt) || !QTest::qWaitFor([] { return !pointerGrabbed(); }))
        return fail("the pick does not end");

    // The picture must be the scene at 400% around the spot: that proves the zoom and pick.
    const int zoom = 4;
    const QRect captured = Magnify::captureRect(
        frame.size(), reference.reserved(), zoom, pickAt, QRect(QPoint(0, 0), root.size()));
    const auto showsPick = [&] {
        const QImage shown = screenImage(QRect(picture, pictureArea));
        for (int y = 0; y < pictureArea.height(); ++y)
            for (int x = 0; x < pictureArea.width(); ++x)
                if (shown.pixel(x, y)
                    != root.pixel(captured.x() + x / zoom, captured.y() + y / zoom))
                    return false;
        return true;
    };
    if (!QTest::qWaitFor(showsPick))
        return fail("the picture is not the picked spot at 400%");

    // The readout: the status line gains text where it was blank.
    const int statusHeight = reference.reserved() - reference.pictureTop();
    const QRect status(
        windowPos.x(), frame.bottom() + 1 - statusHeight, frame.width(), statusHeight);
    const QImage blank = screenImage(status);
    xdotool({ "mousemove", QString::number(picture.x() + pointerInPicture.x()),
        QString::number(picture.y() + pointerInPicture.y()) });
    if (!QTest::qWaitFor([&] { return screenImage(status) != blank; }))
        return fail("the status line shows no reading");
    sync(200);

    if (!screenImage(frame).save(output, "PNG"))
        return fail("cannot write the picture");
    closeWindow(window);
    if (!zoomlet.waitForFinished() || zoomlet.exitCode() != 0)
        return fail("the program does not end cleanly");
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    double fontScale = 1.0;
    QString error;
    if (!Platform::prepare(argc, argv, &fontScale, &error)) {
        std::fprintf(stderr, "zoomlet_screenshot: %s\n", qPrintable(error));
        return 1;
    }
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: zoomlet_screenshot PROGRAM OUTPUT.png\n");
        return 2;
    }
    return makeScreenshot(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2])) ? 0 : 1;
}
