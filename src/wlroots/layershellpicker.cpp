#include "wlroots/layershellpicker.h"

#include "wlroots/wlprotocols.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "wlr-layer-shell-unstable-v1-client-protocol.h"

namespace {

constexpr int crossSize = 23; // cursor pixels, odd so that the hot spot is the middle one
constexpr quint32 buttonPressed = WL_POINTER_BUTTON_STATE_PRESSED;

// A buffer of `image`'s size holding its pixels, opaque; null when it cannot be had.
std::unique_ptr<WlShmBuffer> bufferOf(wl_shm *shm, const QImage &image, quint32 format)
{
    std::unique_ptr<WlShmBuffer> buffer
        = WlShmBuffer::create(shm, image.width(), image.height(), image.width() * 4, format);
    if (!buffer)
        return nullptr;
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(buffer->data + qsizetype(y) * buffer->stride, image.constScanLine(y),
            size_t(image.width()) * 4);
    return buffer;
}

} // namespace

// One output's surface while the picker is armed.
struct LayerShellPicker::Overlay
{
    ~Overlay()
    {
        if (shownCallback)
            wl_callback_destroy(shownCallback);
        if (viewport)
            wp_viewport_destroy(viewport);
        if (layer)
            zwlr_layer_surface_v1_destroy(layer);
        if (surface)
            wl_surface_destroy(surface);
    }

    LayerShellPicker *owner = nullptr;
    quint32 outputName = 0; // the output's registry name
    wl_output *output = nullptr;
    QRect logical; // layout coordinates of the output
    QRect desktop; // the program's desktop coordinates of the output
    wl_surface *surface = nullptr;
    zwlr_layer_surface_v1 *layer = nullptr;
    wp_viewport *viewport = nullptr; // where the frame's pixels are the output's own
    wl_callback *shownCallback = nullptr;
    QImage frame; // as it will be shown; ARGB32 and clear where none could be had
    bool hasFrame = false;
    int bufferScale = 1;
    QSize surfaceSize; // layout pixels; past the output's far edges where `viewport` is set
    std::unique_ptr<WlShmBuffer> buffer;
    bool shown = false;
};

struct LayerShellListeners
{
    using Overlay = LayerShellPicker::Overlay;

    static void configure(
        void *data, zwlr_layer_surface_v1 *, uint32_t serial, uint32_t width, uint32_t height)
    {
        auto *overlay = static_cast<Overlay *>(data);
        overlay->owner->configure(*overlay, serial, int(width), int(height));
    }
    static void closed(void *data, zwlr_layer_surface_v1 *)
    {
        auto *overlay = static_cast<Overlay *>(data);
        overlay->owner->removeOverlay(overlay->outputName);
    }
    static void shown(void *data, wl_callback *callback, uint32_t)
    {
        auto *overlay = static_cast<Overlay *>(data);
        wl_callback_destroy(callback);
        overlay->shownCallback = nullptr;
        overlay->shown = true;
    }

    static void enter(
        void *data, wl_pointer *, uint32_t serial, wl_surface *surface, wl_fixed_t x, wl_fixed_t y)
    {
        static_cast<LayerShellPicker *>(data)->pointerEnter(
            surface, serial, wl_fixed_to_double(x), wl_fixed_to_double(y));
    }
    static void leave(void *data, wl_pointer *, uint32_t, wl_surface *)
    {
        static_cast<LayerShellPicker *>(data)->under = nullptr;
    }
    static void motion(void *data, wl_pointer *, uint32_t, wl_fixed_t x, wl_fixed_t y)
    {
        static_cast<LayerShellPicker *>(data)->pointerMotion(
            wl_fixed_to_double(x), wl_fixed_to_double(y));
    }
    static void button(void *data, wl_pointer *, uint32_t, uint32_t, uint32_t, uint32_t state)
    {
        static_cast<LayerShellPicker *>(data)->pointerButton(state == buttonPressed);
    }
    static void axis(void *, wl_pointer *, uint32_t, uint32_t, wl_fixed_t) { }
    static void frame(void *, wl_pointer *) { }
    static void axisSource(void *, wl_pointer *, uint32_t) { }
    static void axisStop(void *, wl_pointer *, uint32_t, uint32_t) { }
    static void axisDiscrete(void *, wl_pointer *, uint32_t, int32_t) { }
    static void axisValue120(void *, wl_pointer *, uint32_t, int32_t) { }
    static void axisRelativeDirection(void *, wl_pointer *, uint32_t, uint32_t) { }

    // libwayland adds events to the listener as the protocol grows (axis_relative_direction
    // in 1.23): every member is set, none left for a newer header to find uninitialised.
    static wl_pointer_listener pointerListener()
    {
        wl_pointer_listener listener {};
        listener.enter = enter;
        listener.leave = leave;
        listener.motion = motion;
        listener.button = button;
        listener.axis = axis;
        listener.frame = frame;
        listener.axis_source = axisSource;
        listener.axis_stop = axisStop;
        listener.axis_discrete = axisDiscrete;
        listener.axis_value120 = axisValue120;
#ifdef WL_POINTER_AXIS_RELATIVE_DIRECTION_SINCE_VERSION
        listener.axis_relative_direction = axisRelativeDirection;
#endif
        return listener;
    }

    static const zwlr_layer_surface_v1_listener layer;
    static const wl_callback_listener callback;
    static const wl_pointer_listener pointer;
};

const zwlr_layer_surface_v1_listener LayerShellListeners::layer = { configure, closed };
const wl_callback_listener LayerShellListeners::callback = { shown };
const wl_pointer_listener LayerShellListeners::pointer = pointerListener();

LayerShellPicker::LayerShellPicker(WlConnection &connection, FrameSource frames, QObject *parent,
    std::function<void()> gone, std::function<bool()> ready, std::function<void()> unsharedPress)
    : Picker(parent)
    , wayland(connection)
    , frameSource(std::move(frames))
    , gone(std::move(gone))
    , ready(std::move(ready))
    , unsharedPress(std::move(unsharedPress))
{
    connect(&wayland, &WlConnection::outputRemoved, this, &LayerShellPicker::removeOverlay);
    // An output that comes during a pick gets its surface too, so that a press there counts.
    // Queued: its frozen frame is read from the compositor, which must not happen from inside
    // the dispatch of the compositor's own event.
    connect(
        &wayland, &WlConnection::outputsChanged, this,
        [this] {
            if (active)
                coverOutputs();
        },
        Qt::QueuedConnection);
}

LayerShellPicker::~LayerShellPicker()
{
    stop();
    if (cursorSurface)
        wl_surface_destroy(cursorSurface);
    cursorBuffer.reset();
    wayland.flush();
}

QImage LayerShellPicker::crossImage()
{
    // A black cross with a white rim, so that it shows on any picture.
    QImage image(crossSize, crossSize, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    const int middle = crossSize / 2;
    for (int i = 0; i < crossSize; ++i) {
        for (int d = -1; d <= 1; ++d) {
            image.setPixel(middle + d, i, qRgb(255, 255, 255));
            image.setPixel(i, middle + d, qRgb(255, 255, 255));
        }
    }
    for (int i = 1; i < crossSize - 1; ++i) {
        image.setPixel(middle, i, qRgb(0, 0, 0));
        image.setPixel(i, middle, qRgb(0, 0, 0));
    }
    return image;
}

QPoint LayerShellPicker::crossHotSpot()
{
    return QPoint(crossSize / 2, crossSize / 2);
}

void LayerShellPicker::makeCursor()
{
    if (cursorSurface || !wayland.compositor())
        return;
    cursorBuffer = bufferOf(wayland.shm(), crossImage(), WL_SHM_FORMAT_ARGB8888);
    if (!cursorBuffer)
        return;
    cursorSurface = wl_compositor_create_surface(wayland.compositor());
    wl_surface_attach(cursorSurface, cursorBuffer->buffer, 0, 0);
    wl_surface_damage(cursorSurface, 0, 0, crossSize, crossSize);
    wl_surface_commit(cursorSurface);
}

bool LayerShellPicker::start()
{
    if (active)
        return true;
    if (wayland.isBroken() || (ready && !ready()))
        return false;
    active = true;
    pressSeen = false;
    under = nullptr;
    wayland.readPending();
    makeCursor();
    coverOutputs();
    if (!active)
        return false; // ended while the frames were read
    if (wayland.seat() && !pointer) {
        pointer = wl_seat_get_pointer(wayland.seat());
        wl_pointer_add_listener(pointer, &LayerShellListeners::pointer, this);
    }
    wayland.flush();
    // Up on the screen before the pick is: the first pick returns to the user only once the
    // desktop's dialog has been answered, and a press that came before the surfaces would go
    // to the desktop (seen through Xwayland, where the program's own window is no help).
    wayland.dispatchUntil([this] { return !active || isShown(); }, shownTimeoutMs);
    return active;
}

void LayerShellPicker::stop()
{
    if (!active)
        return;
    active = false;
    under = nullptr;
    if (pointer) {
        if (wl_pointer_get_version(pointer) >= WL_POINTER_RELEASE_SINCE_VERSION)
            wl_pointer_release(pointer);
        else
            wl_pointer_destroy(pointer);
        pointer = nullptr;
    }
    overlays.clear();
    wayland.flush();
    if (gone)
        gone();
}

void LayerShellPicker::setDesktopAreas(std::function<QRect(const WlConnection::Output &)> areaOf)
{
    desktopArea = std::move(areaOf);
}

bool LayerShellPicker::isShown() const
{
    return active && !overlays.empty()
        && std::all_of(overlays.begin(), overlays.end(),
            [](const std::unique_ptr<Overlay> &overlay) { return overlay->shown; });
}

const WlConnection::Output *LayerShellPicker::outputNamed(quint32 outputName) const
{
    for (const auto &output : wayland.outputs())
        if (output->globalName == outputName)
            return output.get();
    return nullptr;
}

bool LayerShellPicker::covers(quint32 outputName) const
{
    return std::any_of(overlays.begin(), overlays.end(),
        [&](const std::unique_ptr<Overlay> &overlay) { return overlay->outputName == outputName; });
}

// Every ready output that has no surface yet gets one. Reading a frame dispatches the
// compositor's events, and the portal may run its wait meanwhile: outputs come and go under
// it, and the queued outputsChanged may ask from within. So the list is walked afresh after
// each surface, and a call from within leaves the work to the one that runs.
void LayerShellPicker::coverOutputs()
{
    if (covering)
        return;
    covering = true;
    std::vector<quint32> tried; // each output once, whatever became of it
    while (active) {
        const auto &outputs = wayland.outputs();
        const auto next = std::find_if(outputs.begin(), outputs.end(), [&](const auto &output) {
            return output->ready() && !covers(output->globalName)
                && std::find(tried.begin(), tried.end(), output->globalName) == tried.end();
        });
        if (next == outputs.end())
            break;
        tried.push_back((*next)->globalName);
        addOverlay((*next)->globalName);
    }
    covering = false;
    wayland.flush();
}

void LayerShellPicker::addOverlay(quint32 outputName)
{
    const WlConnection::Output *found = outputNamed(outputName);
    if (!found || !wayland.layerShell() || !wayland.compositor())
        return;
    // A copy, for the frame source too: reading the frame may take the output away.
    const WlConnection::Output output = *found;
    auto overlay = std::make_unique<Overlay>();
    overlay->owner = this;
    overlay->outputName = output.globalName;
    overlay->output = output.output;
    overlay->logical = output.logical;
    overlay->desktop = desktopArea ? desktopArea(output) : output.logical;

    // The frame at the output's own pixels where its scale allows it (nothing of it is lost
    // or blended), else at the logical size; where none could be had, a clear surface still
    // takes the press and the desktop shows through it.
    QImage frame;
    const QSize logicalSize = output.logical.size();
    overlay->surfaceSize = logicalSize;
    bool viewported = false;
    if (frameSource && frameSource(output, frame) && !frame.isNull()) {
        const OutputScale scale = output.exactScale();
        const auto ownPixels = [&](int frameLength, int logicalLength) {
            return frameLength >= scale.pixelAt(logicalLength)
                && frameLength <= scale.pixelAt(logicalLength + 1);
        };
        if (frame.size() == logicalSize * output.scale) {
            overlay->bufferScale = output.scale;
        } else if (wayland.viewporter() && !scale.isWhole()
            && ownPixels(frame.width(), logicalSize.width())
            && ownPixels(frame.height(), logicalSize.height())) {
            // A fractional scale, which no buffer scale gives: the surface is made a little
            // larger than the output, to a size that ends on a whole output pixel, and its
            // buffer exactly that many pixels, so that the compositor maps each buffer pixel
            // onto one output pixel. What lies past the output is never shown.
            viewported = true;
            overlay->surfaceSize
                = QSize(scale.wholeCovering(frame.width()), scale.wholeCovering(frame.height()));
            QImage buffer(scale.pixelAt(overlay->surfaceSize.width()),
                scale.pixelAt(overlay->surfaceSize.height()), QImage::Format_RGB32);
            buffer.fill(Qt::black);
            QPainter(&buffer).drawImage(0, 0, frame);
            frame = buffer;
        } else if (frame.size() != logicalSize) {
            frame = frame.scaled(logicalSize, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        }
        overlay->frame = frame.convertToFormat(QImage::Format_ARGB32);
        overlay->hasFrame = true;
    } else {
        overlay->frame = QImage(logicalSize, QImage::Format_ARGB32);
        overlay->frame.fill(Qt::transparent);
    }
    // Meanwhile the output may have gone, the pick ended or the output got its surface.
    if (!active || !outputNamed(outputName) || covers(outputName))
        return;

    overlay->surface = wl_compositor_create_surface(wayland.compositor());
    overlay->layer = zwlr_layer_shell_v1_get_layer_surface(wayland.layerShell(), overlay->surface,
        output.output, ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, "zoomlet-pick");
    if (overlay->surfaceSize == logicalSize) {
        zwlr_layer_surface_v1_set_anchor(overlay->layer,
            ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM
                | ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
    } else {
        zwlr_layer_surface_v1_set_anchor(
            overlay->layer, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT);
        zwlr_layer_surface_v1_set_size(overlay->layer, quint32(overlay->surfaceSize.width()),
            quint32(overlay->surfaceSize.height()));
    }
    // Also where the output's logical size ends on a whole pixel itself (1280 x 720 at 1.25):
    // the buffer is then larger than the surface.
    if (viewported) {
        overlay->viewport = wp_viewporter_get_viewport(wayland.viewporter(), overlay->surface);
        wp_viewport_set_destination(
            overlay->viewport, overlay->surfaceSize.width(), overlay->surfaceSize.height());
    }
    zwlr_layer_surface_v1_set_exclusive_zone(overlay->layer, -1);
    zwlr_layer_surface_v1_set_keyboard_interactivity(overlay->layer, 0);
    zwlr_layer_surface_v1_add_listener(overlay->layer, &LayerShellListeners::layer, overlay.get());
    wl_surface_commit(overlay->surface);
    overlays.push_back(std::move(overlay));
}

void LayerShellPicker::configure(Overlay &overlay, quint32 serial, int, int)
{
    zwlr_layer_surface_v1_ack_configure(overlay.layer, serial);
    if (overlay.buffer)
        return; // the frame does not change while the pick lasts
    const bool opaque = overlay.frame.pixel(0, 0) >> 24 == 0xff;
    overlay.buffer = bufferOf(
        wayland.shm(), overlay.frame, opaque ? WL_SHM_FORMAT_XRGB8888 : WL_SHM_FORMAT_ARGB8888);
    if (!overlay.buffer) {
        wl_surface_commit(overlay.surface);
        return;
    }
    if (overlay.bufferScale != 1
        && wl_surface_get_version(overlay.surface) >= WL_SURFACE_SET_BUFFER_SCALE_SINCE_VERSION)
        wl_surface_set_buffer_scale(overlay.surface, overlay.bufferScale);
    wl_surface_attach(overlay.surface, overlay.buffer->buffer, 0, 0);
    wl_surface_damage(
        overlay.surface, 0, 0, overlay.surfaceSize.width(), overlay.surfaceSize.height());
    overlay.shownCallback = wl_surface_frame(overlay.surface);
    wl_callback_add_listener(overlay.shownCallback, &LayerShellListeners::callback, &overlay);
    wl_surface_commit(overlay.surface);
    wayland.flush();
}

void LayerShellPicker::removeOverlay(quint32 outputName)
{
    const auto it = std::find_if(overlays.begin(), overlays.end(),
        [&](const std::unique_ptr<Overlay> &overlay) { return overlay->outputName == outputName; });
    if (it == overlays.end())
        return;
    if (under == it->get())
        under = nullptr;
    overlays.erase(it);
    wayland.flush();
}

void LayerShellPicker::pointerEnter(wl_surface *surface, quint32 serial, double x, double y)
{
    under = nullptr;
    for (const auto &overlay : overlays)
        if (overlay->surface == surface)
            under = overlay.get();
    local = QPointF(x, y);
    if (pointer)
        wl_pointer_set_cursor(
            pointer, serial, cursorSurface, crossHotSpot().x(), crossHotSpot().y());
    wayland.flush();
}

void LayerShellPicker::pointerMotion(double x, double y)
{
    local = QPointF(x, y);
}

void LayerShellPicker::pointerButton(bool down)
{
    if (!active || !under)
        return;
    // Positions past the surface (a drag that went on to another output) are still the
    // layout position, as the surface's origin is the output's.
    const QPoint desktopPos = pointInArea(under->desktop, under->logical.size(), local);
    // An output that is not shared beside others that are: its picture cannot be had, so the
    // press picks nothing and the pick stays up for one on a shared output.
    const bool someShared = std::any_of(overlays.begin(), overlays.end(),
        [](const std::unique_ptr<Overlay> &overlay) { return overlay->hasFrame; });
    if (!under->hasFrame && someShared && unsharedPress && !pressSeen) {
        if (down)
            QMetaObject::invokeMethod(this, [this] { unsharedPress(); }, Qt::QueuedConnection);
        return;
    }
    // Emitted from the event loop, not from inside the dispatch of the compositor's event:
    // what the magnifier does then (stop the pick, capture) talks to the compositor again.
    if (down && !pressSeen) {
        pressSeen = true;
        QMetaObject::invokeMethod(
            this, [this, desktopPos] { emit pressed(desktopPos); }, Qt::QueuedConnection);
    } else if (!down && pressSeen) {
        pressSeen = false;
        QMetaObject::invokeMethod(
            this, [this, desktopPos] { emit released(desktopPos); }, Qt::QueuedConnection);
    }
}
