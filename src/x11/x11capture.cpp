#include "x11/x11capture.h"

#include "capture/capturecut.h"
#include "capture/captureimage.h"
#include "x11/x11connection.h"
#include "x11/x11damage.h"
#include "x11/x11picker.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <sys/mman.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

namespace {

// What X itself has: the root window, whatever Qt's screens still say about it. Asked now,
// answered by rootRect(), so that other requests can share the round trip.
xcb_get_geometry_cookie_t askRootRect(xcb_connection_t *connection)
{
    const xcb_screen_t *root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    return xcb_get_geometry(connection, root->root);
}

QRect rootRect(xcb_connection_t *connection, xcb_get_geometry_cookie_t asked)
{
    xcb_get_geometry_reply_t *geometry = xcb_get_geometry_reply(connection, asked, nullptr);
    if (!geometry)
        return QRect();
    const QRect rect(0, 0, geometry->width, geometry->height);
    std::free(geometry);
    return rect;
}

QRect rootRect()
{
    xcb_connection_t *connection = toolkitXConnection();
    return connection ? rootRect(connection, askRootRect(connection)) : QRect();
}

// Copies `source` into `target` at `at`, making every pixel opaque on the way: X leaves the
// top byte of a 24-bit pixel undefined, Format_RGB32 wants it 0xff.
void blit(const QImage &source, QImage &target, const QPoint &at)
{
    const QRect area = QRect(at, source.size()) & target.rect();
    const int width = area.width();
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const auto *in = reinterpret_cast<const quint32 *>(source.constScanLine(y - at.y()))
            + (area.left() - at.x());
        auto *out = reinterpret_cast<quint32 *>(target.scanLine(y)) + area.left();
        copyOpaqueRow(in, out, width);
    }
}

QList<QRect> screenGeometries()
{
    QList<QRect> geometries;
    for (const QScreen *screen : QGuiApplication::screens())
        geometries.append(screen->geometry());
    return geometries;
}

} // namespace

QRect X11Capture::rootDesktopRect()
{
    return desktopOnRoot(rootRect());
}

QRect X11Capture::desktopOnRoot(const QRect &root)
{
    // Qt's monitors may lag behind a change of the root window, or outlive it (monitors set
    // by hand stay where they were when the root shrinks): the desktop is what lies on both.
    const QScreen *screen = QGuiApplication::primaryScreen();
    const QRect onRoot = screen ? screen->virtualGeometry() & root : QRect();
    return onRoot.isEmpty() ? root : onRoot;
}

QRect X11Capture::desktopRect()
{
    return rootDesktopRect();
}

QRect X11Capture::desktopAtLastGrab()
{
    if (grabbedRoot.isEmpty() || grabbedOn != toolkitXConnection())
        return desktopRect();
    return desktopOnRoot(grabbedRoot);
}

std::unique_ptr<Picker> X11Capture::createPicker(QWidget *window)
{
    return std::make_unique<X11Picker>(window);
}

// The shared segment: a memfd mapped here and handed to the server by file descriptor, so
// that no other process can name it, and freed by the kernel when both sides let go.
struct X11Capture::Segment
{
    enum class State { Unknown, Ready, Unavailable };

    ~Segment() { release(); }

    bool prepare();
    bool reserve(size_t bytes);
    void release();

    State state = State::Unknown;
    xcb_connection_t *connection = nullptr;
    xcb_window_t root = 0;
    xcb_shm_seg_t id = 0;
    uchar *data = nullptr;
    size_t size = 0; // bytes mapped and attached; 0 while there is no segment
};

bool X11Capture::Segment::prepare()
{
    xcb_connection_t *current = toolkitXConnection();
    if (current != connection) {
        // A new connection (or none): what was known about the old one does not hold.
        release();
        connection = current;
        state = State::Unknown;
    }
    if (state != State::Unknown)
        return state == State::Ready;
    state = State::Unavailable;
    if (!connection)
        return false;

    if (!isLocalConnection(connection) || !shmSupport(connection).segmentsByDescriptor)
        return false;

    // The segment is copied into Format_RGB32 as it is: 32 bits per pixel, least significant
    // byte first, red, green and blue in the low three bytes.
    const xcb_setup_t *setup = xcb_get_setup(connection);
    const xcb_screen_t *screen = xcb_setup_roots_iterator(setup).data;
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
        return false;
    bool fourBytes = false;
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem;
         xcb_format_next(&formats))
        if (formats.data->depth == screen->root_depth)
            fourBytes = formats.data->bits_per_pixel == 32;
    bool rgb = false;
    for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem;
         xcb_depth_next(&depths)) {
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem;
             xcb_visualtype_next(&visuals)) {
            const xcb_visualtype_t *visual = visuals.data;
            if (visual->visual_id == screen->root_visual)
                rgb = (visual->_class == XCB_VISUAL_CLASS_TRUE_COLOR
                          || visual->_class == XCB_VISUAL_CLASS_DIRECT_COLOR)
                    && visual->red_mask == 0xff0000 && visual->green_mask == 0xff00
                    && visual->blue_mask == 0xff;
        }
    }
    if (!fourBytes || !rgb || screen->root_depth < 24)
        return false;

    root = screen->root;
    state = State::Ready;
    return true;
}

bool X11Capture::Segment::reserve(size_t bytes)
{
    if (bytes <= size)
        return true;
    release();
    const ShmSegment made = attachShmSegment(connection, bytes, "zoomlet-capture");
    if (!made.size)
        return false;
    id = made.id;
    data = made.data;
    size = made.size;
    return true;
}

void X11Capture::Segment::release()
{
    if (!size)
        return;
    // After the application object is gone, so is its connection, and the server let go
    // of the segment with it.
    if (connection && connection == toolkitXConnection())
        xcb_shm_detach(connection, id);
    munmap(data, size);
    data = nullptr;
    size = 0;
}

X11Capture::X11Capture() : segment(std::make_unique<Segment>()), damage(std::make_unique<X11Damage>())
{
}

X11Capture::~X11Capture() = default;

void X11Capture::setSharedMemoryAllowed(bool on)
{
    allowed = on;
    if (!on)
        segment->release();
}

qsizetype X11Capture::segmentBytes() const
{
    return qsizetype(segment->size);
}

bool X11Capture::readShared(const QRect &rect)
{
    if (!allowed || rect.isEmpty() || !segment->prepare())
        return false;
    if (!segment->reserve(size_t(rect.width()) * size_t(rect.height()) * 4))
        return false;
    xcb_connection_t *connection = segment->connection;
    xcb_generic_error_t *error = nullptr;
    xcb_shm_get_image_reply_t *reply = xcb_shm_get_image_reply(connection,
        xcb_shm_get_image(connection, segment->root, qint16(rect.x()), qint16(rect.y()),
            quint16(rect.width()), quint16(rect.height()), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
            segment->id, 0),
        &error);
    ++writes;
    // A rectangle off the root window, say: the caller reads it the other way.
    const bool ok = reply && !error;
    std::free(reply);
    std::free(error);
    return ok;
}

void X11Capture::copyShared(const QSize &size, QImage &image, const QPoint &at) const
{
    if (size_t(size.width()) * size_t(size.height()) * 4 > segment->size)
        return;
    const QImage pixels(
        segment->data, size.width(), size.height(), size.width() * 4, QImage::Format_RGB32);
    blit(pixels, image, at);
}

bool X11Capture::readPart(const QRect &part, QImage &image, const QPoint &at)
{
    if (!readShared(part))
        return false;
    copyShared(part.size(), image, at);
    return true;
}

SharedFrame X11Capture::sharedFrame() const
{
    SharedFrame frame;
    if (frameWrite == 0 || frameWrite != writes || !segment->size)
        return frame;
    frame.segment = segment->id;
    frame.size = frameSize;
    frame.serial = frameWrite;
    return frame;
}

bool X11Capture::grab(const QRect &rect, const QRect &desktop, QImage &image)
{
    // The root window's size is asked just before the pixels, and answered with them: the
    // caller learns, without a round trip of its own, whether the desktop that it asked for
    // was still the one read.
    xcb_connection_t *connection = toolkitXConnection();
    grabbedRoot = QRect();
    grabbedOn = connection;
    std::optional<xcb_get_geometry_cookie_t> rootAsked;
    if (connection)
        rootAsked = askRootRect(connection);
    grabbedScreens = screenGeometries();
    damage->takeBeforeRead();
    const bool ok = grabPixels(rect, desktop, image);
    if (rootAsked)
        grabbedRoot = rootRect(connection, *rootAsked);
    return ok;
}

bool X11Capture::redrawsLater()
{
    return X11DrawWatch::compositing();
}

bool X11Capture::watchDrawing(std::function<void(const QRect &)> drawn)
{
    if (!drawWatch)
        drawWatch = std::make_unique<X11DrawWatch>();
    return drawWatch->start(std::move(drawn));
}

void X11Capture::stopWatchingDrawing()
{
    if (drawWatch)
        drawWatch->stop();
}

bool X11Capture::peek(const QRect &rect, QImage &image)
{
    // Through Qt: the shared segment may hold the picture on show.
    for (QScreen *screen : QGuiApplication::screens()) {
        const QRect geometry = screen->geometry();
        if (!geometry.contains(rect))
            continue;
        image = screen
                    ->grabWindow(0, rect.x() - geometry.x(), rect.y() - geometry.y(),
                        rect.width(), rect.height())
                    .toImage()
                    .convertToFormat(QImage::Format_RGB32);
        return image.size() == rect.size();
    }
    return false;
}

bool X11Capture::changedSinceLastGrab(const QRect &rect)
{
    if (grabbedOn != toolkitXConnection() || grabbedScreens != screenGeometries())
        return true;
    return damage->drawnIn(rect);
}

bool X11Capture::grabPixels(const QRect &rect, const QRect &desktop, QImage &image)
{
    lastShared = false;
    frameWrite = 0;
    if (rect.isEmpty()) {
        image = QImage();
        return false;
    }
    const auto screens = QGuiApplication::screens();
    // Each monitor is its own QScreen, and grabWindow() takes positions relative to the
    // screen that it is called on.
    const auto viaQt = [](QScreen *screen, const QRect &part) {
        const QRect geometry = screen->geometry();
        return screen
            ->grabWindow(
                0, part.x() - geometry.x(), part.y() - geometry.y(), part.width(), part.height())
            .toImage();
    };

    // Mostly the whole rectangle lies on one monitor: one request, one copy.
    for (QScreen *screen : screens) {
        if (!(screen->geometry() & desktop).contains(rect))
            continue;
        if (!reuseCaptureImage(image, rect.size()))
            return false;
        if (readPart(rect, image, QPoint(0, 0))) {
            lastShared = true;
            frameWrite = writes;
            frameSize = rect.size();
            return true;
        }
        const QImage pixels = viaQt(screen, rect);
        if (pixels.size() == rect.size()) {
            blit(pixels.convertToFormat(QImage::Format_RGB32), image, QPoint(0, 0));
            return true;
        }
        break;
    }

    if (!reuseCaptureImage(image, rect.size()))
        return false;
    // Otherwise each monitor gives its own share, so that every request stays on a monitor,
    // inside the root window. With every monitor switched off, Qt keeps one stand-in screen
    // at the origin, with the root window's size at start-up or with none; through it the
    // root is read as it is.
    const bool standIn = screens.size() == 1 && screens.first()->geometry().isEmpty();
    QList<QRect> monitors;
    for (const QScreen *screen : screens)
        monitors.append(standIn ? desktop : screen->geometry() & desktop);
    const CaptureCut cut = cutCapture(rect, monitors);
    fillBlack(image, cut.uncovered, rect.topLeft());
    bool shared = true;
    for (const CaptureCut::Piece &piece : cut.pieces) {
        const QPoint at = piece.area.topLeft() - rect.topLeft();
        if (readPart(piece.area, image, at))
            continue;
        shared = false;
        const QImage pixels = viaQt(screens[piece.monitor], piece.area);
        // What Qt cannot read either stays black.
        if (pixels.size() != piece.area.size())
            fillBlack(image, piece.area, rect.topLeft());
        if (!pixels.isNull())
            blit(pixels.convertToFormat(QImage::Format_RGB32), image, at);
    }
    lastShared = shared;
    return true;
}
