#ifndef WLRCAPTURE_H
#define WLRCAPTURE_H

#include "capture/capturebackend.h"
#include "capture/outputscale.h"
#include "wlroots/wlconnection.h"
#include "wlroots/wlrframe.h"

#include <QRegion>

#include <memory>
#include <vector>

struct zwlr_screencopy_frame_v1;
class WlrDamage;

// wlroots compositors (sway, Hyprland, river, labwc, Wayfire): the compositor copies each
// output's share of the rectangle into wl_shm buffers that are kept from capture to capture,
// over the program's own Wayland connection. Rectangles are in the compositor's logical
// layout, read from xdg-output.
class WlrCapture : public CaptureBackend
{
public:
    // Null unless the compositor that WAYLAND_DISPLAY names offers screencopy and
    // xdg-output.
    static std::unique_ptr<WlrCapture> create();
    // The same on a connection made already, which it takes only when it serves.
    static std::unique_ptr<WlrCapture> create(std::unique_ptr<WlConnection> &connection);
    explicit WlrCapture(std::unique_ptr<WlConnection> connection);
    ~WlrCapture() override;
    WlrCapture(const WlrCapture &) = delete;
    WlrCapture &operator=(const WlrCapture &) = delete;

    const char *name() const override { return "wlr-screencopy"; }
    QRect desktopRect() override;
    bool grab(const QRect &rect, const QRect &desktop, QImage &image) override;
    bool changedSinceLastGrab(const QRect &rect) override;
    std::unique_ptr<Picker> createPicker(QWidget *window) override;

    // The whole of `output` at its own pixels (larger than its logical size on a scaled
    // output), y_invert undone: what a picker shows while it waits for the press.
    bool grabOutput(const WlConnection::Output &output, QImage &image);

    WlConnection &connection() { return *wayland; }
    // How many wl_shm buffers were made so far, and how many are kept now.
    int buffersMade() const { return made; }
    int buffersKept() const { return int(buffers.size()); }
    // The wl_shm format of the last frame that a capture read.
    quint32 lastFormat() const { return readFormat; }
    // How long the last capture waited for the compositor's copies, before converting them.
    qint64 lastWaitNs() const { return waitNs; }

    // The longest a capture waits for the compositor; once one has waited in vain, the next
    // ones wait only briefly until the compositor answers again, so that the window stays
    // usable meanwhile.
    static constexpr int captureTimeout = 1000; // milliseconds
    static constexpr int retryTimeout = 100; // milliseconds

private:
    struct Frame;
    friend struct WlrFrameListener;

    // Waits for every frame, then makes `image` `size` big (the first frame's size when
    // invalid), `black` (image coordinates) black, with each frame in its place: false when
    // any frame failed or did not come in time, and `image` is left as it was then.
    bool captureFrames(std::vector<std::unique_ptr<Frame>> &frames, QImage &image,
        const QSize &size, const QRegion &black);
    WlShmBuffer *bufferFor(const WlrFrame::BufferShape &shape);

    QList<QRect> outputLayout() const;

    std::unique_ptr<WlConnection> wayland;
    // What was drawn since the last grab(); none where the compositor cannot tell.
    std::unique_ptr<WlrDamage> damage;
    QList<QRect> grabbedLayout; // the outputs when the last grab() began
    std::vector<std::unique_ptr<WlShmBuffer>> buffers;
    quint64 captures = 0;
    int made = 0;
    qint64 waitNs = 0;
    quint32 readFormat = 0;
    bool unanswered = false; // the last capture's wait ran out
    bool refusedOutputTold = false; // that an output's description is left out
    QImage turnedFrame; // a turned output's whole frame, upright, kept for the next capture
};

#endif
