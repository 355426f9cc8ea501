#include "portal/pipewireconnection.h"

#include "portal/nodenames.h"
#include "portal/pipewireformat.h"
#include "portal/pipewireframe.h"

#include <QPointer>
#include <QSocketNotifier>

#include <pipewire/pipewire.h>
#include <spa/pod/builder.h>

#include <cstring>
#include <mutex>
#include <unistd.h>

struct PipeWireConnection::Stream
{
    PipeWireConnection *owner = nullptr;
    int index = 0;
    pw_stream *stream = nullptr;
    spa_hook listener {};
    pw_buffer *held = nullptr; // the latest frame, kept out of PipeWire's hands
    QSize size; // of the negotiated format, in the frame's pixels
    PipeWireFormat::Layout layout = PipeWireFormat::Layout::BGRx; // of the negotiated format
    // The format agreed is none that can be read, or the latest buffer that claimed a picture
    // did not hold one that fits it.
    bool unreadable = false;
    int unreadableBuffers = 0; // that claimed a picture, since the stream began
    // The held frame as a picture, made when first asked for.
    mutable QImage picture;
    mutable bool pictureMade = false;
    QSize preferredSize;
    int frameCap = 0; // frames a second asked for at most; 0: no limit
    double agreedCap = 0; // frames a second at most, as the format was agreed; 0: none
    QRegion damage; // in the frame's pixels, since the last takeDamage()
    int frames = 0;
    // Where the desktop's pointer was when it recorded the latest frame, in the frame's
    // pixels; null where it was elsewhere or the desktop did not tell.
    QRect pointer;
    QRect pointerNow; // the same, as the latest buffer told, with a picture or without
    QSize pointerSize; // of the pointer's image, as last told: it comes only when it changes
    bool active = true; // not paused by us
    bool connected = false; // has been paused or streaming
    bool ended = false;
};

struct PipeWireConnection::CoreHook
{
    spa_hook listener {};
    pw_core_events events {};
    spa_hook registryListener {};
    pw_registry_events registryEvents {};
};

// A stream's node, bound for its full properties: the registry tells only a few of them
// (media.name, where KWin names the output, is not among them).
struct PipeWireConnection::BoundNode
{
    PipeWireConnection *owner = nullptr;
    quint32 id = 0;
    pw_proxy *proxy = nullptr;
    spa_hook listener {};
};

namespace {

enum class Event { Frame, Pointer, StreamEnded, Lost };

void initPipeWire()
{
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// What the callbacks saw during one turn of the loop, told once the loop has returned, so
// that nobody who hears it can pull the connection away under PipeWire's feet.
thread_local std::vector<std::pair<Event, int>> *pendingEvents = nullptr;

} // namespace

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
    coreHook->events.done = &PipeWireConnection::onCoreDone;
    pw_core_add_listener(core, &coreHook->listener, &coreHook->events, this);
    // The nodes' own names: a desktop that does not say where a stream's monitor is may name
    // the monitor in its node (KWin: "kwin-screencast-OUTPUT"). The sync after asking marks
    // the end of the first listing.
    registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
    if (registry) {
        coreHook->registryEvents.version = PW_VERSION_REGISTRY_EVENTS;
        coreHook->registryEvents.global = &PipeWireConnection::onGlobal;
        pw_registry_add_listener(
            registry, &coreHook->registryListener, &coreHook->registryEvents, this);
    }
    listSeq = pw_core_sync(core, PW_ID_CORE, 0);

    pw_loop_enter(loop);
    notifier = new QSocketNotifier(pw_loop_get_fd(loop), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &PipeWireConnection::dispatch);
}

PipeWireConnection::~PipeWireConnection()
{
    delete notifier;
    for (auto &stream : streams) {
        if (stream->stream) {
            spa_hook_remove(&stream->listener);
            if (stream->held)
                pw_stream_queue_buffer(stream->stream, stream->held);
            pw_stream_destroy(stream->stream);
        }
    }
    streams.clear();
    for (auto &node : boundNodes) {
        spa_hook_remove(&node->listener);
        pw_proxy_destroy(node->proxy);
    }
    boundNodes.clear();
    if (registry) {
        spa_hook_remove(&coreHook->registryListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy *>(registry));
    }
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

void PipeWireConnection::dispatch()
{
    if (!loop || !core)
        return;
    std::vector<std::pair<Event, int>> events;
    pendingEvents = &events;
    pw_loop_iterate(loop, 0);
    pendingEvents = nullptr;
    const QPointer<PipeWireConnection> self(this);
    for (const auto &[event, index] : events) {
        if (!self)
            return;
        switch (event) {
        case Event::Frame:
            emit frameArrived(index);
            break;
        case Event::Pointer:
            emit pointerMoved(index);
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

void PipeWireConnection::setActive(int index, bool active)
{
    if (index < 0 || index >= int(streams.size()))
        return;
    Stream &stream = *streams[size_t(index)];
    if (stream.active == active)
        return;
    stream.active = active;
    if (stream.stream && !stream.ended)
        pw_stream_set_active(stream.stream, active);
    // Sent now rather than at the next wake-up, which may be a long time away.
    dispatch();
}

bool PipeWireConnection::isActive(int index) const
{
    return index >= 0 && index < int(streams.size()) && streams[size_t(index)]->active;
}

bool PipeWireConnection::anyActive() const
{
    for (const auto &stream : streams)
        if (stream->active)
            return true;
    return false;
}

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

void PipeWireConnection::onCoreDone(void *data, uint32_t id, int seq)
{
    auto *self = static_cast<PipeWireConnection *>(data);
    if (id == PW_ID_CORE && seq == self->listSeq)
        self->listed = true;
}

void PipeWireConnection::onNodeInfo(void *data, const pw_node_info *info)
{
    auto *node = static_cast<BoundNode *>(data);
    if (info && info->props && (info->change_mask & PW_NODE_CHANGE_MASK_PROPS))
        node->owner->names.insert(node->id, NodeNames::of(info->props));
}

void PipeWireConnection::bindNode(quint32 nodeId)
{
    if (!registry)
        return;
    auto node = std::make_unique<BoundNode>();
    node->owner = this;
    node->id = nodeId;
    node->proxy = static_cast<pw_proxy *>(
        pw_registry_bind(registry, nodeId, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
    if (!node->proxy)
        return;
    static const pw_node_events events = [] {
        pw_node_events e {};
        e.version = PW_VERSION_NODE_EVENTS;
        e.info = &PipeWireConnection::onNodeInfo;
        return e;
    }();
    pw_proxy_add_object_listener(node->proxy, &node->listener, &events, node.get());
    boundNodes.push_back(std::move(node));
    // The node's info comes before the answer to this.
    listed = false;
    listSeq = pw_core_sync(core, PW_ID_CORE, 0);
}

void PipeWireConnection::onGlobal(
    void *data, uint32_t id, uint32_t, const char *type, uint32_t, const spa_dict *props)
{
    auto *self = static_cast<PipeWireConnection *>(data);
    if (!props || !type || std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0)
        return;
    // A bound node's own properties say more than the registry's few.
    if (!self->names.contains(id))
        self->names.insert(id, NodeNames::of(props));
}

int PipeWireConnection::addStream(quint32 nodeId, const QSize &preferredSize, int framesPerSecond)
{
    auto stream = std::make_unique<Stream>();
    stream->owner = this;
    stream->index = int(streams.size());
    if (core) {
        bindNode(nodeId);
        pw_properties *props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
            "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr);
        stream->stream = pw_stream_new(core, "zoomlet", props);
    }
    if (!stream->stream) {
        stream->ended = true;
        streams.push_back(std::move(stream));
        return int(streams.size()) - 1;
    }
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

    uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod *params[1] = { PipeWireFormat::offer(builder, preferredSize, framesPerSecond) };
    stream->preferredSize = preferredSize;
    stream->frameCap = framesPerSecond;
    const int result = pw_stream_connect(stream->stream, PW_DIRECTION_INPUT, nodeId,
        pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
    if (result < 0)
        stream->ended = true;
    streams.push_back(std::move(stream));
    return int(streams.size()) - 1;
}

void PipeWireConnection::setFrameCap(int index, int framesPerSecond)
{
    if (index < 0 || index >= int(streams.size()))
        return;
    Stream &stream = *streams[size_t(index)];
    if (stream.frameCap == framesPerSecond)
        return;
    stream.frameCap = framesPerSecond;
    if (!stream.stream || stream.ended)
        return;
    uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    // The size that was agreed, not the one first offered: mutter 48 takes a new default as
    // a size to cast at, and a monitor at a fractional scale would then come resampled.
    const QSize size = stream.size.isEmpty() ? stream.preferredSize : stream.size;
    const spa_pod *params[1] = { PipeWireFormat::offer(builder, size, framesPerSecond) };
    pw_stream_update_params(stream.stream, params, 1);
    dispatch();
}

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

void PipeWireConnection::onParamChanged(void *data, uint32_t id, const spa_pod *param)
{
    auto *stream = static_cast<Stream *>(data);
    if (id != SPA_PARAM_Format || !param)
        return;
    const PipeWireFormat::Agreed agreed = PipeWireFormat::agreed(param);
    stream->unreadable = !agreed.valid;
    if (!agreed.valid) {
        // Nothing of this stream can be read: no buffers are asked for.
        stream->size = QSize();
        return;
    }
    stream->size = agreed.size;
    stream->layout = agreed.layout;
    stream->pictureMade = false;
    stream->picture = QImage();
    stream->agreedCap = agreed.maxFramesPerSecond;

    uint8_t buffer[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod *params[2];
    const int count = PipeWireFormat::bufferParams(builder, params);
    pw_stream_update_params(stream->stream, params, uint32_t(count));
}

void PipeWireConnection::onProcess(void *data)
{
    auto *stream = static_cast<Stream *>(data);
    pw_buffer *latest = nullptr;
    bool pointerMoved = false;
    bool unreadableCame = false;
    while (pw_buffer *buffer = pw_stream_dequeue_buffer(stream->stream)) {
        const PipeWireFrame::Buffer plain = PipeWireFrame::fromSpa(buffer->buffer);
        const PipeWireFrame::Content content = PipeWireFrame::content(plain, stream->size);
        if (content != PipeWireFrame::Content::Picture) {
            // A buffer that only moves the pointer, where the desktop does not draw anew; or
            // one whose picture cannot be read, which the next capture tells.
            if (plain.cursor) {
                stream->pointerNow
                    = PipeWireFrame::pointer(plain.cursor, plain.cursorSize, &stream->pointerSize);
                pointerMoved = true;
            }
            if (content == PipeWireFrame::Content::Unreadable) {
                stream->unreadable = true;
                ++stream->unreadableBuffers;
                stream->damage += QRect(QPoint(0, 0), stream->size);
                unreadableCame = true;
            }
            pw_stream_queue_buffer(stream->stream, buffer);
            continue;
        }
        stream->unreadable = false;
        stream->pointer = PipeWireFrame::pointer(plain.cursor, plain.cursorSize, &stream->pointerSize);
        stream->pointerNow = stream->pointer;
        stream->damage += QRect(QPoint(0, 0), stream->size);
        if (latest)
            pw_stream_queue_buffer(stream->stream, latest);
        latest = buffer;
    }
    if (!latest) {
        if (pointerMoved && pendingEvents)
            pendingEvents->emplace_back(Event::Pointer, stream->index);
        // Whoever waits for a frame hears that none that can be read came.
        if (unreadableCame && pendingEvents)
            pendingEvents->emplace_back(Event::Frame, stream->index);
        return;
    }
    if (stream->held)
        pw_stream_queue_buffer(stream->stream, stream->held);
    stream->held = latest;
    stream->pictureMade = false;
    stream->picture = QImage();
    ++stream->frames;
    if (pendingEvents)
        pendingEvents->emplace_back(Event::Frame, stream->index);
}

void PipeWireConnection::onRemoveBuffer(void *data, pw_buffer *buffer)
{
    auto *stream = static_cast<Stream *>(data);
    if (stream->held == buffer) {
        stream->held = nullptr;
        stream->pictureMade = false;
        stream->picture = QImage();
    }
}

QImage PipeWireConnection::frame(int index) const
{
    if (index < 0 || index >= int(streams.size()))
        return QImage();
    const Stream &stream = *streams[size_t(index)];
    if (!stream.held)
        return QImage();
    if (!stream.pictureMade) {
        stream.picture = PipeWireFrame::picture(
            PipeWireFrame::fromSpa(stream.held->buffer), stream.size, stream.layout);
        stream.pictureMade = true;
    }
    return stream.picture;
}

bool PipeWireConnection::frameUnreadable(int index) const
{
    return index >= 0 && index < int(streams.size()) && streams[size_t(index)]->unreadable;
}

int PipeWireConnection::unreadableReceived(int index) const
{
    return index >= 0 && index < int(streams.size()) ? streams[size_t(index)]->unreadableBuffers : 0;
}

bool PipeWireConnection::hasFrame(int index) const
{
    return index >= 0 && index < int(streams.size()) && streams[size_t(index)]->held;
}

QRect PipeWireConnection::pointerInFrame(int index) const
{
    return index >= 0 && index < int(streams.size()) ? streams[size_t(index)]->pointer : QRect();
}

QRect PipeWireConnection::pointerNow(int index) const
{
    return index >= 0 && index < int(streams.size()) ? streams[size_t(index)]->pointerNow : QRect();
}

int PipeWireConnection::framesReceived(int index) const
{
    return index >= 0 && index < int(streams.size()) ? streams[size_t(index)]->frames : 0;
}

bool PipeWireConnection::streamEnded(int index) const
{
    return index < 0 || index >= int(streams.size()) || streams[size_t(index)]->ended;
}

QRegion PipeWireConnection::damage(int index) const
{
    return index >= 0 && index < int(streams.size()) ? streams[size_t(index)]->damage : QRegion();
}

void PipeWireConnection::takeDamage(int index)
{
    if (index >= 0 && index < int(streams.size()))
        streams[size_t(index)]->damage = QRegion();
}

double PipeWireConnection::agreedFrameCap(int index) const
{
    return index >= 0 && index < int(streams.size()) ? streams[size_t(index)]->agreedCap : 0.0;
}
