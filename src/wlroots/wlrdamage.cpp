#include "wlroots/wlrdamage.h"

#include "wlroots/wlprotocols.h"
#include "wlroots/wlrframe.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace {

// The frame that waits for damage copies this many layout pixels square, or the whole
// output where it is smaller: its buffer's size tells the output's scale.
constexpr int watchedSide = 16; // layout pixels
// How long a refresh waits for the compositor to draw an output frame that tells whether a
// watch waits again; past it, the refresh reads.
constexpr int settleTimeoutMs = 200;

} // namespace

struct WlrDamage::Watch
{
    enum class State { Asked, Waiting, Failed };

    ~Watch() { release(); }
    void release()
    {
        if (frame)
            zwlr_screencopy_frame_v1_destroy(frame);
        frame = nullptr;
        releaseProbe();
    }
    void releaseProbe()
    {
        if (probe)
            zwlr_screencopy_frame_v1_destroy(probe);
        probe = nullptr;
    }

    WlrDamage *owner = nullptr;
    quint32 outputName = 0;
    zwlr_screencopy_frame_v1 *frame = nullptr;
    State state = State::Failed;
    std::unique_ptr<WlShmBuffer> pixels;
    QSize watched; // layout pixels that the frame copies
    QRect told; // output pixels, told by the frame that waits now
    // The compositor keeps what it draws while no frame of ours waits, and tells it only with
    // the next answer: from our answer until the frame asked next reaches it, its silence
    // says nothing. A plain copy asked after that frame is answered at the first output frame
    // drawn after both arrived, after the frame that waits if that one has anything to tell.
    zwlr_screencopy_frame_v1 *probe = nullptr;
    std::unique_ptr<WlShmBuffer> probePixels;
    bool settled = false; // the plain copy came back with the frame still waiting
    quint64 answers = 0; // how many came, for a refresh to tell a new one
    // Since the last read: whether the compositor has drawn, where (output pixels, a box
    // around all of it) and at which output frame last.
    bool answered = false;
    QRect drawn;
    quint64 answeredAt = 0;
};

struct WlrDamageListener
{
    using Watch = WlrDamage::Watch;

    static void buffer(void *data, zwlr_screencopy_frame_v1 *handle, uint32_t format,
        uint32_t width, uint32_t height, uint32_t stride)
    {
        auto *watch = static_cast<Watch *>(data);
        if (watch->state != Watch::State::Asked)
            return;
        if (!watch->pixels
            || !watch->pixels->matches(int(width), int(height), int(stride), format))
            watch->pixels = WlShmBuffer::create(watch->owner->wayland.shm(), int(width),
                int(height), int(stride), format);
        if (!watch->pixels) {
            watch->state = Watch::State::Failed;
            return;
        }
        watch->state = Watch::State::Waiting;
        zwlr_screencopy_frame_v1_copy_with_damage(handle, watch->pixels->buffer);
        watch->owner->askProbe(*watch);
        // Told between reads, with nobody else to send it on.
        watch->owner->wayland.flush();
    }
    static void flags(void *, zwlr_screencopy_frame_v1 *, uint32_t) { }
    static void ready(void *data, zwlr_screencopy_frame_v1 *, uint32_t secondsHigh,
        uint32_t secondsLow, uint32_t nanoseconds)
    {
        auto *watch = static_cast<Watch *>(data);
        if (watch->state != Watch::State::Waiting)
            return;
        watch->answered = true;
        ++watch->answers;
        watch->drawn |= watch->told.isEmpty() ? QRect(0, 0, 1 << 16, 1 << 16) : watch->told;
        watch->answeredAt
            = ((quint64(secondsHigh) << 32 | secondsLow) * 1'000'000'000ull) + nanoseconds;
        // Asked again at once: the new frame makes the compositor draw a frame of the output,
        // which answers it if anything was drawn in between.
        watch->owner->rearm(*watch);
    }
    static void failed(void *data, zwlr_screencopy_frame_v1 *)
    {
        static_cast<Watch *>(data)->state = Watch::State::Failed;
    }
    static void damage(void *data, zwlr_screencopy_frame_v1 *, uint32_t x, uint32_t y,
        uint32_t width, uint32_t height)
    {
        auto *watch = static_cast<Watch *>(data);
        // The compositor's numbers, cut to what a frame holds before any arithmetic.
        watch->told |= WlrFrame::damageRect(x, y, width, height);
    }

    static const zwlr_screencopy_frame_v1_listener listener;
};

const zwlr_screencopy_frame_v1_listener WlrDamageListener::listener
    = { buffer, flags, ready, failed, damage };

// The plain copy that tells when the watch's frame waits again.
struct WlrDamageProbeListener
{
    using Watch = WlrDamage::Watch;

    static void buffer(void *data, zwlr_screencopy_frame_v1 *handle, uint32_t format,
        uint32_t width, uint32_t height, uint32_t stride)
    {
        auto *watch = static_cast<Watch *>(data);
        if (watch->state != Watch::State::Waiting)
            return;
        if (!watch->probePixels
            || !watch->probePixels->matches(int(width), int(height), int(stride), format))
            watch->probePixels = WlShmBuffer::create(watch->owner->wayland.shm(), int(width),
                int(height), int(stride), format);
        if (!watch->probePixels) {
            watch->state = Watch::State::Failed;
            return;
        }
        zwlr_screencopy_frame_v1_copy(handle, watch->probePixels->buffer);
        watch->owner->wayland.flush();
    }
    static void flags(void *, zwlr_screencopy_frame_v1 *, uint32_t) { }
    static void ready(void *data, zwlr_screencopy_frame_v1 *, uint32_t, uint32_t, uint32_t)
    {
        auto *watch = static_cast<Watch *>(data);
        // Had the watch's frame been answered at this output frame, its answer would have come
        // first and taken this copy with it.
        if (watch->state == Watch::State::Waiting)
            watch->settled = true;
        watch->releaseProbe();
    }
    static void failed(void *data, zwlr_screencopy_frame_v1 *)
    {
        static_cast<Watch *>(data)->state = Watch::State::Failed;
    }
    static void damage(void *, zwlr_screencopy_frame_v1 *, uint32_t, uint32_t, uint32_t, uint32_t)
    { }

    static const zwlr_screencopy_frame_v1_listener listener;
};

const zwlr_screencopy_frame_v1_listener WlrDamageProbeListener::listener
    = { buffer, flags, ready, failed, damage };

WlrDamage::WlrDamage(WlConnection &connection) : wayland(connection)
{
    // A frame of an output that is gone is answered with failed, and goes with it.
    connect(&wayland, &WlConnection::outputRemoved, this,
        [this](quint32 globalName) { watches.erase(globalName); });
}

WlrDamage::~WlrDamage() = default;

const WlConnection::Output *WlrDamage::readyOutput(quint32 globalName) const
{
    for (const auto &output : wayland.outputs())
        if (output->globalName == globalName && output->ready())
            return output.get();
    return nullptr;
}

void WlrDamage::rearm(Watch &watch)
{
    if (const WlConnection::Output *output = readyOutput(watch.outputName)) {
        arm(watch, *output);
        wayland.flush();
        return;
    }
    watch.release();
    watch.state = Watch::State::Failed;
}

void WlrDamage::askProbe(Watch &watch)
{
    const WlConnection::Output *output = readyOutput(watch.outputName);
    if (!output) {
        watch.state = Watch::State::Failed;
        return;
    }
    watch.releaseProbe();
    // The watch's own region, which the compositor is known to copy at any scale.
    watch.probe = zwlr_screencopy_manager_v1_capture_output_region(wayland.screencopy(), 0,
        output->output, 0, 0, watch.watched.width(), watch.watched.height());
    zwlr_screencopy_frame_v1_add_listener(watch.probe, &WlrDamageProbeListener::listener, &watch);
}

void WlrDamage::arm(Watch &watch, const WlConnection::Output &output)
{
    watch.release();
    watch.owner = this;
    watch.outputName = output.globalName;
    watch.told = QRect();
    watch.settled = false;
    watch.watched = output.logical.size().boundedTo(QSize(watchedSide, watchedSide));
    watch.frame = zwlr_screencopy_manager_v1_capture_output_region(wayland.screencopy(), 0,
        output.output, 0, 0, watch.watched.width(), watch.watched.height());
    zwlr_screencopy_frame_v1_add_listener(watch.frame, &WlrDamageListener::listener, &watch);
    watch.state = Watch::State::Asked;
}

void WlrDamage::takeBeforeRead(const QRect &rect)
{
    for (const auto &output : wayland.outputs()) {
        if (!output->ready() || !output->logical.intersects(rect))
            continue;
        std::unique_ptr<Watch> &watch = watches[output->globalName];
        if (!watch)
            watch = std::make_unique<Watch>();
        // One that waits goes on waiting: what it is answered with is sorted out by when.
        if (watch->state == Watch::State::Failed)
            arm(*watch, *output);
        watch->answered = false;
        watch->drawn = QRect();
    }
    wayland.flush();
}

void WlrDamage::readAt(quint32 globalName, quint64 shownAt)
{
    quint64 &last = lastRead[globalName];
    last = std::max(last, shownAt);
}

bool WlrDamage::drawnIn(const QRect &rect)
{
    // A watch answered lately may not wait again yet; what was drawn since its answer comes
    // with its next one. Until each under the view waits again or answers, it cannot tell.
    std::vector<std::pair<quint32, quint64>> unsettled; // the output's global name, answers
    for (const auto &output : wayland.outputs()) {
        if (!output->ready() || !output->logical.intersects(rect))
            continue;
        const auto found = watches.find(output->globalName);
        if (found != watches.end() && found->second->state != Watch::State::Failed
            && !found->second->settled)
            unsettled.emplace_back(output->globalName, found->second->answers);
    }
    const auto told = [&] {
        return std::all_of(unsettled.begin(), unsettled.end(), [&](const auto &asked) {
            // Looked up again each time: an output that goes takes its watch with it.
            const auto found = watches.find(asked.first);
            return found == watches.end() || found->second->state == Watch::State::Failed
                || found->second->settled || found->second->answers != asked.second;
        });
    };
    if (!wayland.dispatchUntil(told, settleTimeoutMs))
        return true;

    bool drawn = false;
    for (const auto &output : wayland.outputs()) {
        if (!output->ready() || !output->logical.intersects(rect))
            continue;
        const auto found = watches.find(output->globalName);
        if (found == watches.end())
            return true;
        Watch &watch = *found->second;
        if (watch.state == Watch::State::Failed)
            return true;
        if (!watch.answered)
            continue;
        const auto read = lastRead.find(output->globalName);
        // Drawn at the very output frame that a read copied, or before it: that read has it.
        const bool readSince = read != lastRead.end() && watch.answeredAt <= read->second;
        QRect where = output->logical;
        const WlShmBuffer *pixels = watch.pixels.get();
        if (output->transform == WL_OUTPUT_TRANSFORM_NORMAL && pixels && pixels->width > 0
            && pixels->height > 0) {
            // Output pixels to layout pixels; at a fractional scale widened by one for the
            // rounding.
            const double sx = double(pixels->width) / watch.watched.width();
            const double sy = double(pixels->height) / watch.watched.height();
            const int pad = sx == std::floor(sx) && sy == std::floor(sy) ? 0 : 1;
            const int left = int(std::floor(watch.drawn.left() / sx)) - pad;
            const int top = int(std::floor(watch.drawn.top() / sy)) - pad;
            const int right = int(std::ceil((watch.drawn.right() + 1) / sx)) + pad;
            const int bottom = int(std::ceil((watch.drawn.bottom() + 1) / sy)) + pad;
            where = QRect(QPoint(left, top), QPoint(right - 1, bottom - 1))
                        .translated(output->logical.topLeft());
        }
        if (!readSince && where.intersects(rect)) {
            // Kept: the read that follows takes it.
            drawn = true;
            continue;
        }
        // Drawn elsewhere, or read already: only what comes next counts.
        watch.answered = false;
        watch.drawn = QRect();
    }
    wayland.flush();
    return drawn;
}
