// What one refresh costs, stage by stage, each way the window can draw, against references
// measured in the same run: Qt's own pipeline (QScreen::grabWindow, QPixmap::toImage,
// QPixmap::transformed, drawPixmap) and the floors of copying the frames and of the X server
// filling the picture area. Absolute times drift on shared machines; the ratios are what to
// compare. Then what a user sees: the CPU of a refreshing window, program and X server
// together, the X server's own CPU per picture each way, a still screen against one that
// changes, the CPU of an idle program, and resident memory over many refreshes.
//
// The two ways: "server" (the X server enlarges the capture with Render, from the capture's
// own shared segment) and "client" (the program replicates it into the window's buffer, as
// where the server cannot). The stages: capture (the X server fills the shared segment),
// convert (the segment into the kept image), magnify (client: Magnify::replicate into a kept
// buffer; in the window the same writing happens while painting, straight into the window's
// buffer; server: nothing, the server enlarges while it paints), paint (drawing the new
// picture, until the X server has it) and grab (all of it, as a refresh does it).
//
// It needs an X server of its own, large enough for a 3840 x 2160 picture area, and xdotool:
//
//     bash scripts/bench.sh
//
// which runs tests/xvfb-run.sh --screen 3840x2400x24 build/bench/zoomlet_bench. Options
// besides Google Benchmark's own: --csv=FILE (every figure, for scripts/bench-chart.py),
// --sizes=640x480,1920x1080 (picture areas), --live-seconds=N, --idle-seconds=N,
// --refreshes=N (for the memory figure), --picks=N (how fast a pick shows); 0 leaves a figure
// out. Then the crop out of a kept frame that the portal's capture is, against X's shared
// memory. --portal-live-seconds=N measures only the live figure, on GNOME through the portal,
// run inside tests/mutter-run.sh with two 1920x1080 monitors (scripts/bench.sh does that too).
// --portal-idle-seconds=N measures, inside tests/mutter-run.sh with its two monitors
// (scripts/bench-portal.sh), what Zoomlet costs the desktop in each of its states while an
// animation plays, in
// --portal-idle-rounds=N rounds (5); --portal-still-seconds=N then, in the same run, what a
// refresh costs there on a still screen against one that changes in the view.
// --portal-picks=N measures only how fast a pick shows through the portal, inside
// tests/mutter-run.sh (scripts/bench-picks.sh, which measures it on every backend).

#include "magnify.h"
#include "mutterserver.h"
#include "pickwatch.h"
#include "pictureview.h"
#include "platform.h"
#include "schedstat.h"
#include "portal/portalcapture.h"
#include "x11/x11capture.h"
#include "x11/xrenderscaler.h"
#include "xtestserver.h"
#include "zoomlet.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QTransform>
#include <QtGui/qguiapplication_platform.h>

#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <malloc.h>
#include <map>
#include <string>
#include <vector>

namespace {

const int zooms[] = { 1, 2, 3, 4, 8, 16 };
const int refreshTwicePerSecond = 3; // refresh chooser index of "2 per second"
const int refreshFourPerSecond = 1; // ... of "4 per second"
const QSize liveWindow(1900, 1000); // device pixels, the whole window
constexpr int liveZoomIndex = 1; // 200%

struct Options
{
    QString csv;
    QList<QSize> sizes { QSize(640, 480), QSize(1920, 1080), QSize(3840, 2160) };
    int liveSeconds = 20;
    int idleSeconds = 10;
    int refreshes = 10'000;
    int picks = 30; // for the pick-to-picture figure
    int portalLiveSeconds = 0; // on headless GNOME instead of everything else
    int portalIdleSeconds = 0; // likewise
    int portalIdleRounds = 5;
    int portalStillSeconds = 0; // likewise, after the idle figures when both are given
    int portalPicks = 0; // likewise: pick to picture through the portal
    bool animate = false; // the animation's own process
    QPoint blink { -1, -1 }; // the centre of the blinking square's own process
};

// Waits until the X server has handled everything sent so far, our picture included.
void syncX()
{
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11->connection();
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

void runEventLoop(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// The X11 capture, which can be told to read at every tick, as every refresh did before it
// asked the X server whether anything had been drawn.
class BenchCapture : public X11Capture
{
public:
    bool changedSinceLastGrab(const QRect &rect) override
    {
        return everyTick || X11Capture::changedSinceLastGrab(rect);
    }
    bool everyTick = false;
};

// A window that changes its colour 20 times a second: a screen that a refresh has to read.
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

// The same window done with Qt's own calls only: grab a pixmap, convert it for reading
// pixels, scale it with a transform, draw it.
class ToolkitView : public QWidget
{
public:
    explicit ToolkitView(int pictureTop) : top(pictureTop)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        connect(&refreshTimer, &QTimer::timeout, this, [this] { refresh(); });
        refreshTimer.setTimerType(Qt::PreciseTimer);
    }

    void capture()
    {
        captured = QGuiApplication::primaryScreen()->grabWindow(
            0, source.x(), source.y(), source.width(), source.height());
    }
    void convert() { image = captured.toImage(); }
    void magnify()
    {
        magnified = captured.transformed(QTransform::fromScale(zoom, zoom), Qt::FastTransformation);
    }
    void refresh()
    {
        capture();
        convert();
        magnify();
        repaint();
    }

    QRect source; // root coordinates
    int zoom = 1;
    int reserved = 0; // window rows below the picture area's height
    QTimer refreshTimer;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.drawPixmap(0, top, magnified, 0, 0, width(), height() - reserved);
    }

private:
    int top;
    QPixmap captured;
    QImage image;
    QPixmap magnified;
};

// Every benchmark's result in milliseconds, by name, as Google Benchmark reports it.
class Collector : public benchmark::ConsoleReporter
{
public:
    Collector() : ConsoleReporter(OO_Tabular) { }

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (failed(run, 0))
                continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Iteration || median)
                times[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    double time(const std::string &name) const
    {
        const auto found = times.find(name);
        return found == times.end() ? 0.0 : found->second;
    }

private:
    // Google Benchmark 1.8 replaced Run::error_occurred by Run::skipped: whichever this
    // version has is read.
    template <typename R>
    static auto failed(const R &run, int) -> decltype(static_cast<bool>(run.skipped))
    {
        return static_cast<bool>(run.skipped);
    }
    template <typename R>
    static bool failed(const R &run, long)
    {
        return run.error_occurred;
    }

    std::map<std::string, double> times;
};

std::string sizeName(const QSize &size)
{
    return std::to_string(size.width()) + "x" + std::to_string(size.height());
}

const char *const pipelines[] = { "server", "client", "toolkit" };

std::string benchName(const QSize &size, int zoom, const char *pipeline, const char *stage)
{
    return sizeName(size) + "/z" + std::to_string(zoom) + "/" + pipeline + "/" + stage;
}

// Pairs of frames to copy between, taken in turn.
class Frames
{
public:
    // Frames of `bytes` each, cut from two areas that are allocated once for the whole run:
    // allocating and freeing hundreds of megabytes between stages upsets the timing of the
    // stages that follow. 0 gives the memory back.
    void reset(size_t bytes)
    {
        constexpr size_t beyondCaches = size_t(256) << 20; // bytes in each area
        if (!bytes) {
            from = std::vector<char>();
            to = std::vector<char>();
            return;
        }
        if (from.empty()) {
            from.assign(beyondCaches + (size_t(64) << 20), 1);
            to.assign(from.size(), 0);
        }
        size = bytes;
        count = std::clamp<size_t>(beyondCaches / size, 2, from.size() / size);
        next = 0;
    }
    void copy()
    {
        std::memcpy(to.data() + next * size, from.data() + next * size, size);
        benchmark::ClobberMemory();
        next = (next + 1) % count;
    }

private:
    std::vector<char> from, to;
    size_t size = 0, count = 1, next = 0;
};

int zoomIndex(int zoom)
{
    return zoom == 16 ? 8 : zoom - 1;
}

class Bench
{
public:
    explicit Bench(const Options &options) : options(options), toolkit(window.pictureTop())
    {
        toolkit.reserved = window.reserved();
    }

    bool setUp();
    void registerStages();
    void report(const Collector &results);
    // The floor's buffers are far larger than the program's own memory: gone before the
    // memory figure.
    void releaseFrames()
    {
        frames.reset(0);
        malloc_trim(0);
    }
    void live();
    void still();
    void serverCost();
    void idle();
    void memory();
    void crop();
    void picks();

private:
    // The magnifier with a picture area of `size` at `zoom`, shown, its capture done; the
    // X server enlarges it or the program does.
    void showOurs(const QSize &size, int zoom, bool server);
    // The X server fills the picture area with one colour: the least that drawing it costs.
    void fillPicture();
    void showToolkit(const QSize &size, int zoom);
    void stage(const QSize &size, int zoom, const char *pipeline, const char *stage,
        std::function<void()> prepare, std::function<void()> once);
    // CPU milliseconds per second of the program and of the X server, from `start` for the
    // live figure's time until `stop`.
    std::pair<double, double> cpuPerSecond(
        const std::function<void()> &start, const std::function<void()> &stop);

    const Options &options;
    BenchCapture *capture = new BenchCapture; // the window's
    MagWidget window { std::unique_ptr<CaptureBackend>(capture) };
    ToolkitView toolkit;
    QImage converted, enlarged;
    Frames frames;
    QSize shownSize;
    xcb_gcontext_t fillGc = 0;
    quint32 fillColour = 0;
    std::vector<double> fillRatios; // whole refresh against the fill, at the target sizes
    std::vector<double> liveFigures; // server/client, server/toolkit, the program's ms/s
    // still against the refresh's own cost on a changing screen, the still screen's ms/s,
    // the changing screen against reading at every tick
    std::vector<double> stillFigures;
    double idleMs = -1;
    PickWatch::Figures pickFigures;

public:
    void targets() const;
};

bool Bench::setUp()
{
    QSize largest;
    for (const QSize &size : options.sizes)
        largest = largest.expandedTo(size + QSize(0, window.reserved()));
    const QSize root = XTestServer::rootSize();
    if (root.width() < largest.width() || root.height() < largest.height()) {
        std::fprintf(stderr,
            "zoomlet_bench: the X screen is %dx%d; these picture areas need %dx%d (run it "
            "through scripts/bench.sh)\n",
            root.width(), root.height(), largest.width(), largest.height());
        return false;
    }
    if (!XTestServer::setRootPattern()) {
        std::fprintf(stderr, "zoomlet_bench: could not put a pattern on the screen\n");
        return false;
    }
    // One pick for the whole run: the centre of the screen.
    if (!XTestServer::showWindow(window, QPoint(0, 0), QSize(400, 300))
        || !XTestServer::realPick(window, QPoint(root.width() / 2, root.height() / 2))) {
        std::fprintf(stderr, "zoomlet_bench: the pick failed (is xdotool installed?)\n");
        return false;
    }
    return true;
}

void Bench::showOurs(const QSize &size, int zoom, bool server)
{
    toolkit.hide();
    window.picture()->setServerScalingAllowed(server);
    if (!window.isVisible() || shownSize != size) {
        if (!XTestServer::showWindow(window, QPoint(0, 0), size))
            std::fprintf(stderr, "zoomlet_bench: the window did not take a %dx%d picture area\n",
                size.width(), size.height());
        shownSize = size;
    }
    window.setZoom(zoomIndex(zoom));
    syncX();
}

void Bench::fillPicture()
{
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11->connection();
    // The picture's own X window where it has one; the window's picture area otherwise.
    PictureView *picture = window.picture();
    const xcb_window_t target
        = xcb_window_t(picture->internalWinId() ? picture->internalWinId() : window.winId());
    const QRect area = picture->internalWinId() ? picture->rect() : picture->geometry();
    if (!fillGc) {
        fillGc = xcb_generate_id(connection);
        xcb_create_gc(connection, fillGc, target, 0, nullptr);
    }
    fillColour ^= 0x00ff00ffu; // a new picture each time
    xcb_change_gc(connection, fillGc, XCB_GC_FOREGROUND, &fillColour);
    const xcb_rectangle_t rect
        = { int16_t(area.x()), int16_t(area.y()), uint16_t(area.width()), uint16_t(area.height()) };
    xcb_poly_fill_rectangle(connection, target, fillGc, 1, &rect);
    syncX();
}

void Bench::showToolkit(const QSize &size, int zoom)
{
    window.hide();
    shownSize = QSize();
    toolkit.source = window.captureArea();
    toolkit.zoom = zoom;
    const QSize windowSize(size.width(), size.height() + window.reserved());
    if (!toolkit.isVisible() || toolkit.size() != windowSize) {
        toolkit.setGeometry(QRect(QPoint(0, 0), windowSize));
        toolkit.show();
        if (!QTest::qWaitForWindowExposed(&toolkit)
            || !QTest::qWaitFor([&] { return toolkit.size() == windowSize; }, 5000))
            std::fprintf(stderr, "zoomlet_bench: the reference window is not %dx%d\n",
                windowSize.width(), windowSize.height());
    }
    toolkit.refresh();
    syncX();
}

void Bench::stage(const QSize &size, int zoom, const char *pipeline, const char *name,
    std::function<void()> prepare, std::function<void()> once)
{
    benchmark::RegisterBenchmark(benchName(size, zoom, pipeline, name).c_str(),
        [prepare, once](benchmark::State &state) {
            prepare();
            for (auto _ : state)
                once();
        })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

void Bench::registerStages()
{
    for (const QSize &size : options.sizes) {
        for (const int zoom : zooms) {
            const auto theirs = [this, size, zoom] { showToolkit(size, zoom); };
            const auto area = [this] { return window.captureArea(); };
            for (const bool server : { true, false }) {
                const char *way = server ? "server" : "client";
                const auto ours = [this, size, zoom, server] { showOurs(size, zoom, server); };
                stage(size, zoom, way, "capture", ours,
                    [this, area] { XTestServer::x11Capture(window).readShared(area()); });
                // Into an image of the capture's size, as grab() keeps it from refresh to
                // refresh.
                const auto ready = [this, ours, area] {
                    ours();
                    converted = QImage(area().size(), QImage::Format_RGB32);
                    converted.fill(Qt::darkCyan);
                };
                stage(size, zoom, way, "convert", ready, [this, area] {
                    XTestServer::x11Capture(window).copyShared(
                        area().size(), converted, QPoint(0, 0));
                    benchmark::DoNotOptimize(QPixmap::fromImage(converted));
                });
                if (!server)
                    stage(size, zoom, way, "magnify", ready,
                        [this, zoom] { Magnify::replicate(converted, zoom, enlarged); });
                stage(size, zoom, way, "paint", ours, [this, zoom] {
                    window.picture()->showPicture(zoom); // as grab() does
                    syncX();
                });
                stage(size, zoom, way, "grab", ours, [this, zoom] {
                    window.setZoom(zoomIndex(zoom)); // one grab(), as a refresh does
                    syncX();
                });
            }

            stage(size, zoom, "toolkit", "capture", theirs, [this] { toolkit.capture(); });
            stage(size, zoom, "toolkit", "convert", theirs, [this] { toolkit.convert(); });
            stage(size, zoom, "toolkit", "magnify", theirs, [this] { toolkit.magnify(); });
            stage(size, zoom, "toolkit", "paint", theirs, [this] {
                toolkit.repaint();
                syncX();
            });
            stage(size, zoom, "toolkit", "grab", theirs, [this] {
                toolkit.refresh();
                syncX();
            });

            // The floor: copying one output frame and one captured frame. A refresh never
            // finds its frame in the cache, so neither does the copy: it goes round buffers
            // that together are larger than any cache.
            const size_t outBytes = size_t(size.width()) * size.height() * 4;
            stage(
                size, zoom, "floor", "output", [this, outBytes] { frames.reset(outBytes); },
                [this] { frames.copy(); });
            stage(
                size, zoom, "floor", "captured",
                [this, size, zoom, area] {
                    showOurs(size, zoom, true);
                    frames.reset(size_t(area().width()) * area().height() * 4);
                },
                [this] { frames.copy(); });
            stage(
                size, zoom, "floor", "fill", [this, size, zoom] { showOurs(size, zoom, true); },
                [this] { fillPicture(); });
        }
    }
}

void Bench::report(const Collector &results)
{
    static const char *const stages[] = { "capture", "convert", "magnify", "paint", "grab" };
    FILE *csv = nullptr;
    if (!options.csv.isEmpty()) {
        csv = std::fopen(QFile::encodeName(options.csv).constData(), "w");
        if (!csv)
            std::fprintf(stderr, "zoomlet_bench: cannot write %s\n", qPrintable(options.csv));
        else
            std::fprintf(csv, "size,zoom,stage,server_ms,client_ms,toolkit_ms,floor_ms\n");
    }
    // A reference that costs next to nothing (Qt's conversion shares the pixmap's pixels,
    // the server path magnifies nothing here) makes no ratio.
    const auto ratio = [](double value, double reference) {
        return reference >= 0.001 && value > 0 ? QByteArray::number(value / reference, 'f', 2)
                                               : QByteArray("-");
    };

    std::printf("\nPer frame, in milliseconds (median where repeated). server: the X server "
                "enlarges; client: the program does; toolkit: Qt's own call for the stage;\n"
                "floor: copying the captured frame (capture, convert) or the output frame "
                "(magnify), or the X server filling the picture area (paint, grab).\n");
    fillRatios.clear();
    for (const QSize &size : options.sizes) {
        std::printf("\nPicture area %d x %d\n", size.width(), size.height());
        std::printf("zoom  stage     server   client  toolkit    floor  server/client  "
                    "server/toolkit  server/floor\n");
        for (const int zoom : zooms) {
            const double captured = results.time(benchName(size, zoom, "floor", "captured"));
            const double output = results.time(benchName(size, zoom, "floor", "output"));
            const double fill = results.time(benchName(size, zoom, "floor", "fill"));
            for (const char *name : stages) {
                double t[3];
                for (int i = 0; i < 3; ++i)
                    t[i] = results.time(benchName(size, zoom, pipelines[i], name));
                double floor = fill;
                if (!std::strcmp(name, "capture") || !std::strcmp(name, "convert"))
                    floor = captured;
                else if (!std::strcmp(name, "magnify"))
                    floor = output;
                std::printf("%4d  %-8s %7.3f  %7.3f  %7.3f  %7.3f  %13s  %14s  %12s\n", zoom, name,
                    t[0], t[1], t[2], floor, ratio(t[0], t[1]).constData(),
                    ratio(t[0], t[2]).constData(), ratio(t[0], floor).constData());
                if (csv)
                    std::fprintf(csv, "%s,%d,%s,%.6f,%.6f,%.6f,%.6f\n", sizeName(size).c_str(),
                        zoom, name, t[0], t[1], t[2], floor);
                if (!std::strcmp(name, "grab") && floor > 0
                    && (size == QSize(1920, 1080) || size == QSize(3840, 2160)))
                    fillRatios.push_back(t[0] / floor);
            }
        }
    }
    if (csv)
        std::fclose(csv);
}

std::pair<double, double> Bench::cpuPerSecond(
    const std::function<void()> &start, const std::function<void()> &stop)
{
    const QString server = qEnvironmentVariable("ZOOMLET_XSERVER_PID");
    const QString self = QString::number(QCoreApplication::applicationPid());
    const qint64 program = cpuTime(self), xserver = server.isEmpty() ? 0 : cpuTime(server);
    start();
    runEventLoop(options.liveSeconds * 1000);
    stop();
    return std::make_pair(double(cpuTime(self) - program) / 1e6 / options.liveSeconds,
        server.isEmpty() ? 0.0 : double(cpuTime(server) - xserver) / 1e6 / options.liveSeconds);
}

// A large window at 200% refreshing twice a second, for a while, each way, every refresh
// reading the screen as on one that changes all the time.
void Bench::live()
{
    const QString server = qEnvironmentVariable("ZOOMLET_XSERVER_PID");
    const QSize area(liveWindow.width(), liveWindow.height() - window.reserved());

    std::pair<double, double> ways[3];
    capture->everyTick = true;
    for (const bool server : { true, false }) {
        showOurs(area, 2, server);
        runEventLoop(500);
        ways[server ? 0 : 1] = cpuPerSecond(
            [&] { window.setRefresh(refreshTwicePerSecond); }, [&] { window.setRefresh(0); });
    }
    capture->everyTick = false;
    showToolkit(area, 2);
    runEventLoop(500);
    ways[2] = cpuPerSecond([&] { toolkit.refreshTimer.start(timer[refreshTwicePerSecond]); },
        [&] { toolkit.refreshTimer.stop(); });

    std::printf("\nLive: a %d x %d window at 200%%, \"2 per second\", %d s each way; CPU "
                "milliseconds per second%s\n",
        liveWindow.width(), liveWindow.height(), options.liveSeconds,
        server.isEmpty() ? " (X server not measured: ZOOMLET_XSERVER_PID is not set)" : "");
    std::printf("            program  X server    total\n");
    for (int i = 0; i < 3; ++i)
        std::printf("%-10s %8.2f  %8.2f  %7.2f\n", pipelines[i], ways[i].first, ways[i].second,
            ways[i].first + ways[i].second);
    const auto total = [&](int i) { return ways[i].first + ways[i].second; };
    liveFigures = { total(1) > 0 ? total(0) / total(1) : 0.0,
        total(2) > 0 ? total(0) / total(2) : 0.0, ways[0].first };
    std::printf("server/client %.3f, server/toolkit %.3f\n", liveFigures[0], liveFigures[1]);
}

// The live figure's window at "4 per second" on a still screen, against the same window on a
// screen where a 40 x 40 window inside the view changes colour 20 times a second: refreshing
// as it does, reading at every tick as it did before it asked the X server what was drawn,
// and not refreshing at all, which leaves the blinking window's own cost to take away.
void Bench::still()
{
    const QString server = qEnvironmentVariable("ZOOMLET_XSERVER_PID");
    const QSize area(liveWindow.width(), liveWindow.height() - window.reserved());
    showOurs(area, 2, true);
    // The view below the window, so that the window's own picture is not in it.
    const QSize root = XTestServer::rootSize();
    const int viewHeight = (area.height() + 1) / 2;
    const QPoint centre(root.width() / 2,
        std::min(root.height() - viewHeight / 2 - 1, liveWindow.height() + 10 + viewHeight / 2));
    if (!XTestServer::realPick(window, centre)) {
        std::printf("\nStill: the pick failed\n");
        return;
    }
    window.setZoom(zoomIndex(2));
    syncX();
    const QRect view = window.captureArea();
    Blinker blinker(QRect(view.center() - QPoint(20, 20), QSize(40, 40)));
    runEventLoop(500);

    struct Case
    {
        const char *name;
        bool refresh;
        bool changing;
        bool everyTick;
        std::pair<double, double> cpu;
        qint64 captures;
        qint64 skips;
    };
    Case cases[] = {
        { "still, \"4 per second\"", true, false, false, {}, 0, 0 },
        { "still, \"No autorefresh\"", false, false, false, {}, 0, 0 },
        { "changing, \"4 per second\"", true, true, false, {}, 0, 0 },
        { "changing, read at every tick", true, true, true, {}, 0, 0 },
        { "changing, \"No autorefresh\"", false, true, false, {}, 0, 0 },
    };
    constexpr int settleBeforeCountMs = 1000;
    for (Case &c : cases) {
        capture->everyTick = c.everyTick;
        // Choosing a rate captures at once: that capture is the choice's, not the still
        // screen's, so the rate is chosen and left to settle before the count starts.
        if (c.refresh) {
            window.setRefresh(refreshFourPerSecond);
            runEventLoop(settleBeforeCountMs);
        }
        const qint64 captures = window.screenGrabber().captureCount();
        const qint64 skips = window.screenGrabber().skipCount();
        c.cpu = cpuPerSecond(
            [&] {
                if (c.changing)
                    blinker.start();
            },
            [&] {
                window.setRefresh(0);
                if (c.changing)
                    blinker.stop();
            });
        capture->everyTick = false;
        c.captures = window.screenGrabber().captureCount() - captures;
        c.skips = window.screenGrabber().skipCount() - skips;
        runEventLoop(300);
    }

    std::printf("\nStill: a %d x %d window at 200%%, its view (%d, %d, %d x %d) still or with a "
                "40 x 40 window in it changing colour 20 times a second, %d s each; CPU "
                "milliseconds per second%s\n",
        liveWindow.width(), liveWindow.height(), view.x(), view.y(), view.width(), view.height(),
        options.liveSeconds,
        server.isEmpty() ? " (X server not measured: ZOOMLET_XSERVER_PID is not set)" : "");
    std::printf("                                program  X server    total  captures  skipped\n");
    for (const Case &c : cases)
        std::printf("%-30s %8.3f  %8.3f  %7.3f  %8lld  %7lld\n", c.name, c.cpu.first,
            c.cpu.second, c.cpu.first + c.cpu.second, (long long)c.captures, (long long)c.skips);
    const auto total = [&](int i) { return cases[i].cpu.first + cases[i].cpu.second; };
    // Each against the same screen without refreshing.
    const double refreshCost = total(2) - total(4);
    stillFigures = { refreshCost > 0 ? (total(0) - total(1)) / refreshCost : 0.0, total(0),
        total(3) > 0 ? total(2) / total(3) : 0.0 };
    std::printf("the refresh on the still screen / on the changing screen %.3f; changing / read "
                "at every tick %.3f\n",
        stillFigures[0], stillFigures[2]);
}

// What the X server's CPU spends on one picture of the live figure's size at 200%, each way,
// against its fill of the same area; the same clock as the live figure, over many pictures.
void Bench::serverCost()
{
    const QString server = qEnvironmentVariable("ZOOMLET_XSERVER_PID");
    if (server.isEmpty())
        return;
    constexpr int pictures = 300;
    constexpr int zoom = 2;
    const QSize area(liveWindow.width(), liveWindow.height() - window.reserved());
    const auto perPicture = [&](const std::function<void()> &once) {
        for (int i = 0; i < 10; ++i)
            once();
        const qint64 before = cpuTime(server);
        for (int i = 0; i < pictures; ++i)
            once();
        return double(cpuTime(server) - before) / 1e6 / pictures;
    };
    const double roundTrip = perPicture([] { syncX(); });
    showOurs(area, zoom, true);
    const double copied = perPicture([&] {
        window.picture()->showPicture(zoom);
        syncX();
    });
    // Every row by Render, as where a covering window left, into the same window.
    double composited = 0;
    {
        XRenderScaler scaler;
        const QImage capture = window.capture();
        const auto target = quint32(window.picture()->winId());
        const QRect whole(QPoint(0, 0), area);
        composited = perPicture([&] {
            scaler.draw(target, capture, false, SharedFrame(), zoom, whole, area, 0,
                XRenderScaler::Rows::Composited);
            syncX();
        });
    }
    const double fill = perPicture([&] { fillPicture(); });
    showOurs(area, zoom, false);
    const double sent = perPicture([&] {
        window.picture()->showPicture(zoom);
        syncX();
    });

    const double pixels = double(area.width()) * area.height();
    std::printf("\nX server: its CPU per picture of %d x %d at %d00%%, %d pictures each, less a "
                "bare round trip (%.3f ms)\n",
        area.width(), area.height(), zoom, pictures, roundTrip);
    std::printf("                                                 ms   ns/pixel  /fill\n");
    const auto line = [&](const char *what, double ms) {
        ms = std::max(0.0, ms - roundTrip);
        const double floor = std::max(1e-6, fill - roundTrip);
        std::printf("  %-44s %6.3f  %8.3f  %5.2f\n", what, ms, ms * 1e6 / pixels, ms / floor);
    };
    line("Render, first rows, the others copied", copied);
    line("Render, every row", composited);
    line("the program's finished picture (ShmPutImage)", sent);
    line("fill with one colour (the floor)", fill);
}

// On GNOME and KDE the capture is a crop out of the monitor's latest frame, which PipeWire
// has already put into our memory: against the X server filling the shared segment and its
// copy into the image, for the same rectangle.
void Bench::crop()
{
    const QSize frameSize(1920, 1080);
    QImage frame = XTestServer::patternImage(frameSize);
    // BGRx as the compositor sends it: the top byte 0.
    for (int y = 0; y < frame.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(frame.scanLine(y));
        for (int x = 0; x < frame.width(); ++x)
            line[x] &= 0x00ffffffu;
    }
    const std::vector<PortalLayout::View> views { { QRect(QPoint(0, 0), frameSize), frame } };
    X11Capture &x11 = XTestServer::x11Capture(window);
    const auto median = [](const std::function<void()> &once) {
        std::vector<double> runs;
        for (int run = 0; run < 5; ++run) {
            QElapsedTimer timer;
            int count = 0;
            timer.start();
            do {
                once();
                ++count;
            } while (timer.nsecsElapsed() < 100'000'000);
            runs.push_back(double(timer.nsecsElapsed()) / 1e6 / count);
        }
        std::sort(runs.begin(), runs.end());
        return runs[runs.size() / 2];
    };
    std::printf("\nCrop: a rectangle out of a kept %d x %d frame (the portal's capture) and "
                "through X's shared memory; milliseconds per capture\n",
        frameSize.width(), frameSize.height());
    std::printf("rectangle     portal      X11  portal/X11\n");
    for (const QSize &size : { QSize(320, 240), QSize(960, 540), QSize(1920, 1080) }) {
        const QRect rect(QPoint((frameSize.width() - size.width()) / 2,
                             (frameSize.height() - size.height()) / 2),
            size);
        QImage image;
        const double portal = median([&] { PortalLayout::copy(rect, views, image); });
        converted = QImage(rect.size(), QImage::Format_RGB32);
        const double shared = median([&] {
            x11.readShared(rect);
            x11.copyShared(rect.size(), converted, QPoint(0, 0));
        });
        std::printf("%-11s %8.3f %8.3f  %10.2f\n", sizeName(size).c_str(), portal, shared,
            shared > 0 ? portal / shared : 0.0);
    }
}

// The program itself, started and left alone with "No autorefresh".
void Bench::idle()
{
    QProcess program;
    program.start(QStringLiteral(ZOOMLET_BINARY), {});
    if (!program.waitForStarted() || !XTestServer::findWindow(program.processId())) {
        std::printf("\nIdle: the program %s did not start\n", ZOOMLET_BINARY);
        return;
    }
    runEventLoop(1000);
    const QString pid = QString::number(program.processId());
    const qint64 before = cpuTime(pid);
    const qint64 startUp = before;
    runEventLoop(options.idleSeconds * 1000);
    const qint64 used = cpuTime(pid) - before;
    XTestServer::closeWindow(XTestServer::findWindow(program.processId()));
    if (!program.waitForFinished(5000))
        program.kill();
    idleMs = double(used) / 1e6;
    std::printf("\nIdle: zoomlet with \"No autorefresh\" and no input used %.3f ms of CPU in %d "
                "s (its start-up: %.1f ms)\n",
        double(used) / 1e6, options.idleSeconds, double(startUp) / 1e6);
}

// How fast a pick shows: from the release that ends a pick to the first moment that the X
// server has the exact picture in the window, read from the server's pixels by a watch of
// its own (the release, too, is seen in the server's pointer state). Simple picks (the
// release where the press was) at two spots in turn, a 320 x 240 picture area at 200%.
void Bench::picks()
{
    window.hide();
    toolkit.hide();
    MagWidget picker;
    const QSize area(320, 240);
    constexpr int zoomIndex = 1, zoom = 2; // 200%
    const QSize root = XTestServer::rootSize();
    const QPoint spots[] = { QPoint(root.width() / 2, root.height() / 2),
        QPoint(root.width() / 2 + 150, root.height() / 2 + 100) };
    if (!XTestServer::showWindow(picker, QPoint(0, 0), area)) {
        std::printf("\nPick to picture: the window did not show\n");
        return;
    }
    picker.setZoom(zoomIndex);
    // The capture that each spot gives, from a first pick there, checked on the screen.
    QRect captures[2];
    for (int i = 0; i < 2; ++i) {
        if (!XTestServer::realPick(picker, spots[i])) {
            std::printf("\nPick to picture: the pick failed\n");
            return;
        }
        captures[i] = picker.captureArea();
        const QString mismatch = XTestServer::pictureMismatch(picker, captures[i], zoom);
        if (!mismatch.isEmpty()) {
            std::printf(
                "\nPick to picture: the picture is not the pattern: %s\n", qPrintable(mismatch));
            return;
        }
    }
    const QRect picture(QPoint(0, picker.pictureTop()), area);
    std::vector<quint32> expected[2];
    for (int i = 0; i < 2; ++i)
        expected[i] = PickWatch::expectedPicture(
            area, captures[i], zoom, [](int x, int y) { return XTestServer::expectedAt(x, y); });
    PickWatch::Watch watch;
    if (!watch.isValid()) {
        std::printf("\nPick to picture: no X connection for the watch\n");
        return;
    }
    const QPoint inside = picker.mapToGlobal(QPoint(area.width() / 2, picker.pictureTop() + 2));
    const auto pos = [](const QPoint &p) {
        return QStringList { QString::number(p.x()), QString::number(p.y()) };
    };
    std::vector<double> times;
    int reads = 0, failed = 0;
    for (int i = 0; i < options.picks; ++i) {
        const int spot = i % 2;
        if (!XTestServer::xdotool(QStringList { QStringLiteral("mousemove") } + pos(inside)
                + QStringList { QStringLiteral("click"), QStringLiteral("1") })
            || !QTest::qWaitFor([&] { return picker.isPicking(); }, 5000)
            || !XTestServer::xdotool(QStringList { QStringLiteral("mousemove") } + pos(spots[spot])
                + QStringList { QStringLiteral("mousedown"), QStringLiteral("1") })
            || !QTest::qWaitFor([&] { return picker.center() == spots[spot]; }, 5000)) {
            ++failed;
            continue;
        }
        watch.start(quint32(picker.winId()), picture, expected[spot], true);
        // Not waited for: the event loop runs on while the release comes.
        QProcess release;
        release.start(
            QStringLiteral("xdotool"), { QStringLiteral("mouseup"), QStringLiteral("1") });
        watch.waitShown(3000);
        release.waitForFinished(5000);
        if (watch.released() < 0 || watch.shown() < 0 || picker.isPicking()) {
            ++failed;
            continue;
        }
        times.push_back(double(watch.shown() - watch.released()) / 1e6);
        reads += watch.readCount();
        runEventLoop(100);
    }
    pickFigures = PickWatch::figures(times);
    std::printf(
        "\nPick to picture (X11): from the release that ends a pick to the exact picture "
        "in the X server, %d x %d at 200%%, %d picks at two spots in turn%s; milliseconds\n",
        area.width(), area.height(), pickFigures.count,
        failed ? qPrintable(QStringLiteral(" (%1 failed)").arg(failed)) : "");
    std::printf("median %.2f  worst %.2f  (the watch read the picture %.1f times a pick)\n",
        pickFigures.median, pickFigures.worst,
        times.empty() ? 0.0 : double(reads) / double(times.size()));
    picker.hide();
}

// The figures that this way of drawing is held to, from this run.
void Bench::targets() const
{
    std::printf("\nTargets (the X server enlarging):\n");
    const auto line = [](const char *what, double value, double limit, bool measured) {
        if (!measured)
            std::printf("  %-58s not measured\n", what);
        else
            std::printf("  %-58s %8.3f  (at most %.2f: %s)\n", what, value, limit,
                value <= limit ? "met" : "MISSED");
    };
    const bool live = liveFigures.size() == 3;
    line("live CPU, program + X server, against the client path", live ? liveFigures[0] : 0, 0.7,
        live);
    line("live CPU, program + X server, against the toolkit", live ? liveFigures[1] : 0, 0.3, live);
    line("live CPU of the program, ms per second", live ? liveFigures[2] : 0, 1.5, live);
    const double worst
        = fillRatios.empty() ? 0 : *std::max_element(fillRatios.begin(), fillRatios.end());
    line("whole refresh against the X server's fill, worst zoom", worst, 2.0, !fillRatios.empty());
    const bool still = stillFigures.size() == 3;
    line("refresh at 4/s, still screen against a changing one", still ? stillFigures[0] : 0, 0.1,
        still);
    line("still screen at 4/s, program + X server, ms per second", still ? stillFigures[1] : 0,
        0.5, still);
    // Measured twice over the same time, the same work differs by a few per cent.
    line("changing screen at 4/s against reading at every tick", still ? stillFigures[2] : 0,
        1.05, still);
    line("idle CPU, ms", idleMs, 0.0, idleMs >= 0);
    // One frame at 60 Hz.
    line("pick to picture, worst, ms", pickFigures.worst, 16.7, pickFigures.count > 0);
}

void Bench::memory()
{
    const QSize area(1920, 1080);
    showOurs(area, 1, true);
    const auto refresh = [&] {
        window.setZoom(0);
        QCoreApplication::processEvents();
    };
    for (int i = 0; i < 200; ++i)
        refresh();
    const qint64 before = residentKiB();
    qint64 peak = before;
    for (int i = 0; i < options.refreshes; ++i) {
        refresh();
        if (i % 500 == 0)
            peak = std::max(peak, residentKiB());
    }
    const qint64 after = residentKiB();
    std::printf("\nMemory: %d refreshes of a %d x %d picture area at 100%%: resident %lld KiB "
                "before, %lld KiB after (%+lld KiB), peak %lld KiB\n",
        options.refreshes, area.width(), area.height(), (long long)before, (long long)after,
        (long long)(after - before), (long long)peak);
}

// The parent of the process `pid`, from its stat line.
qint64 parentOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    return stat.readAll().split(')').last().trimmed().split(' ').value(1).toLongLong();
}

// The child of `parent` whose command name starts with `name`.
qint64 childNamed(qint64 parent, const QByteArray &name)
{
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(parent));
    if (!children.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &child : children.readAll().trimmed().split(' ')) {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(QString::fromLatin1(child)));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith(name))
            return child.toLongLong();
    }
    return 0;
}

// The live figure on GNOME, through the portal and PipeWire, inside tests/mutter-run.sh with
// two 1920 x 1080 monitors: the same window as the X11 figure, at the same zoom and rate,
// magnifying the other monitor. The desktop's side is mutter (compositing and casting),
// XWayland and PipeWire.
int portalLive(int seconds)
{
    using namespace MutterServer;
    std::vector<std::unique_ptr<PatternWindow>> patterns;
    if (!showPatterns(patterns))
        return 1;
    QList<QRect> monitors;
    for (QScreen *screen : QGuiApplication::screens())
        monitors.append(screen->geometry());
    std::sort(monitors.begin(), monitors.end(),
        [](const QRect &a, const QRect &b) { return a.x() < b.x(); });
    if (monitors.size() < 2 || !monitors[0].contains(QRect(monitors[0].topLeft(), liveWindow))) {
        std::fprintf(stderr,
            "zoomlet_bench: --portal-live-seconds needs two monitors as large "
            "as %dx%d (run it through scripts/bench.sh)\n",
            liveWindow.width(), liveWindow.height());
        return 1;
    }
    MagWidget window;
    if (QString::fromLatin1(window.screenGrabber().backend().name()) != QLatin1String("portal")) {
        std::fprintf(stderr, "zoomlet_bench: no ScreenCast portal here\n");
        return 1;
    }
    window.move(monitors[0].topLeft());
    window.resize(liveWindow);
    window.show();
    RemoteInput input;
    if (!QTest::qWaitForWindowExposed(&window) || !input.open()) {
        std::fprintf(stderr, "zoomlet_bench: no window, or no remote input\n");
        return 1;
    }
    QTest::qWait(300);
    const QPoint spot = monitors[1].center();
    if (!realPick(window, input, spot, spot)) {
        std::fprintf(stderr, "zoomlet_bench: the pick failed\n");
        return 1;
    }
    input.close();
    window.setZoom(liveZoomIndex);
    runEventLoop(1000);

    const qint64 mutter = parentOf(parentOf(QCoreApplication::applicationPid()));
    const QList<std::pair<const char *, qint64>> processes {
        { "program", QCoreApplication::applicationPid() }, { "mutter", mutter },
        { "XWayland", childNamed(mutter, "Xwayland") },
        { "PipeWire", pidFrom(QStringLiteral("pipewire.pid")) }
    };
    const auto measure = [&](int refresh) {
        std::vector<qint64> before;
        for (const auto &process : processes)
            before.push_back(cpuTime(QString::number(process.second)));
        window.setRefresh(refresh);
        runEventLoop(seconds * 1000);
        window.setRefresh(0);
        std::vector<double> used;
        for (size_t i = 0; i < before.size(); ++i)
            used.push_back(
                double(cpuTime(QString::number(processes[qsizetype(i)].second)) - before[i]) / 1e6
                / seconds);
        return used;
    };
    const std::vector<double> still = measure(0);
    const std::vector<double> live = measure(refreshTwicePerSecond);
    std::printf("\nPortal live: a %d x %d window at 200%% on GNOME (headless mutter, software "
                "rendering), %d s each; CPU milliseconds per second\n",
        liveWindow.width(), liveWindow.height(), seconds);
    std::printf("                    ");
    for (const auto &process : processes)
        std::printf(" %9s", process.first);
    std::printf("\n\"No autorefresh\"    ");
    for (double value : still)
        std::printf(" %9.2f", value);
    std::printf("\n\"2 per second\"      ");
    for (double value : live)
        std::printf(" %9.2f", value);
    std::printf("\n");
    return 0;
}

// The animation that plays while the states are measured: 320 x 240 redrawn 30 times a
// second, an X11 client of its own through XWayland, as a video playing on the desktop.
int animate()
{
    MutterServer::Patch patch(QRect(700, 300, 320, 240), qRgb(0x40, 0x80, 0xc0));
    patch.show();
    patch.animate(33);
    return QApplication::exec();
}

// A 40 x 40 square centred on `centre` that changes colour 20 times a second: a window of
// its own process through XWayland, so that its drawing is not counted as the program's.
int blink(const QPoint &centre)
{
    MutterServer::Patch patch(QRect(centre - QPoint(20, 20), QSize(40, 40)), qRgb(0x40, 0x80, 0xc0));
    patch.show();
    patch.animate(50);
    return QApplication::exec();
}

// What a refresh costs GNOME and Zoomlet through the portal on a still screen, against a
// screen where a 40 x 40 window in the view changes colour 20 times a second; each also with
// "No autorefresh", which takes away what the desktop spends on the screen itself, and each
// refreshing also as before, the streams paused after every capture and resumed for the
// next. mutter, XWayland and PipeWire (all threads) and the program, medians over rounds.
int portalStill(int seconds, int rounds)
{
    using namespace MutterServer;
    std::vector<std::unique_ptr<PatternWindow>> patterns;
    if (!showPatterns(patterns))
        return 1;
    MagWidget window;
    if (QString::fromLatin1(window.screenGrabber().backend().name()) != QLatin1String("portal")) {
        std::fprintf(stderr, "zoomlet_bench: no ScreenCast portal here\n");
        return 1;
    }
    window.move(40, 40);
    window.resize(320, 200 + window.reserved());
    window.show();
    RemoteInput input;
    if (!QTest::qWaitForWindowExposed(&window) || !input.open()) {
        std::fprintf(stderr, "zoomlet_bench: no window, or no remote input\n");
        return 1;
    }
    runEventLoop(500);
    const QPoint spot(860, 420);
    if (!realPick(window, input, spot, spot)) {
        std::fprintf(stderr, "zoomlet_bench: the pick failed\n");
        return 1;
    }
    input.close();
    PortalSession &session
        = static_cast<PortalCapture &>(window.screenGrabber().backend()).portalSession();
    const QRect view = window.captureArea();

    const qint64 mutter = parentOf(parentOf(QCoreApplication::applicationPid()));
    const QList<std::pair<const char *, qint64>> processes { { "mutter", mutter },
        { "XWayland", childNamed(mutter, "Xwayland") },
        { "PipeWire", pidFrom(QStringLiteral("pipewire.pid")) },
        { "Zoomlet", QCoreApplication::applicationPid() } };
    struct Case
    {
        const char *name;
        bool changing;
        bool refresh;
        bool pauseEachCapture;
        std::vector<std::vector<double>> cpu; // per process, one a round
        std::vector<double> captures, skips, frames; // per second, one a round
    };
    std::vector<Case> cases {
        { "still, \"4 per second\"", false, true, false, {}, {}, {}, {} },
        { "still, \"4 per second\", paused", false, true, true, {}, {}, {}, {} },
        { "still, \"No autorefresh\"", false, false, false, {}, {}, {}, {} },
        { "changing, \"4 per second\"", true, true, false, {}, {}, {}, {} },
        { "changing, \"4 per second\", paused", true, true, true, {}, {}, {}, {} },
        { "changing, \"No autorefresh\"", true, false, false, {}, {}, {}, {} },
    };
    for (Case &c : cases)
        c.cpu.resize(size_t(processes.size()));
    const int settleMs = PortalSession::idleEndMs + 1500;
    const auto framesNow = [&] {
        int frames = 0;
        for (const PortalSession::Monitor &monitor : session.monitors())
            if (session.pipewire() && monitor.area.contains(spot))
                frames += session.pipewire()->framesReceived(monitor.stream);
        return frames;
    };
    for (int round = 0; round < rounds; ++round) {
        for (Case &c : cases) {
            QProcess blinker;
            if (c.changing) {
                blinker.start(QCoreApplication::applicationFilePath(),
                    { QStringLiteral("--blink=%1,%2").arg(view.center().x()).arg(view.center().y()) });
                if (!blinker.waitForStarted(5000)) {
                    std::fprintf(stderr, "zoomlet_bench: the blinking square did not start\n");
                    return 1;
                }
            }
            session.setWatchWhileRefreshing(!c.pauseEachCapture);
            window.setRefresh(c.refresh ? 1 : 0); // 4 per second
            // The first capture of the refresh, or the cast's end without one.
            runEventLoop(c.refresh ? 1000 : settleMs);
            std::vector<qint64> before;
            for (const auto &process : processes)
                before.push_back(cpuTime(QString::number(process.second)));
            const qint64 captures = window.screenGrabber().captureCount();
            const qint64 skips = window.screenGrabber().skipCount();
            const int frames = framesNow();
            runEventLoop(seconds * 1000);
            for (qsizetype i = 0; i < processes.size(); ++i)
                c.cpu[size_t(i)].push_back(
                    double(cpuTime(QString::number(processes[i].second)) - before[size_t(i)]) / 1e6
                    / seconds);
            c.captures.push_back(double(window.screenGrabber().captureCount() - captures) / seconds);
            c.skips.push_back(double(window.screenGrabber().skipCount() - skips) / seconds);
            // Counted while the cast runs; an ended one starts again from none.
            c.frames.push_back(std::max(0, framesNow() - frames) / double(seconds));
            window.setRefresh(0);
            session.setWatchWhileRefreshing(true);
            if (c.changing) {
                blinker.terminate();
                blinker.waitForFinished(3000);
            }
            runEventLoop(300);
        }
    }

    const auto median = [](std::vector<double> values) {
        if (values.empty())
            return 0.0;
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    std::printf("\nPortal still: a 320 x 200 view at 100%% (%d, %d) on GNOME (headless mutter, "
                "software rendering), still or with a 40 x 40 window in it changing colour 20 "
                "times a second; \"paused\": the streams paused after each capture and resumed "
                "for the next, as before; %d s each, median of %d rounds; CPU milliseconds per "
                "second, all threads\n",
        view.x(), view.y(), seconds, rounds);
    std::printf("%-34s", "");
    for (const auto &process : processes)
        std::printf(" %9s", process.first);
    std::printf(" %9s %10s %8s %8s\n", "together", "captures/s", "skips/s", "frames/s");
    std::vector<double> totals;
    for (const Case &c : cases) {
        std::printf("%-34s", c.name);
        for (const auto &cpu : c.cpu)
            std::printf(" %9.2f", median(cpu));
        // Zoomlet, mutter and XWayland, which draws Zoomlet's picture, round by round.
        std::vector<double> total;
        for (int round = 0; round < rounds; ++round)
            total.push_back(
                c.cpu[0][size_t(round)] + c.cpu[1][size_t(round)] + c.cpu[3][size_t(round)]);
        totals.push_back(median(total));
        std::printf(" %9.2f %10.2f %8.2f %8.2f\n", totals.back(), median(c.captures),
            median(c.skips), median(c.frames));
    }
    // Each refresh against the same screen without one, the three together.
    const double stillCost = totals[0] - totals[2];
    const double stillCostPaused = totals[1] - totals[2];
    const double changingCost = totals[3] - totals[5];
    const double changingCostPaused = totals[4] - totals[5];
    std::printf("\"together\": Zoomlet, mutter and XWayland. The refresh's own cost (against "
                "\"No autorefresh\" on the same screen), together: still %.2f ms/s, changing "
                "%.2f ms/s; paused as before: still %.2f, changing %.2f\n",
        stillCost, changingCost, stillCostPaused, changingCostPaused);
    const auto target = [](const char *what, double value, double limit) {
        std::printf("  %-58s %8.3f  (at most %.2f: %s)\n", what, value, limit,
            value <= limit ? "met" : "MISSED");
    };
    std::printf("Targets:\n");
    target("refresh at 4/s, still screen against a changing one",
        changingCost > 0 ? stillCost / changingCost : 0, 0.1);
    // Measured twice over the same time, the same work differs by a few per cent.
    target("changing screen at 4/s against pausing after each capture",
        totals[4] > 0 ? totals[3] / totals[4] : 0, 1.05);
    return 0;
}

// What Zoomlet costs the desktop on GNOME, through the portal, in each of its states, while
// the animation plays: never picked (no cast yet: the baseline), idle after a pick ("No
// autorefresh"), refreshing 4 times a second over the animation, and minimised while set to
// refresh so; then the baseline again, the window gone. mutter's CPU (all threads) and the
// program's, as ratios to the mean of the two baselines of the same round; rounds, as mutter's
// software rendering of the animation drifts by several percent from one minute to the next,
// and the median of each figure. And the frames that the streams received while refreshing.
int portalIdle(int seconds, int rounds)
{
    using namespace MutterServer;
    std::vector<std::unique_ptr<PatternWindow>> patterns;
    if (!showPatterns(patterns))
        return 1;
    QProcess animation;
    animation.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    animation.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--animate") });
    if (!animation.waitForStarted(5000)) {
        std::fprintf(stderr, "zoomlet_bench: the animation did not start\n");
        return 1;
    }
    runEventLoop(1000);

    const qint64 mutter = parentOf(parentOf(QCoreApplication::applicationPid()));
    const QString self = QString::number(QCoreApplication::applicationPid());
    const std::vector<const char *> states { "never picked (baseline)",
        "idle after a pick, \"No autorefresh\"", "\"4 per second\"", "minimised, \"4 per second\"",
        "window closed (baseline again)" };
    // Per state, one entry a round.
    std::vector<std::vector<double>> mutterMs(states.size()), ratios(states.size()),
        programMs(states.size()), wakeUps(states.size());
    std::vector<double> framesPerSecond[2];
    std::vector<double> capturesPerSecond;
    bool restorable = true;
    // Long enough for the cast to end when it is not needed.
    const int settleMs = PortalSession::idleEndMs + 1500;

    for (int round = 0; round < rounds; ++round) {
        size_t state = 0;
        std::vector<double> used;
        const auto measure = [&] {
            const qint64 mutterBefore = cpuTime(QString::number(mutter));
            const qint64 programBefore = cpuTime(self);
            const qint64 runsBefore = runCount(self);
            runEventLoop(seconds * 1000);
            used.push_back(double(cpuTime(QString::number(mutter)) - mutterBefore) / 1e6 / seconds);
            mutterMs[state].push_back(used.back());
            programMs[state].push_back(double(cpuTime(self) - programBefore) / 1e6 / seconds);
            // One wake-up is the measurement's own: the end of its wait.
            wakeUps[state].push_back(double(runCount(self) - runsBefore - 1) / seconds);
            ++state;
        };
        auto window = std::make_unique<MagWidget>();
        if (QString::fromLatin1(window->screenGrabber().backend().name())
            != QLatin1String("portal")) {
            std::fprintf(stderr, "zoomlet_bench: no ScreenCast portal here\n");
            return 1;
        }
        window->move(40, 40);
        window->resize(320, 200 + window->reserved());
        window->show();
        RemoteInput input;
        if (!QTest::qWaitForWindowExposed(window.get()) || !input.open()) {
            std::fprintf(stderr, "zoomlet_bench: no window, or no remote input\n");
            return 1;
        }
        runEventLoop(1000);
        measure();

        const QPoint spot(860, 420); // in the animation
        if (!realPick(*window, input, spot, spot)) {
            std::fprintf(stderr, "zoomlet_bench: the pick failed\n");
            return 1;
        }
        input.close();
        PortalSession &session
            = static_cast<PortalCapture &>(window->screenGrabber().backend()).portalSession();
        restorable = restorable && session.canRestore();
        runEventLoop(settleMs);
        measure();

        window->setRefresh(1); // 4 per second
        runEventLoop(1000);
        const auto framesNow = [&] {
            QList<int> frames;
            for (const PortalSession::Monitor &monitor : session.monitors())
                frames.append(
                    session.pipewire() ? session.pipewire()->framesReceived(monitor.stream) : 0);
            return frames;
        };
        const QList<int> framesBefore = framesNow();
        const qint64 capturesBefore = window->screenGrabber().captureCount();
        measure();
        const QList<int> framesAfter = framesNow();
        capturesPerSecond.push_back(
            double(window->screenGrabber().captureCount() - capturesBefore) / seconds);
        for (qsizetype i = 0; i < 2 && i < framesBefore.size() && i < framesAfter.size(); ++i)
            framesPerSecond[i].push_back(double(framesAfter[i] - framesBefore[i]) / seconds);

        window->showMinimized();
        runEventLoop(settleMs);
        measure();
        window.reset();
        runEventLoop(1000);
        measure();
        // Against the mean of the round's two baselines, which takes out a drift that is
        // steady over the round.
        const double base = (used.front() + used.back()) / 2;
        for (size_t i = 0; i < used.size(); ++i)
            ratios[i].push_back(base > 0 ? used[i] / base : 0);
    }
    animation.terminate();
    animation.waitForFinished(3000);

    const auto median = [](std::vector<double> values) {
        if (values.empty())
            return 0.0;
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    std::printf("\nPortal idle: what Zoomlet costs GNOME (headless mutter, software rendering) "
                "in each state, a 320 x 240 animation playing at 30 frames a second; %d s each, "
                "median of %d rounds; CPU milliseconds per second, all threads (Zoomlet's "
                "includes the measurement's own, which is all there is with the window "
                "closed)%s\n",
        seconds, rounds,
        restorable ? "" : "; the desktop gave no restore token: paused, not ended");
    std::printf(
        "%-38s %9s %9s %9s %14s\n", "state", "mutter", "/ base", "Zoomlet", "its wake-ups/s");
    for (size_t i = 0; i < states.size(); ++i)
        std::printf("%-38s %9.1f %9.2f %9.3f %14.1f\n", states[i], median(mutterMs[i]),
            median(ratios[i]), median(programMs[i]), median(wakeUps[i]));
    std::printf("At \"4 per second\", %.1f captures a second; frames that the streams received, "
                "per second: %.1f on the monitor with the animation, %.1f on the other\n",
        median(capturesPerSecond), median(framesPerSecond[0]), median(framesPerSecond[1]));
    const auto target = [](const char *what, double value, double limit) {
        std::printf("  %-52s %8.3f  (at most %.2f: %s)\n", what, value, limit,
            value <= limit ? "met" : "MISSED");
    };
    std::printf("Targets:\n");
    target("mutter idle after a pick / baseline", median(ratios[1]), 1.10);
    target("mutter minimised at 4 per second / baseline", median(ratios[3]), 1.10);
    std::vector<double> share;
    for (int round = 0; round < rounds; ++round)
        share.push_back(programMs[1][size_t(round)] - programMs[4][size_t(round)]);
    // With the window gone the process still pays for the measurement itself (its end, and
    // reading /proc): that is taken off.
    target("Zoomlet idle after a pick, ms per second", median(share), 0.1);
    target("Zoomlet's wake-ups idle after a pick, per second", median(wakeUps[1]), 0.0);
    return 0;
}

// How fast a pick shows on GNOME, through the portal: from the release that ends a pick to
// the exact picture in the window as Xwayland has it, read by the watch, and from the click
// that arms the pick to the pick windows on every monitor, which show the cast's frames.
// With the cast running (the last pick a moment ago) and resting (ended after the idle
// time, so that the arming click opens it again with the token); `picks` each, at two
// spots in turn, a 320 x 200 picture area at 200%.
int portalPicks(int picks)
{
    using namespace MutterServer;
    std::vector<std::unique_ptr<PatternWindow>> patterns;
    if (!showPatterns(patterns))
        return 1;
    MagWidget window;
    if (QString::fromLatin1(window.screenGrabber().backend().name()) != QLatin1String("portal")) {
        std::fprintf(stderr, "zoomlet_bench: no ScreenCast portal here\n");
        return 1;
    }
    const QSize area(320, 200);
    window.move(40, 40);
    window.resize(area.width(), area.height() + window.reserved());
    window.show();
    RemoteInput input;
    if (!QTest::qWaitForWindowExposed(&window) || !input.open()) {
        std::fprintf(stderr, "zoomlet_bench: no window, or no remote input\n");
        return 1;
    }
    runEventLoop(500);
    window.setZoom(1); // 200%
    constexpr int zoom = 2;
    const QPoint spots[] = { QPoint(800, 400), QPoint(1000, 550) };
    PickWatch::Watch watch;
    if (!watch.isValid()) {
        std::fprintf(stderr, "zoomlet_bench: no X connection for the watch\n");
        return 1;
    }
    const QRect picture(QPoint(0, window.pictureTop()), area);
    std::vector<quint32> expected[2];
    for (int i = 0; i < 2; ++i) {
        if (!realPick(window, input, spots[i], spots[i])) {
            std::fprintf(stderr, "zoomlet_bench: the pick failed\n");
            return 1;
        }
        expected[i] = PickWatch::expectedPicture(
            area, window.captureArea(), zoom, [](int x, int y) { return patternAt(x, y); });
        if (!QTest::qWaitFor(
                [&] {
                    return PickWatch::matches(
                        watch.read(quint32(window.winId()), picture), expected[i]);
                },
                3000)) {
            std::fprintf(stderr, "zoomlet_bench: the picture is not the pattern\n");
            return 1;
        }
    }
    PortalSession &session
        = static_cast<PortalCapture &>(window.screenGrabber().backend()).portalSession();
    const QPoint inside = window.mapToGlobal(QPoint(area.width() / 2, window.pictureTop() + 4));
    struct Case
    {
        const char *name;
        bool resting;
        std::vector<double> arm, shown;
        int ended = 0, failed = 0;
    };
    Case cases[] = { { "running", false, {}, {} }, { "resting", true, {}, {} } };
    const int restoredBefore = session.sessionsRestored();
    for (Case &c : cases) {
        for (int i = 0; i < picks; ++i) {
            const int spot = i % 2;
            runEventLoop(c.resting ? PortalSession::idleEndMs + 1500 : 300);
            if (!session.isRunning())
                ++c.ended;
            // The arming press, timed to the pick windows up and drawn on every monitor.
            input.moveTo(inside);
            QTest::qWait(30);
            const qint64 armed = PickWatch::nowNs();
            const bool up = input.button(true)
                && PickWatch::waitUntil(
                    [] {
                        const QList<QWidget *> surfaces = pickSurfaces();
                        if (surfaces.size() != QGuiApplication::screens().size())
                            return false;
                        for (QWidget *surface : surfaces)
                            if (!surface->isVisible() || !surface->windowHandle()->isExposed())
                                return false;
                        return true;
                    },
                    10000);
            const qint64 surfacesUp = PickWatch::nowNs();
            input.button(false);
            QTest::qWait(150);
            if (!up || !input.press(spots[spot])
                || !QTest::qWaitFor([&] { return window.center() == spots[spot]; }, 5000)) {
                ++c.failed;
                continue;
            }
            QTest::qWait(30);
            watch.start(quint32(window.winId()), picture, expected[spot], false);
            const qint64 released = PickWatch::nowNs();
            input.button(false);
            watch.waitShown(5000);
            if (!QTest::qWaitFor([] { return pickSurfaces().isEmpty(); }, 5000)
                || watch.shown() < 0) {
                ++c.failed;
                continue;
            }
            c.arm.push_back(double(surfacesUp - armed) / 1e6);
            c.shown.push_back(double(watch.shown() - released) / 1e6);
        }
    }
    input.close();
    std::printf("\nPick to picture on GNOME (headless mutter, software rendering), through the "
                "portal: %d x %d at 200%%, %d picks each, at two spots in turn; milliseconds. "
                "\"running\": the last pick 0.3 s before; \"resting\": the cast ended after "
                "%d ms idle, opened again at the arming click with the token (%d times)\n",
        area.width(), area.height(), picks, PortalSession::idleEndMs,
        session.sessionsRestored() - restoredBefore);
    std::printf("%-10s %22s %22s %8s %7s\n", "cast", "release to picture", "arming to pick windows",
        "ended", "failed");
    std::printf("%-10s %10s %11s %10s %11s\n", "", "median", "worst", "median", "worst");
    for (const Case &c : cases) {
        const PickWatch::Figures shown = PickWatch::figures(c.shown);
        const PickWatch::Figures arm = PickWatch::figures(c.arm);
        std::printf("%-10s %10.1f %11.1f %10.1f %11.1f %8d %7d\n", c.name, shown.median,
            shown.worst, arm.median, arm.worst, c.ended, c.failed);
    }
    return 0;
}

QList<QSize> parseSizes(const QString &text)
{
    QList<QSize> sizes;
    for (const QString &item : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList parts = item.split(QLatin1Char('x'));
        const int w = parts.value(0).toInt(), h = parts.value(1).toInt();
        if (parts.size() != 2 || w <= 0 || h <= 0)
            return {};
        sizes << QSize(w, h);
    }
    return sizes;
}

} // namespace

int main(int argc, char *argv[])
{
    // Defaults that keep the whole table to a few minutes; the same options given win.
    std::vector<char *> args(argv, argv + argc);
    // Three short runs of each, their median reported: one slow run (a neighbour busy for
    // a moment) then leaves no mark.
    static char minTime[] = "--benchmark_min_time=0.1";
    static char repetitions[] = "--benchmark_repetitions=3";
    static char medianOnly[] = "--benchmark_report_aggregates_only=true";
    static char plain[] = "--benchmark_color=false";
    args.insert(args.begin() + 1, { minTime, repetitions, medianOnly, plain });
    int count = int(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());

    Options options;
    std::vector<char *> rest { args[0] };
    for (int i = 1; i < count; ++i) {
        const QString arg = QString::fromLocal8Bit(args[i]);
        const QString value = arg.section(QLatin1Char('='), 1);
        bool ok = true;
        if (arg.startsWith(QLatin1String("--csv=")))
            options.csv = value;
        else if (arg.startsWith(QLatin1String("--sizes=")))
            ok = !(options.sizes = parseSizes(value)).isEmpty();
        else if (arg.startsWith(QLatin1String("--live-seconds=")))
            options.liveSeconds = value.toInt(&ok);
        else if (arg.startsWith(QLatin1String("--idle-seconds=")))
            options.idleSeconds = value.toInt(&ok);
        else if (arg.startsWith(QLatin1String("--refreshes=")))
            options.refreshes = value.toInt(&ok);
        else if (arg.startsWith(QLatin1String("--picks=")))
            options.picks = value.toInt(&ok);
        else if (arg.startsWith(QLatin1String("--portal-live-seconds=")))
            options.portalLiveSeconds = value.toInt(&ok);
        else if (arg.startsWith(QLatin1String("--portal-idle-seconds=")))
            options.portalIdleSeconds = value.toInt(&ok);
        else if (arg.startsWith(QLatin1String("--portal-idle-rounds=")))
            ok = (options.portalIdleRounds = value.toInt(&ok)) > 0;
        else if (arg.startsWith(QLatin1String("--portal-still-seconds=")))
            options.portalStillSeconds = value.toInt(&ok);
        else if (arg.startsWith(QLatin1String("--portal-picks=")))
            options.portalPicks = value.toInt(&ok);
        else if (arg == QLatin1String("--animate"))
            options.animate = true;
        else if (arg.startsWith(QLatin1String("--blink="))) {
            options.blink = QPoint(value.section(QLatin1Char(','), 0, 0).toInt(&ok),
                value.section(QLatin1Char(','), 1).toInt());
        }
        else
            rest.push_back(args[i]);
        if (!ok) {
            std::fprintf(stderr, "zoomlet_bench: cannot use %s\n", args[i]);
            return 2;
        }
    }

    double fontScale = 1.0;
    QString error;
    int restCount = int(rest.size());
    rest.push_back(nullptr);
    // The program's own start-up, so that every size is in device pixels here too.
    if (!Platform::prepare(restCount, rest.data(), &fontScale, &error)) {
        std::fprintf(stderr, "zoomlet_bench: %s\n", qPrintable(error));
        return 1;
    }
    QApplication app(restCount, rest.data());
    if (options.portalLiveSeconds > 0)
        return portalLive(options.portalLiveSeconds);
    if (options.portalPicks > 0)
        return portalPicks(options.portalPicks);
    if (options.portalIdleSeconds > 0 || options.portalStillSeconds > 0) {
        if (options.portalIdleSeconds > 0) {
            if (const int failed = portalIdle(options.portalIdleSeconds, options.portalIdleRounds))
                return failed;
        }
        if (options.portalStillSeconds > 0)
            return portalStill(options.portalStillSeconds, options.portalIdleRounds);
        return 0;
    }
    if (options.animate)
        return animate();
    if (options.blink.x() >= 0)
        return blink(options.blink);

    Bench bench(options);
    if (!bench.setUp())
        return 1;
    bench.registerStages();
    Collector results;
    benchmark::RunSpecifiedBenchmarks(&results);
    bench.report(results);
    bench.releaseFrames();
    if (options.liveSeconds > 0) {
        bench.live();
        bench.still();
    }
    bench.serverCost();
    if (options.idleSeconds > 0)
        bench.idle();
    if (options.refreshes > 0)
        bench.memory();
    bench.crop();
    if (options.picks > 0)
        bench.picks();
    bench.targets();
    benchmark::Shutdown();
    return 0;
}
