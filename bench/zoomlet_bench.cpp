// How fast the magnifier's two hot paths are, each against a reference measured in the same
// run, so that the ratios mean the same on a slow machine as on a fast one. It asserts
// nothing about time and it is no test: run it by hand, on an X server of its own,
//
//     tests/xvfb-run.sh build/bench/zoomlet_bench
//
// Without DISPLAY only the enlargement is measured; the capture needs an X server.

#include "magnify.h"
#include "platform.h"
#include "screengrab.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

namespace {

constexpr int repetitions = 21; // timed runs per candidate; the median is reported
constexpr qint64 minRunTime = 10'000'000; // ns per timed run, calls repeated to reach it
constexpr qint64 warmUpTime = 50'000'000; // ns of untimed calls before the first timed run
constexpr int maxCalls = 100'000; // calls per timed run, for the very fastest candidates

// A typical picture area: what a large zoomlet window enlarges into.
constexpr int areaWidth = 1000; // device pixels
constexpr int areaHeight = 700; // device pixels

// Keeps the compiler from dropping work whose result nobody reads.
volatile quint32 sink = 0;

struct Candidate
{
    explicit Candidate(std::function<void()> once) : call(std::move(once)) { }

    std::function<void()> call;
    int calls = 1; // per timed run, found by calibrate()
    std::vector<double> samples; // ns per call, one for each timed run
};

double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    const auto middle = values.begin() + values.size() / 2;
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// The warm-up lasts long enough for the clock to speed up and for the allocator to settle
// on its sizes; a single call before timing left the first figures up to twice too slow.
void calibrate(Candidate &candidate)
{
    QElapsedTimer timer;
    timer.start();
    qint64 calls = 0;
    do {
        candidate.call();
        ++calls;
    } while (timer.nsecsElapsed() < warmUpTime);
    const qint64 once = std::max<qint64>(timer.nsecsElapsed() / calls, 1);
    candidate.calls = int(std::clamp<qint64>(minRunTime / once, 1, maxCalls));
}

// The candidates take turns run by run, so that a change of clock speed or a noisy
// neighbour half-way through hits all of them alike.
void measure(std::vector<Candidate> &candidates)
{
    for (Candidate &candidate : candidates)
        calibrate(candidate);
    QElapsedTimer timer;
    for (int run = 0; run < repetitions; ++run) {
        for (Candidate &candidate : candidates) {
            timer.start();
            for (int i = 0; i < candidate.calls; ++i)
                candidate.call();
            candidate.samples.push_back(double(timer.nsecsElapsed()) / candidate.calls);
        }
    }
}

// Every pixel its own colour, so that no copy can get away with one fill.
QImage patternImage(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    if (image.isNull())
        return image;
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = qRgb(x * 7, y * 13, (x ^ y) & 0xff);
    }
    return image;
}

bool benchReplicate()
{
    std::printf("Enlargement: Magnify::replicate() against QImage::scaled(Qt::FastTransformation)\n"
                "Picture area %d x %d, source = area / zoom rounded up; ns per output pixel,\n"
                "median of %d runs. memcpy: the output's bytes between two buffers already "
                "allocated.\n\n",
        areaWidth, areaHeight, repetitions);
    std::printf("zoom  source    output     replicate   scaled   memcpy   rep/scaled  "
                "rep/memcpy  same\n");

    for (const int zoom : { 2, 3, 4, 8, 16 }) {
        const QImage source
            = patternImage((areaWidth + zoom - 1) / zoom, (areaHeight + zoom - 1) / zoom);
        if (source.isNull()) {
            std::fprintf(stderr, "zoomlet_bench: not enough memory for a test picture\n");
            return false;
        }
        const QSize outSize = source.size() * zoom;
        const size_t outBytes = size_t(outSize.width()) * outSize.height() * sizeof(QRgb);
        std::vector<uchar> from(outBytes, 0x5a), to(outBytes);

        std::vector<Candidate> candidates {
            // [0] ours
            Candidate([&] { sink = sink + Magnify::replicate(source, zoom).constBits()[0]; }),
            // [1] Qt's
            Candidate([&] {
                const QImage out
                    = source.scaled(outSize, Qt::IgnoreAspectRatio, Qt::FastTransformation);
                sink = sink + out.constBits()[0];
            }),
            // [2] the floor: writing that many bytes at all
            Candidate([&] {
                std::memcpy(to.data(), from.data(), outBytes);
                sink = sink + to[outBytes / 2];
            }),
        };
        measure(candidates);

        // Only a ratio between identical results means anything.
        const QImage ours = Magnify::replicate(source, zoom);
        const QImage theirs = source.scaled(outSize, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                                  .convertToFormat(QImage::Format_RGB32);
        const bool same = !ours.isNull() && ours == theirs;

        const double pixels = double(outSize.width()) * outSize.height();
        const double replicate = median(candidates[0].samples) / pixels;
        const double scaled = median(candidates[1].samples) / pixels;
        const double copy = median(candidates[2].samples) / pixels;
        const QByteArray sourceText
            = QByteArray::number(source.width()) + 'x' + QByteArray::number(source.height());
        const QByteArray outText
            = QByteArray::number(outSize.width()) + 'x' + QByteArray::number(outSize.height());
        std::printf("%4d  %-8s  %-9s  %9.3f  %7.3f  %7.3f  %10.2f  %10.2f  %s\n", zoom,
            sourceText.constData(), outText.constData(), replicate, scaled, copy,
            replicate / scaled, replicate / copy, same ? "yes" : "NO");
    }
    return true;
}

bool benchCapture(int argc, char **argv)
{
    std::printf("\nCapture: ScreenGrab::grab() against one QScreen::grabWindow(0, x, y, w, h)\n");
    double fontScale = 1.0;
    QString error;
    // The same start-up as the program's, so that the sizes are device pixels here too.
    if (!Platform::prepare(argc, argv, &fontScale, &error)) {
        std::printf("skipped: %s\n", qPrintable(error));
        return true;
    }
    QGuiApplication app(argc, argv);
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen) {
        std::printf("skipped: the display has no screen\n");
        return true;
    }
    const QRect geometry = screen->geometry();
    ScreenGrabber grabber;
    std::printf("Display %s, primary screen %d x %d; microseconds per call, median of %d "
                "runs.\n\n",
        qgetenv("DISPLAY").constData(), geometry.width(), geometry.height(), repetitions);
    std::printf("size       zoom  grab      grabWindow  grab/grabWindow  same\n");

    // What the picture area above needs at zoom 1, 2, 4 and 16, kept on the primary screen.
    for (const int zoom : { 1, 2, 4, 16 }) {
        const QSize size(std::min((areaWidth + zoom - 1) / zoom, geometry.width()),
            std::min((areaHeight + zoom - 1) / zoom, geometry.height()));
        const QRect rect(geometry.topLeft(), size);

        std::vector<Candidate> candidates {
            // [0] ours, composed from every monitor
            Candidate([&] { sink = sink + grabber.grab(rect).constBits()[0]; }),
            // [1] one request to the X server, nothing around it
            Candidate([&] {
                const QPixmap pixels = screen->grabWindow(0, 0, 0, size.width(), size.height());
                sink = sink + pixels.width();
            }),
        };
        measure(candidates);

        const QImage ours = grabber.grab(rect);
        const QImage theirs = screen->grabWindow(0, 0, 0, size.width(), size.height())
                                  .toImage()
                                  .convertToFormat(QImage::Format_RGB32);
        if (ours.isNull() || theirs.isNull()) {
            std::fprintf(stderr, "zoomlet_bench: the screen of %s could not be read\n",
                qgetenv("DISPLAY").constData());
            return false;
        }
        const double grab = median(candidates[0].samples) / 1000.0;
        const double raw = median(candidates[1].samples) / 1000.0;
        const QByteArray sizeText
            = QByteArray::number(size.width()) + 'x' + QByteArray::number(size.height());
        std::printf("%-9s  %4d  %8.1f  %10.1f  %15.2f  %s\n", sizeText.constData(), zoom, grab, raw,
            grab / raw, ours == theirs ? "yes" : "NO");
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    // No application object yet: the enlargement is pure QImage work and needs no platform.
    if (!benchReplicate())
        return 1;
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::printf("\nCapture: skipped, DISPLAY is not set (run through tests/xvfb-run.sh)\n");
        return 0;
    }
    return benchCapture(argc, argv) ? 0 : 1;
}
