// The screen through the ScreenCast portal and PipeWire, on headless GNOME (mutter with two
// monitors side by side, run by tests/mutter-run.sh): picks on each monitor and across them,
// the readout and saving, all pixel by pixel with real pointer input, a monitor at a
// fractional scale too; and the bad outcomes (the user refuses, PipeWire dies, a monitor
// goes away), each told in the status line with the window still working, and the next pick
// asking again.
#include "filedialog.h"
#include "magnify.h"
#include "mutterserver.h"
#include "portal/portalcapture.h"
#include "screengrab.h"
#include "testmain.h"
#include "testproducer.h"
#include "portal/windowpicker.h"
#include "xtestserver.h"
#include "zoomlet.h"

#include <QComboBox>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QImageReader>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QPainter>
#include <QProcess>
#include <QRasterWindow>
#include <QScopeGuard>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <csignal>
#include <memory>
#include <tuple>

using XTestServer::patternAt;

namespace {

using namespace MutterServer;

const QString displayConfig = QStringLiteral("org.gnome.Mutter.DisplayConfig");

bool gdbus(const QStringList &args, QString *output = nullptr)
{
    QProcess process;
    process.start(QStringLiteral("gdbus"), args);
    if (!process.waitForFinished(10000) || process.exitCode() != 0) {
        qWarning("gdbus %s: %s", qPrintable(args.join(QLatin1Char(' '))),
            process.readAllStandardError().constData());
        return false;
    }
    if (output)
        *output = QString::fromUtf8(process.readAllStandardOutput());
    return true;
}

// Monitor A at `scale`, B beside it at 1, as a user sets them in the display settings.
bool scaleMonitorA(double scale)
{
    const QStringList call = { QStringLiteral("call"), QStringLiteral("--session"),
        QStringLiteral("--dest"), displayConfig, QStringLiteral("--object-path"),
        QStringLiteral("/org/gnome/Mutter/DisplayConfig"), QStringLiteral("--method") };
    QString state;
    if (!gdbus(call + QStringList { displayConfig + QStringLiteral(".GetCurrentState") }, &state))
        return false;
    const QString serial = state.section(QLatin1Char(','), 0, 0).section(QLatin1Char(' '), 1);
    const int widthA = int(std::lround(monitorA.width() / scale));
    const QString monitors
        = QStringLiteral("[(0, 0, %1, 0, true, [('Meta-0', '1280x720@60.000', @a{sv} {})]), "
                         "(%2, 0, 1.0, 0, false, [('Meta-1', '1024x768@60.000', @a{sv} {})])]")
              .arg(scale, 0, 'f', 2)
              .arg(widthA);
    return gdbus(call
        + QStringList { displayConfig + QStringLiteral(".ApplyMonitorsConfig"), serial,
            QStringLiteral("1"), monitors, QStringLiteral("{}") });
}

} // namespace

class TestPortal : public QObject
{
    Q_OBJECT

public slots:
    void onStreamAdded(uint node) { addedNode = node; }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void pickOnEachMonitor_data();
    void pickOnEachMonitor();
    void dragFitAcrossMonitors();
    void readout();
    void save_data();
    void save();
    void placedWithoutPositions_data();
    void placedWithoutPositions();
    void placeNotTold();
    void partialShare();
    void refusalThenAskAgain();
    void pipewireKilledWhileRefreshing();
    void pipewireMissingAtFirstPick();
    void desktopStopsSharing();
    void monitorGoesAwayDuringStream();
    void fractionalMonitor();
    void idleEndsCastAndNextCaptureRestoresIt();
    void castOpenedAgainAtOnce();
    void monitorsChangeWhileCastEnded();
    void minimisedAndRestored();
    void refreshRecordsOnlyFramesUsed();
    void rateChangedWhileRefreshing();
    void stillScreenRefreshReadsOnlyChanges_data();
    void stillScreenRefreshReadsOnlyChanges();
    void withoutTokenStreamsPause();
    void unreadableBufferKeepsPicture();
    // Last: the portal does not come back.
    void portalGoneBeforeFirstPick();

private:
    // Arms pick mode with a click in the window; true once the pick surfaces are up (or,
    // when the screen cannot be read, the window waits for the press itself).
    bool arm();
    // A whole pick with real input, from the arming click to the fitted window.
    bool realPick(const QPoint &press, const QPoint &release);
    // The window's picture on the screen, read back through the compositor, matches its
    // capture enlarged.
    QString pictureMismatch();
    // What monitor `connector` shows, at its own pixels: cast to the test by mutter itself,
    // apart from the portal. Null on failure.
    QImage ownPixels(const QString &connector);
    // A third monitor, mutter's virtual one, for as long as `consumer` holds its stream and
    // the cast whose path is returned runs; empty on failure.
    QString addVirtualMonitor(std::unique_ptr<PipeWireConnection> &consumer);
    PortalSession &session()
    {
        return static_cast<PortalCapture &>(w->screenGrabber().backend()).portalSession();
    }
    // The frames that the stream of the monitor holding `spot` has received.
    int framesAt(const QPoint &spot);
    // The pattern over the capture area with `patch` over it in `colour`.
    QImage expectedWith(const QRect &patch, QRgb colour);
    // Where the latest frames that the session's streams brought differ from `expected` over
    // `area`: what the desktop has drawn and sent, before Zoomlet reads it.
    QString framesMismatch(const QRect &area, const QImage &expected);

    std::unique_ptr<MagWidget> w;
    std::vector<std::unique_ptr<PatternWindow>> patterns;
    RemoteInput input;
    quint32 addedNode = 0;
};

void TestPortal::initTestCase()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"), "not inside mutter-run.sh");
    QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::screens().size(), 2, 5000);
    QVERIFY(showPatterns(patterns));
    QVERIFY(PortalCapture::available());
    QVERIFY(input.open());
    QTest::qWait(200);
}

void TestPortal::cleanupTestCase()
{
    input.close();
    patterns.clear();
}

void TestPortal::init()
{
    w = std::make_unique<MagWidget>();
    QCOMPARE(QString::fromLatin1(w->screenGrabber().backend().name()), QStringLiteral("portal"));
    w->move(40, 40);
    w->resize(320, 200 + w->reserved());
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    QTest::qWait(100);
    // mutter places a native window itself, perhaps over the spots: it is moved there too.
    QVERIFY(placeNative(*w, input, QPoint(40, 70)));
}

void TestPortal::cleanup()
{
    declineRestore(false);
    w.reset();
    QTest::qWait(50);
}

bool TestPortal::arm()
{
    return MutterServer::arm(*w, input);
}

bool TestPortal::realPick(const QPoint &press, const QPoint &release)
{
    return MutterServer::realPick(*w, input, press, release);
}

QString TestPortal::pictureMismatch()
{
    const QRect area = w->pictureArea().translated(onScreen(*w, QPoint(0, 0)));
    const QImage capture = w->capture();
    const int zoom = w->zoom();
    QImage expected(area.size(), QImage::Format_RGB32);
    for (int y = 0; y < area.height(); ++y)
        for (int x = 0; x < area.width(); ++x)
            expected.setPixel(x, y, capture.pixel(x / zoom, y / zoom));
    QString mismatch;
    // The compositor shows a repaint in its next frame.
    (void)QTest::qWaitFor(
        [&] {
            QImage shown;
            if (!w->screenGrabber().grab(area, w->screenGrabber().desktopRect(), shown))
                mismatch = QStringLiteral("the screen could not be read back");
            else
                mismatch = firstMismatch(shown, expected);
            return mismatch.isEmpty();
        },
        3000);
    return mismatch;
}

int TestPortal::framesAt(const QPoint &spot)
{
    for (const PortalSession::Monitor &monitor : session().monitors())
        if (monitor.area.contains(spot) && session().pipewire())
            return session().pipewire()->framesReceived(monitor.stream);
    return -1;
}

QImage TestPortal::expectedWith(const QRect &patch, QRgb colour)
{
    QImage expected = patternOver(w->captureArea());
    QPainter painter(&expected);
    painter.fillRect(patch.translated(-w->captureArea().topLeft()), QColor(colour));
    return expected;
}

QString TestPortal::framesMismatch(const QRect &area, const QImage &expected)
{
    if (!session().pipewire())
        return QStringLiteral("no cast");
    std::vector<PortalLayout::View> views;
    for (const PortalSession::Monitor &monitor : session().monitors())
        views.push_back({ monitor.area, session().pipewire()->frame(monitor.stream) });
    QImage frames;
    if (!PortalLayout::copy(area, views, frames))
        return QStringLiteral("no frame");
    return firstMismatch(frames, expected);
}

void TestPortal::pickOnEachMonitor_data()
{
    QTest::addColumn<QPoint>("spot");
    QTest::newRow("monitor A") << QPoint(900, 500);
    QTest::newRow("monitor B") << QPoint(1900, 600);
    // Below monitor A's bottom edge, next to B: the capture takes in desktop where no
    // monitor is, which is black.
    QTest::newRow("corner between") << QPoint(1300, 740);
}

void TestPortal::pickOnEachMonitor()
{
    QFETCH(QPoint, spot);
    const uint starts = portalStarts();
    QVERIFY(realPick(spot, spot));
    QCOMPARE(portalStarts(), starts + 1); // asked at the first capture, once
    QCOMPARE(w->center(), spot);
    const QRect rect = w->captureArea();
    QVERIFY(rect.contains(spot));
    QCOMPARE(firstMismatch(w->capture(), patternOver(rect)), QString());
    QCOMPARE(pictureMismatch(), QString());
    QCOMPARE(w->screenGrabber().desktopRect(), monitorA | monitorB);

    // A second pick keeps the session: no second dialog.
    QVERIFY(realPick(spot + QPoint(-50, -30), spot + QPoint(-50, -30)));
    QCOMPARE(portalStarts(), starts + 1);
    QCOMPARE(firstMismatch(w->capture(), patternOver(w->captureArea())), QString());
}

void TestPortal::dragFitAcrossMonitors()
{
    // 160 x 100 across the two monitors' shared edge at x = 1280.
    const QPoint press(1200, 300);
    const QPoint release(1360, 400);
    QVERIFY(realPick(press, release));
    const Magnify::DragFit fit = Magnify::fitDrag(press, release, QSize(320, 200 + w->reserved()),
        w->reserved(), (monitorA | monitorB).size());
    QVERIFY(fit.fitted);
    QCOMPARE(w->zoom(), fit.zoom);
    QCOMPARE(w->captureArea(), QRect(press, QSize(160, 100)));
    QCOMPARE(firstMismatch(w->capture(), patternOver(QRect(press, QSize(160, 100)))), QString());
    QCOMPARE(pictureMismatch(), QString());
}

void TestPortal::readout()
{
    const QPoint spot(700, 400);
    QVERIFY(realPick(spot, spot));
    w->setZoom(3);
    const int zoom = w->zoom();
    QCOMPARE(zoom, 4);
    const QRect rect = w->captureArea();
    // Real motion over the picture: a few pixels, each read from the pattern.
    // The first column too, on X11. A native window on mutter is drawn with Qt 6.4's own
    // decoration, and hears of no motion over its first column.
    const QPoint first = nativeWindows() ? QPoint(1, 0) : QPoint(0, 0);
    for (const QPoint &at : { first, QPoint(5, 7), QPoint(41, 49), QPoint(170, 130) }) {
        const QPoint windowPos(at.x(), w->pictureTop() + at.y());
        QVERIFY(input.moveTo(onScreen(*w, windowPos)));
        const QPoint pixel = Magnify::capturePixelAt(windowPos, w->pictureTop(), zoom);
        const QPoint onScreen = rect.topLeft() + pixel;
        const QString expected
            = Magnify::readoutText(onScreen, true, patternAt(onScreen.x(), onScreen.y()));
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(*w), expected, 3000);
    }
    // The pick's surfaces take the motion: the readout is cleared when a pick starts, and
    // stays clear until the pointer is over the picture again.
    QVERIFY(arm());
    QCOMPARE(statusOf(*w), QString());
    QVERIFY(input.press(spot));
    QVERIFY(input.release(spot));
    QTRY_VERIFY_WITH_TIMEOUT(!w->isPicking(), 5000);
    QCOMPARE(statusOf(*w), QString());
}

void TestPortal::save_data()
{
    QTest::addColumn<bool>("qtDialog");
    QTest::newRow("Qt's dialog") << true;
    // What a person on GNOME gets: GTK's own dialog where Qt's GTK theme is installed, as
    // libqt6gui6 recommends, and Qt's otherwise.
    QTest::newRow("the desktop's dialog") << false;
}

void TestPortal::save()
{
    QFETCH(bool, qtDialog);
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, qtDialog);
    const auto nativeAgain = qScopeGuard(
        [] { QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, false); });
    const bool gtkDialog = !qtDialog
        && QFile::exists(QLibraryInfo::path(QLibraryInfo::PluginsPath)
            + QStringLiteral("/platformthemes/libqgtk3.so"));
    qInfo("expecting %s file dialog", gtkDialog ? "GTK's" : "Qt's");

    const QPoint spot(1700, 300);
    QVERIFY(realPick(spot, spot));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString fileName = dir.filePath(QStringLiteral("capture.bmp"));
    bool answered = false;
    QString failure;
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog || answered)
            return;
        answered = true;
        QLineEdit *field = fileNameField(dialog);
        if (field && gtkDialog)
            failure = QStringLiteral("Qt's own file dialog came up, not GTK's");
        else if (!field && !gtkDialog)
            failure = notQtDialog();
        else if (field)
            field->setText(fileName);
        else {
            // GTK's dialog runs in this process: the name goes into its field through Qt's
            // side of it, and is read back from GTK.
            dialog->selectFile(fileName);
            if (!QTest::qWaitFor(
                    [&] { return dialog->selectedFiles() == QStringList { fileName }; }, 5000))
                failure = QStringLiteral("GTK's dialog holds %1, not the name given")
                              .arg(dialog->selectedFiles().join(QLatin1String(", ")));
        }
        if (failure.isEmpty())
            static_cast<QDialog *>(dialog)->accept();
        else
            dialog->reject();
    });
    poll.start(50);
    w->save();
    poll.stop();
    QVERIFY2(answered, "no file dialog came up");
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QImageReader reader(fileName, "BMP");
    const QImage saved = reader.read();
    QVERIFY2(!saved.isNull(), qPrintable(reader.errorString()));
    QCOMPARE(
        firstMismatch(saved.convertToFormat(QImage::Format_RGB32), patternOver(w->captureArea())),
        QString());
}

void TestPortal::placedWithoutPositions_data()
{
    QTest::addColumn<QVariantMap>("config");
    // As KDE's portal answers: sizes alone, in either order; the stream's name tells, or a
    // size that only one monitor has.
    QTest::newRow("named, right to left")
        << QVariantMap { { QStringLiteral("positions"), false }, { QStringLiteral("reverse"), true },
               { QStringLiteral("mapping_id"), true } };
    QTest::newRow("by size, right to left")
        << QVariantMap { { QStringLiteral("positions"), false }, { QStringLiteral("reverse"), true } };
    QTest::newRow("by size, left to right")
        << QVariantMap { { QStringLiteral("positions"), false } };
}

void TestPortal::placedWithoutPositions()
{
    QFETCH(QVariantMap, config);
    QVERIFY(configurePortal(config));
    for (const QPoint &spot : { QPoint(1900, 600), QPoint(900, 500) }) {
        QVERIFY(realPick(spot, spot));
        QCOMPARE(w->center(), spot);
        QCOMPARE(firstMismatch(w->capture(), patternOver(w->captureArea())), QString());
        QCOMPARE(pictureMismatch(), QString());
    }
    QCOMPARE(w->screenGrabber().desktopRect(), monitorA | monitorB);
    // Across the seam, at 1600%.
    QVERIFY(realPick(QPoint(1275, 100), QPoint(1275, 100)));
    w->setZoom(8);
    QVERIFY(w->captureArea().left() < 1280 && w->captureArea().right() >= 1280);
    QCOMPARE(firstMismatch(w->capture(), patternOver(w->captureArea())), QString());
    QVERIFY(configurePortal({}));
}

void TestPortal::placeNotTold()
{
    // Neither a position, nor a size, nor a name: which stream shows which monitor cannot be
    // known, and no monitor's picture may be shown as another's.
    QVERIFY(configurePortal({ { QStringLiteral("positions"), false },
        { QStringLiteral("sizes"), false }, { QStringLiteral("reverse"), true } }));
    const uint starts = portalStarts();
    // The click that arms the pick asks; with nothing placed the pick ends at once, and says why.
    const QPoint inside = onScreen(*w, QPoint(w->width() / 2, w->pictureTop() + 4));
    QVERIFY(input.click(inside));
    QTRY_VERIFY_WITH_TIMEOUT(statusOf(*w).contains(QStringLiteral("did not say where")), 10000);
    QCOMPARE(portalStarts(), starts + 1);
    QVERIFY(!w->isPicking());
    QVERIFY(pickSurfaces().isEmpty());
    QVERIFY(w->capture().isNull());
    QVERIFY(configurePortal({}));
}

void TestPortal::partialShare()
{
    // Only monitor B ticked in the dialog.
    QVERIFY(configurePortal({ { QStringLiteral("only"), QVariant::fromValue(QList<int> { 1 }) } }));
    const uint starts = portalStarts();
    QVERIFY(arm());
    QCOMPARE(portalStarts(), starts + 1);
    // A click on A is answered at once, and the pick stays up.
    const QPoint onA(600, 400);
    QVERIFY(input.press(onA));
    QVERIFY(input.release(onA));
    QTRY_VERIFY_WITH_TIMEOUT(statusOf(*w).contains(QStringLiteral("not being shared")), 3000);
    QVERIFY(w->isPicking());
    QCOMPARE(pickSurfaces().size(), 2);
    // B picks as ever.
    const QPoint onB(1800, 400);
    QVERIFY(input.press(onB));
    QVERIFY(input.release(onB));
    QTRY_VERIFY_WITH_TIMEOUT(!w->isPicking(), 5000);
    QCOMPARE(w->center(), onB);
    QCOMPARE(firstMismatch(w->capture(), patternOver(w->captureArea(), { monitorB })), QString());
    // The next pick asks again, and this time both are shared.
    QVERIFY(configurePortal({}));
    QVERIFY(realPick(onA, onA));
    QCOMPARE(portalStarts(), starts + 2);
    QCOMPARE(firstMismatch(w->capture(), patternOver(w->captureArea())), QString());
}

void TestPortal::refusalThenAskAgain()
{
    const uint starts = portalStarts();
    QVERIFY(refuseNextDialog());
    w->setRefresh(1); // 4 per second
    // The click that arms the pick asks; the refusal ends the pick at once, and says so.
    const QPoint inside = onScreen(*w, QPoint(w->width() / 2, w->pictureTop() + 4));
    QVERIFY(input.click(inside));
    QTRY_VERIFY_WITH_TIMEOUT(statusOf(*w).contains(QStringLiteral("not allowed")), 5000);
    QCOMPARE(portalStarts(), starts + 1);
    QVERIFY(!w->isPicking());
    QVERIFY(pickSurfaces().isEmpty());
    QVERIFY(w->isRefreshing());
    QVERIFY(w->capture().isNull());
    // Refreshes, zoom changes and resizes do not bring the dialog back, nor take the message.
    w->setZoom(1);
    w->resize(300, 180 + w->reserved());
    QTest::qWait(800);
    QCOMPARE(portalStarts(), starts + 1);
    QVERIFY(statusOf(*w).contains(QStringLiteral("not allowed")));
    w->setRefresh(0);

    // One click asks again, and is allowed this time.
    const QPoint spot(1000, 200);
    QVERIFY(realPick(spot, spot));
    QCOMPARE(portalStarts(), starts + 2);
    QCOMPARE(firstMismatch(w->capture(), patternOver(w->captureArea())), QString());
}

void TestPortal::pipewireKilledWhileRefreshing()
{
    const QPoint spot(600, 300);
    QVERIFY(realPick(spot, spot));
    w->setRefresh(1); // 4 per second
    QTest::qWait(600);
    const QImage before = w->capture();
    const QRect area = w->captureArea();
    const qint64 pipewire = pidFrom(QStringLiteral("pipewire.pid"));
    QVERIFY(pipewire > 0);
    QCOMPARE(::kill(pid_t(pipewire), SIGKILL), 0);
    QTRY_VERIFY_WITH_TIMEOUT(statusOf(*w).contains(QStringLiteral("PipeWire")), 5000);
    // Refreshing goes on without the picture going away or the dialog coming back.
    const uint starts = portalStarts();
    QTest::qWait(800);
    QVERIFY(w->isRefreshing());
    QCOMPARE(portalStarts(), starts);
    QCOMPARE(w->capture(), before);
    QCOMPARE(w->captureArea(), area);
    w->setRefresh(0);

    // PipeWire back: mutter's input session ended with it, and so did the cast.
    QVERIFY(QProcess::startDetached(
        QStringLiteral("bash"), { qEnvironmentVariable("ZOOMLET_START_PIPEWIRE") }));
    QTest::qWait(1500);
    QVERIFY(input.open());
    QTest::qWait(200);
    const QPoint next(1500, 500);
    QVERIFY(realPick(next, next));
    QCOMPARE(portalStarts(), starts + 1);
    QCOMPARE(firstMismatch(w->capture(), patternOver(w->captureArea())), QString());
}

void TestPortal::pipewireMissingAtFirstPick()
{
    const qint64 pipewire = pidFrom(QStringLiteral("pipewire.pid"));
    QVERIFY(pipewire > 0);
    QCOMPARE(::kill(pid_t(pipewire), SIGKILL), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!PipeWireConnection(-1).isConnected(), 5000);
    // mutter's remote desktop needs PipeWire too: these presses are Qt's own.
    const QPoint inside(100, w->pictureTop() + 50);
    QTest::mouseClick(w.get(), Qt::LeftButton, {}, inside);
    QTRY_VERIFY_WITH_TIMEOUT(statusOf(*w).contains(QStringLiteral("PipeWire")), 10000);
    QVERIFY(!w->isPicking());
    QVERIFY(pickSurfaces().isEmpty());
    QVERIFY(w->capture().isNull());

    QVERIFY(QProcess::startDetached(
        QStringLiteral("bash"), { qEnvironmentVariable("ZOOMLET_START_PIPEWIRE") }));
    QTRY_VERIFY_WITH_TIMEOUT(PipeWireConnection(-1).isConnected(), 5000);
    QTest::qWait(1000);
    QVERIFY(input.open());
    QTest::qWait(200);
    const QPoint spot(1500, 200);
    QVERIFY(realPick(spot, spot));
    QCOMPARE(firstMismatch(w->capture(), patternOver(w->captureArea())), QString());
}

void TestPortal::desktopStopsSharing()
{
    const QPoint spot(400, 600);
    QVERIFY(realPick(spot, spot));
    const uint starts = portalStarts();
    w->setRefresh(1);
    QTest::qWait(300);
    const QImage before = w->capture();
    QVERIFY(stopSharing());
    QTRY_VERIFY_WITH_TIMEOUT(statusOf(*w).contains(QStringLiteral("stopped sharing")), 5000);
    QTest::qWait(800);
    QVERIFY(w->isRefreshing());
    QCOMPARE(portalStarts(), starts);
    QCOMPARE(w->capture(), before);
    w->setRefresh(0);
    // The window goes on: a zoom change is taken (the last picture stays until the screen
    // can be read again), and the next pick asks.
    w->setZoom(2);
    QCOMPARE(w->zoom(), 3);
    QVERIFY(realPick(spot, spot));
    QCOMPARE(portalStarts(), starts + 1);
    QCOMPARE(firstMismatch(w->capture(), patternOver(w->captureArea())), QString());
}

// A desktop whose buffers stop fitting the memory that they come in (here a source of the
// test's own in place of mutter's streams, through the real portal): the capture fails and
// says so in the user's words, the picture that it had stays, and the next good buffer is
// shown again.
void TestPortal::unreadableBufferKeepsPicture()
{
    TestProducer::Producer producer(SPA_VIDEO_FORMAT_BGRx);
    QTRY_VERIFY_WITH_TIMEOUT(producer.nodeId() != SPA_ID_INVALID, 5000);
    const QRect area(QPoint(0, 0), TestProducer::frameSize);
    QVERIFY(configurePortal({ { QStringLiteral("node"),
        QVariant::fromValue(QList<int> { int(producer.nodeId()), area.x(), area.y(), area.width(),
            area.height() }) } }));
    const auto unconfigured = qScopeGuard([] { configurePortal({}); });
    const QString cannotRead
        = QStringLiteral("The desktop sent a picture of the screen that Zoomlet cannot read, so "
                         "the last picture that could be read stays.");
    TestProducer::Fill unreadable;
    unreadable.stride = area.width() * 4 - 4; // rows shorter than the picture's
    PortalCapture capture(nullptr);
    QStringList told;
    capture.setProblemHandler([&](const QString &message) { told.append(message); });
    // From the first buffer on: the first capture tells it at once, rather than waiting for
    // a picture that does not come.
    producer.setFill(unreadable);
    QImage image;
    QVERIFY(!capture.grab(area, area, image));
    QVERIFY(image.isNull());
    QCOMPARE(told.value(told.size() - 1), cannotRead);

    producer.setFill(TestProducer::Fill());
    QTRY_VERIFY_WITH_TIMEOUT(capture.grab(area, area, image), 5000);
    QCOMPARE(TestProducer::firstWrongPixel(image, SPA_VIDEO_FORMAT_BGRx), QString());
    const QImage before = image.copy();

    unreadable.picture = false; // what the plane held stays in it
    producer.setFill(unreadable);
    QTRY_VERIFY_WITH_TIMEOUT(!capture.grab(area, area, image), 5000);
    QCOMPARE(image, before);
    QCOMPARE(told.value(told.size() - 1), cannotRead);
    // A refresh finds that something came, and fails the same way.
    QVERIFY(capture.changedSinceLastGrab(area));
    QVERIFY(!capture.grab(area, area, image));
    QCOMPARE(image, before);

    producer.setFill(TestProducer::Fill());
    QTRY_VERIFY_WITH_TIMEOUT(capture.grab(area, area, image), 5000);
    QCOMPARE(TestProducer::firstWrongPixel(image, SPA_VIDEO_FORMAT_BGRx), QString());
}

QString TestPortal::addVirtualMonitor(std::unique_ptr<PipeWireConnection> &consumer)
{
    QDBusMessage reply = mutterCall(mutterService, QStringLiteral("/org/gnome/Mutter/ScreenCast"),
        mutterService, QStringLiteral("CreateSession"), { QVariantMap() });
    if (reply.type() != QDBusMessage::ReplyMessage)
        return QString();
    const QString cast = reply.arguments().value(0).value<QDBusObjectPath>().path();
    reply = mutterCall(mutterService, cast, mutterService + QStringLiteral(".Session"),
        QStringLiteral("RecordVirtual"), { QVariantMap() });
    if (reply.type() != QDBusMessage::ReplyMessage)
        return QString();
    const QString stream = reply.arguments().value(0).value<QDBusObjectPath>().path();
    QDBusConnection::sessionBus().connect(mutterService, stream,
        mutterService + QStringLiteral(".Stream"), QStringLiteral("PipeWireStreamAdded"), this,
        SLOT(onStreamAdded(uint)));
    addedNode = 0;
    reply = mutterCall(
        mutterService, cast, mutterService + QStringLiteral(".Session"), QStringLiteral("Start"));
    if (reply.type() != QDBusMessage::ReplyMessage
        || !QTest::qWaitFor([&] { return addedNode != 0; }, 5000))
        return QString();
    consumer = std::make_unique<PipeWireConnection>(-1);
    if (!consumer->isConnected())
        return QString();
    consumer->addStream(addedNode, QSize(640, 480));
    if (!QTest::qWaitFor([] { return QGuiApplication::screens().size() == 3; }, 10000))
        return QString();
    QTest::qWait(300);
    return cast;
}

void TestPortal::monitorGoesAwayDuringStream()
{
    std::unique_ptr<PipeWireConnection> consumer;
    const QString cast = addVirtualMonitor(consumer);
    QVERIFY(!cast.isEmpty());

    const QPoint spot(800, 350);
    const uint starts = portalStarts();
    QVERIFY(realPick(spot, spot));
    QCOMPARE(portalStarts(), starts + 1);
    const QImage before = w->capture();
    QCOMPARE(firstMismatch(before, patternOver(w->captureArea())), QString());
    w->setRefresh(1);

    // The monitor goes: mutter ends the whole cast.
    mutterCall(
        mutterService, cast, mutterService + QStringLiteral(".Session"), QStringLiteral("Stop"));
    consumer.reset();
    QTRY_VERIFY_WITH_TIMEOUT(statusOf(*w).contains(QStringLiteral("monitors changed")), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::screens().size(), 2, 10000);
    QTest::qWait(500);
    QCOMPARE(portalStarts(), starts + 1);
    QCOMPARE(w->capture(), before);
    w->setRefresh(0);

    QVERIFY(input.open()); // its streams may have gone with the layout
    QTest::qWait(200);
    QVERIFY(realPick(QPoint(2000, 100), QPoint(2000, 100)));
    QCOMPARE(portalStarts(), starts + 2);
    QCOMPARE(firstMismatch(w->capture(), patternOver(w->captureArea())), QString());
    QCOMPARE(w->screenGrabber().desktopRect(), monitorA | monitorB);
}

QImage TestPortal::ownPixels(const QString &connector)
{
    QDBusMessage reply = mutterCall(mutterService, QStringLiteral("/org/gnome/Mutter/ScreenCast"),
        mutterService, QStringLiteral("CreateSession"), { QVariantMap() });
    if (reply.type() != QDBusMessage::ReplyMessage)
        return QImage();
    const QString cast = reply.arguments().value(0).value<QDBusObjectPath>().path();
    QVariantMap options;
    options.insert(QStringLiteral("cursor-mode"), 0u); // hidden
    reply = mutterCall(mutterService, cast, mutterService + QStringLiteral(".Session"),
        QStringLiteral("RecordMonitor"), { connector, options });
    if (reply.type() != QDBusMessage::ReplyMessage)
        return QImage();
    const QString stream = reply.arguments().value(0).value<QDBusObjectPath>().path();
    QDBusConnection::sessionBus().connect(mutterService, stream,
        mutterService + QStringLiteral(".Stream"), QStringLiteral("PipeWireStreamAdded"), this,
        SLOT(onStreamAdded(uint)));
    addedNode = 0;
    mutterCall(
        mutterService, cast, mutterService + QStringLiteral(".Session"), QStringLiteral("Start"));
    QImage frame;
    if (QTest::qWaitFor([&] { return addedNode != 0; }, 5000)) {
        PipeWireConnection consumer(-1);
        const int index = consumer.addStream(addedNode);
        if (QTest::qWaitFor([&] { return consumer.hasFrame(index); }, 5000))
            frame = consumer.frame(index).copy();
    }
    mutterCall(
        mutterService, cast, mutterService + QStringLiteral(".Session"), QStringLiteral("Stop"));
    return frame;
}

// A monitor at a fractional scale (mutter's experimental scale-monitor-framebuffer): the
// desktop casts it at its own pixels, and each desktop pixel of it is the monitor's pixel
// at which it begins, floor(1.25 x), floor(1.25 y), wherever the capture begins; checked
// against the monitor's own pixels, at 100% and 300%.
void TestPortal::fractionalMonitor()
{
    QVERIFY(QProcess::execute(QStringLiteral("gsettings"),
                { QStringLiteral("set"), QStringLiteral("org.gnome.mutter"),
                    QStringLiteral("experimental-features"),
                    QStringLiteral("['scale-monitor-framebuffer']") })
        == 0);
    const double scale = 1.25;
    const QRect scaledA(0, 0, 1024, 576); // 1280 x 720 at 1.25
    // The monitor back at 1 whatever becomes of this test, so that the tests after it find
    // the desktop that they expect.
    const auto unscaled = qScopeGuard([this] {
        QTRY_VERIFY_WITH_TIMEOUT(scaleMonitorA(1.0), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::primaryScreen()->geometry(), monitorA, 10000);
        QVERIFY(input.open());
    });
    QTRY_VERIFY_WITH_TIMEOUT(scaleMonitorA(scale), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::primaryScreen()->geometry(), scaledA, 10000);
    QVERIFY(input.open({ scale })); // the monitors' places have changed
    w->move(40, 40);
    QTest::qWait(500);
    // mutter may take a while to send the first frame of a cast that has just started.
    QImage own;
    for (int attempt = 0; attempt < 3 && own.isNull(); ++attempt)
        own = ownPixels(QStringLiteral("Meta-0"));
    QCOMPARE(own.size(), monitorA.size());

    // The picture area is 320 x 200: the capture's top-left is the centre less (160, 100) at
    // 100%, less (53, 33) at 300% (107 x 67 layout pixels). (540, 252) and (432, 300) begin
    // on whole output pixels at 1.25, the others a quarter, a half or three quarters into one.
    struct Case
    {
        int zoom;
        QPoint spot;
    };
    for (const Case &c :
        { Case { 1, QPoint(700, 352) }, Case { 1, QPoint(701, 351) }, Case { 1, QPoint(702, 353) },
            Case { 3, QPoint(485, 333) }, Case { 3, QPoint(488, 335) } }) {
        w->setZoom(c.zoom - 1);
        QVERIFY(realPick(c.spot, c.spot));
        QCOMPARE(w->screenGrabber().desktopRect(), scaledA | monitorB.translated(-256, 0));
        const QRect rect = w->captureArea();
        QVERIFY(scaledA.contains(rect));
        const QImage capture = w->capture();
        QImage expected(rect.size(), QImage::Format_RGB32);
        for (int y = 0; y < rect.height(); ++y)
            for (int x = 0; x < rect.width(); ++x)
                expected.setPixel(x, y,
                    own.pixel(int(std::floor(scale * (rect.x() + x))),
                        int(std::floor(scale * (rect.y() + y)))));
        QVERIFY2(firstMismatch(capture, expected).isEmpty(),
            qPrintable(QStringLiteral("%1% at (%2, %3): %4")
                           .arg(c.zoom * 100)
                           .arg(c.spot.x())
                           .arg(c.spot.y())
                           .arg(firstMismatch(capture, expected))));
        // The readout over the first pixels, where the rounding shows.
        for (const QPoint &at : { QPoint(0, 0), QPoint(c.zoom, c.zoom), QPoint(3 * c.zoom, 0) }) {
            const QPoint windowPos(at.x(), w->pictureTop() + at.y());
            QVERIFY(input.moveTo(onScreen(*w, windowPos)));
            const QPoint pixel = Magnify::capturePixelAt(windowPos, w->pictureTop(), c.zoom);
            QTRY_COMPARE_WITH_TIMEOUT(statusOf(*w),
                Magnify::readoutText(rect.topLeft() + pixel, true, expected.pixel(pixel)), 3000);
        }
    }

}

void TestPortal::idleEndsCastAndNextCaptureRestoresIt()
{
    const QPoint spot(900, 500);
    QVERIFY(realPick(spot, spot));
    const uint starts = portalStarts();
    const uint restores = portalRestores();
    QCOMPARE(castsRunning(), 1u);
    QVERIFY(session().canRestore());
    // "No autorefresh": the cast, and the desktop's indicator, go within 3 s of the last
    // capture.
    QTRY_COMPARE_WITH_TIMEOUT(castsRunning(), 0u, 3000);
    QCOMPARE(session().state(), PortalSession::State::Idle);

    // The screen changes while nothing is shared; the next zoom change shows it as it is
    // now, without the dialog.
    const QRect patchArea(spot - QPoint(20, 20), QSize(40, 40));
    const QRgb colour = qRgb(0x20, 0xc0, 0x40);
    Patch patch(patchArea, colour);
    patch.show();
    QVERIFY(QTest::qWaitForWindowExposed(&patch));
    QTest::qWait(300);
    w->setZoom(1);
    QCOMPARE(w->zoom(), 2);
    QCOMPARE(portalStarts(), starts);
    QCOMPARE(portalRestores(), restores + 1);
    QCOMPARE(castsRunning(), 1u);
    QVERIFY(w->captureArea().contains(patchArea));
    QCOMPARE(firstMismatch(w->capture(), expectedWith(patchArea, colour)), QString());
    QCOMPARE(pictureMismatch(), QString());
    // And it ends again.
    QTRY_COMPARE_WITH_TIMEOUT(castsRunning(), 0u, 3500);
    QCOMPARE(portalStarts(), starts);
}

void TestPortal::castOpenedAgainAtOnce()
{
    // Where a capture needs frames that the open cast does not bring (KWin's, after the
    // pointer came onto a monitor while its stream rested), the cast is ended and the capture
    // opens it again at once: the frontend must still have the permission to give back, over
    // and over, with no dialog.
    const QPoint spot(900, 500);
    QVERIFY(realPick(spot, spot));
    const uint starts = portalStarts();
    const uint restores = portalRestores();
    for (int round = 0; round < 4; ++round) {
        session().rest();
        w->setZoom(round % 2);
        QVERIFY2(session().isRunning(), qPrintable(statusOf(*w)));
        QCOMPARE(firstMismatch(w->capture(), patternOver(w->captureArea())), QString());
    }
    QCOMPARE(portalStarts(), starts);
    QCOMPARE(portalRestores(), restores + 4);
    QCOMPARE(session().sessionsAsked(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(castsRunning(), 0u, 3500);
}

void TestPortal::monitorsChangeWhileCastEnded()
{
    const QPoint spot(800, 350);
    QVERIFY(realPick(spot, spot));
    const uint starts = portalStarts();
    const uint restores = portalRestores();
    QTRY_COMPARE_WITH_TIMEOUT(castsRunning(), 0u, 3000);
    const QImage before = w->capture();
    std::unique_ptr<PipeWireConnection> consumer;
    const QString cast = addVirtualMonitor(consumer);
    QVERIFY(!cast.isEmpty());
    // The token would bring back the cast on other monitors: the desktop would ask, for a
    // zoom change. It is told instead, and only a pick asks again.
    QTRY_VERIFY_WITH_TIMEOUT(statusOf(*w).contains(QStringLiteral("monitors changed")), 5000);
    w->setZoom(1);
    QCOMPARE(portalStarts(), starts);
    QCOMPARE(portalRestores(), restores);
    QCOMPARE(castsRunning(), 0u);
    QCOMPARE(w->capture(), before);
    mutterCall(
        mutterService, cast, mutterService + QStringLiteral(".Session"), QStringLiteral("Stop"));
    consumer.reset();
    QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::screens().size(), 2, 10000);
    QTest::qWait(500);
    QVERIFY(input.open());
    QTest::qWait(200);
    QVERIFY(realPick(spot, spot));
    QCOMPARE(portalStarts(), starts + 1);
    QCOMPARE(firstMismatch(w->capture(), patternOver(w->captureArea())), QString());
}

void TestPortal::minimisedAndRestored()
{
    const QPoint spot(1700, 400);
    QVERIFY(realPick(spot, spot));
    const uint starts = portalStarts();
    const uint restores = portalRestores();
    w->setRefresh(1); // 4 per second
    // Refreshing keeps the cast.
    QTest::qWait(2600);
    QCOMPARE(castsRunning(), 1u);
    QCOMPARE(portalRestores(), restores);

    w->showMinimized();
    QTRY_VERIFY_WITH_TIMEOUT(!w->isRefreshing(), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(castsRunning(), 0u, 3500);
    const qint64 captures = w->screenGrabber().captureCount();
    const QRect patchArea(spot - QPoint(30, 10), QSize(50, 30));
    const QRgb colour = qRgb(0xd0, 0x30, 0xa0);
    Patch patch(patchArea, colour);
    patch.show();
    QVERIFY(QTest::qWaitForWindowExposed(&patch));
    QTest::qWait(700);
    QCOMPARE(w->screenGrabber().captureCount(), captures);
    QCOMPARE(castsRunning(), 0u);

    // Seen again: current at once, without the dialog, and refreshing again.
    w->showNormal();
    QTRY_VERIFY_WITH_TIMEOUT(w->isRefreshing(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(w->screenGrabber().captureCount() > captures, 5000);
    QCOMPARE(castsRunning(), 1u);
    QCOMPARE(portalStarts(), starts);
    QCOMPARE(portalRestores(), restores + 1);
    QCOMPARE(firstMismatch(w->capture(), expectedWith(patchArea, colour)), QString());
    w->setRefresh(0);
}

void TestPortal::refreshRecordsOnlyFramesUsed()
{
    const QPoint spot(600, 400);
    QVERIFY(realPick(spot, spot));
    // An animation at 30 frames a second in the middle of the capture.
    const QRect patchArea(spot - QPoint(16, 16), QSize(32, 32));
    Patch patch(patchArea, qRgb(0x10, 0x20, 0x30));
    patch.show();
    QVERIFY(QTest::qWaitForWindowExposed(&patch));
    patch.animate(33);
    w->setRefresh(1); // 4 per second
    QTest::qWait(600);
    const QPoint still(2000, 400); // on the other monitor, where nothing moves
    const int framesBefore = framesAt(spot);
    const int stillBefore = framesAt(still);
    const qint64 capturesBefore = w->screenGrabber().captureCount();
    constexpr int countedMs = 4000;
    QTest::qWait(countedMs);
    const int frames = framesAt(spot) - framesBefore;
    const int stillFrames = framesAt(still) - stillBefore;
    const qint64 captures = w->screenGrabber().captureCount() - capturesBefore;
    qInfo("%d frames (%d of the still monitor) for %lld captures in %d ms", frames, stillFrames,
        captures, countedMs);
    QVERIFY(captures >= 12);
    // At most about twice the refresh rate.
    QVERIFY2(frames <= 2 * 4 * countedMs / 1000 + 2, qPrintable(QString::number(frames)));
    QVERIFY(frames >= captures / 2);
    // A monitor that no capture takes in records nothing.
    QCOMPARE(stillFrames, 0);

    // Each capture shows the screen as it is then: the animation's last frame.
    const QRgb last = qRgb(0xf0, 0xe0, 0x10);
    patch.stop(last);
    QTest::qWait(700);
    QCOMPARE(firstMismatch(w->capture(), expectedWith(patchArea, last)), QString());
    // While refreshing, the stream goes on between captures, and mutter sends a frame only
    // when it has drawn: on a still screen none comes, and no tick reads anything.
    const auto stillFor = [&](int ms) {
        const int frames = framesAt(spot);
        const qint64 captures = w->screenGrabber().captureCount();
        const qint64 skips = w->screenGrabber().skipCount();
        QTest::qWait(ms);
        return std::make_tuple(framesAt(spot) - frames,
            w->screenGrabber().captureCount() - captures, w->screenGrabber().skipCount() - skips);
    };
    const auto [framesStill, capturesStill, skipsStill] = stillFor(2000);
    qInfo("still screen: %d frames, %lld captures, %lld ticks skipped", framesStill,
        capturesStill, skipsStill);
    QCOMPARE(framesStill, 0);
    QCOMPARE(capturesStill, 0LL);
    QVERIFY(skipsStill >= 6);
    // Paused after each capture instead, the stream tells nothing, and mutter records a frame
    // of its monitor as it resumes, still or not: one for each capture.
    session().setWatchWhileRefreshing(false);
    const auto watchAgain = qScopeGuard([this] { session().setWatchWhileRefreshing(true); });
    QTest::qWait(300);
    const auto [framesPaused, capturesPaused, skipsPaused] = stillFor(2000);
    qInfo("paused after each capture: %d frames, %lld captures", framesPaused, capturesPaused);
    QVERIFY(capturesPaused >= 6);
    QCOMPARE(skipsPaused, 0LL);
    QVERIFY(qAbs(framesPaused - capturesPaused) <= 1);
    w->setRefresh(0);
}

// The desktop's frames are agreed again at each new rate: the picture stays current through
// that, the next zoom shows the screen as it is, and a change after it shows at a tick.
void TestPortal::rateChangedWhileRefreshing()
{
    const QPoint spot(600, 400);
    QVERIFY(realPick(spot, spot));
    const QRect inside(spot - QPoint(20, 20), QSize(40, 40));
    Patch patch(inside, qRgb(0x20, 0xc0, 0x40));
    w->setRefresh(1); // 4 per second
    QTest::qWait(1000);
    w->setRefresh(3); // 2 per second
    QTest::qWait(1500);
    w->setZoom(1); // 200%
    QCOMPARE(firstMismatch(w->capture(), patternOver(w->captureArea())), QString());
    patch.show();
    QVERIFY(QTest::qWaitForWindowExposed(&patch));
    QTRY_COMPARE_WITH_TIMEOUT(
        firstMismatch(w->capture(), expectedWith(inside, qRgb(0x20, 0xc0, 0x40))), QString(),
        5000);
    w->setRefresh(0);
    QCOMPARE(pictureMismatch(), QString());
}

enum class Change { Map, Pixel, Unmap, DuringCaptures, JustOutside };
Q_DECLARE_METATYPE(Change)

void TestPortal::stillScreenRefreshReadsOnlyChanges_data()
{
    QTest::addColumn<Change>("change");
    QTest::newRow("a window mapped in the view") << Change::Map;
    QTest::newRow("one pixel drawn in it") << Change::Pixel;
    QTest::newRow("the window unmapped") << Change::Unmap;
    // Drawing that goes on through several ticks, some of it while a capture reads.
    QTest::newRow("drawing during captures") << Change::DuringCaptures;
    QTest::newRow("a change just outside the view") << Change::JustOutside;
}

// At "4 per second" on a still screen a refresh reads nothing and repaints nothing; each
// change in the view shows at the next tick, every pixel of the picture checked, and one
// outside it is not read.
void TestPortal::stillScreenRefreshReadsOnlyChanges()
{
    QFETCH(Change, change);
    const QPoint spot(600, 400);
    QVERIFY(realPick(spot, spot));
    const QRect view = w->captureArea();
    const QRect inside(spot - QPoint(20, 20), QSize(40, 40));
    // Right of the view, a pixel away from it, on the same monitor.
    const QRect outside(QPoint(view.right() + 1, view.top() + 30), QSize(30, 30));
    const QRgb colour = qRgb(0x20, 0xc0, 0x40);
    const QRgb dotColour = qRgb(0xf0, 0x10, 0xe0);
    const QPoint dotAt(13, 27);
    Patch patch(change == Change::JustOutside ? outside : inside, colour);
    const bool shownFirst = change != Change::Map;
    if (shownFirst) {
        patch.show();
        QVERIFY(QTest::qWaitForWindowExposed(&patch));
    }
    w->setRefresh(1); // 4 per second
    ScreenGrabber &grabber = w->screenGrabber();
    const auto ticks = [&] { return grabber.captureCount() + grabber.skipCount(); };
    const auto nextTick = [&] {
        const qint64 until = ticks() + 1;
        return QTest::qWaitFor([&] { return ticks() >= until; }, 5000);
    };
    // A few still seconds: after the first capture of the refresh, no capture.
    QTest::qWait(800);
    const qint64 stillCaptures = grabber.captureCount();
    const qint64 stillSkips = grabber.skipCount();
    QTest::qWait(2500);
    QCOMPARE(grabber.captureCount(), stillCaptures);
    QVERIFY2(grabber.skipCount() - stillSkips >= 8,
        qPrintable(QString::number(grabber.skipCount() - stillSkips)));
    for (const PortalSession::Monitor &monitor : session().monitors())
        if (monitor.area.contains(spot))
            qInfo("at most %.1f frames a second",
                session().pipewire()->agreedFrameCap(monitor.stream));
    QImage expected = patternOver(view);
    if (shownFirst && change != Change::JustOutside)
        expected = expectedWith(inside, colour);
    QCOMPARE(firstMismatch(w->capture(), expected), QString());

    const qint64 before = grabber.captureCount();
    QRect drawn = view; // where the desktop is to show the change
    QImage drawnAs; // and what it shows there; `expected` where null
    switch (change) {
    case Change::Map:
        patch.show();
        expected = expectedWith(inside, colour);
        break;
    case Change::Pixel:
        patch.dot(dotAt, dotColour);
        expected.setPixel(inside.topLeft() + dotAt - view.topLeft(), dotColour);
        break;
    case Change::Unmap:
        patch.hide();
        expected = patternOver(view);
        break;
    case Change::DuringCaptures: {
        // Drawing through several ticks, some of it while a capture reads.
        patch.animate(20);
        const qint64 until = grabber.captureCount() + 3;
        QVERIFY(QTest::qWaitFor([&] { return grabber.captureCount() >= until; }, 5000));
        const QRgb last = qRgb(0x30, 0x60, 0xf0);
        patch.stop(last);
        expected = expectedWith(inside, last);
        break;
    }
    case Change::JustOutside: {
        const QRgb next = qRgb(0x90, 0x90, 0x10);
        patch.stop(next);
        drawn = outside;
        drawnAs = QImage(outside.size(), QImage::Format_RGB32);
        drawnAs.fill(next);
        break;
    }
    }
    // Once the desktop has drawn the change and sent its frame, the next tick shows it; one
    // outside the view is read by none.
    QTRY_COMPARE_WITH_TIMEOUT(
        framesMismatch(drawn, drawnAs.isNull() ? expected : drawnAs), QString(), 5000);
    if (change == Change::JustOutside) {
        for (int i = 0; i < 3; ++i)
            QVERIFY(nextTick());
        QCOMPARE(grabber.captureCount(), before);
    } else {
        QVERIFY(nextTick());
        QVERIFY(grabber.captureCount() > before);
    }
    QCOMPARE(firstMismatch(w->capture(), expected), QString());
    // Still again: nothing more is read.
    const qint64 after = grabber.captureCount();
    QTest::qWait(1000);
    QCOMPARE(grabber.captureCount(), after);
    w->setRefresh(0);
    QCOMPARE(pictureMismatch(), QString());
}

void TestPortal::withoutTokenStreamsPause()
{
    QVERIFY(declineRestore(true));
    const QPoint spot(1500, 300);
    QVERIFY(realPick(spot, spot));
    QVERIFY(!session().canRestore());
    const uint starts = portalStarts();
    const QRect patchArea(spot - QPoint(16, 16), QSize(32, 32));
    Patch patch(patchArea, qRgb(0x10, 0x20, 0x30));
    patch.show();
    QVERIFY(QTest::qWaitForWindowExposed(&patch));
    patch.animate(33);
    // Idle: the session is kept, its streams paused, and the desktop records nothing.
    QTest::qWait(3000);
    QCOMPARE(castsRunning(), 1u);
    QVERIFY(session().isPaused());
    const int frames = framesAt(spot);
    QTest::qWait(1000);
    QCOMPARE(framesAt(spot), frames);

    // The next capture resumes them and shows the screen as it is now.
    const QRgb last = qRgb(0x30, 0x90, 0xf0);
    patch.stop(last);
    QTest::qWait(200);
    w->setZoom(2);
    QCOMPARE(portalStarts(), starts);
    QCOMPARE(firstMismatch(w->capture(), expectedWith(patchArea, last)), QString());
    QCOMPARE(castsRunning(), 1u);
}

void TestPortal::portalGoneBeforeFirstPick()
{
    // The portal ends after the program chose it; started again by the bus, it finds no
    // ScreenCast backend.
    const qint64 portal = pidFrom(QStringLiteral("portal.pid"));
    QVERIFY(portal > 0);
    QCOMPARE(::kill(pid_t(portal), SIGTERM), 0);
    QTRY_VERIFY_WITH_TIMEOUT(::kill(pid_t(portal), 0) != 0, 5000);
    const QPoint inside = onScreen(*w, QPoint(w->width() / 2, w->pictureTop() + 4));
    QVERIFY(input.click(inside));
    QTRY_VERIFY_WITH_TIMEOUT(
        statusOf(*w).contains(QStringLiteral("offers no screen sharing")), 10000);
    // No pick is taken, and the window goes on.
    QVERIFY(!w->isPicking());
    QVERIFY(pickSurfaces().isEmpty());
    QVERIFY(!PortalCapture::available());
    w->setZoom(2);
    QVERIFY(w->capture().isNull());
}

ZOOMLET_TEST_MAIN(TestPortal)
#include "tst_portal.moc"
