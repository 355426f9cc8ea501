/*
 * Enlarges a captured image by a whole factor inside the X server, with Render composites straight
 * onto the window. draw() has Server::prepare() probe the connection and bindWindow() make the
 * window's picture, then settles where the pixels come from: the capture backend's shared segment,
 * or a copy that upload() puts in a segment of our own. The enlargement goes out in the tiles of
 * scaleTiles(), and the background fills what they leave bare. Server keeps its ids and mapped
 * memory from one draw to the next, and drops them when the toolkit's connection changes.
 */
#include "x11/xrenderscaler.h"

#include "x11/x11connection.h"

#include <QRegion>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <xcb/render.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

// Every trait has to hold. The source is a depth-24 pixmap laid over the capture's own bytes, so
// the server must take 32 bits a pixel, lowest byte first, just as the pixels lie in client
// memory.
bool canScaleOnServer(const XServerTraits &t)
{
    return t.local && t.sharedMemory && t.sharedPixmaps && t.render
        && (t.rootDepth == 24 || t.rootDepth == 32) && t.bitsPerPixel24 == 32 && t.lsbFirst
        && t.rgbFormat;
}

// Splits the part of the enlarged capture that `area` shows into tiles that start on whole
// captured pixels. The target of a tile is cut to what is shown, but its source stays the captured
// pixel at the corner of the uncut tile, and draw() relies on that. The list is empty when there
// is nothing to show. `zoom` must not exceed maxScaleTile, or the side would be 0.
QList<ScaleTile> scaleTiles(const QSize &captureSize, int zoom, const QRect &area)
{
    QList<ScaleTile> tiles;
    if (zoom < 1 || captureSize.isEmpty())
        return tiles;
    const QRect covered = QRect(QPoint(0, 0), captureSize * zoom) & area;
    if (covered.isEmpty())
        return tiles;
    const int side = maxScaleTile / zoom * zoom; // a whole number of captured pixels
    // Starts from the tile edge at or before the covered corner, so the grid stays put whatever
    // `area` is. With zoom 3 and a side of 300, a left edge of 650 starts at 600: the target is
    // cut to begin at 650 and the source is captured pixel 200.
    for (int y = covered.top() / side * side; y <= covered.bottom(); y += side)
        for (int x = covered.left() / side * side; x <= covered.right(); x += side)
            tiles.append({ QRect(x, y, side, side) & covered, QPoint(x / zoom, y / zoom) });
    return tiles;
}

namespace {

constexpr xcb_render_fixed_t fixedOne = 65536; // 1.0 in Render's 16.16 fixed point

// A depth-24 pixmap over `bytes` of a segment, with its picture; 32 bits a pixel, so the
// capture's rows are the pixmap's rows.
struct SourcePixmap
{
    // The segment and size that the pixmap was made for; makeSource() reuses it while both match.
    xcb_shm_seg_t segment = 0;
    QSize size;
    xcb_pixmap_t pixmap = 0;
    xcb_render_picture_t picture = 0;
};

} // namespace

struct XRenderScaler::Server
{
    enum class State { Unknown, Ready, Unavailable };

    ~Server() { releaseAll(); }
    bool prepare();
    bool bindWindow(xcb_window_t window);
    bool makeSource(SourcePixmap &source, xcb_shm_seg_t segment, const QSize &size);
    void freeSource(SourcePixmap &source);
    bool upload(const QImage &capture);
    void releaseAll();
    // Ids may be sent back only while the toolkit still uses the connection they were made on;
    // otherwise they are just forgotten.
    bool alive() const { return connection && connection == toolkitXConnection(); }

    State state = State::Unknown;
    xcb_connection_t *connection = nullptr;
    xcb_window_t root = 0;
    xcb_render_pictformat_t sourceFormat = 0;
    // Kept as long as the connection, because bindWindow() looks up the format of a window's
    // visual in it.
    xcb_render_query_pict_formats_reply_t *formats = nullptr;

    xcb_window_t window = 0;
    xcb_render_picture_t windowPicture = 0;
    xcb_gcontext_t windowGc = 0; // reports what a copy could not find (graphics exposures)

    SourcePixmap borrowed; // over the capture backend's segment
    SourcePixmap own; // over `ownSegment`, which captures in client memory are copied into
    xcb_shm_seg_t ownSegment = 0;
    uchar *ownData = nullptr;
    size_t ownBytes = 0;
    bool ownInUse = false; // the server may still read `ownData` for an earlier draw

    enum class Kept { None, Borrowed, Own };
    Kept kept = Kept::None; // where the picture on the screen was drawn from
    // The frame's serial when its segment was borrowed; another one later means that the segment
    // has been written over.
    quint64 keptSerial = 0;
};

// Probes the connection once and remembers the answer, good or bad, until the toolkit's connection
// changes. Later calls cost no round trip.
bool XRenderScaler::Server::prepare()
{
    xcb_connection_t *current = toolkitXConnection();
    if (current != connection) {
        // A new connection (or none): nothing made on the old one exists on it.
        releaseAll();
        connection = current;
        state = State::Unknown;
    }
    if (state != State::Unknown)
        return state == State::Ready;
    // Set before the checks, so that each early return below leaves the failure remembered.
    state = State::Unavailable;
    if (!connection)
        return false;

    XServerTraits traits;
    traits.local = isLocalConnection(connection);

    const ShmSupport shm = shmSupport(connection);
    traits.sharedMemory = shm.segmentsByDescriptor;
    traits.sharedPixmaps = shm.sharedPixmaps;
    const xcb_query_extension_reply_t *render = xcb_get_extension_data(connection, &xcb_render_id);
    if (render && render->present) {
        if (auto *version = xcb_render_query_version_reply(
                connection, xcb_render_query_version(connection, 0, 11), nullptr)) {
            // Picture transforms and filters, which the enlargement is made of, came with Render
            // 0.6.
            traits.render = version->major_version > 0 || version->minor_version >= 6;
            std::free(version);
        }
    }
    const xcb_setup_t *setup = xcb_get_setup(connection);
    const xcb_screen_t *screen = xcb_setup_roots_iterator(setup).data;
    root = screen->root;
    traits.rootDepth = screen->root_depth;
    traits.lsbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
        if (it.data->depth == 24)
            traits.bitsPerPixel24 = it.data->bits_per_pixel;
    if (traits.render) {
        formats = xcb_render_query_pict_formats_reply(
            connection, xcb_render_query_pict_formats(connection), nullptr);
        if (formats) {
            for (auto it = xcb_render_query_pict_formats_formats_iterator(formats); it.rem;
                 xcb_render_pictforminfo_next(&it)) {
                const xcb_render_pictforminfo_t *f = it.data;
                // Looks for the layout of a QRgb: red from bit 16, green from bit 8, blue from bit
                // 0, eight bits each. At depth 24 the top byte of a pixel is not part of the
                // colour.
                if (f->type == XCB_RENDER_PICT_TYPE_DIRECT && f->depth == 24
                    && f->direct.red_shift == 16 && f->direct.red_mask == 0xff
                    && f->direct.green_shift == 8 && f->direct.green_mask == 0xff
                    && f->direct.blue_shift == 0 && f->direct.blue_mask == 0xff) {
                    traits.rgbFormat = true;
                    sourceFormat = f->id;
                }
            }
        }
    }
    if (!canScaleOnServer(traits))
        return false;
    state = State::Ready;
    return true;
}

// Makes the picture and graphics context for drawing on `target`, and keeps them while the same
// window is asked for. The creations are checked with a round trip each, so a refusal is known
// here and does not turn up later as an error event.
bool XRenderScaler::Server::bindWindow(xcb_window_t target)
{
    if (target == window && windowPicture)
        return true;
    if (windowPicture) {
        // The old window may be gone, and its picture with it: the answer does not matter.
        std::free(xcb_request_check(
            connection, xcb_render_free_picture_checked(connection, windowPicture)));
        windowPicture = 0;
    }
    if (windowGc) {
        xcb_free_gc(connection, windowGc);
        windowGc = 0;
    }
    window = target;
    // A window draws in its visual's format; a pixmap (a test's target) is 24 bits deep.
    xcb_render_pictformat_t format = 0;
    xcb_generic_error_t *error = nullptr;
    xcb_get_window_attributes_reply_t *attributes = xcb_get_window_attributes_reply(
        connection, xcb_get_window_attributes(connection, target), &error);
    std::free(error);
    if (attributes) {
        const xcb_visualid_t visual = attributes->visual;
        std::free(attributes);
        for (auto screens = xcb_render_query_pict_formats_screens_iterator(formats); screens.rem;
             xcb_render_pictscreen_next(&screens))
            for (auto depths = xcb_render_pictscreen_depths_iterator(screens.data); depths.rem;
                 xcb_render_pictdepth_next(&depths))
                for (auto visuals = xcb_render_pictdepth_visuals_iterator(depths.data); visuals.rem;
                     xcb_render_pictvisual_next(&visuals))
                    if (visuals.data->visual == visual)
                        format = visuals.data->format;
    } else if (xcb_get_geometry_reply_t *geometry
        = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, target), nullptr)) {
        if (geometry->depth == 24)
            format = sourceFormat;
        std::free(geometry);
    }
    if (!format)
        return false;
    const xcb_render_picture_t picture = xcb_generate_id(connection);
    error = xcb_request_check(connection,
        xcb_render_create_picture_checked(connection, picture, target, format, 0, nullptr));
    if (error) {
        std::free(error);
        return false;
    }
    windowPicture = picture;
    const xcb_gcontext_t gc = xcb_generate_id(connection);
    // With this on, rows that a copy should have read but that another window hides come back as
    // GraphicsExposure events, the ones that copyLost() reads.
    const uint32_t exposures = 1;
    error = xcb_request_check(connection,
        xcb_create_gc_checked(connection, gc, target, XCB_GC_GRAPHICS_EXPOSURES, &exposures));
    if (error) {
        std::free(error);
        return false;
    }
    windowGc = gc;
    return true;
}

// Lays a pixmap over the start of the segment and wraps it in a picture. No pixels are copied, so
// what is written into the segment later shows through the same picture. The old source is freed
// first: after a failure `source` is empty, and the next call starts from nothing.
bool XRenderScaler::Server::makeSource(
    SourcePixmap &source, xcb_shm_seg_t segment, const QSize &size)
{
    if (source.picture && source.segment == segment && source.size == size)
        return true;
    freeSource(source);
    const xcb_pixmap_t pixmap = xcb_generate_id(connection);
    xcb_generic_error_t *error = xcb_request_check(connection,
        xcb_shm_create_pixmap_checked(connection, pixmap, root, quint16(size.width()),
            quint16(size.height()), 24, segment, 0));
    if (error) {
        std::free(error);
        return false;
    }
    const xcb_render_picture_t picture = xcb_generate_id(connection);
    error = xcb_request_check(connection,
        xcb_render_create_picture_checked(connection, picture, pixmap, sourceFormat, 0, nullptr));
    if (error) {
        std::free(error);
        xcb_free_pixmap(connection, pixmap);
        return false;
    }
    // Nearest makes each captured pixel a block of one colour, with no blending between
    // neighbours. The row copies in draw() depend on it, since they take all rows of a block to be
    // the same.
    static const char nearest[] = "nearest";
    xcb_render_set_picture_filter(
        connection, picture, uint16_t(std::strlen(nearest)), nearest, 0, nullptr);
    source = { segment, size, pixmap, picture };
    return true;
}

void XRenderScaler::Server::freeSource(SourcePixmap &source)
{
    if (source.picture && alive()) {
        xcb_render_free_picture(connection, source.picture);
        xcb_free_pixmap(connection, source.pixmap);
    }
    source = SourcePixmap();
}

// Copies the capture into our own segment and points `own` at it. The capture must have 32-bit
// pixels: 1920 by 1080 takes 7680 bytes a row and 8294400 in all. The segment is replaced only
// when it is too small, so captures of the same or a smaller size reuse it.
bool XRenderScaler::Server::upload(const QImage &capture)
{
    const size_t rowBytes = size_t(capture.width()) * 4;
    const size_t bytes = rowBytes * size_t(capture.height());
    if (bytes > ownBytes) {
        freeSource(own);
        if (ownBytes) {
            xcb_shm_detach(connection, ownSegment);
            munmap(ownData, ownBytes);
            ownData = nullptr;
            // Zeroed before the attach below can fail, so that neither the next upload() nor
            // releaseAll() unmaps this memory again.
            ownBytes = 0;
        }
        const ShmSegment made = attachShmSegment(connection, bytes, "zoomlet-picture");
        if (!made.size)
            return false;
        ownSegment = made.id;
        ownData = made.data;
        ownBytes = made.size;
        ownInUse = false;
    }
    if (ownInUse) {
        // Requests are handled in order: once this round trip is answered, the server has
        // read what earlier composites took from the segment.
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        ownInUse = false;
    }
    // The pixmap's rows lie exactly `rowBytes` apart. An image whose rows are longer than that has
    // to be copied row by row, leaving the padding out.
    if (size_t(capture.bytesPerLine()) == rowBytes) {
        std::memcpy(ownData, capture.constBits(), bytes);
    } else {
        for (int y = 0; y < capture.height(); ++y)
            std::memcpy(ownData + size_t(y) * rowBytes, capture.constScanLine(y), rowBytes);
    }
    return makeSource(own, ownSegment, capture.size());
}

// Sends the frees only while the connection is still the toolkit's, but gives back the mapped
// memory and the formats reply in either case. With `kept` at None, the next draw() chooses its
// source anew even when the capture is not fresh.
void XRenderScaler::Server::releaseAll()
{
    if (alive()) {
        freeSource(borrowed);
        freeSource(own);
        if (windowPicture)
            xcb_render_free_picture(connection, windowPicture);
        if (windowGc)
            xcb_free_gc(connection, windowGc);
        if (ownBytes)
            xcb_shm_detach(connection, ownSegment);
        xcb_flush(connection);
    }
    borrowed = SourcePixmap();
    own = SourcePixmap();
    windowPicture = 0;
    windowGc = 0;
    window = 0;
    if (ownBytes)
        munmap(ownData, ownBytes);
    ownData = nullptr;
    ownBytes = 0;
    ownInUse = false;
    kept = Kept::None;
    std::free(formats);
    formats = nullptr;
}

// Takes the _NET_WM_PID property off the window. The atom is only looked up, not created: if
// nobody has interned it, no window can carry the property. The deletion is not flushed here and
// leaves with the next flush of the connection.
void XRenderScaler::markAsPart(quint32 window)
{
    xcb_connection_t *c = toolkitXConnection();
    if (!c || !window)
        return;
    static const char name[] = "_NET_WM_PID";
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 1, uint16_t(std::strlen(name)), name), nullptr);
    if (!atom)
        return;
    if (atom->atom != XCB_ATOM_NONE)
        xcb_delete_property(c, window, atom->atom);
    std::free(atom);
}

XRenderScaler::XRenderScaler() : server(std::make_unique<Server>()) { }

XRenderScaler::~XRenderScaler() = default;

bool XRenderScaler::available()
{
    return server->prepare();
}

// Tells whether the event reports a part of `window` that a row copy in draw() could not fill, and
// puts that part in `rect`, which is left alone otherwise.
bool XRenderScaler::copyLost(const void *xcbEvent, quint32 window, QRect *rect)
{
    const auto *event = static_cast<const xcb_generic_event_t *>(xcbEvent);
    // The top bit only marks an event that a client sent with SendEvent; the other seven are the
    // type.
    if ((event->response_type & 0x7f) != XCB_GRAPHICS_EXPOSURE)
        return false;
    const auto *lost = static_cast<const xcb_graphics_exposure_event_t *>(xcbEvent);
    if (lost->drawable != window)
        return false;
    *rect = QRect(lost->x, lost->y, lost->width, lost->height);
    return true;
}

namespace {

// The first row of each block of `zoom` rows that `area` holds, as `area` cuts it.
QList<xcb_rectangle_t> firstRows(const QRect &area, int zoom)
{
    // With zoom 4 and an area of rows 6 to 13, these are rows 6, 8 and 12: the first block is cut,
    // so its first row is where the area begins.
    QList<xcb_rectangle_t> rows;
    for (int block = area.top() / zoom; block * zoom <= area.bottom(); ++block)
        rows.append({ int16_t(area.left()), int16_t(std::max(block * zoom, area.top())),
            uint16_t(area.width()), 1 });
    return rows;
}

// The rows that the copy `shift` rows down adds to each block of `area` whose first `shift`
// rows are there already.
QList<xcb_rectangle_t> copiedRows(const QRect &area, int zoom, int shift)
{
    // With zoom 4 and rows 6 to 13, where 6, 8 and 12 are there already, a shift of 1 adds 7, 9
    // and 13. A shift of 2 then adds 10 and 11, and the area is full. The minimum keeps a block
    // from running into the next one or past the area.
    QList<xcb_rectangle_t> rows;
    for (int block = area.top() / zoom; block * zoom <= area.bottom(); ++block) {
        const int first = std::max(block * zoom, area.top()) + shift;
        const int end = std::min({ first + shift, (block + 1) * zoom, area.bottom() + 1 });
        if (end > first)
            rows.append({ int16_t(area.left()), int16_t(first), uint16_t(area.width()),
                uint16_t(end - first) });
    }
    return rows;
}

} // namespace

// Draws what `area` and the window show of the enlarged capture. `fresh` forces a new choice of
// source; without it, the one kept from the last draw serves again where it still can. False is
// returned only before anything has been drawn, so the caller can still paint another way. True
// means that the requests were sent, not that the server has confirmed them.
bool XRenderScaler::draw(quint32 window, const QImage &capture, bool fresh,
    const SharedFrame &frame, int zoom, const QRect &area, const QSize &windowSize, QRgb background,
    Rows rows)
{
    Server &s = *server;
    if (!s.prepare() || !s.bindWindow(window))
        return false;
    xcb_connection_t *c = s.connection;

    const SourcePixmap *source = nullptr;
    if (!capture.isNull() && zoom >= 1) {
        using Kept = Server::Kept;
        // The backend's segment serves as long as it holds this very capture; a capture in
        // client memory, or one written over since, is copied into a segment of our own.
        const bool inSegment = frame.segment && frame.size == capture.size();
        // A copy of our own stays good until a fresh capture comes, whatever happens to the
        // backend's segment.
        if (fresh || s.kept == Kept::None
            || (s.kept == Kept::Borrowed && (!inSegment || frame.serial != s.keptSerial))) {
            // The segment is borrowed only along with a fresh capture, as later it may hold
            // another frame of the same size. If no pixmap can be made over it, the copy is tried
            // instead.
            if (fresh && inSegment && s.makeSource(s.borrowed, frame.segment, frame.size)) {
                s.kept = Kept::Borrowed;
                s.keptSerial = frame.serial;
            } else if (s.upload(capture)) {
                s.kept = Kept::Own;
            } else {
                s.kept = Kept::None;
                return false;
            }
        }
        source = s.kept == Kept::Borrowed ? &s.borrowed : &s.own;
        lastWithoutCopy = s.kept == Kept::Borrowed;
    }

    const QRect target = area & QRect(QPoint(0, 0), windowSize);
    if (source) {
        const QRect enlarged = QRect(QPoint(0, 0), capture.size() * zoom) & target;
        // In this mode Render scales only the first row of each block, and copies within the
        // window make the others. At zoom 1 a block is a single row, which leaves nothing to copy.
        const bool copyRows = rows == Rows::Copied && zoom > 1 && !enlarged.isEmpty();
        if (copyRows) {
            const QList<xcb_rectangle_t> first = firstRows(enlarged, zoom);
            xcb_render_set_picture_clip_rectangles(
                c, s.windowPicture, 0, 0, uint32_t(first.size()), first.constData());
        }
        for (const ScaleTile &tile : scaleTiles(capture.size(), zoom, target)) {
            // Render maps window positions back to the source, hence the division by `zoom`. That
            // step is rounded down (for zoom 3 it is 21845, not 21845.33), and starting each tile
            // from its own captured pixel keeps the error from adding up across the picture.
            const xcb_render_transform_t transform
                = { fixedOne / zoom, 0, tile.source.x() * fixedOne, 0, fixedOne / zoom,
                      tile.source.y() * fixedOne, 0, 0, fixedOne };
            xcb_render_set_picture_transform(c, source->picture, transform);
            // The source position is before the transform: within the tile, from its corner.
            const QRect &t = tile.target;
            // Not always the corner of `t`, which may be cut. For a tile from 600 cut to begin at
            // 650, with zoom 3 and source 200, the offset is 50 and the transform gives 200 + 50 /
            // 3, so captured pixel 216.
            const QPoint corner = tile.source * zoom;
            xcb_render_composite(c, XCB_RENDER_PICT_OP_SRC, source->picture, XCB_NONE,
                s.windowPicture, int16_t(t.x() - corner.x()), int16_t(t.y() - corner.y()), 0, 0,
                int16_t(t.x()), int16_t(t.y()), uint16_t(t.width()), uint16_t(t.height()));
        }
        if (copyRows) {
            const uint32_t none = XCB_NONE;
            // The clip belongs to the window's picture and would otherwise also cut the background
            // fill below and the next draw.
            xcb_render_change_picture(c, s.windowPicture, XCB_RENDER_CP_CLIP_MASK, &none);
            // Each step doubles the rows that every block has, all blocks in one copy.
            for (int shift = 1; shift < zoom; shift *= 2) {
                const QList<xcb_rectangle_t> added = copiedRows(enlarged, zoom, shift);
                // If no block has room for this shift, none has for a larger one.
                if (added.isEmpty())
                    break;
                xcb_set_clip_rectangles(c, XCB_CLIP_ORDERING_YX_BANDED, s.windowGc, 0, 0,
                    uint32_t(added.size()), added.constData());
                // Moves the whole enlargement down by `shift`, while the clip lets only the added
                // rows through and keeps the finished ones as they are.
                xcb_copy_area(c, window, window, s.windowGc, int16_t(enlarged.x()),
                    int16_t(enlarged.y()), int16_t(enlarged.x()), int16_t(enlarged.y() + shift),
                    uint16_t(enlarged.width()), uint16_t(enlarged.height() - shift));
            }
            xcb_change_gc(c, s.windowGc, XCB_GC_CLIP_MASK, &none);
        }
        if (source == &s.own)
            s.ownInUse = true;
    }
    // What the enlargement does not reach (a capture older than the window's last resize).
    QList<xcb_rectangle_t> rest;
    const QRect reached = source ? QRect(QPoint(0, 0), capture.size() * zoom) : QRect();
    for (const QRect &r : QRegion(target) - QRegion(reached))
        rest.append({ int16_t(r.x()), int16_t(r.y()), uint16_t(r.width()), uint16_t(r.height()) });
    if (!rest.isEmpty()) {
        // Widens 8 bits to Render's 16 by repeating the byte: 0x80 becomes 0x8080 and 0xff becomes
        // 0xffff.
        const auto channel = [](int value) { return uint16_t(value * 0x101); };
        const xcb_render_color_t colour = { channel(qRed(background)), channel(qGreen(background)),
            channel(qBlue(background)), 0xffff };
        xcb_render_fill_rectangles(c, XCB_RENDER_PICT_OP_SRC, s.windowPicture, colour,
            uint32_t(rest.size()), rest.constData());
    }
    // The drawing requests wait for no reply, so without this they could stay in libxcb's buffer.
    xcb_flush(c);
    return true;
}
