// What reading the screen through a wlroots compositor costs, against X11's MIT-SHM on an
// Xvfb of the same run: the capture stage (the compositor's copy into the kept wl_shm buffer,
// against the X server's into the shared segment) and the capture with its conversion
// into the kept image, at each size; the whole refresh of a window, its capture and its
// repaint through Xwayland; the CPU of a window at 200% refreshing twice a second, program,
// sway and Xwayland together; and the same window at "4 per second" on a still screen
// against one that changes. It runs on a headless sway of its own:
//
//     bash scripts/bench-wayland.sh
//
// which runs tests/sway-run.sh build/bench/zoomlet_wlbench. Options: --sizes=640x480,1920x1080,
// --captures=N (per size), --live-seconds=N (0 leaves the live figure out), --picks=N (the
// pick-to-picture figure; 0 leaves it out).

#include "pickwatch.h"
#include "platform.h"
#include "schedstat.h"
#include "swaytestserver.h"
#include "wlroots/layershellpicker.h"
#include "wlroots/wlrcapture.h"
#include "zoomlet.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QtGui/qguiapplication_platform.h>

#include <algorithm>
#include <array>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>
#include <xcb/shm.h>
#include <xcb/xcb.h>

using namespace SwayTestServer;

namespace {

const QSize outputMode(2560, 1600); // HEADLESS-1, as large as the Xvfb of the reference
const QSize liveWindow(1900, 1000); // the whole window
constexpr int refreshTwicePerSecond = 3; // refresh chooser index of "2 per second"

struct Options
{
    QList<QSize> sizes { QSize(640, 480), QSize(1920, 1080) };
    int captures = 200;
    int liveSeconds = 20;
    int picks = 30; // for the pick-to-picture figure
};

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The processes named `name` that serve the X display `display` (":1"), which is on their
// command line.
QStringList serversOf(const QByteArray &name, const QByteArray &display)
{
    QStringList found;
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name
            || !cmdline.open(QIODevice::ReadOnly))
            continue;
        if (cmdline.readAll().split('\0').contains(display))
            found << pid;
    }
    return found;
}

void runEventLoop(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

void syncX()
{
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11->connection();
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

// An Xvfb of this run, and MIT-SHM GetImage on it, the way X11Capture reads the root.
class XvfbReference
{
public:
    ~XvfbReference()
    {
        if (segment)
            munmap(segment, bytes);
        if (connection)
            xcb_disconnect(connection);
        if (server.state() != QProcess::NotRunning) {
            server.terminate();
            server.waitForFinished(3000);
        }
    }

    bool start(const QString &dir)
    {
        const QString displayFile = dir + QStringLiteral("/xvfb-display");
        server.start(QStringLiteral("sh"),
            { QStringLiteral("-c"),
                QStringLiteral("exec Xvfb -displayfd 3 -screen 0 2560x1600x24 -nolisten tcp "
                               "3>'%1' 2>/dev/null")
                    .arg(displayFile) });
        QFile file(displayFile);
        for (int i = 0; i < 200; ++i) {
            if (file.open(QIODevice::ReadOnly) && file.size() > 0)
                break;
            file.close();
            QThread::msleep(50);
        }
        const QByteArray display = ":" + file.readAll().trimmed();
        connection = xcb_connect(display.constData(), nullptr);
        if (xcb_connection_has_error(connection))
            return false;
        root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        bytes = size_t(1920) * 1080 * 4;
        const int fd = memfd_create("bench", MFD_CLOEXEC);
        if (fd < 0 || ftruncate(fd, off_t(bytes)) != 0)
            return false;
        segment
            = static_cast<uchar *>(mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
        id = xcb_generate_id(connection);
        xcb_generic_error_t *error
            = xcb_request_check(connection, xcb_shm_attach_fd_checked(connection, id, fd, 0));
        std::free(error);
        return !error && segment != MAP_FAILED;
    }

    // The server fills the segment; then, with `image`, the segment goes into the image.
    bool read(const QSize &size, QImage *image)
    {
        xcb_generic_error_t *error = nullptr;
        xcb_shm_get_image_reply_t *reply = xcb_shm_get_image_reply(connection,
            xcb_shm_get_image(connection, root, 0, 0, quint16(size.width()), quint16(size.height()),
                ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, id, 0),
            &error);
        const bool ok = reply && !error;
        std::free(reply);
        std::free(error);
        if (ok && image) {
            for (int y = 0; y < size.height(); ++y) {
                const auto *in = reinterpret_cast<const quint32 *>(segment) + y * size.width();
                auto *out = reinterpret_cast<quint32 *>(image->scanLine(y));
                for (int x = 0; x < size.width(); ++x)
                    out[x] = in[x] | 0xff000000u;
            }
        }
        return ok;
    }

    QProcess server;

private:
    xcb_connection_t *connection = nullptr;
    xcb_window_t root = 0;
    xcb_shm_seg_t id = 0;
    uchar *segment = nullptr;
    size_t bytes = 0;
};

// The pick that gives the window a centre, with the virtual pointer.
bool pick(MagWidget &window, Client &client, const QPoint &point)
{
    const QPoint inside = window.mapToGlobal(QPoint(window.width() / 2, window.pictureTop() + 2));
    if (!client.moveTo(inside - QPoint(4, 0)) || !client.moveTo(inside) || !client.press()
        || !client.release() || !QTest::qWaitFor([&] { return window.isPicking(); }, 5000))
        return false;
    auto *picker = window.findChild<LayerShellPicker *>();
    if (!picker || !QTest::qWaitFor([&] { return picker->isShown(); }, 5000))
        return false;
    return client.moveTo(point + QPoint(3, 3)) && client.moveTo(point) && client.press()
        && client.release() && QTest::qWaitFor([&] { return !window.isPicking(); }, 5000);
}

// How fast a pick shows on sway: from the release that ends a pick, sent through the virtual
// pointer, to the first moment that Xwayland has the exact picture in the window, read from
// its pixels by a watch of its own. Simple picks (the release where the press was) at two
// spots in turn, a 320 x 240 picture area at 200%.
void picks(MagWidget &window, Client &client, int count)
{
    const QSize area(320, 240);
    window.resize(area.width(), area.height() + window.reserved());
    if (!QTest::qWaitFor(
            [&] { return window.height() == area.height() + window.reserved(); }, 5000)) {
        std::printf("\nPick to picture: the window did not take the size\n");
        return;
    }
    runEventLoop(300); // where sway has put the window now
    window.setZoom(1);
    constexpr int zoom = 2;
    const QPoint spots[] = { QPoint(2200, 1300), QPoint(2350, 1420) };
    PickWatch::Watch watch;
    if (!watch.isValid()) {
        std::printf("\nPick to picture: no X connection for the watch\n");
        return;
    }
    const QRect picture(QPoint(0, window.pictureTop()), area);
    std::vector<quint32> expected[2];
    for (int i = 0; i < 2; ++i) {
        if (!pick(window, client, spots[i])) {
            std::printf("\nPick to picture: the pick failed\n");
            return;
        }
        // sway's headless output draws its pointer into every frame, the capture's too: the
        // pick's cross, centred on the pick's point, may be there.
        expected[i] = PickWatch::expectedPicture(
            area, window.captureArea(), zoom, [](int x, int y) { return patternAt(x, y, 1); },
            QRect(spots[i] - QPoint(18, 18), QSize(36, 36)));
        if (!QTest::qWaitFor(
                [&] {
                    return PickWatch::matches(
                        watch.read(quint32(window.winId()), picture), expected[i]);
                },
                3000)) {
            std::printf("\nPick to picture: the picture is not the pattern\n");
            return;
        }
    }
    auto *picker = window.findChild<LayerShellPicker *>();
    std::vector<double> times, waits; // and the capture's own wait for sway's copy
    int failed = 0;
    for (int i = 0; i < count; ++i) {
        const int spot = i % 2;
        const QPoint inside
            = window.mapToGlobal(QPoint(window.width() / 2, window.pictureTop() + 2));
        if (!client.moveTo(inside - QPoint(4, 0)) || !client.moveTo(inside) || !client.press()
            || !client.release() || !QTest::qWaitFor([&] { return window.isPicking(); }, 5000)
            || !(picker = window.findChild<LayerShellPicker *>())
            || !QTest::qWaitFor([&] { return picker->isShown(); }, 5000)
            || !client.moveTo(spots[spot] + QPoint(3, 3)) || !client.moveTo(spots[spot])
            || !client.press()
            || !QTest::qWaitFor([&] { return window.center() == spots[spot]; }, 5000)) {
            ++failed;
            continue;
        }
        watch.start(quint32(window.winId()), picture, expected[spot], false);
        const qint64 released = PickWatch::nowNs();
        client.release();
        watch.waitShown(3000);
        if (watch.shown() < 0 || window.isPicking()) {
            ++failed;
            continue;
        }
        times.push_back(double(watch.shown() - released) / 1e6);
        if (auto *wlr = dynamic_cast<WlrCapture *>(&window.screenGrabber().backend()))
            waits.push_back(double(wlr->lastWaitNs()) / 1e6);
        runEventLoop(100);
    }
    const PickWatch::Figures f = PickWatch::figures(times);
    const PickWatch::Figures w = PickWatch::figures(waits);
    std::printf("\nPick to picture (sway): from the release that ends a pick to the exact picture "
                "in Xwayland (but for 36 x 36 around the pointer, which sway draws into the "
                "capture), %d x %d at 200%%, %d picks at two spots in turn%s; milliseconds\n",
        area.width(), area.height(), f.count,
        failed ? qPrintable(QStringLiteral(" (%1 failed)").arg(failed)) : "");
    std::printf("median %.2f  worst %.2f  (at most 16.7, one frame at 60 Hz: %s); of which the "
                "capture waited for sway's copy, which comes with the next frame that it draws "
                "(the whole output anew, the pick's surfaces gone): median %.2f  worst %.2f\n",
        f.median, f.worst, f.count && f.worst <= 16.7 ? "met" : "MISSED", w.median, w.worst);
}

// The wlroots capture, which can be told to read at every tick, as every refresh did before
// it asked the compositor whether anything had been drawn.
class BenchCapture : public WlrCapture
{
public:
    using WlrCapture::WlrCapture;
    bool changedSinceLastGrab(const QRect &rect) override
    {
        return everyTick || WlrCapture::changedSinceLastGrab(rect);
    }
    bool everyTick = false;
};

// An X window (through Xwayland) that changes its colour 20 times a second: a screen that a
// refresh has to read.
class Blinker
{
public:
    explicit Blinker(const QRect &rect)
    {
        connection = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        id = xcb_generate_id(connection);
        const uint32_t values[] = { 0x204060u, 1 };
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, id, screen->root, int16_t(rect.x()),
            int16_t(rect.y()), uint16_t(rect.width()), uint16_t(rect.height()), 0,
            XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
            XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        QObject::connect(&ticks, &QTimer::timeout, [this] {
            const uint32_t colour = (++changes & 1) ? 0xe0c040u : 0x204060u;
            xcb_change_window_attributes(connection, id, XCB_CW_BACK_PIXEL, &colour);
            xcb_clear_area(connection, 0, id, 0, 0, 0, 0);
            xcb_flush(connection);
        });
        ticks.setTimerType(Qt::PreciseTimer);
    }
    ~Blinker() { xcb_destroy_window(connection, id); }
    Blinker(const Blinker &) = delete;
    Blinker &operator=(const Blinker &) = delete;

    void start()
    {
        xcb_map_window(connection, id);
        ticks.start(50); // milliseconds
    }
    void stop()
    {
        ticks.stop();
        xcb_unmap_window(connection, id);
        syncX();
    }

private:
    xcb_connection_t *connection = nullptr;
    xcb_window_t id = 0;
    QTimer ticks;
    int changes = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    Options options;
    std::vector<char *> rest { argv[0] };
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        const QString value = arg.section(QLatin1Char('='), 1);
        bool ok = true;
        if (arg.startsWith(QLatin1String("--sizes="))) {
            options.sizes.clear();
            for (const QString &item : value.split(QLatin1Char(','))) {
                const QSize size(item.section('x', 0, 0).toInt(), item.section('x', 1).toInt());
                ok = ok && !size.isEmpty() && size.width() <= 1920 && size.height() <= 1080;
                options.sizes << size;
            }
        } else if (arg.startsWith(QLatin1String("--captures=")))
            options.captures = value.toInt(&ok);
        else if (arg.startsWith(QLatin1String("--live-seconds=")))
            options.liveSeconds = value.toInt(&ok);
        else if (arg.startsWith(QLatin1String("--picks=")))
            options.picks = value.toInt(&ok);
        else
            rest.push_back(argv[i]);
        if (!ok || options.captures <= 0) {
            std::fprintf(stderr, "zoomlet_wlbench: cannot use %s\n", argv[i]);
            return 2;
        }
    }
    double fontScale = 1.0;
    QString error;
    int count = int(rest.size());
    rest.push_back(nullptr);
    if (!Platform::prepare(count, rest.data(), &fontScale, &error)) {
        std::fprintf(stderr, "zoomlet_wlbench: %s\n", qPrintable(error));
        return 1;
    }
    QApplication app(count, rest.data());
    const QString dir = qEnvironmentVariable("ZOOMLET_TEST_DIR", QDir::tempPath());

    Client client;
    const QRect output(QPoint(0, 0), outputMode);
    if (!client.isValid()
        || !swaymsg({ QStringLiteral("output"), QStringLiteral("HEADLESS-1"),
            QStringLiteral("mode"), QStringLiteral("2560x1600") })
        || !setBackground(QStringLiteral("HEADLESS-1"), patternImage(output, 1))) {
        std::fprintf(stderr, "zoomlet_wlbench: run me through tests/sway-run.sh\n");
        return 1;
    }
    XvfbReference xvfb;
    if (!xvfb.start(dir)) {
        std::fprintf(stderr, "zoomlet_wlbench: no Xvfb with MIT-SHM for the reference\n");
        return 1;
    }
    std::unique_ptr<WlrCapture> wlr = WlrCapture::create();
    if (!wlr) {
        std::fprintf(stderr, "zoomlet_wlbench: the compositor offers no screencopy\n");
        return 1;
    }

    std::printf("Capture, milliseconds (median of %d): the compositor's or X server's copy, "
                "then with the conversion into the kept image\n",
        options.captures);
    std::printf("size        screencopy   X11 MIT-SHM   ratio   | +convert: screencopy   "
                "X11     ratio   | buffers made\n");
    for (const QSize &size : options.sizes) {
        const QRect rect(QPoint(200, 100), size);
        QImage image;
        QImage reference(size, QImage::Format_RGB32);
        std::vector<double> wait, whole, xWait, xWhole;
        wlr->grab(rect, wlr->desktopRect(), image); // the buffer, made once
        const int madeBefore = wlr->buffersMade();
        for (int i = 0; i < options.captures; ++i) {
            // A refresh comes at most four times a second, so the compositor has finished its
            // last frame when one comes: back to back, each capture would wait for the next
            // frame of the output's clock instead.
            QThread::msleep(20);
            QElapsedTimer t;
            t.start();
            wlr->grab(rect, wlr->desktopRect(), image);
            whole.push_back(t.nsecsElapsed() / 1e6);
            wait.push_back(wlr->lastWaitNs() / 1e6);
            t.restart();
            xvfb.read(size, nullptr);
            xWait.push_back(t.nsecsElapsed() / 1e6);
            t.restart();
            xvfb.read(size, &reference);
            xWhole.push_back(t.nsecsElapsed() / 1e6);
        }
        const double w = median(wait), x = median(xWait), ww = median(whole), xx = median(xWhole);
        std::printf("%4dx%-4d   %9.3f   %11.3f   %5.2f   |           %9.3f   %7.3f  %5.2f   | "
                    "%d over %d captures\n",
            size.width(), size.height(), w, x, x > 0 ? w / x : 0, ww, xx, xx > 0 ? ww / xx : 0,
            wlr->buffersMade() - madeBefore, options.captures);
    }
    wlr.reset();

    // The window itself: a refresh is its capture and its repaint, until Xwayland has it.
    std::unique_ptr<WlConnection> connection = WlConnection::connect();
    auto *capture = new BenchCapture(std::move(connection));
    MagWidget window { std::unique_ptr<CaptureBackend>(capture) };
    window.resize(640, 480 + window.reserved());
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "zoomlet_wlbench: the window does not show\n");
        return 1;
    }
    runEventLoop(300);
    if (!pick(window, client, QPoint(1200, 700))) {
        std::fprintf(stderr, "zoomlet_wlbench: the pick did not reach the window\n");
        return 1;
    }
    client.moveTo(QPoint(2550, 1590));
    std::printf("\nRefresh at 100%%, milliseconds (median of %d): grab() and the repaint, "
                "through screencopy and Xwayland\n",
        options.captures);
    for (const QSize &size : options.sizes) {
        window.resize(size.width(), size.height() + window.reserved());
        if (!QTest::qWaitFor(
                [&] { return window.size().height() == size.height() + window.reserved(); }, 5000))
            std::fprintf(stderr, "zoomlet_wlbench: the window did not take the size\n");
        runEventLoop(300);
        std::vector<double> times;
        for (int i = 0; i < options.captures; ++i) {
            // The repaint makes the compositor draw a frame, and a capture that came before the
            // output's next frame would wait for it: refreshes are 250 ms apart at the least.
            QThread::msleep(60);
            QElapsedTimer t;
            t.start();
            window.setZoom(0);
            syncX();
            times.push_back(t.nsecsElapsed() / 1e6);
        }
        std::printf("%4dx%-4d   %8.3f\n", size.width(), size.height(), median(times));
    }

    if (options.picks > 0)
        picks(window, client, options.picks);

    if (options.liveSeconds > 0) {
        const QString sway = qEnvironmentVariable("ZOOMLET_SWAY_PID");
        const QStringList xwayland = serversOf("Xwayland", qgetenv("DISPLAY"));
        const QString self = QString::number(QCoreApplication::applicationPid());
        window.resize(liveWindow);
        if (!QTest::qWaitFor([&] { return window.size() == liveWindow; }, 5000))
            std::fprintf(stderr, "zoomlet_wlbench: the window did not take the size\n");
        window.setZoom(1);
        runEventLoop(500);
        const auto total = [&](const QStringList &pids) {
            qint64 sum = 0;
            for (const QString &pid : pids)
                sum += cpuTime(pid);
            return sum;
        };
        // CPU milliseconds per second of the program, sway and Xwayland, from `start` for
        // the live time until `stop`.
        const auto measure = [&](const std::function<void()> &start,
                                 const std::function<void()> &stop) {
            const qint64 program = cpuTime(self), compositor = cpuTime(sway), x = total(xwayland);
            start();
            runEventLoop(options.liveSeconds * 1000);
            stop();
            const double seconds = options.liveSeconds;
            return std::array<double, 3> { (cpuTime(self) - program) / 1e6 / seconds,
                (cpuTime(sway) - compositor) / 1e6 / seconds,
                (total(xwayland) - x) / 1e6 / seconds };
        };
        // Every refresh reads, as on a screen that changes all the time.
        capture->everyTick = true;
        const std::array<double, 3> live = measure(
            [&] { window.setRefresh(refreshTwicePerSecond); }, [&] { window.setRefresh(0); });
        capture->everyTick = false;
        const double p = live[0], c = live[1], xw = live[2];
        std::printf("\nLive: a %d x %d window at 200%%, \"2 per second\", %d s; CPU milliseconds "
                    "per second\n",
            liveWindow.width(), liveWindow.height(), options.liveSeconds);
        std::printf("program %.2f  sway %.2f  Xwayland %.2f  total %.2f%s\n", p, c, xw, p + c + xw,
            xwayland.isEmpty() ? " (Xwayland not found)" : "");
        // A still view at "4 per second", away from the window, against one where a 40 x 40
        // window in it changes colour 20 times a second.
        window.resize(liveWindow.width(), 400 + window.reserved());
        QTest::qWait(300);
        const QPoint centre(outputMode.width() / 2, outputMode.height() - 200);
        if (pick(window, client, centre)) {
            client.moveTo(QPoint(outputMode.width() - 10, 10));
            window.setZoom(1);
            runEventLoop(600);
            const QRect view = window.captureArea();
            Blinker blinker(QRect(view.center() - QPoint(20, 20), QSize(40, 40)));
            struct Case
            {
                const char *name;
                bool refresh, changing, everyTick;
                std::array<double, 3> cpu;
                qint64 captures, skips;
            };
            Case cases[] = {
                { "still, \"4 per second\"", true, false, false, {}, 0, 0 },
                { "still, \"No autorefresh\"", false, false, false, {}, 0, 0 },
                { "changing, \"4 per second\"", true, true, false, {}, 0, 0 },
                { "changing, read at every tick", true, true, true, {}, 0, 0 },
                { "changing, \"No autorefresh\"", false, true, false, {}, 0, 0 },
            };
            ScreenGrabber &grabber = window.screenGrabber();
            constexpr int settleBeforeCountMs = 1000;
            for (Case &k : cases) {
                capture->everyTick = k.everyTick;
                // Choosing a rate captures at once: that capture is the choice's, not the
                // still screen's, so the rate is chosen and left to settle before the count.
                if (k.refresh) {
                    window.setRefresh(1); // "4 per second"
                    runEventLoop(settleBeforeCountMs);
                }
                const qint64 captures = grabber.captureCount(), skips = grabber.skipCount();
                k.cpu = measure(
                    [&] {
                        if (k.changing)
                            blinker.start();
                    },
                    [&] {
                        window.setRefresh(0);
                        if (k.changing)
                            blinker.stop();
                    });
                capture->everyTick = false;
                k.captures = grabber.captureCount() - captures;
                k.skips = grabber.skipCount() - skips;
                runEventLoop(300);
            }
            std::printf("\nStill: a %d x %d window at 200%%, its view (%d, %d, %d x %d) still or "
                        "with a 40 x 40 window in it changing colour 20 times a second, %d s "
                        "each; CPU milliseconds per second\n",
                window.width(), window.height(), view.x(), view.y(), view.width(),
                view.height(), options.liveSeconds);
            std::printf("                                program      sway  Xwayland    total  "
                        "captures  skipped\n");
            const auto sum = [](const std::array<double, 3> &cpu) {
                return cpu[0] + cpu[1] + cpu[2];
            };
            for (const Case &k : cases)
                std::printf("%-30s %8.3f  %8.3f  %8.3f  %7.3f  %8lld  %7lld\n", k.name,
                    k.cpu[0], k.cpu[1], k.cpu[2], sum(k.cpu), (long long)k.captures,
                    (long long)k.skips);
            // Each against the same screen without refreshing: sway spends on its own.
            const double refreshCost = sum(cases[2].cpu) - sum(cases[4].cpu);
            const double stillCost = sum(cases[0].cpu) - sum(cases[1].cpu);
            std::printf("the refresh on the still screen / on the changing screen %.3f (at most "
                        "0.10); changing / read at every tick %.3f\n",
                refreshCost > 0 ? stillCost / refreshCost : 0.0,
                sum(cases[3].cpu) > 0 ? sum(cases[2].cpu) / sum(cases[3].cpu) : 0.0);
        } else {
            std::fprintf(stderr, "zoomlet_wlbench: the pick for the still screen failed\n");
        }

        // Nothing changes and nothing refreshes: nothing is spent.
        const qint64 idleBefore = cpuTime(self);
        runEventLoop(3000);
        std::printf(
            "idle, no autorefresh: program %.3f ms in 3 s\n", (cpuTime(self) - idleBefore) / 1e6);
    }
    return 0;
}
