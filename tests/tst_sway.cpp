// The magnifier on a wlroots compositor: headless sway with Xwayland (tests/sway-run.sh).
// Two outputs, the second not at the origin, each with a background whose every pixel is
// known, and a native Wayland surface with a third pattern on the second output; real
// pointer input through a virtual pointer; the capture, the picture on the screen (read
// back by grim), the readout and the saved file checked pixel by pixel. Run by
// `sway-run.sh --tiling` too, where sway tiles the window as its own default config does:
// it then refuses every size that the window asks for, without a word.

#include "filedialog.h"
#include "wlroots/layershellpicker.h"
#include "magnify.h"
#include "portal/portalcapture.h"
#include "swaytestserver.h"
#include "testmain.h"
#include "pictureview.h"
#include "wlroots/wlrcapture.h"
#include "x11/x11connection.h"
#include "zoomlet.h"

#include <QAccessible>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>

#include <cmath>
#include <functional>

#include <wayland-client-protocol.h>

using namespace SwayTestServer;

namespace {

const QPoint secondOutputAt(1024, 200); // layout coordinates
const QSize secondOutputSize(640, 480);
const QRect nativeAt(1100, 250, 200, 150); // layout coordinates, on the second output
const QPoint scaledOutputAt(1664, 0); // a scaled output, added late
const QSize scaledOutputMode(1024, 768); // its pixels; 512 x 384 in the layout at scale 2
const QSize pictureSize(300, 120); // the window's picture area at the start
constexpr int cursorHidesMs = 400; // sway-run.sh hides the cursor 100 ms after it stops

int zoomIndex(int zoom)
{
    return zoom == 16 ? 8 : zoom - 1;
}

bool tiling()
{
    return qEnvironmentVariable("ZOOMLET_SWAY_LAYOUT") == QLatin1String("tiling");
}

// A native Wayland window (the platform chosen where no X display opens, or where the
// session names it), else an X11 window through Xwayland.
bool nativeWindow()
{
    return QGuiApplication::platformName() == QLatin1String("wayland");
}

// Where the window is: its inside, at its origin in layout coordinates. The X server tells an
// X11 window's; a native window knows nothing of its place, and sway tells.
QRect realGeometry(const QWidget &w)
{
    if (nativeWindow())
        return viewRect(QCoreApplication::applicationPid(), w.windowTitle());
    xcb_connection_t *c = toolkitXConnection();
    const auto id = xcb_window_t(w.winId());
    QRect rect;
    xcb_get_geometry_reply_t *geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr);
    if (geometry) {
        xcb_translate_coordinates_reply_t *origin = xcb_translate_coordinates_reply(
            c, xcb_translate_coordinates(c, id, geometry->root, 0, 0), nullptr);
        if (origin)
            rect = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
        std::free(origin);
    }
    std::free(geometry);
    return rect;
}

// The layout position of the window position `pos`, from where the window really is: the
// toolkit's mapToGlobal() is only a guess for a native Wayland window.
QPoint onScreen(const QWidget &w, const QPoint &pos)
{
    return realGeometry(w).topLeft() + pos;
}

// Runs the event loop for `ms` without polling it, so that the CPU used meanwhile is the
// window's own.
void idle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// The CPU that this process has used, in milliseconds, every thread's.
double cpuMs()
{
    double ns = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(tasks.filePath(task + QStringLiteral("/schedstat")));
        if (file.open(QIODevice::ReadOnly))
            ns += file.readAll().split(' ').value(0).toDouble();
    }
    return ns / 1e6;
}

// An output's own pixels, read in its own orientation, as the layout has them: each
// wl_output transform turned back (clockwise) and unflipped.
QImage upright(const QImage &own, const QString &transform)
{
    const bool flipped = transform.startsWith(QLatin1String("flipped"));
    const QString turn = flipped ? transform.mid(8) : transform;
    const int degrees = turn == QLatin1String("90") ? 270
        : turn == QLatin1String("180")              ? 180
        : turn == QLatin1String("270")              ? 90
                                                    : 0;
    QImage image = own.transformed(QTransform().rotate(degrees));
    return flipped ? image.mirrored(true, false) : image;
}

} // namespace

class TestSway : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void backend();
    void pick_data();
    void pick();
    void edgeRule_data();
    void edgeRule();
    void dragFit_data();
    void dragFit();
    void save();
    void tenBits_data();
    void tenBits();
    void scaledOutput_data();
    void scaledOutput();
    void turnedOutput_data();
    void turnedOutput();
    void fitRealSize();
    void hidden_data();
    void hidden();
    void outputAddedDuringPick();
    void outputChanged();
    void refreshOnChange();
    void portalPickOverlay();
    void cleanupTestCase();

private:
    QRgb expectedAt(const QPoint &p) const;
    QString captureMismatch() const;
    QString pictureMismatch() const;
    void saveAs(const QString &name);
    QString readoutMismatch();
    bool realPick(
        const QPoint &press, const QPoint &release, const std::function<bool()> &whileShown = {});
    bool showScaled(const QString &scale, const QString &transform);
    void refreshAfterCursorHides();

    std::unique_ptr<Client> client;
    std::unique_ptr<MagWidget> window;
    QRect first;
    QRect second;
    QRect scaled; // empty until scaledOutput()
    QString scaledName;
    QString scaledAs; // its scale and transform now
    double scaledFactor = 1; // its scale
    QImage scaledPixels; // its own pixels, upright
    QRect turned; // empty until turnedOutput()
    QRect added; // empty until outputAddedDuringPick(); its pixels are sway's own
    QString turnedName;
    QRect native = nativeAt; // the test's own surface
    QPoint dot { -1, -1 }; // one pixel drawn on it, in `dotColour`
    QRgb dotColour = 0;
    QString secondName;
    int secondSeed = 2; // the second output's pattern
};

QRgb TestSway::expectedAt(const QPoint &p) const
{
    if (p == dot && native.contains(p))
        return dotColour;
    if (native.contains(p))
        return patternAt(p.x(), p.y(), 3);
    if (first.contains(p))
        return patternAt(p.x(), p.y(), 1);
    if (second.contains(p))
        return patternAt(p.x(), p.y(), secondSeed);
    if (turned.contains(p))
        return patternAt(p.x(), p.y(), 5);
    // The output pixel at which the layout pixel begins: at scale 2 the top-left one of each
    // 2 x 2 block, at 1.5 the pixels 0, 1, 3, 4, 6, ... of each row and column.
    if (scaled.contains(p)) {
        const QPoint local = p - scaled.topLeft();
        const QPoint pixel(
            int(std::floor(scaledFactor * local.x())), int(std::floor(scaledFactor * local.y())));
        return scaledPixels.rect().contains(pixel) ? scaledPixels.pixel(pixel) : qRgb(0, 0, 0);
    }
    return qRgb(0, 0, 0);
}

QString TestSway::captureMismatch() const
{
    const QImage capture = window->capture();
    const QRect rect = window->captureArea();
    if (capture.size() != rect.size())
        return QStringLiteral("capture is %1x%2").arg(capture.width()).arg(capture.height());
    const QRect frame(onScreen(*window, QPoint(0, 0)), window->size());
    if (frame.intersects(rect))
        return QStringLiteral("the capture takes in the window itself");
    qint64 wrong = 0;
    QString firstWrong;
    for (int y = 0; y < rect.height(); ++y) {
        for (int x = 0; x < rect.width(); ++x) {
            const QRgb expected = expectedAt(rect.topLeft() + QPoint(x, y));
            if (capture.pixel(x, y) != expected && wrong++ == 0)
                firstWrong = QStringLiteral("(%1, %2) is %3, not %4")
                                 .arg(x)
                                 .arg(y)
                                 .arg(capture.pixel(x, y), 0, 16)
                                 .arg(expected, 0, 16);
        }
    }
    if (wrong == 0)
        return QString();
    return QStringLiteral("%1 of %2 captured pixels are off; the first, %3")
        .arg(wrong)
        .arg(qint64(rect.width()) * rect.height())
        .arg(firstWrong);
}

// The window's picture as the compositor shows it (once Xwayland has passed the repaint on).
QString TestSway::pictureMismatch() const
{
    const int zoom = window->zoom();
    const QRect rect = window->captureArea();
    const QSize size(std::min(window->width(), rect.width() * zoom),
        std::min(window->pictureArea().height(), rect.height() * zoom));
    const QImage shown = grim(QRect(onScreen(*window, QPoint(0, window->pictureTop())), size));
    if (shown.size() != size)
        return QStringLiteral("grim read %1x%2").arg(shown.width()).arg(shown.height());
    qint64 wrong = 0;
    QPoint firstWrong;
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            if (shown.pixel(x, y) != expectedAt(rect.topLeft() + QPoint(x / zoom, y / zoom))) {
                if (wrong++ == 0)
                    firstWrong = QPoint(x, y);
            }
        }
    }
    if (wrong == 0)
        return QString();
    return QStringLiteral("%1 of %2 picture pixels are off, the first at (%3, %4)")
        .arg(wrong)
        .arg(qint64(size.width()) * size.height())
        .arg(firstWrong.x())
        .arg(firstWrong.y());
}

// The pointer over the picture's corners and middle: the status line names each pixel.
QString TestSway::readoutMismatch()
{
    auto *label = window->findChild<QLabel *>();
    const QRect rect = window->captureArea();
    const int zoom = window->zoom();
    const int right = std::min(window->width(), rect.width() * zoom) - 1;
    const int bottom = window->pictureTop()
        + std::min(window->pictureArea().height(), rect.height() * zoom) - 1 - 4;
    // The first two pixels of the capture too, where a scaled output's rounding shows.
    const QList<QPoint> spots
        = { QPoint(1, window->pictureTop() + 1), QPoint(1 + zoom, window->pictureTop() + 1 + zoom),
              QPoint(right / 2, (window->pictureTop() + bottom) / 2), QPoint(right, bottom) };
    for (const QPoint &spot : spots) {
        const QPoint pixel = Magnify::capturePixelAt(spot, window->pictureTop(), zoom);
        const QPoint screen = rect.topLeft() + pixel;
        const QString expected = Magnify::readoutText(screen, true, expectedAt(screen));
        // From a pixel beside it inside the window: a native window that the pointer leaves
        // and enters again at once is told nothing by Qt 6.4.
        const QPoint at = onScreen(*window, spot);
        const QPoint beside(spot.x() + 1 < window->width() ? 1 : -1, 0);
        if (!client->moveTo(at + beside) || !client->moveTo(at))
            return QStringLiteral("cannot move the pointer");
        if (!QTest::qWaitFor([&] { return label->text() == expected; }, 5000))
            return QStringLiteral("readout at (%1, %2) is \"%3\", not \"%4\"")
                .arg(spot.x())
                .arg(spot.y())
                .arg(label->text(), expected);
    }
    return QString();
}

// `whileShown` is asked once the pick surfaces show, before the press.
bool TestSway::realPick(
    const QPoint &press, const QPoint &release, const std::function<bool()> &whileShown)
{
    const QPoint inside = onScreen(*window, QPoint(window->width() / 2, window->pictureTop() + 2));
    // Xwayland may lose a press that comes with the motion into its window; so, now and then,
    // does a native window that has just taken the size of its tile (in the sanitizer build):
    // a second click, as a user would give.
    const auto click = [&] {
        return client->moveTo(inside - QPoint(4, 0)) && client->moveTo(inside) && client->press()
            && client->release();
    };
    if (!click() || !QTest::qWaitFor([&] { return window->isPicking(); }, 2500)) {
        if (!click() || !QTest::qWaitFor([&] { return window->isPicking(); }, 5000)) {
            qWarning("the click in the window did not arm pick mode");
            return false;
        }
    }
    auto *picker = window->findChild<LayerShellPicker *>();
    if (!picker || !QTest::qWaitFor([&] { return picker->isShown(); }, 5000)) {
        qWarning("the pick surfaces did not show");
        return false;
    }
    // The surfaces take the motion: no readout of the window's is left standing.
    if (const QString text = window->findChild<QLabel *>()->text(); !text.isEmpty()) {
        qWarning("the status line reads \"%s\" while picking", qPrintable(text));
        return false;
    }
    if (whileShown && !whileShown())
        return false;
    // A little motion on the surface first, towards the layout's inside.
    const QPoint middleOfDesktop = window->screenGrabber().desktopRect().center();
    const QPoint near = press
        + QPoint(
            press.x() < middleOfDesktop.x() ? 3 : -3, press.y() < middleOfDesktop.y() ? 3 : -3);
    if (!client->moveTo(near) || !client->moveTo(press) || !client->press()
        || !QTest::qWaitFor([&] { return window->center() == press; }, 5000)) {
        qWarning("the press did not reach the magnifier: centre %d,%d, picking %d",
            window->center().x(), window->center().y(), int(window->isPicking()));
        return false;
    }
    const QSize before = window->size();
    const QPoint middle = (press + release) / 2;
    if (!client->moveTo(middle) || !client->moveTo(release) || !client->release()
        || !QTest::qWaitFor([&] { return !window->isPicking(); }, 5000)) {
        qWarning("the release did not end pick mode");
        return false;
    }
    const Magnify::DragFit fit = Magnify::fitDrag(
        press, release, before, window->reserved(), window->screenGrabber().desktopRect().size());
    // Tiled, the window keeps the size that sway gives it.
    const QSize expected
        = fit.fitted && !tiling() ? fit.windowSize.expandedTo(window->minimumSize()) : before;
    if (!QTest::qWaitFor([&] { return window->size() == expected; }, 5000)) {
        qWarning("the window is %dx%d, not %dx%d", window->width(), window->height(),
            expected.width(), expected.height());
        return false;
    }
    return true;
}

// The capture that the pick made may hold the compositor's own cursor (a headless output
// draws it into every frame); once it has hidden, a refresh reads the screen alone.
void TestSway::refreshAfterCursorHides()
{
    QTest::qWait(cursorHidesMs);
    // sway centres a resized window on its output again: wait until Qt knows where it is.
    QTest::qWait(100);
    window->setZoom(zoomIndex(window->zoom()));
}

void TestSway::initTestCase()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("SWAYSOCK"), "run me through tests/sway-run.sh");
    client = std::make_unique<Client>();
    QVERIFY2(client->isValid(), "no virtual pointer or layer shell on this compositor");

    secondName = createOutput(secondOutputSize, secondOutputAt);
    QVERIFY(!secondName.isEmpty());
    for (const Output &output : outputs()) {
        if (output.name == QLatin1String("HEADLESS-1"))
            first = output.logical;
        else if (output.name == secondName)
            second = output.logical;
    }
    QCOMPARE(first, QRect(0, 0, 1024, 768));
    QCOMPARE(second, QRect(secondOutputAt, secondOutputSize));
    // Tiled, the window and the bar cover the first output: nothing of it is read.
    if (!tiling())
        QVERIFY(setBackground(QStringLiteral("HEADLESS-1"), patternImage(first, 1)));
    QVERIFY(setBackground(secondName, patternImage(second, 2)));
    QVERIFY(client->showSurface(
        secondName, native.topLeft() - second.topLeft(), patternImage(native, 3)));
    QTRY_COMPARE(grim(native), patternImage(native, 3));

    window = std::make_unique<MagWidget>();
    window->resize(pictureSize.width(), pictureSize.height() + window->reserved());
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QTest::qWait(200);
    // Tiled, it has the size that sway gives it, and knows it.
    QTRY_COMPARE(window->size(), realGeometry(*window).size());
    if (tiling())
        QVERIFY(window->width() > pictureSize.width());
}

// A pick that a failed test left armed ends before the next test.
void TestSway::init()
{
    if (!window || !window->isPicking())
        return;
    client->moveTo(QPoint(150, 150));
    client->press();
    client->release();
    QTRY_VERIFY(!window->isPicking());
}

void TestSway::cleanupTestCase()
{
    window.reset();
    client.reset();
}

void TestSway::backend()
{
    CaptureBackend &backend = window->screenGrabber().backend();
    QCOMPARE(backend.name(), "wlr-screencopy");
    QVERIFY(backend.notice().isEmpty());
    // The layout from xdg-output: every wl_output says 0,0 on sway.
    QCOMPARE(backend.desktopRect(), first | second);
}

void TestSway::pick_data()
{
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<int>("zoom");
    QTest::newRow("background 100%") << QPoint(150, 150) << 1;
    QTest::newRow("background 300%") << QPoint(200, 650) << 3;
    QTest::newRow("second output 200%") << QPoint(1400, 600) << 2;
    QTest::newRow("native surface 800%") << QPoint(1150, 300) << 8;
    QTest::newRow("native surface's corner 1600%") << QPoint(1295, 396) << 16;
    QTest::newRow("across outputs 200%") << QPoint(1030, 400) << 2;
    QTest::newRow("partly on no output 400%") << QPoint(1100, 205) << 4;
}

void TestSway::pick()
{
    QFETCH(QPoint, point);
    QFETCH(int, zoom);
    if (tiling()
        && Magnify::captureRect(window->size(), window->reserved(), zoom, point,
            window->screenGrabber().desktopRect())
               .intersects(first))
        QSKIP("the tiled window covers the first output");
    window->setZoom(zoomIndex(zoom));
    QVERIFY(realPick(point, point));
    QCOMPARE(window->center(), point);
    QCOMPARE(window->zoom(), zoom);
    refreshAfterCursorHides();
    const QRect expected = Magnify::captureRect(
        window->size(), window->reserved(), zoom, point, window->screenGrabber().desktopRect());
    QCOMPARE(window->captureArea(), expected);
    QCOMPARE(captureMismatch(), QString());
    QTRY_COMPARE(pictureMismatch(), QString());
    QCOMPARE(readoutMismatch(), QString());
}

void TestSway::edgeRule_data()
{
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<int>("zoom");
    // The layout's far edges: its right edge is the second output's, its bottom the first's.
    QTest::newRow("right edge, below it no output") << QPoint(1662, 676) << 2;
    QTest::newRow("bottom edge") << QPoint(600, 766) << 1;
    QTest::newRow("left edge") << QPoint(1, 100) << 2;
}

void TestSway::edgeRule()
{
    QFETCH(QPoint, point);
    QFETCH(int, zoom);
    window->setZoom(zoomIndex(zoom));
    QVERIFY(realPick(point, point));
    refreshAfterCursorHides();
    const QRect desktop = window->screenGrabber().desktopRect();
    const QRect rect = window->captureArea();
    QCOMPARE(rect, Magnify::captureRect(window->size(), window->reserved(), zoom, point, desktop));
    QVERIFY(desktop.contains(rect));
    QVERIFY(rect.right() == desktop.right() || rect.bottom() == desktop.bottom()
        || rect.left() == desktop.left());
    QCOMPARE(captureMismatch(), QString());
    QTRY_COMPARE(pictureMismatch(), QString());
}

void TestSway::dragFit_data()
{
    QTest::addColumn<QPoint>("press");
    QTest::addColumn<QPoint>("release");
    QTest::newRow("from the first output onto the second") << QPoint(880, 260) << QPoint(1180, 330);
    QTest::newRow("on the second output") << QPoint(1300, 450) << QPoint(1500, 560);
    QTest::newRow("upwards, right to left") << QPoint(1250, 380) << QPoint(1060, 300);
}

void TestSway::dragFit()
{
    QFETCH(QPoint, press);
    QFETCH(QPoint, release);
    window->setZoom(0);
    window->resize(pictureSize.width(), pictureSize.height() + window->reserved());
    QTRY_COMPARE(
        window->size(), QSize(pictureSize.width(), pictureSize.height() + window->reserved()));
    const Magnify::DragFit fit = Magnify::fitDrag(press, release, window->size(),
        window->reserved(), window->screenGrabber().desktopRect().size());
    QVERIFY(fit.fitted);
    QVERIFY(realPick(press, release));
    QCOMPARE(window->zoom(), fit.zoom);
    QCOMPARE(window->center(), fit.centre);
    refreshAfterCursorHides();
    QCOMPARE(captureMismatch(), QString());
    QTRY_COMPARE(pictureMismatch(), QString());
}

void TestSway::save()
{
    saveAs(QStringLiteral("saved"));
}

// A pick, then Save as `name` in the test's directory, through Qt's dialog: the file holds
// the capture.
void TestSway::saveAs(const QString &name)
{
    window->setZoom(zoomIndex(2));
    QVERIFY(realPick(QPoint(1010, 330), QPoint(1010, 330)));
    refreshAfterCursorHides();
    QCOMPARE(captureMismatch(), QString());

    const QString fileName = qEnvironmentVariable("ZOOMLET_TEST_DIR") + QLatin1Char('/') + name;
    bool answered = false;
    QString failure;
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog || answered)
            return;
        answered = true;
        if (QLineEdit *field = fileNameField(dialog)) {
            field->setText(fileName);
            static_cast<QDialog *>(dialog)->accept();
        } else {
            failure = notQtDialog();
            dialog->reject();
        }
    });
    poll.start(50);
    window->save();
    poll.stop();
    QVERIFY(answered);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const QImage saved(fileName, "BMP");
    QCOMPARE(saved.size(), window->captureArea().size());
    const QRect rect = window->captureArea();
    for (int y = 0; y < saved.height(); ++y)
        for (int x = 0; x < saved.width(); ++x)
            QCOMPARE(saved.pixel(x, y), expectedAt(rect.topLeft() + QPoint(x, y)));
}

void TestSway::tenBits_data()
{
    QTest::addColumn<QString>("check");
    QTest::newRow("picks") << QStringLiteral("picks");
    QTest::newRow("drag fit") << QStringLiteral("fit");
    QTest::newRow("save") << QStringLiteral("save");
}

// At 10 bits a channel (as on a 10-bit or HDR monitor) sway's screencopy sends XRGB2101010
// frames: every pick, the picture, the readout, a fit and the saved file are what they are
// at 8 bits, since the backgrounds' 8-bit pixels come back exactly.
void TestSway::tenBits()
{
    QFETCH(QString, check);
    QVERIFY(swaymsg({ QStringLiteral("output * render_bit_depth 10") }));
    const auto eightBits = qScopeGuard([] {
        swaymsg({ QStringLiteral("output * render_bit_depth 8") });
        QTest::qWait(300);
    });
    // The outputs' next frames are rendered anew at the new depth.
    QTest::qWait(300);
    auto *backend = dynamic_cast<WlrCapture *>(&window->screenGrabber().backend());
    QVERIFY(backend);
    if (check == QLatin1String("picks")) {
        const QList<QPair<QPoint, int>> picks
            = { { QPoint(150, 150), 1 }, { QPoint(200, 650), 3 }, { QPoint(1400, 600), 2 },
                  { QPoint(1150, 300), 8 }, { QPoint(1030, 400), 2 }, { QPoint(1100, 205), 4 } };
        for (const auto &[point, zoom] : picks) {
            if (tiling()
                && Magnify::captureRect(window->size(), window->reserved(), zoom, point,
                    window->screenGrabber().desktopRect())
                       .intersects(first))
                continue;
            window->setZoom(zoomIndex(zoom));
            QVERIFY(realPick(point, point));
            QCOMPARE(window->center(), point);
            refreshAfterCursorHides();
            QCOMPARE(backend->lastFormat(), quint32(WL_SHM_FORMAT_XRGB2101010));
            QCOMPARE(captureMismatch(), QString());
            QTRY_COMPARE(pictureMismatch(), QString());
            QCOMPARE(readoutMismatch(), QString());
        }
    } else if (check == QLatin1String("fit")) {
        window->setZoom(0);
        window->resize(pictureSize.width(), pictureSize.height() + window->reserved());
        QTRY_COMPARE(
            window->size(), QSize(pictureSize.width(), pictureSize.height() + window->reserved()));
        const QPoint press(1300, 450), release(1500, 560);
        const Magnify::DragFit fit = Magnify::fitDrag(press, release, window->size(),
            window->reserved(), window->screenGrabber().desktopRect().size());
        QVERIFY(realPick(press, release));
        QCOMPARE(window->zoom(), fit.zoom);
        QCOMPARE(window->center(), fit.centre);
        refreshAfterCursorHides();
        QCOMPARE(backend->lastFormat(), quint32(WL_SHM_FORMAT_XRGB2101010));
        QCOMPARE(captureMismatch(), QString());
        QTRY_COMPARE(pictureMismatch(), QString());
    } else {
        saveAs(QStringLiteral("saved at 10 bits"));
        QCOMPARE(backend->lastFormat(), quint32(WL_SHM_FORMAT_XRGB2101010));
    }
}

// Sets the scaled output to `scale` and `transform`, with a background of its buffer's size
// (swaybg draws at the next whole scale and the compositor scales that down), and reads back
// what the output then shows, pixel for pixel.
bool TestSway::showScaled(const QString &scale, const QString &transform)
{
    if (scaledAs == scale + transform)
        return true;
    if (scaledName.isEmpty()) {
        scaledName = createOutput(scaledOutputMode, scaledOutputAt, 2);
        if (scaledName.isEmpty())
            return false;
    }
    if (!swaymsg({ QStringLiteral("output"), scaledName, QStringLiteral("scale"), scale,
            QStringLiteral("transform"), transform }))
        return false;
    // sway holds the scale as a float: 1.6 comes back as 1.6000000238...
    double told = 0;
    for (const Output &output : outputs()) {
        if (output.name == scaledName) {
            scaled = output.logical;
            told = output.scale;
        }
    }
    scaledFactor = scale.toDouble();
    if (scaled.topLeft() != scaledOutputAt || std::abs(told - scaledFactor) > 1e-6)
        return false;
    const QString file = qEnvironmentVariable("ZOOMLET_TEST_DIR")
        + QStringLiteral("/scaled-%1-%2.png").arg(scale, transform);
    if (!patternImage(scaled, 4, int(std::ceil(scaledFactor))).save(file, "PNG")
        || !swaymsg({ QStringLiteral("output"), scaledName, QStringLiteral("bg"), file,
            QStringLiteral("center") }))
        return false;
    // The pointer away from it, hidden: then the output is still once the new background
    // shows.
    const QPoint inside = onScreen(*window, QPoint(window->width() / 2, window->pictureTop() + 2));
    client->moveTo(inside);
    QTest::qWait(cursorHidesMs);
    QImage before;
    for (int i = 0; i < 100; ++i) {
        QTest::qWait(150);
        const QImage now = client->outputPixels(scaledName);
        const bool patterned
            = !now.isNull() && now.pixel(now.width() / 2, now.height() / 2) != qRgb(0, 0, 0);
        if (patterned && now == before) {
            scaledPixels = upright(now, transform);
            scaledAs = scale + transform;
            return QTest::qWaitFor(
                [&] {
                    return window->screenGrabber().desktopRect()
                        == (first | second | scaled | turned | added);
                },
                5000);
        }
        before = now;
    }
    qWarning("the scaled output does not settle");
    return false;
}

void TestSway::scaledOutput_data()
{
    QTest::addColumn<QString>("scale");
    QTest::addColumn<QString>("transform");
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<int>("zoom");
    // Where the capture begins on the output, (x, y) output-local: on a whole output pixel
    // or half-way into one (1.5), a quarter, half or three quarters into one (1.25).
    // The picture area is 300 x 120: 300 x 120 layout pixels at 100%, 100 x 40 at 300%.
    const QString normal = QStringLiteral("normal");
    for (int zoom : { 1, 3 }) {
        const QString z = QStringLiteral(" %1%").arg(zoom * 100);
        const int left = 150 / zoom, top = 60 / zoom; // from the centre to the capture's corner
        const auto at = [&](int x, int y) { return scaledOutputAt + QPoint(x + left, y + top); };
        QTest::addRow("2, (200, 100)%s", qPrintable(z))
            << QStringLiteral("2") << normal << at(200, 100) << zoom;
        QTest::addRow("1.5, whole (200, 100)%s", qPrintable(z))
            << QStringLiteral("1.5") << normal << at(200, 100) << zoom;
        QTest::addRow("1.5, odd x (201, 100)%s", qPrintable(z))
            << QStringLiteral("1.5") << normal << at(201, 100) << zoom;
        QTest::addRow("1.5, odd y (200, 101)%s", qPrintable(z))
            << QStringLiteral("1.5") << normal << at(200, 101) << zoom;
        QTest::addRow("1.25, whole (200, 100)%s", qPrintable(z))
            << QStringLiteral("1.25") << normal << at(200, 100) << zoom;
        QTest::addRow("1.25, (201, 102)%s", qPrintable(z))
            << QStringLiteral("1.25") << normal << at(201, 102) << zoom;
        QTest::addRow("1.25, (203, 103)%s", qPrintable(z))
            << QStringLiteral("1.25") << normal << at(203, 103) << zoom;
        // 1024 x 768 at 1.6 is 640 x 480 exactly: the logical size itself ends on a whole
        // output pixel.
        QTest::addRow("1.6, (202, 101)%s", qPrintable(z))
            << QStringLiteral("1.6") << normal << at(202, 101) << zoom;
        QTest::addRow("1.5 turned 90, whole (100, 200)%s", qPrintable(z))
            << QStringLiteral("1.5") << QStringLiteral("90") << at(100, 200) << zoom;
        QTest::addRow("1.5 turned 90, (101, 201)%s", qPrintable(z))
            << QStringLiteral("1.5") << QStringLiteral("90") << at(101, 201) << zoom;
        // Far down, where 1024 rows over 682 layout rows stray from 1.5 by one row.
        QTest::addRow("1.5 turned 90, (101, 401)%s", qPrintable(z))
            << QStringLiteral("1.5") << QStringLiteral("90") << at(101, 401) << zoom;
    }
    // Across the seam with the scale-1 output on its left, from a fractional start.
    QTest::newRow("1.5, across the seam 200%")
        << QStringLiteral("1.5") << normal << QPoint(1665, 301) << 2;
    QTest::newRow("2, across the seam 200%")
        << QStringLiteral("2") << normal << QPoint(1664, 300) << 2;
}

// A scaled output, whole or fractional, upright or turned: each layout pixel is the output
// pixel at which it begins, read from the output's own pixels, whatever pixel the capture
// begins on; the readout names the layout pixel and that colour. While a pick waits for
// its press, the output looks as it did, pixel for pixel: the overlay shows the frozen
// frame at the output's own pixels, and the scale-1 output beside it too.
void TestSway::scaledOutput()
{
    QFETCH(QString, scale);
    QFETCH(QString, transform);
    QFETCH(QPoint, point);
    QFETCH(int, zoom);
    QVERIFY(showScaled(scale, transform));
    window->resize(pictureSize.width(), pictureSize.height() + window->reserved());
    QTRY_COMPARE(
        window->size(), QSize(pictureSize.width(), pictureSize.height() + window->reserved()));
    window->setZoom(zoomIndex(zoom));

    const QImage own = client->outputPixels(scaledName);
    QVERIFY(!own.isNull());
    QString overlay;
    const auto unmoved = [&] {
        const QImage shown = client->outputPixels(scaledName);
        if (shown.size() != own.size()) {
            overlay = QStringLiteral("the output is read as %1x%2")
                          .arg(shown.width())
                          .arg(shown.height());
            return true;
        }
        qint64 moved = 0;
        for (int y = 0; y < own.height(); ++y)
            for (int x = 0; x < own.width(); ++x)
                moved += shown.pixel(x, y) != own.pixel(x, y);
        if (moved)
            overlay = QStringLiteral("the overlay moves %1 of %2 output pixels")
                          .arg(moved)
                          .arg(qint64(own.width()) * own.height());
        QImage secondShows(second.size(), QImage::Format_RGB32);
        for (int y = 0; y < second.height(); ++y)
            for (int x = 0; x < second.width(); ++x)
                secondShows.setPixel(x, y, expectedAt(second.topLeft() + QPoint(x, y)));
        if (client->outputPixels(secondName) != secondShows)
            overlay += QStringLiteral(" the overlay on the scale-1 output is off");
        return true;
    };
    QVERIFY(realPick(point, point, unmoved));
    QCOMPARE(overlay, QString());
    refreshAfterCursorHides();
    const QRect rect = window->captureArea();
    // The table's starts are what they say.
    QCOMPARE(rect,
        Magnify::captureRect(window->size(), window->reserved(), zoom, point,
            window->screenGrabber().desktopRect()));
    QVERIFY(rect.intersects(scaled));
    QCOMPARE(captureMismatch(), QString());
    QTRY_COMPARE(pictureMismatch(), QString());
    QCOMPARE(readoutMismatch(), QString());
}

void TestSway::turnedOutput_data()
{
    QTest::addColumn<QString>("transform");
    QTest::newRow("90") << QStringLiteral("90");
    QTest::newRow("180") << QStringLiteral("180");
    QTest::newRow("270") << QStringLiteral("270");
    QTest::newRow("flipped") << QStringLiteral("flipped");
    QTest::newRow("flipped-90") << QStringLiteral("flipped-90");
    QTest::newRow("flipped-270") << QStringLiteral("flipped-270");
}

// A turned output (a monitor on its side): its frames come in its own orientation, and the
// capture shows them as the layout has them, the whole output too (what a pick freezes),
// through the window's backend, which was connected before the turn.
void TestSway::turnedOutput()
{
    QFETCH(QString, transform);
    QVERIFY(showScaled(QStringLiteral("2"), QStringLiteral("normal")));
    const QPoint at(2176, 0);
    if (turnedName.isEmpty()) {
        turnedName = createOutput(QSize(400, 300), at);
        QVERIFY(!turnedName.isEmpty());
    }
    QVERIFY(
        swaymsg({ QStringLiteral("output"), turnedName, QStringLiteral("transform"), transform }));
    for (const Output &output : outputs())
        if (output.name == turnedName)
            turned = output.logical;
    QCOMPARE(turned.topLeft(), at);
    const QImage background = patternImage(turned, 5);
    QVERIFY(setBackground(turnedName, background));
    // The test's own reading of an output's pixels, turned as the layout has them.
    QCOMPARE(upright(client->outputPixels(turnedName), transform), background);

    auto *capture = dynamic_cast<WlrCapture *>(&window->screenGrabber().backend());
    QVERIFY(capture);
    QTRY_COMPARE(capture->desktopRect(), first | second | scaled | turned);
    const QRect desktop = capture->desktopRect();
    // Inside it, and across its edge with the scaled output.
    for (const QRect &rect : { QRect(turned.topLeft() + QPoint(37, 21), QSize(150, 60)),
             QRect(at + QPoint(-40, 100), QSize(90, 50)) }) {
        QImage image;
        QVERIFY(capture->grab(rect, desktop, image));
        QCOMPARE(image.size(), rect.size());
        for (int y = 0; y < rect.height(); ++y)
            for (int x = 0; x < rect.width(); ++x)
                QCOMPARE(image.pixel(x, y), expectedAt(rect.topLeft() + QPoint(x, y)));
    }
    for (const auto &output : capture->connection().outputs()) {
        if (output->name != turnedName)
            continue;
        QImage whole;
        QVERIFY(capture->grabOutput(*output, whole));
        QCOMPARE(whole, background);
    }
}

// A fit that the window manager grants (floating) or refuses without a word (tiled): the
// window is laid out, captured and drawn for the size that it really has, and the next fit
// starts from that size.
void TestSway::fitRealSize()
{
    window->setZoom(0);
    QPoint press(1100, 420);
    const QPoint release(1260, 520);
    for (int round = 0; round < 2; ++round) {
        const QSize before = window->size();
        QCOMPARE(before, realGeometry(*window).size());
        const Magnify::DragFit fit = Magnify::fitDrag(press, release, before, window->reserved(),
            window->screenGrabber().desktopRect().size());
        QVERIFY(fit.fitted);
        const QSize asked = fit.windowSize.expandedTo(window->minimumSize());
        QVERIFY(realPick(press, release));
        QCOMPARE(window->zoom(), fit.zoom);
        QCOMPARE(window->center(), fit.centre);
        // sway's tree has a native window's new size once sway has taken in its next frame.
        QTRY_COMPARE(realGeometry(*window).size(), tiling() ? before : asked);
        const QRect real = realGeometry(*window);
        QTRY_COMPARE(window->size(), real.size());
        // The layout, as screen readers are told it too: the picture and the status line at
        // the bottom edge of the window that can be seen. A native window is not told where
        // it is, and so cannot tell them.
        const QRect told = QAccessible::queryAccessibleInterface(window.get())->rect();
        if (nativeWindow()) {
            QCOMPARE(told.size(), real.size());
        } else {
            QCOMPARE(window->mapToGlobal(QPoint(0, 0)), real.topLeft());
            QCOMPARE(told, real);
        }
        QCOMPARE(window->picture()->geometry(),
            QRect(0, window->pictureTop(), real.width(), real.height() - window->reserved()));
        auto *label = window->findChild<QLabel *>(QString(), Qt::FindDirectChildrenOnly);
        QCOMPARE(label->geometry(),
            QRect(0, real.height() - label->height(), real.width(), label->height()));

        refreshAfterCursorHides();
        const QRect expected = Magnify::captureRect(real.size(), window->reserved(), fit.zoom,
            fit.centre, window->screenGrabber().desktopRect());
        QCOMPARE(window->captureArea(), expected);
        QCOMPARE(captureMismatch(), QString());
        QTRY_COMPARE(pictureMismatch(), QString());
        QCOMPARE(readoutMismatch(), QString());
        press += QPoint(5, 0);
    }
    window->setZoom(zoomIndex(1));
    window->resize(pictureSize.width(), pictureSize.height() + window->reserved());
    QTRY_COMPARE(window->size(), realGeometry(*window).size());
}

void TestSway::hidden_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("rate"); // refresh chooser index
    QTest::newRow("other workspace, 4 per second") << QStringLiteral("workspace") << 1;
    QTest::newRow("scratchpad, 4 per second") << QStringLiteral("scratchpad") << 1;
    // A tick would come only ten seconds on: what shows at once comes from the return.
    QTest::newRow("other workspace, every ten seconds") << QStringLiteral("workspace") << 8;
}

// Through Xwayland a window that sway hides stays mapped and viewable: sway itself tells
// that it cannot be seen, and then the screen is not read. Shown again, it is current at once.
void TestSway::hidden()
{
    QFETCH(QString, how);
    QFETCH(int, rate);
    qint64 container = -1;
    QVERIFY(
        viewRect(QCoreApplication::applicationPid(), window->windowTitle(), &container).isValid());
    const QString criteria = QStringLiteral("[con_id=%1]").arg(container);
    // The second output's background alone, which changes while the window is hidden.
    QVERIFY(client->hideSurface());
    native = QRect();
    window->setZoom(zoomIndex(2));
    const QPoint point(1400, 550);
    QVERIFY(realPick(point, point));
    refreshAfterCursorHides();
    QCOMPARE(captureMismatch(), QString());
    window->setRefresh(rate);
    constexpr int measuredMs = 5000;
    if (rate == 1) {
        const qint64 reads = window->screenGrabber().captureCount();
        const double cpu = cpuMs();
        idle(measuredMs);
        qInfo("in view: %lld captures in %d ms, %.2f ms of CPU a second",
            window->screenGrabber().captureCount() - reads, measuredMs,
            (cpuMs() - cpu) * 1000 / measuredMs);
    }

    // The workspace that the window is on, and its output.
    QByteArray reply;
    QVERIFY(swaymsg({ QStringLiteral("-r"), QStringLiteral("-t"), QStringLiteral("get_workspaces") },
        &reply));
    QString workspace, output;
    for (const QJsonValue &value : QJsonDocument::fromJson(reply).array())
        if (value[QStringLiteral("visible")].toBool()
            && QRect(value[QStringLiteral("rect")][QStringLiteral("x")].toInt(),
                value[QStringLiteral("rect")][QStringLiteral("y")].toInt(),
                value[QStringLiteral("rect")][QStringLiteral("width")].toInt(),
                value[QStringLiteral("rect")][QStringLiteral("height")].toInt())
                   .contains(realGeometry(*window).center())) {
            workspace = value[QStringLiteral("name")].toString();
            output = value[QStringLiteral("output")].toString();
        }
    QVERIFY(!workspace.isEmpty());
    if (how == QLatin1String("workspace"))
        QVERIFY(swaymsg({ QStringLiteral("focus output %1, workspace number 9").arg(output) }));
    else
        QVERIFY(swaymsg({ criteria + QStringLiteral(" move scratchpad") }));
    QTRY_VERIFY(!window->isRefreshing());
    QTest::qWait(100);
    const qint64 reads = window->screenGrabber().captureCount();
    // The screen changes meanwhile; while nothing of the window can be seen, it is not read.
    secondSeed = 6;
    QVERIFY(setBackground(secondName, patternImage(second, secondSeed)));
    const double cpu = cpuMs();
    idle(rate == 1 ? measuredMs : 1500);
    qInfo("hidden (%s): %lld captures in %d ms, %.2f ms of CPU a second", qPrintable(how),
        window->screenGrabber().captureCount() - reads, rate == 1 ? measuredMs : 1500,
        (cpuMs() - cpu) * 1000 / (rate == 1 ? measuredMs : 1500));
    QCOMPARE(window->screenGrabber().captureCount() - reads, 0);
    QVERIFY(!window->isRefreshing());

    if (how == QLatin1String("workspace"))
        QVERIFY(swaymsg({ QStringLiteral("workspace %1").arg(workspace) }));
    else
        QVERIFY(swaymsg({ criteria + QStringLiteral(" scratchpad show") }));
    QTRY_COMPARE(captureMismatch(), QString());
    QCOMPARE(window->isRefreshing(), true);
    QTRY_COMPARE(pictureMismatch(), QString());
    window->setRefresh(0);
    if (how == QLatin1String("scratchpad")) {
        // Back where it was, tiled or floating.
        QVERIFY(swaymsg({ criteria
            + (tiling() ? QStringLiteral(" floating disable") : QStringLiteral(" floating enable")) }));
    }
    secondSeed = 2;
    QVERIFY(setBackground(secondName, patternImage(second, secondSeed)));
    native = nativeAt;
    QVERIFY(client->showSurface(
        secondName, native.topLeft() - second.topLeft(), patternImage(native, 3)));
    QTRY_COMPARE(window->size(), realGeometry(*window).size());
}

// An output that comes while a pick waits gets its surface too, and a press there picks.
void TestSway::outputAddedDuringPick()
{
    const QPoint inside = onScreen(*window, QPoint(window->width() / 2, window->pictureTop() + 2));
    QVERIFY(client->moveTo(inside - QPoint(4, 0)));
    QVERIFY(client->moveTo(inside));
    QVERIFY(client->press());
    QVERIFY(client->release());
    QTRY_VERIFY(window->isPicking());
    auto *picker = window->findChild<LayerShellPicker *>();
    QVERIFY(picker);
    QTRY_VERIFY(picker->isShown());
    const int before = picker->surfaceCount();

    const QPoint at(0, 768);
    const QString name = createOutput(QSize(320, 200), at);
    QVERIFY(!name.isEmpty());
    added = QRect(at, QSize(320, 200));
    QTRY_COMPARE(picker->surfaceCount(), before + 1);
    QTRY_VERIFY(picker->isShown());

    const QPoint point(100, 850);
    QVERIFY(client->moveTo(point + QPoint(3, -3)));
    QVERIFY(client->moveTo(point));
    QVERIFY(client->press());
    QTRY_COMPARE(window->center(), point);
    QVERIFY(client->release());
    QTRY_VERIFY(!window->isPicking());
    QCOMPARE(picker->surfaceCount(), 0);
}

// An output that changes under a refreshing window: smaller, and moved, so that the
// captured point lies on no output any more. The refreshes go on, never blocking, and show
// the new layout: black where no output is, the new pixels where one is.
void TestSway::outputChanged()
{
    window->setZoom(zoomIndex(2));
    window->setRefresh(1); // 4 per second
    const QPoint point(1400, 500);
    QVERIFY(realPick(point, point));
    refreshAfterCursorHides();
    QCOMPARE(captureMismatch(), QString());

    QVERIFY(client->hideSurface());
    native = QRect();
    const QRect smaller(QPoint(1024, 100), QSize(320, 240));
    QVERIFY(swaymsg(
        { QStringLiteral("output"), secondName, QStringLiteral("mode"), QStringLiteral("320x240"),
            QStringLiteral("position"), QStringLiteral("1024"), QStringLiteral("100") }));
    second = smaller;
    QVERIFY(setBackground(secondName, patternImage(second, 2)));
    QTRY_COMPARE(window->screenGrabber().desktopRect(), first | second | scaled | turned | added);
    // The next refreshes capture the same centre on the new layout.
    QTRY_COMPARE(window->captureArea(),
        Magnify::captureRect(
            window->size(), window->reserved(), 2, point, window->screenGrabber().desktopRect()));
    QTest::qWait(600);
    QCOMPARE(captureMismatch(), QString());
    QTRY_COMPARE(pictureMismatch(), QString());
    window->setRefresh(0);
}

// A refresh reads only what has changed: a still view is not read at all, and each change in
// it shows at the next tick; a change just outside it is not read.
void TestSway::refreshOnChange()
{
    // The test's own surface, shown by the earlier tests, is the one shown in the steps.
    if (native.isValid())
        QVERIFY(client->hideSurface());
    native = QRect();
    window->setZoom(zoomIndex(2));
    const QPoint point(150, 650);
    QVERIFY(realPick(point, point));
    QVERIFY(client->moveTo(QPoint(1000, 20)));
    refreshAfterCursorHides();
    const QRect view = window->captureArea();
    QVERIFY(!QRect(onScreen(*window, QPoint(0, 0)), window->size()).intersects(view));
    ScreenGrabber &grabber = window->screenGrabber();
    const auto ticks = [&] { return grabber.captureCount() + grabber.skipCount(); };
    const auto nextTick = [&] {
        const qint64 until = ticks() + 1;
        return QTest::qWaitFor([&] { return ticks() >= until; }, 5000);
    };
    window->setRefresh(1); // 4 per second
    QTest::qWait(500);
    const qint64 stillCaptures = grabber.captureCount();
    const qint64 stillSkips = grabber.skipCount();
    QTest::qWait(2500);
    QCOMPARE(grabber.captureCount(), stillCaptures);
    QVERIFY2(grabber.skipCount() - stillSkips >= 8,
        qPrintable(QString::number(grabber.skipCount() - stillSkips)));
    QCOMPARE(captureMismatch(), QString());

    const QRect patch(QPoint(100, 630), QSize(20, 16));
    const QRect outside(QPoint(view.right() + 1, view.top()), QSize(10, 10));
    QImage drawn = patternImage(patch, 3);
    const auto shows = [&](const QRect &rect) {
        const QImage shown = grim(rect);
        for (int y = 0; y < rect.height(); ++y)
            for (int x = 0; x < rect.width(); ++x)
                if (shown.pixel(x, y) != expectedAt(rect.topLeft() + QPoint(x, y)))
                    return false;
        return true;
    };
    // Waits for the compositor with no event handled meanwhile: Zoomlet hears of it only after.
    const auto compositorShows = [&](const QRect &rect) {
        for (int attempt = 0; attempt < 100; ++attempt)
            if (shows(rect))
                return true;
        return false;
    };
    struct Step
    {
        const char *name;
        std::function<bool()> change;
        bool inView;
    };
    const Step steps[] = {
        { "a surface shown in the view",
            [&] {
                native = patch;
                return client->showSurface(QStringLiteral("HEADLESS-1"), patch.topLeft(), drawn);
            },
            true },
        { "one pixel drawn on it",
            [&] {
                dot = patch.topLeft() + QPoint(5, 5);
                dotColour = qRgb(1, 2, 3);
                drawn.setPixel(5, 5, dotColour);
                return client->hideSurface()
                    && client->showSurface(QStringLiteral("HEADLESS-1"), patch.topLeft(), drawn);
            },
            true },
        { "the surface hidden",
            [&] {
                native = QRect();
                return client->hideSurface();
            },
            true },
        { "a surface shown just outside the view",
            [&] {
                native = outside;
                return client->showSurface(
                    QStringLiteral("HEADLESS-1"), outside.topLeft(), patternImage(outside, 3));
            },
            false },
        { "the surface outside hidden",
            [&] {
                native = QRect();
                return client->hideSurface();
            },
            false },
        // Zoomlet's watch is answered about a surface drawn outside the view while Zoomlet
        // handles nothing; what the compositor draws in the view next is kept for the watch's
        // next answer. The tick that reads the first answer must not take it for all.
        { "drawn in the view while an answer about elsewhere waits unread",
            [&] {
                native = outside;
                if (!client->showSurface(
                        QStringLiteral("HEADLESS-1"), outside.topLeft(), patternImage(outside, 3))
                    || !compositorShows(outside))
                    return false;
                native = patch;
                if (!client->hideSurface()
                    || !client->showSurface(QStringLiteral("HEADLESS-1"), patch.topLeft(), drawn)
                    || !compositorShows(view))
                    return false;
                // Busy for longer than a tick at 4 per second: the tick is due as soon as
                // Zoomlet handles its events again, the answer among them.
                QThread::msleep(300);
                return true;
            },
            true },
    };
    for (const Step &step : steps) {
        const qint64 captures = grabber.captureCount();
        QVERIFY2(step.change(), step.name);
        if (step.inView) {
            // Once the compositor shows it, the next tick shows it.
            QVERIFY2(QTest::qWaitFor([&] { return shows(view); }, 5000), step.name);
            QVERIFY2(nextTick(), step.name);
            QVERIFY2(grabber.captureCount() > captures, step.name);
        } else {
            for (int i = 0; i < 3; ++i)
                QVERIFY2(nextTick(), step.name);
            QVERIFY2(grabber.captureCount() == captures, step.name);
        }
        QCOMPARE(captureMismatch(), QString());
        QTRY_COMPARE(pictureMismatch(), QString());
    }
    window->setRefresh(0);
    QVERIFY(client->hideSurface());
    native = QRect();
    dot = QPoint(-1, -1);
}

// KWin offers layer-shell beside the portal: the portal's pick takes the same overlay there.
// No portal answers here (the test keeps off any session bus): no pick is taken, no surface
// shows, the reason is told, and the next start asks again.
void TestSway::portalPickOverlay()
{
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zoomlet-test-bus");
    PortalCapture portal(WlConnection::connect());
    QWidget owner;
    std::unique_ptr<Picker> picker = portal.createPicker(&owner);
    auto *overlay = qobject_cast<LayerShellPicker *>(picker.get());
    QVERIFY(overlay);
    for (int attempt = 1; attempt <= 2; ++attempt) {
        QVERIFY(!picker->start());
        QVERIFY(!portal.problem().isEmpty());
        QCOMPARE(portal.portalSession().sessionsAsked(), attempt);
        QCOMPARE(overlay->surfaceCount(), 0);
        QVERIFY(!overlay->isShown());
        picker->stop();
    }
}

ZOOMLET_TEST_MAIN(TestSway)
#include "tst_sway.moc"
