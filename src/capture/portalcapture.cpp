/*
 * Reads the screen through the desktop portal's ScreenCast interface, whose pictures come over
 * PipeWire. Each portal request is answered by a later signal: onResponse() sends CreateSession,
 * SelectSources and Start on their way in turn, and startStreams() then opens the PipeWire
 * connection with one stream per shared monitor. PipeWire's loop has no thread of its own;
 * dispatch() turns it from Qt's event loop, its callbacks keep the newest frame of each stream,
 * and signals go out after the turn. Captures and picks assemble their pictures from those kept
 * frames by the monitors' layout. The session's state ties it together: it must be read again
 * after anything that runs events or dispatch(), since both can end the session and take the
 * connection away.
 */
#include "portalcapture.h"

#include "captureimage.h"
#include "layershellpicker.h"
#include "windowpicker.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPointer>
#include <QRegion>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <pipewire/pipewire.h>
#include <spa/param/buffers.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString screenCastInterface = QStringLiteral("org.freedesktop.portal.ScreenCast");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");

constexpr uint sourceMonitor = 1; // ScreenCast source types
constexpr uint cursorHidden = 1; // ScreenCast cursor modes
constexpr int callTimeoutMs = 10000; // a portal method returns at once; its answer comes later

// Reads a D-Bus structure of two integers, the form in which the portal gives both a position and
// a size. A property that is missing arrives as an invalid QVariant and leaves *ok false, so that
// it can be told from a real (0, 0).
QPoint pointFrom(const QVariant &value, bool *ok)
{
    *ok = false;
    if (!value.canConvert<QDBusArgument>())
        return QPoint();
    const QDBusArgument argument = value.value<QDBusArgument>();
    if (argument.currentType() != QDBusArgument::StructureType)
        return QPoint();
    int x = 0;
    int y = 0;
    argument.beginStructure();
    argument >> x >> y;
    argument.endStructure();
    *ok = true;
    return QPoint(x, y);
}

} // namespace

namespace PortalLayout {

// Gives one area per entry of sizes, in the same order, so that an index here is also the stream's
// index. A monitor without a position goes to the right of all before it: two unplaced ones of
// 1920x1080 and 1280x1024 land at (0, 0) and (1920, 0). *complete turns false when a size is
// missing or empty.
QList<QRect> areas(const QList<QPoint> &positions, const QList<QSize> &sizes, bool *complete)
{
    QList<QRect> result;
    *complete = true;
    int nextX = 0; // desktop x to the right of the monitors so far
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        // An invalid QSize is -1 by -1; as 0x0 it leaves the area empty and adds nothing to nextX.
        const QSize size = sizes[i].isValid() ? sizes[i] : QSize(0, 0);
        if (!sizes[i].isValid() || sizes[i].isEmpty())
            *complete = false;
        // INT_MIN in x is the mark that startStreams() sets for a monitor that gave no position.
        const bool placed = i < positions.size() && positions[i].x() != INT_MIN;
        const QPoint at = placed ? positions[i] : QPoint(nextX, 0);
        result.append(QRect(at, size));
        // The maximum keeps nextX from falling back when monitors are not listed from left to
        // right: after one at x 1920 and then one at x 0, both 1920 wide, it is still 3840.
        nextX = std::max(nextX, at.x() + size.width());
    }
    return result;
}

// QRect's union skips a null rectangle, so a monitor whose size is still 0x0 does not stretch the
// box. With no sized area the box is null, and PortalCapture::desktopRect() then turns to Qt's
// screens.
QRect desktopRect(const QList<QRect> &areas)
{
    QRect box;
    for (const QRect &area : areas)
        box |= area;
    return box;
}

// Assembles rect from the parts of the views that it touches and paints the rest black. Where two
// areas overlap, the later view's pixels win. Returns false for an empty rect, a missing frame or
// a failed allocation.
bool copy(const QRect &rect, const std::vector<View> &views, QImage &image)
{
    if (rect.isEmpty())
        return false;
    // A pass of its own before the image is touched: a monitor under rect without a frame fails
    // the capture while the image still holds its old pixels. A missing frame elsewhere on the
    // desktop does not matter.
    for (const View &view : views) {
        if (view.area.intersects(rect) && view.frame.isNull())
            return false;
    }
    if (!reuseCaptureImage(image, rect.size()))
        return false;

    // Each view takes its part out of this region, and what is left at the end belongs to no
    // monitor. It has to be painted, because a reused image still holds the previous capture
    // there.
    QRegion uncovered(rect);
    for (const View &view : views) {
        const QRect part = rect & view.area;
        if (part.isEmpty())
            continue;
        uncovered -= part;
        const QImage &frame = view.frame;
        const bool oneToOne = frame.size() == view.area.size();
        for (int y = part.top(); y <= part.bottom(); ++y) {
            // Both coordinates are turned from the desktop's into the image's: for a rect starting
            // at x 1900 and a monitor at x 1920, the row is written from pixel 20 on.
            auto *out = reinterpret_cast<quint32 *>(image.scanLine(y - rect.y()))
                + (part.left() - rect.x());
            if (oneToOne) {
                const auto *in
                    = reinterpret_cast<const quint32 *>(frame.constScanLine(y - view.area.y()))
                    + (part.left() - view.area.x());
                copyOpaqueRow(in, out, part.width());
                continue;
            }
            // A scaled monitor: its frame has more (or fewer) pixels than its logical area,
            // and each desktop pixel takes the frame pixel that it falls on.
            const int fy = int(qint64(y - view.area.y()) * frame.height() / view.area.height());
            const auto *in = reinterpret_cast<const quint32 *>(frame.constScanLine(fy));
            for (int x = part.left(); x <= part.right(); ++x) {
                // With an area 1280 wide and a frame 1920 wide, offset 100 reads frame pixel 150
                // and the last offset, 1279, reads 1918, so the index stays inside the row. The
                // product is taken in 64 bits so that it cannot overflow.
                const int fx = int(qint64(x - view.area.x()) * frame.width() / view.area.width());
                out[x - part.left()] = in[fx] | 0xff000000u;
            }
        }
    }
    for (const QRect &gap : uncovered) {
        for (int y = gap.top(); y <= gap.bottom(); ++y) {
            auto *out = reinterpret_cast<quint32 *>(image.scanLine(y - rect.y()))
                + (gap.left() - rect.x());
            std::fill(out, out + gap.width(), 0xff000000u);
        }
    }
    return true;
}

} // namespace PortalLayout

// ---- PipeWire ----

struct PipeWireConnection::Stream
{
    // The callbacks get only a pointer to their Stream, so it carries what they need to report:
    // its index and its pw_stream.
    PipeWireConnection *owner = nullptr;
    int index = 0;
    pw_stream *stream = nullptr;
    spa_hook listener {};
    pw_buffer *held = nullptr; // the latest frame, kept out of PipeWire's hands
    QSize size; // of the negotiated format, in the frame's pixels
    // Goes up by one for each process callback that found a picture, however many buffers it
    // drained. surfacesGone() notes it and grab() compares it, to tell a new frame from an old
    // one.
    int frames = 0;
    // A stream is also unconnected before it has begun, so this flag tells that state from a later
    // loss.
    bool connected = false; // has been paused or streaming
    // Set once and not cleared again, so the end of a stream is reported once. It is also set,
    // without a signal, on a stream that could not be made or connected.
    bool ended = false;
};

// PipeWire keeps the addresses of the hook and of the event table for as long as the listener is
// registered, so both live on the heap beside the connection and not on the constructor's stack.
struct PipeWireConnection::CoreHook
{
    spa_hook listener {};
    pw_core_events events {};
};

namespace {

enum class Event { Frame, StreamEnded, Lost };

// pw_init() has to come before any other PipeWire call, and several connections may be made in one
// run; call_once lets the first of them do it.
void initPipeWire()
{
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// What the callbacks saw during one turn of the loop, told once the loop has returned, so
// that nobody who hears it can pull the connection away under PipeWire's feet.
thread_local std::vector<std::pair<Event, int>> *pendingEvents = nullptr;

} // namespace

// Takes ownership of fd. pw_context_connect_fd() takes it over, even when it fails, so it is
// closed here only on the paths that never reach that call. A negative fd connects to the user's
// default PipeWire instead, which onResponse() uses to find out whether one is running. A failure
// on the way leaves lost set.
PipeWireConnection::PipeWireConnection(int fd, QObject *parent) : QObject(parent)
{
    initPipeWire();
    loop = pw_loop_new(nullptr);
    if (!loop) {
        if (fd >= 0)
            ::close(fd);
        lost = true;
        return;
    }
    context = pw_context_new(loop, nullptr, 0);
    if (context)
        core = fd >= 0 ? pw_context_connect_fd(context, fd, nullptr, 0)
                       : pw_context_connect(context, nullptr, 0);
    else if (fd >= 0)
        ::close(fd);
    if (!core) {
        lost = true;
        return;
    }
    coreHook = std::make_unique<CoreHook>();
    coreHook->events.version = PW_VERSION_CORE_EVENTS;
    coreHook->events.error = &PipeWireConnection::onCoreError;
    pw_core_add_listener(core, &coreHook->listener, &coreHook->events, this);

    pw_loop_enter(loop);
    // PipeWire's loop offers a single descriptor that becomes readable when any of its sources has
    // work, so one notifier is enough to drive it from Qt's event loop.
    notifier = new QSocketNotifier(pw_loop_get_fd(loop), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &PipeWireConnection::dispatch);
}

// Takes things down in the reverse order of their making: streams before the core, the core before
// its context, the context before the loop they all run on. The notifier goes first, because it
// watches a descriptor that the loop owns.
PipeWireConnection::~PipeWireConnection()
{
    delete notifier;
    for (auto &stream : streams) {
        if (stream->stream) {
            // The listener goes before the stream, so that the state changes and buffer removals
            // caused by pw_stream_destroy() do not call back into a Stream that is being torn
            // down.
            spa_hook_remove(&stream->listener);
            if (stream->held)
                pw_stream_queue_buffer(stream->stream, stream->held);
            pw_stream_destroy(stream->stream);
        }
    }
    streams.clear();
    if (coreHook)
        spa_hook_remove(&coreHook->listener);
    if (core)
        pw_core_disconnect(core);
    if (context)
        pw_context_destroy(context);
    if (loop) {
        if (notifier)
            pw_loop_leave(loop);
        pw_loop_destroy(loop);
    }
}

// Runs one turn of PipeWire's loop. The timeout of 0 handles what is ready and returns without
// blocking, so grab() and onSessionClosed() can also call it directly to catch up before they look
// at the frames or the state.
void PipeWireConnection::dispatch()
{
    if (!loop || !core)
        return;
    std::vector<std::pair<Event, int>> events;
    // The callbacks append here while the loop runs. Outside this stretch the pointer is null, and
    // they then update only their own fields, with no signal to follow.
    pendingEvents = &events;
    pw_loop_iterate(loop, 0);
    pendingEvents = nullptr;
    // A slot may delete this object while the events are being told. The list is a local variable
    // and outlives it, and the guarded pointer stops the rest from being emitted.
    const QPointer<PipeWireConnection> self(this);
    for (const auto &[event, index] : events) {
        if (!self)
            return;
        switch (event) {
        case Event::Frame:
            emit frameArrived(index);
            break;
        case Event::StreamEnded:
            emit streamStopped(index);
            break;
        case Event::Lost:
            emit connectionLost();
            break;
        }
    }
}

// Errors that concern another object than the core are left alone, and lost makes the end of the
// connection count once. It runs inside the loop's turn, so it only notes the event and leaves the
// signal to dispatch().
void PipeWireConnection::onCoreError(void *data, uint32_t id, int, int res, const char *)
{
    auto *self = static_cast<PipeWireConnection *>(data);
    // An error on the core itself is the connection's end: -EPIPE when PipeWire went away.
    if (id != PW_ID_CORE || self->lost)
        return;
    Q_UNUSED(res);
    self->lost = true;
    if (pendingEvents)
        pendingEvents->emplace_back(Event::Lost, 0);
}

// Returns the new stream's index, also when the stream could not be made or connected: it is then
// kept as already ended, so indexes stay in step with the monitors and nobody waits for its
// frames.
int PipeWireConnection::addStream(quint32 nodeId, const QSize &preferredSize)
{
    auto stream = std::make_unique<Stream>();
    stream->owner = this;
    stream->index = int(streams.size());
    if (core) {
        pw_properties *props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
            "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr);
        stream->stream = pw_stream_new(core, "zoomlet", props);
    }
    if (!stream->stream) {
        stream->ended = true;
        streams.push_back(std::move(stream));
        return int(streams.size()) - 1;
    }
    // One table serves all streams, and being static it outlives each listener. What differs per
    // stream is the data pointer given with it, which stays valid when the unique_ptr moves into
    // the vector because the Stream itself does not move.
    static pw_stream_events events = [] {
        pw_stream_events e {};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.state_changed
            = [](void *data, pw_stream_state old, pw_stream_state state, const char *error) {
                  PipeWireConnection::onStateChanged(data, int(old), int(state), error);
              };
        e.param_changed = &PipeWireConnection::onParamChanged;
        e.process = &PipeWireConnection::onProcess;
        e.remove_buffer = &PipeWireConnection::onRemoveBuffer;
        return e;
    }();
    pw_stream_add_listener(stream->stream, &stream->listener, &events, stream.get());

    // Plain memory only, in the two layouts that are Format_RGB32 byte for byte: no
    // modifier is offered, so no dma-buf comes.
    uint8_t buffer[1024];
    // The builder writes into the buffer on the stack and params[0] points into it, so the buffer
    // has to stay in scope until pw_stream_connect() has returned.
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_rectangle defaultSize
        = SPA_RECTANGLE(uint32_t(preferredSize.width()), uint32_t(preferredSize.height()));
    spa_rectangle minSize = SPA_RECTANGLE(1, 1);
    spa_rectangle maxSize = SPA_RECTANGLE(16384, 16384);
    spa_fraction defaultRate = SPA_FRACTION(30, 1);
    // A lowest rate of 0/1 admits a variable frame rate, for a source that sends a frame only when
    // the screen changes.
    spa_fraction minRate = SPA_FRACTION(0, 1);
    spa_fraction maxRate = SPA_FRACTION(1000, 1);
    const spa_pod *params[1];
    // In an enum choice the first value is the default and the alternatives follow it, so the
    // three values name two formats: BGRx, which is preferred, and BGRA. The size is a range
    // around preferredSize, so the source may settle on another; onParamChanged() learns which.
    params[0]
        = static_cast<const spa_pod *>(spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_Format,
            SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
            SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
            SPA_POD_CHOICE_ENUM_Id(
                3, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA),
            SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defaultSize, &minSize, &maxSize),
            SPA_FORMAT_VIDEO_framerate,
            SPA_POD_CHOICE_RANGE_Fraction(&defaultRate, &minRate, &maxRate)));
    // MAP_BUFFERS has PipeWire map the memory, which is what makes data.data readable later.
    // Without the RT_PROCESS flag the process callback runs in this loop, on the thread that calls
    // dispatch(), so the fields of Stream need no lock.
    const int result = pw_stream_connect(stream->stream, PW_DIRECTION_INPUT, nodeId,
        pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
    if (result < 0)
        stream->ended = true;
    streams.push_back(std::move(stream));
    return int(streams.size()) - 1;
}

// An error ends the stream at any time, while the unconnected state does so only after the stream
// has once been paused or streaming. Other states, such as connecting, change nothing here.
void PipeWireConnection::onStateChanged(void *data, int old, int state, const char *)
{
    auto *stream = static_cast<Stream *>(data);
    Q_UNUSED(old);
    if (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING) {
        stream->connected = true;
        return;
    }
    // The node went away (its monitor, or the cast), or the stream failed.
    const bool ended = state == PW_STREAM_STATE_ERROR
        || (state == PW_STREAM_STATE_UNCONNECTED && stream->connected);
    if (!ended || stream->ended)
        return;
    stream->ended = true;
    if (pendingEvents)
        pendingEvents->emplace_back(Event::StreamEnded, stream->index);
}

// Called when the format is settled, and again if it is renegotiated. It records the frame size,
// on which the checks in hasPicture() rest, and answers with the kinds of buffer that can be read.
// A null param means that the format was cleared and carries no size.
void PipeWireConnection::onParamChanged(void *data, uint32_t id, const spa_pod *param)
{
    auto *stream = static_cast<Stream *>(data);
    if (id != SPA_PARAM_Format || !param)
        return;
    spa_video_info_raw info {};
    if (spa_format_video_raw_parse(param, &info) < 0)
        return;
    stream->size = QSize(int(info.size.width), int(info.size.height));

    uint8_t buffer[256];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod *params[1];
    // The data type is a set of bits, one per kind of memory: a shared memory descriptor or a
    // plain pointer will do, as both can be read through a mapped address.
    params[0] = static_cast<const spa_pod *>(spa_pod_builder_add_object(&builder,
        SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
    pw_stream_update_params(stream->stream, params, 1);
}

namespace {

// Whether `buffer` holds a whole picture that we can read: mapped, not empty, not marked
// corrupt (a buffer that only moves the cursor carries no picture).
bool hasPicture(const pw_buffer *buffer, const QSize &size)
{
    if (!buffer || !buffer->buffer || buffer->buffer->n_datas < 1 || size.isEmpty())
        return false;
    const spa_data &data = buffer->buffer->datas[0];
    if (!data.data || !data.chunk || data.chunk->size == 0
        || (data.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED))
        return false;
    // A stride of 0 or less is taken as rows without padding. One shorter than a row of pixels
    // cannot be right and is refused.
    const qint64 stride = data.chunk->stride > 0 ? data.chunk->stride : qint64(size.width()) * 4;
    if (stride < qint64(size.width()) * 4)
        return false;
    // The last row needs only its pixels, not its padding: 1920x1080 with a stride of 8192 needs
    // 8192 * 1079 + 7680 = 8846848 bytes from the offset on, not 8192 * 1080. A buffer smaller
    // than that would be read past its end.
    const qint64 needed
        = qint64(data.chunk->offset) + stride * (size.height() - 1) + qint64(size.width()) * 4;
    return needed <= qint64(data.maxsize);
}

} // namespace

// Empties the queue and keeps only the newest buffer with a picture. Each buffer taken out is
// given back sooner or later, because the source has a limited number of them and would stall
// without.
void PipeWireConnection::onProcess(void *data)
{
    auto *stream = static_cast<Stream *>(data);
    pw_buffer *latest = nullptr;
    while (pw_buffer *buffer = pw_stream_dequeue_buffer(stream->stream)) {
        if (!hasPicture(buffer, stream->size)) {
            pw_stream_queue_buffer(stream->stream, buffer);
            continue;
        }
        if (latest)
            pw_stream_queue_buffer(stream->stream, latest);
        latest = buffer;
    }
    if (!latest)
        return;
    // The old frame goes back only now that a newer one has replaced it. A screen on which nothing
    // changes may send nothing for a long time, and its last frame must stay readable until then.
    if (stream->held)
        pw_stream_queue_buffer(stream->stream, stream->held);
    stream->held = latest;
    ++stream->frames;
    if (pendingEvents)
        pendingEvents->emplace_back(Event::Frame, stream->index);
}

// PipeWire is about to free this buffer, when the format changes or the stream ends, for instance.
// The pointer is dropped without queueing the buffer, so that neither frame() nor the destructor
// touches it afterwards.
void PipeWireConnection::onRemoveBuffer(void *data, pw_buffer *buffer)
{
    auto *stream = static_cast<Stream *>(data);
    if (stream->held == buffer)
        stream->held = nullptr;
}

// The image returned wraps the held buffer's memory without copying it. It holds good only until
// the next dispatch(), which may hand the buffer back, or until the connection goes, so callers
// copy the pixels before either. It is null when there is no usable frame.
QImage PipeWireConnection::frame(int index) const
{
    if (index < 0 || index >= int(streams.size()))
        return QImage();
    const Stream &stream = *streams[size_t(index)];
    // Checked again, because the format may have been renegotiated since this buffer was taken,
    // and the size now on record must still fit into it.
    if (!stream.held || !hasPicture(stream.held, stream.size))
        return QImage();
    const spa_data &data = stream.held->buffer->datas[0];
    const int stride = data.chunk->stride > 0 ? data.chunk->stride : stream.size.width() * 4;
    return QImage(static_cast<const uchar *>(data.data) + data.chunk->offset, stream.size.width(),
        stream.size.height(), stride, QImage::Format_RGB32);
}

bool PipeWireConnection::hasFrame(int index) const
{
    return index >= 0 && index < int(streams.size()) && streams[size_t(index)]->held;
}

int PipeWireConnection::framesReceived(int index) const
{
    return index >= 0 && index < int(streams.size()) ? streams[size_t(index)]->frames : 0;
}

// An index that does not exist counts as ended, so that a wait for its frames does not run into
// its timeout.
bool PipeWireConnection::streamEnded(int index) const
{
    return index < 0 || index >= int(streams.size()) || streams[size_t(index)]->ended;
}

// ---- The portal ----

PortalCapture::PortalCapture(std::unique_ptr<WlConnection> wayland) : wayland(std::move(wayland))
{
    watchScreens();
}

PortalCapture::~PortalCapture()
{
    endSession();
}

// Only the kind of reply counts, not the version in it: an error means that there is no portal or
// that it has no ScreenCast interface. The call blocks for up to callTimeoutMs.
bool PortalCapture::available()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    // Reading a property starts the portal if it is not running yet, and asks for nothing.
    QDBusMessage message = QDBusMessage::createMethodCall(portalService, portalPath,
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    message << screenCastInterface << QStringLiteral("version");
    const QDBusMessage reply = bus.call(message, QDBus::Block, callTimeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage;
}

// Worked out afresh on each call, since a size may become known only with the first frame. Entry i
// belongs to monitors[i], which latestViews() relies on.
QList<QRect> PortalCapture::views() const
{
    QList<QRect> areas;
    for (const Monitor &monitor : monitors) {
        QRect area = monitor.area;
        // A desktop that gives no size: the frame's.
        if (area.isEmpty() && pipewire && pipewire->hasFrame(monitor.stream))
            area.setSize(pipewire->frame(monitor.stream).size());
        areas.append(area);
    }
    return areas;
}

QRect PortalCapture::desktopRect()
{
    if (state == State::Running) {
        const QRect box = PortalLayout::desktopRect(views());
        if (!box.isEmpty())
            return box;
    }
    // Before the session: the monitors as Qt sees them, which is what the desktop told
    // Xwayland.
    QRect box;
    for (const QScreen *screen : QGuiApplication::screens())
        box |= screen->geometry();
    return box;
}

// A stream that has ended counts as in, since no frame will come from it; copy() then refuses a
// rectangle that touches a monitor without a picture.
bool PortalCapture::allFramesIn() const
{
    if (!pipewire)
        return false;
    for (const Monitor &monitor : monitors) {
        if (!pipewire->hasFrame(monitor.stream) && !pipewire->streamEnded(monitor.stream))
            return false;
    }
    return true;
}

// Runs a nested event loop until done() holds or the time is up. Only user input is held back:
// portal answers, PipeWire frames and timers are still handled, so the state may change and a
// capture may be started from inside. The result is done() asked once more, so a condition met
// right at the deadline still counts.
bool PortalCapture::waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    QEventLoop loop;
    QTimer poll;
    // The waits are short and rare (the start of a session), so looking every few
    // milliseconds costs nothing worth an event of its own.
    connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || elapsed.hasExpired(timeoutMs))
            loop.quit();
    });
    poll.start(5);
    if (!done())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return done();
}

// Brings the session to Running, with a frame from each stream that has not ended. mayAsk matters
// only after a failure: without it a failed session stays failed, so that a refresh does not bring
// the desktop's dialog back.
bool PortalCapture::ensureSession(bool mayAsk)
{
    if (state == State::Asking)
        return false; // a capture from inside the wait: the first one still waits
    if (state == State::Running)
        return true;
    if (state == State::Failed && !mayAsk)
        return false;

    ++asked;
    // Set before the first request, because onResponse() ignores answers in any other state.
    state = State::Asking;
    lastProblem.clear();
    QVariantMap options;
    options.insert(
        QStringLiteral("session_handle_token"), QStringLiteral("zoomlet%1").arg(++tokenCounter));
    if (!call(QStringLiteral("CreateSession"), { options }, Step::CreateSession))
        return false;
    // The whole exchange happens inside this wait: onResponse() sends the later requests, and the
    // state leaves Asking when startStreams() succeeds or when something fails. The time limit
    // therefore covers the user's dialog as well.
    if (!waitFor([this] { return state != State::Asking; }, answerTimeoutMs)) {
        fail(tr("The desktop did not answer the request to share the screen."));
        endSession();
        return false;
    }
    if (state != State::Running)
        return false;
    // A failure during this wait ends it at once and has told its own message, so only real
    // silence from a running session is reported here.
    if (!waitFor(
            [this] { return state != State::Running || allFramesIn(); }, firstFrameTimeoutMs)) {
        fail(tr("The desktop shares the screen but sends no picture of it."));
        endSession();
        return false;
    }
    return state == State::Running;
}

// Sends one portal request, whose options map must be the last argument. True means only that the
// portal accepted it; the result comes to onResponse(). On false the failure has been told and the
// session ended.
bool PortalCapture::call(const QString &method, const QList<QVariant> &arguments, Step next)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        fail(tr("There is no session bus, so the desktop cannot be asked to share the screen."));
        return false;
    }
    const QString token = QStringLiteral("zoomlet%1").arg(++tokenCounter);
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    // The portal builds the request's path from the caller's bus name and the token, so it is
    // known beforehand: for ":1.42" and the token zoomlet2 it ends in /request/1_42/zoomlet2.
    requestPath = portalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
    // Listening before asking, so that an answer that comes at once is not missed.
    bus.connect(portalService, requestPath, requestInterface, QStringLiteral("Response"), this,
        SLOT(onResponse(uint, QVariantMap)));

    QList<QVariant> withToken = arguments;
    QVariantMap options = withToken.takeLast().toMap();
    options.insert(QStringLiteral("handle_token"), token);
    withToken.append(options);
    QDBusMessage message
        = QDBusMessage::createMethodCall(portalService, portalPath, screenCastInterface, method);
    message.setArguments(withToken);
    // Tells onResponse() which request its answer belongs to.
    step = next;
    const QDBusMessage reply = bus.call(message, QDBus::Block, callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        bus.disconnect(portalService, requestPath, requestInterface, QStringLiteral("Response"),
            this, SLOT(onResponse(uint, QVariantMap)));
        step = Step::None;
        fail(tr("The desktop offers no screen sharing (%1), so the screen cannot be read.")
                 .arg(reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage()));
        endSession();
        return false;
    }
    // An older portal may answer on a path of its own.
    const QString handle = reply.arguments().value(0).value<QDBusObjectPath>().path();
    if (!handle.isEmpty() && handle != requestPath) {
        bus.disconnect(portalService, requestPath, requestInterface, QStringLiteral("Response"),
            this, SLOT(onResponse(uint, QVariantMap)));
        requestPath = handle;
        bus.connect(portalService, requestPath, requestInterface, QStringLiteral("Response"), this,
            SLOT(onResponse(uint, QVariantMap)));
    }
    return true;
}

void PortalCapture::onResponse(uint response, const QVariantMap &results)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Dropped before anything else, because call() below overwrites requestPath with that of the
    // next request.
    bus.disconnect(portalService, requestPath, requestInterface, QStringLiteral("Response"), this,
        SLOT(onResponse(uint, QVariantMap)));
    const Step answered = step;
    step = Step::None;
    if (state != State::Asking)
        return;
    // The portal answers 0 for success, 1 when the user cancelled and another number when the
    // request ended in some other way.
    if (response == 1) {
        fail(tr("Reading the screen was not allowed. Pick again to be asked again."));
        endSession();
        return;
    }
    if (response != 0) {
        // The portal says only that it failed; the commonest reason is one we can see.
        const bool pipewireThere = PipeWireConnection(-1).isConnected();
        fail(pipewireThere ? tr("The desktop could not share the screen.")
                           : tr("PipeWire, which brings the screen's picture, is not running, "
                                "so the desktop cannot share the screen."));
        endSession();
        return;
    }
    switch (answered) {
    case Step::CreateSession: {
        // The portal gives this handle as a plain string, although the later calls want an object
        // path; hence the wrapping in QDBusObjectPath below.
        sessionHandle = results.value(QStringLiteral("session_handle")).toString();
        if (sessionHandle.isEmpty()) {
            fail(tr("The desktop could not share the screen."));
            endSession();
            return;
        }
        bus.connect(portalService, sessionHandle, sessionInterface, QStringLiteral("Closed"), this,
            SLOT(onSessionClosed()));
        QVariantMap options;
        options.insert(QStringLiteral("types"), sourceMonitor);
        // Lets the user share more than one monitor; each comes as a stream of its own.
        options.insert(QStringLiteral("multiple"), true);
        options.insert(QStringLiteral("cursor_mode"), cursorHidden);
        call(QStringLiteral("SelectSources"),
            { QVariant::fromValue(QDBusObjectPath(sessionHandle)), options }, Step::SelectSources);
        return;
    }
    case Step::SelectSources:
        call(QStringLiteral("Start"),
            { QVariant::fromValue(QDBusObjectPath(sessionHandle)), QString(), QVariantMap() },
            Step::Start);
        return;
    case Step::Start:
        startStreams(results);
        return;
    case Step::None:
        return;
    }
}

// Turns the answer to Start into a PipeWire connection with a stream per monitor. It fails as a
// whole when no monitor was shared or PipeWire cannot be reached.
void PortalCapture::startStreams(const QVariantMap &results)
{
    struct Found
    {
        quint32 node;
        QPoint position;
        QSize size;
    };
    QList<Found> found;
    const QVariant streams = results.value(QStringLiteral("streams"));
    if (streams.canConvert<QDBusArgument>()) {
        const QDBusArgument argument = streams.value<QDBusArgument>();
        // An array of structures, each holding a node id and a map of properties. They have to be
        // read in exactly this order, with an end for each begin.
        argument.beginArray();
        while (!argument.atEnd()) {
            quint32 node = 0;
            QVariantMap properties;
            argument.beginStructure();
            argument >> node >> properties;
            argument.endStructure();
            bool ok = false;
            QPoint position = pointFrom(properties.value(QStringLiteral("position")), &ok);
            // (0, 0) is a real position, so a missing one needs a value that no monitor has;
            // PortalLayout::areas() looks for it.
            if (!ok)
                position = QPoint(INT_MIN, INT_MIN);
            const QPoint size = pointFrom(properties.value(QStringLiteral("size")), &ok);
            found.append({ node, position, ok ? QSize(size.x(), size.y()) : QSize() });
        }
        argument.endArray();
    }
    if (found.isEmpty()) {
        fail(tr("The desktop shared no monitor."));
        endSession();
        return;
    }

    QDBusMessage message = QDBusMessage::createMethodCall(
        portalService, portalPath, screenCastInterface, QStringLiteral("OpenPipeWireRemote"));
    message << QVariant::fromValue(QDBusObjectPath(sessionHandle)) << QVariantMap();
    const QDBusMessage reply
        = QDBusConnection::sessionBus().call(message, QDBus::Block, callTimeoutMs);
    // This object closes its descriptor when it goes out of scope, so PipeWire gets a duplicate of
    // its own, not inherited by child processes and numbered 3 or higher to stay clear of the
    // standard streams.
    const auto remote = reply.arguments().value(0).value<QDBusUnixFileDescriptor>();
    const int fd = reply.type() == QDBusMessage::ReplyMessage && remote.isValid()
        ? fcntl(remote.fileDescriptor(), F_DUPFD_CLOEXEC, 3)
        : -1;
    if (fd < 0) {
        fail(tr("PipeWire, which brings the screen's picture, cannot be reached."));
        endSession();
        return;
    }
    pipewire = std::make_unique<PipeWireConnection>(fd);
    if (!pipewire->isConnected()) {
        fail(tr("PipeWire, which brings the screen's picture, cannot be reached."));
        endSession();
        return;
    }
    connect(pipewire.get(), &PipeWireConnection::connectionLost, this, [this] {
        fail(tr("The connection to PipeWire, which brings the screen's picture, was lost. "
                "Pick again to read the screen."));
        endSession();
    });
    // One lost monitor ends the session for all, even if the others go on sending.
    connect(pipewire.get(), &PipeWireConnection::streamStopped, this, [this] {
        fail(tr("A monitor went away, so the screen is no longer shared. "
                "Pick again to share it again."));
        endSession();
    });

    QList<QPoint> positions;
    QList<QSize> sizes;
    for (const Found &stream : found) {
        positions.append(stream.position);
        sizes.append(stream.size);
    }
    bool complete = false;
    const QList<QRect> areas = PortalLayout::areas(positions, sizes, &complete);
    monitors.clear();
    for (qsizetype i = 0; i < found.size(); ++i) {
        // Only the size to prefer in the negotiation. A monitor that gave none keeps an empty
        // area, which views() fills from its first frame.
        const QSize preferred = found[i].size.isValid() ? found[i].size : QSize(1920, 1080);
        monitors.append({ areas[i], pipewire->addStream(found[i].node, preferred) });
    }
    // The screens as Qt sees them now, for screensChanged() to compare with.
    screensAtStart.clear();
    for (const QScreen *screen : QGuiApplication::screens())
        screensAtStart.append(screen->geometry());
    // Comes last, once the streams and the layout are in place, because it is what ends the first
    // wait in ensureSession().
    state = State::Running;
}

void PortalCapture::onSessionClosed()
{
    if (state != State::Running && state != State::Asking)
        return;
    // The desktop ends the cast when PipeWire dies or a monitor goes; PipeWire's own word
    // on it (a broken connection, a removed node) is waiting on its socket already and
    // tells the user more, so it is heard first.
    if (pipewire)
        pipewire->dispatch();
    // dispatch() may have brought a lost connection or a stopped stream, whose handler has already
    // told the user and ended the session; a second message would hide the better one.
    if (state != State::Running && state != State::Asking)
        return;
    sessionHandle.clear(); // closed already: nothing to close
    // fail() clears closedAt, so the clock is started only after it.
    fail(tr("The desktop stopped sharing the screen. Pick again to share it again."));
    endSession();
    // mutter ends the whole cast when a monitor goes, and the monitor's removal reaches
    // Xwayland a moment later: the user then hears why.
    closedAt.start();
}

// The state changes before the message goes out, so a handler that looks back at this object finds
// it failed. Failed also outlasts endSession(), and from then on only a pick asks the desktop
// again.
void PortalCapture::fail(const QString &message)
{
    closedAt.invalidate();
    state = State::Failed;
    lastProblem = message;
    tellProblem(message);
}

// Can be called at any stage, also twice: each part is skipped when it is not there. It tells the
// user nothing; that is for fail().
void PortalCapture::endSession()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!requestPath.isEmpty()) {
        bus.disconnect(portalService, requestPath, requestInterface, QStringLiteral("Response"),
            this, SLOT(onResponse(uint, QVariantMap)));
        requestPath.clear();
    }
    step = Step::None;
    if (!sessionHandle.isEmpty()) {
        bus.disconnect(portalService, sessionHandle, sessionInterface, QStringLiteral("Closed"),
            this, SLOT(onSessionClosed()));
        // Not waited for: the session ends on the desktop's side in its own time.
        bus.asyncCall(QDBusMessage::createMethodCall(
            portalService, sessionHandle, sessionInterface, QStringLiteral("Close")));
        sessionHandle.clear();
    }
    monitors.clear();
    if (pipewire) {
        // Events still waiting in dispatch()'s list are emitted after this returns; without the
        // connection to this object they can no longer report a second failure.
        pipewire->disconnect(this);
        // It may be telling us this from inside its own loop: it goes once that returns.
        pipewire.release()->deleteLater();
    }
    // Only a session that ends without a failure becomes idle; a Failed state set by fail() stays.
    if (state == State::Running || state == State::Asking)
        state = State::Idle;
}

// Follows the screens that exist now and those added later. Without an application object there is
// nothing to follow, and the session then ends only through the portal or PipeWire.
void PortalCapture::watchScreens()
{
    auto *app = qGuiApp;
    if (!app)
        return;
    const auto watch = [this](QScreen *screen) {
        connect(screen, &QScreen::geometryChanged, this, &PortalCapture::screensChanged);
    };
    for (QScreen *screen : QGuiApplication::screens())
        watch(screen);
    connect(app, &QGuiApplication::screenAdded, this, [this, watch](QScreen *screen) {
        watch(screen);
        screensChanged();
    });
    connect(app, &QGuiApplication::screenRemoved, this, &PortalCapture::screensChanged);
}

void PortalCapture::screensChanged()
{
    // A monitor switched off through the display settings leaves its stream open and
    // silent, so the layout that the streams gave would lie from now on.
    const bool justClosed = state == State::Failed && closedAt.isValid()
        && !closedAt.hasExpired(closedExplainedWithinMs);
    // Goes on while the screen is shared, and also shortly after the desktop closed the session
    // itself, when the change of monitors explains an end that was told in general words.
    if (state != State::Running && !justClosed)
        return;
    QList<QRect> now;
    for (const QScreen *screen : QGuiApplication::screens())
        now.append(screen->geometry());
    // Compared by geometry, so a signal that leaves the layout as it was at the start does not end
    // the session.
    if (now == screensAtStart)
        return;
    closedAt.invalidate();
    fail(tr("The monitors changed, so the screen is no longer shared. "
            "Pick again to share it again."));
    endSession();
}

// Called when a pick's surfaces have been taken down. It notes how many frames each monitor has
// sent so far, and the next grab() waits until each count has risen.
void PortalCapture::surfacesGone()
{
    if (state != State::Running)
        return;
    framesBeforeGone.clear();
    for (const Monitor &monitor : std::as_const(monitors))
        framesBeforeGone.append(pipewire->framesReceived(monitor.stream));
}

// The desktop rectangle is not needed, since the views carry the layout. It may block: for the
// user's answer on the first capture, and for fresh frames after a pick. The pixels are copied
// before it returns.
bool PortalCapture::grab(const QRect &rect, const QRect &, QImage &image)
{
    if (rect.isEmpty())
        return false;
    // The first capture of the run asks; after a refusal or an end only a pick asks again.
    if (!ensureSession(state == State::Idle && asked == 0))
        return false;
    pipewire->dispatch(); // the latest frames, and any end that is already known
    // The dispatch above may have ended the session through its signals, and pipewire is then
    // null.
    if (state != State::Running)
        return false;
    if (!framesBeforeGone.isEmpty()) {
        // The pick's surfaces were on the screen in the frames so far: the desktop sends a
        // new one from each monitor once they are gone.
        const QList<int> before = framesBeforeGone;
        // Cleared before the wait, so that a capture started from its event loop does not wait for
        // the same frames again.
        framesBeforeGone.clear();
        // The result is not looked at: when the time is up, the capture goes on with the frames
        // there are.
        waitFor(
            [&] {
                if (state != State::Running)
                    return true;
                // With counts of 12 and 7 before, the wait ends once they are at least 13 and 8,
                // or once a stream that lags has ended.
                for (qsizetype i = 0; i < monitors.size() && i < before.size(); ++i)
                    if (pipewire->framesReceived(monitors[i].stream) <= before[i]
                        && !pipewire->streamEnded(monitors[i].stream))
                        return false;
                return true;
            },
            freshFrameTimeoutMs);
        if (state != State::Running)
            return false;
    }
    return PortalLayout::copy(rect, latestViews(), image);
}

// The frames still lie in PipeWire's buffers, so they must be copied before the next dispatch().
// It needs a running session, because it uses pipewire unchecked.
std::vector<PortalLayout::View> PortalCapture::latestViews() const
{
    std::vector<PortalLayout::View> kept;
    const QList<QRect> areas = views();
    for (qsizetype i = 0; i < monitors.size(); ++i)
        kept.push_back({ areas[i], pipewire->frame(monitors[i].stream) });
    return kept;
}

// Copies the frames, so that a pick shows one moment while the streams go on. Going through
// PortalLayout::copy() also brings each to its logical size: a 1920x1080 frame of a 1280x720 area
// becomes 1280x720. A monitor without a picture is left out, and without a running session the
// list is empty.
std::vector<PortalLayout::View> PortalCapture::frozenViews()
{
    std::vector<PortalLayout::View> frozen;
    if (state != State::Running)
        return frozen;
    pipewire->dispatch();
    if (state != State::Running)
        return frozen;
    const std::vector<PortalLayout::View> kept = latestViews();
    for (const PortalLayout::View &view : kept) {
        QImage copy;
        if (!view.area.isEmpty() && PortalLayout::copy(view.area, kept, copy))
            frozen.push_back({ view.area, copy });
    }
    return frozen;
}

std::unique_ptr<Picker> PortalCapture::createPicker(QWidget *window)
{
    // KWin offers zwlr_layer_shell_v1: an overlay on every output takes the pick there, as on
    // wlroots, showing the portal's frames. GNOME offers none, so full-screen windows do.
    if (wayland && wayland->layerShell() && wayland->compositor()) {
        // The frames are read once per pick, when the first overlay asks: asking the desktop
        // again for each output would show its dialog again after a refusal.
        struct Frozen
        {
            bool read = false;
            std::vector<PortalLayout::View> views;
        };
        // Shared by both callbacks: the first fills it for all overlays of a pick, the second
        // empties it, so that the next pick reads the screen anew.
        auto frozen = std::make_shared<Frozen>();
        return std::make_unique<LayerShellPicker>(
            *wayland,
            [this, frozen](const WlConnection::Output &output, QImage &image) {
                if (!frozen->read) {
                    // Set before asking, because ensureSession() runs an event loop in which
                    // another overlay may call this; it then gets false instead of a second
                    // request.
                    frozen->read = true;
                    if (ensureSession(true))
                        frozen->views = frozenViews();
                }
                for (const PortalLayout::View &view : frozen->views) {
                    // Overlay and stream are matched by their exact logical rectangle; an output
                    // that was not shared finds none and gets false.
                    if (view.area == output.logical) {
                        image = view.frame;
                        return true;
                    }
                }
                return false;
            },
            window,
            [this, frozen] {
                *frozen = Frozen();
                surfacesGone();
            });
    }
    return std::make_unique<WindowPicker>(
        window,
        [this] {
            std::vector<WindowPicker::Monitor> shown;
            // After a refusal the list stays empty, and fail() has told the user why.
            if (!ensureSession(true))
                return shown;
            for (const PortalLayout::View &view : frozenViews())
                shown.push_back({ view.area, view.frame });
            return shown;
        },
        [this] { surfacesGone(); });
}
