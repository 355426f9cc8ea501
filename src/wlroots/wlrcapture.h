#ifndef WLRCAPTURE_H
#define WLRCAPTURE_H

#include "capture/capturebackend.h"
#include "capture/outputscale.h"
#include "wlroots/wlconnection.h"

#include <QRegion>

#include <memory>
#include <vector>

struct zwlr_screencopy_frame_v1;
class WlrDamage;

// The arithmetic of turning a compositor's frame into the capture, free of any compositor.
namespace WlrFrame {

// The wl_shm formats that a frame may come in and be read: 32 bits a pixel, red, green and
// blue in either order.
bool isSupported(quint32 format);

// Where a frame lies on its output. Capture pixel p of the frame's area shows layout pixel
// `layout` + p (output-local), and so the output pixel at which that begins; the frame's
// top-left pixel is output pixel `origin` (upright, as the layout has it). The default is a
// frame of scale-1 pixels, one for each capture pixel.
struct Placement
{
    OutputScale scale;
    QPoint layout;
    QPoint origin;
};

// Copies a frame of `size` pixels (`stride` bytes a row, top row last when `yInvert`) into
// `area` of `target` (Format_RGB32), opaque. On a scaled output each capture pixel is the
// output pixel at which its layout pixel begins, never a blend of several; a capture pixel
// past the frame (a compositor that rounded its end down) shows the frame's last one.
// `transform` is the output's wl_output transform: the frame is in the output's own
// orientation, turned (and flipped) against the layout.
void copy(const uchar *pixels, const QSize &size, int stride, quint32 format, bool yInvert,
    QImage &target, const QRect &area, const Placement &placement = {}, int transform = 0);

// The pixel of a frame of `frame` pixels, in the output's own orientation, that shows
// position `upright` of the frame turned upright (as the layout has it).
QPoint framePixel(const QPoint &upright, const QSize &frame, int transform);

// The frame pixel, upright, that capture pixel `pos` of a frame's area shows.
QPoint sourcePixel(const QPoint &pos, const Placement &placement);

} // namespace WlrFrame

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
    WlShmBuffer *bufferFor(int width, int height, int stride, quint32 format);

    QList<QRect> outputLayout() const;

    std::unique_ptr<WlConnection> wayland;
    // What was drawn since the last grab(); none where the compositor cannot tell.
    std::unique_ptr<WlrDamage> damage;
    QList<QRect> grabbedLayout; // the outputs when the last grab() began
    std::vector<std::unique_ptr<WlShmBuffer>> buffers;
    quint64 captures = 0;
    int made = 0;
    qint64 waitNs = 0;
    bool unanswered = false; // the last capture's wait ran out
    QImage turnedFrame; // a turned output's whole frame, upright, kept for the next capture
};

#endif
