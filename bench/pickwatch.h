// How fast a pick shows, read black-box: a thread with an X connection of its own reads the
// window's picture area from its X server (Xvfb, or the Xwayland that the window is drawn
// through) as fast as the server answers, and notes when its pixels first were the picture
// that the pick must bring. The pick ends with the release of the button, which the watch
// sees go up in the X server's own pointer state where that server takes the input (X11),
// or whose request the caller sends at a time it notes (a compositor's virtual pointer).
#pragma once

#include <QEventLoop>
#include <QImage>
#include <QRect>
#include <QTimer>

#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace PickWatch {

inline qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The picture area's pixels as the X server gives them (32 bits a pixel, the top byte of
// undefined value masked off), `rect` in the window's coordinates; empty on failure.
inline std::vector<quint32> readPixels(
    xcb_connection_t *connection, quint32 window, const QRect &rect)
{
    xcb_get_image_reply_t *reply = xcb_get_image_reply(connection,
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, int16_t(rect.x()),
            int16_t(rect.y()), uint16_t(rect.width()), uint16_t(rect.height()), ~0u),
        nullptr);
    std::vector<quint32> pixels;
    if (!reply)
        return pixels;
    const size_t count = size_t(rect.width()) * size_t(rect.height());
    if (reply->depth >= 24 && size_t(xcb_get_image_data_length(reply)) >= count * 4) {
        pixels.resize(count);
        std::memcpy(pixels.data(), xcb_get_image_data(reply), count * 4);
        for (quint32 &pixel : pixels)
            pixel &= 0x00ffffffu;
    }
    std::free(reply);
    return pixels;
}

// A pixel of an expected picture that may be anything.
constexpr quint32 anyPixel = 0xff000000u;

// What the picture area must show: the pattern at `capture` (screen coordinates), each
// pixel as a zoom x zoom block from the area's top-left corner; anything within `any`
// (screen coordinates), where a compositor draws its pointer into the capture.
inline std::vector<quint32> expectedPicture(const QSize &area, const QRect &capture, int zoom,
    const std::function<QRgb(int, int)> &pattern, const QRect &any = QRect())
{
    std::vector<quint32> pixels(size_t(area.width()) * size_t(area.height()));
    for (int y = 0; y < area.height(); ++y) {
        for (int x = 0; x < area.width(); ++x) {
            const QPoint at(capture.x() + x / zoom, capture.y() + y / zoom);
            pixels[size_t(y) * size_t(area.width()) + size_t(x)]
                = any.contains(at) ? anyPixel : pattern(at.x(), at.y()) & 0x00ffffffu;
        }
    }
    return pixels;
}

inline bool matches(const std::vector<quint32> &pixels, const std::vector<quint32> &expected)
{
    if (pixels.size() != expected.size())
        return false;
    for (size_t i = 0; i < pixels.size(); ++i)
        if (expected[i] != anyPixel && pixels[i] != expected[i])
            return false;
    return true;
}

class Watch
{
public:
    Watch() : connection(xcb_connect(nullptr, nullptr)) { }
    ~Watch()
    {
        finish();
        xcb_disconnect(connection);
    }
    Watch(const Watch &) = delete;
    Watch &operator=(const Watch &) = delete;

    bool isValid() const { return !xcb_connection_has_error(connection); }
    std::vector<quint32> read(quint32 window, const QRect &rect)
    {
        return readPixels(connection, window, rect);
    }

    // Watches `rect` of `window` for `expected`, from now; with `button`, also for the
    // pointer's buttons to go up after they were seen down.
    void start(quint32 window, const QRect &rect, std::vector<quint32> expected, bool button)
    {
        finish();
        releasedNs = -1;
        shownNs = -1;
        reads = 0;
        done = false;
        thread = std::thread([this, window, rect, button, expected = std::move(expected)] {
            bool down = false;
            qint64 lastDownNs = -1;
            while (!done) {
                if (button && releasedNs < 0) {
                    // Only the button until it is up: each answer comes in a few microseconds.
                    const qint64 asked = nowNs();
                    xcb_query_pointer_reply_t *pointer = xcb_query_pointer_reply(
                        connection, xcb_query_pointer(connection, root()), nullptr);
                    const qint64 answered = nowNs();
                    if (!pointer)
                        break;
                    const bool pressed = pointer->mask
                        & (XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_3);
                    std::free(pointer);
                    if (pressed) {
                        down = true;
                        lastDownNs = answered;
                    } else if (down) {
                        // Between the last answer that had it down and this question.
                        releasedNs = (lastDownNs + asked) / 2;
                    }
                    continue;
                }
                const std::vector<quint32> pixels = readPixels(connection, window, rect);
                const qint64 answered = nowNs();
                ++reads;
                if (matches(pixels, expected)) {
                    shownNs = answered;
                    break;
                }
            }
            done = true;
            const std::lock_guard<std::mutex> lock(waitingLock);
            if (waiting)
                QMetaObject::invokeMethod(waiting, &QEventLoop::quit, Qt::QueuedConnection);
        });
    }
    // Runs the event loop until the picture is seen or `timeoutMs` have passed, then stops
    // watching. The loop sleeps only in its wait for events, so that the window takes its
    // input at once (QTest::qWaitFor sleeps 10 ms at a time between its looks).
    void waitShown(int timeoutMs)
    {
        QEventLoop loop;
        {
            const std::lock_guard<std::mutex> lock(waitingLock);
            waiting = &loop;
        }
        if (!done) {
            QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
            loop.exec();
        }
        {
            const std::lock_guard<std::mutex> lock(waitingLock);
            waiting = nullptr;
        }
        finish();
    }
    // Stops watching; then the times below, -1 where not seen.
    void finish()
    {
        done = true;
        if (thread.joinable())
            thread.join();
    }
    qint64 released() const { return releasedNs; }
    qint64 shown() const { return shownNs; }
    int readCount() const { return reads; }

private:
    xcb_window_t root() { return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root; }

    xcb_connection_t *connection;
    std::thread thread;
    std::atomic<bool> done { true };
    std::atomic<qint64> releasedNs { -1 };
    std::atomic<qint64> shownNs { -1 };
    std::atomic<int> reads { 0 };
    std::mutex waitingLock;
    QEventLoop *waiting = nullptr;
};

// Runs the event loop until `done` or `timeoutMs` have passed, looking every millisecond;
// returns done(). Unlike QTest::qWaitFor, which sleeps 10 ms at a time between its looks,
// the program's events are taken at once.
inline bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QEventLoop loop;
    QTimer look;
    look.setTimerType(Qt::PreciseTimer);
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    if (!done()) {
        look.start(1);
        loop.exec();
    }
    return done();
}

// Median and worst of `values`, and how many.
struct Figures
{
    double median = 0;
    double worst = 0;
    int count = 0;
};
inline Figures figures(std::vector<double> values)
{
    Figures f;
    f.count = int(values.size());
    if (values.empty())
        return f;
    std::sort(values.begin(), values.end());
    f.median = values.size() % 2 ? values[values.size() / 2]
                                 : (values[values.size() / 2 - 1] + values[values.size() / 2]) / 2;
    f.worst = values.back();
    return f;
}

} // namespace PickWatch
