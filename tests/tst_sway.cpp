// The magnifier on a wlroots compositor: headless sway with Xwayland (tests/sway-run.sh).
// Two outputs, the second not at the origin, each with a background whose every pixel is
// known, and a native Wayland surface with a third pattern on the second output; real
// pointer input through a virtual pointer; the capture, the picture on the screen (read
// back by grim), the readout and the saved file checked pixel by pixel.

#include "filedialog.h"
#include "layershellpicker.h"
#include "magnify.h"
#include "portalcapture.h"
#include "swaytestserver.h"
#include "testmain.h"
#include "wlrcapture.h"
#include "zoomlet.h"

#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTimer>

using namespace SwayTestServer;

namespace {

const QPoint secondOutputAt(1024, 200); // layout coordinates
const QSize secondOutputSize(640, 480);
const QRect nativeAt(1100, 250, 200, 150); // layout coordinates, on the second output
const QPoint scaledOutputAt(1664, 0); // a scale-2 output, added late
const QSize scaledOutputMode(1024, 768); // its pixels; 512 x 384 in the layout
const QSize pictureSize(300, 120); // the window's picture area at the start
constexpr int cursorHidesMs = 400; // sway-run.sh hides the cursor 100 ms after it stops

int zoomIndex(int zoom)
{
    return zoom == 16 ? 8 : zoom - 1;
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
    void scaledOutput();
    void turnedOutput_data();
    void turnedOutput();
    void outputAddedDuringPick();
    void outputChanged();
    void portalPickOverlay();
    void cleanupTestCase();

private:
    QRgb expectedAt(const QPoint &p) const;
    QString captureMismatch() const;
    QString pictureMismatch() const;
    QString readoutMismatch();
    bool realPick(const QPoint &press, const QPoint &release);
    void refreshAfterCursorHides();

    std::unique_ptr<Client> client;
    std::unique_ptr<MagWidget> window;
    QRect first;
    QRect second;
    QRect scaled; // empty until scaledOutput()
    QRect turned; // empty until turnedOutput()
    QRect added; // empty until outputAddedDuringPick(); its pixels are sway's own
    QString turnedName;
    QRect native = nativeAt; // the test's own surface
    QString secondName;
};

QRgb TestSway::expectedAt(const QPoint &p) const
{
    if (native.contains(p))
        return patternAt(p.x(), p.y(), 3);
    if (first.contains(p))
        return patternAt(p.x(), p.y(), 1);
    if (second.contains(p))
        return patternAt(p.x(), p.y(), 2);
    // One output pixel of each 2 x 2 block: the top-left one.
    if (turned.contains(p))
        return patternAt(p.x(), p.y(), 5);
    if (scaled.contains(p))
        return patternAt(2 * p.x(), 2 * p.y(), 4);
    return qRgb(0, 0, 0);
}

QString TestSway::captureMismatch() const
{
    const QImage capture = window->capture();
    const QRect rect = window->captureArea();
    if (capture.size() != rect.size())
        return QStringLiteral("capture is %1x%2").arg(capture.width()).arg(capture.height());
    const QRect frame(window->mapToGlobal(QPoint(0, 0)), window->size());
    if (frame.intersects(rect))
        return QStringLiteral("the capture takes in the window itself");
    for (int y = 0; y < rect.height(); ++y)
        for (int x = 0; x < rect.width(); ++x)
            if (capture.pixel(x, y) != expectedAt(rect.topLeft() + QPoint(x, y)))
                return QStringLiteral("captured pixel (%1, %2) is %3, not %4")
                    .arg(x)
                    .arg(y)
                    .arg(capture.pixel(x, y), 0, 16)
                    .arg(expectedAt(rect.topLeft() + QPoint(x, y)), 0, 16);
    return QString();
}

// The window's picture as the compositor shows it (once Xwayland has passed the repaint on).
QString TestSway::pictureMismatch() const
{
    const int zoom = window->zoom();
    const QRect rect = window->captureArea();
    const QSize size(std::min(window->width(), rect.width() * zoom),
        std::min(window->pictureArea().height(), rect.height() * zoom));
    const QImage shown = grim(QRect(window->mapToGlobal(QPoint(0, window->pictureTop())), size));
    if (shown.size() != size)
        return QStringLiteral("grim read %1x%2").arg(shown.width()).arg(shown.height());
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            if (shown.pixel(x, y) != expectedAt(rect.topLeft() + QPoint(x / zoom, y / zoom)))
                return QStringLiteral("picture pixel (%1, %2) is off").arg(x).arg(y);
    return QString();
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
    const QList<QPoint> spots = { QPoint(1, window->pictureTop() + 1),
        QPoint(right / 2, (window->pictureTop() + bottom) / 2), QPoint(right, bottom) };
    for (const QPoint &spot : spots) {
        const QPoint pixel = Magnify::capturePixelAt(spot, window->pictureTop(), zoom);
        const QPoint screen = rect.topLeft() + pixel;
        const QString expected = Magnify::readoutText(screen, true, expectedAt(screen));
        if (!client->moveTo(window->mapToGlobal(spot) + QPoint(1, 0))
            || !client->moveTo(window->mapToGlobal(spot)))
            return QStringLiteral("cannot move the pointer");
        if (!QTest::qWaitFor([&] { return label->text() == expected; }, 5000))
            return QStringLiteral("readout at (%1, %2) is \"%3\", not \"%4\"")
                .arg(spot.x())
                .arg(spot.y())
                .arg(label->text(), expected);
    }
    return QString();
}

bool TestSway::realPick(const QPoint &press, const QPoint &release)
{
    const QPoint inside
        = window->mapToGlobal(QPoint(window->width() / 2, window->pictureTop() + 2));
    // Xwayland may lose a press that comes with the motion into its window.
    if (!client->moveTo(inside - QPoint(4, 0)) || !client->moveTo(inside) || !client->press()
        || !client->release() || !QTest::qWaitFor([&] { return window->isPicking(); }, 5000)) {
        qWarning("the click in the window did not arm pick mode");
        return false;
    }
    auto *picker = window->findChild<LayerShellPicker *>();
    if (!picker || !QTest::qWaitFor([&] { return picker->isShown(); }, 5000)) {
        qWarning("the pick surfaces did not show");
        return false;
    }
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
    const QSize expected = fit.fitted ? fit.windowSize.expandedTo(window->minimumSize()) : before;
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
    window->setZoom(zoomIndex(2));
    QVERIFY(realPick(QPoint(1010, 330), QPoint(1010, 330)));
    refreshAfterCursorHides();
    QCOMPARE(captureMismatch(), QString());

    const QString fileName = qEnvironmentVariable("ZOOMLET_TEST_DIR") + QStringLiteral("/saved");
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

// Each layout pixel of a scale-2 output is 2 x 2 output pixels: the capture shows the
// top-left one of each block, unblended, and the readout names the layout pixel.
void TestSway::scaledOutput()
{
    const QString name = createOutput(scaledOutputMode, scaledOutputAt, 2);
    QVERIFY(!name.isEmpty());
    scaled = QRect(scaledOutputAt, scaledOutputMode / 2);
    const QImage background = patternImage(scaled, 4, 2);
    QVERIFY(setBackground(name, background));
    QTRY_COMPARE(window->screenGrabber().desktopRect(), first | second | scaled);

    window->resize(pictureSize.width(), pictureSize.height() + window->reserved());
    QTest::qWait(cursorHidesMs);

    // While a pick waits for its press, the output looks as it did, pixel for pixel: the
    // overlay shows the frozen frame at the output's own pixels.
    const QPoint inside
        = window->mapToGlobal(QPoint(window->width() / 2, window->pictureTop() + 2));
    QVERIFY(client->moveTo(inside - QPoint(4, 0)));
    QVERIFY(client->moveTo(inside));
    QVERIFY(client->press());
    QVERIFY(client->release());
    QTRY_VERIFY(window->isPicking());
    auto *picker = window->findChild<LayerShellPicker *>();
    QVERIFY(picker);
    QTRY_VERIFY(picker->isShown());
    QCOMPARE(picker->surfaceCount(), 3);
    QCOMPARE(grimOutput(name), background);
    QImage secondShows(second.size(), QImage::Format_RGB32);
    for (int y = 0; y < second.height(); ++y)
        for (int x = 0; x < second.width(); ++x)
            secondShows.setPixel(x, y, expectedAt(second.topLeft() + QPoint(x, y)));
    QCOMPARE(grimOutput(secondName), secondShows);
    QVERIFY(client->moveTo(QPoint(1900, 200)));
    QVERIFY(client->press());
    QVERIFY(client->release());
    QTRY_VERIFY(!window->isPicking());

    for (int zoom : { 1, 4 }) {
        window->setZoom(zoomIndex(zoom));
        const QPoint point(1900, 200);
        QVERIFY(realPick(point, point));
        refreshAfterCursorHides();
        QVERIFY(scaled.contains(window->captureArea()));
        QCOMPARE(captureMismatch(), QString());
        QTRY_COMPARE(pictureMismatch(), QString());
        QCOMPARE(readoutMismatch(), QString());
    }
    // Across the scale-1 and the scale-2 output.
    window->setZoom(zoomIndex(2));
    QVERIFY(realPick(QPoint(1664, 300), QPoint(1664, 300)));
    refreshAfterCursorHides();
    QCOMPARE(captureMismatch(), QString());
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

// An output that comes while a pick waits gets its surface too, and a press there picks.
void TestSway::outputAddedDuringPick()
{
    const QPoint inside
        = window->mapToGlobal(QPoint(window->width() / 2, window->pictureTop() + 2));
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

// KWin offers layer-shell beside the portal: the portal's pick takes the same overlay there.
// No portal answers here (the test keeps off any session bus), so the overlay shows no frame,
// and the press and release on it still make the pick.
void TestSway::portalPickOverlay()
{
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zoomlet-test-bus");
    PortalCapture portal(WlConnection::connect());
    QWidget owner;
    std::unique_ptr<Picker> picker = portal.createPicker(&owner);
    auto *overlay = qobject_cast<LayerShellPicker *>(picker.get());
    QVERIFY(overlay);
    QSignalSpy pressed(picker.get(), &Picker::pressed);
    QSignalSpy released(picker.get(), &Picker::released);
    picker->start();
    QVERIFY(!portal.problem().isEmpty());
    QTRY_VERIFY(overlay->isShown());
    QVERIFY(overlay->surfaceCount() >= 2);

    const QPoint from = second.topLeft() + QPoint(40, 30);
    const QPoint to(1000, 300); // on the first output
    QVERIFY(client->moveTo(from + QPoint(3, 3)));
    QVERIFY(client->moveTo(from));
    QVERIFY(client->press());
    QTRY_COMPARE(pressed.count(), 1);
    QCOMPARE(pressed.first().first().toPoint(), from);
    QVERIFY(client->moveTo(to));
    QVERIFY(client->release());
    QTRY_COMPARE(released.count(), 1);
    QCOMPARE(released.first().first().toPoint(), to);
    picker->stop();
    QCOMPARE(overlay->surfaceCount(), 0);
}

ZOOMLET_TEST_MAIN(TestSway)
#include "tst_sway.moc"
