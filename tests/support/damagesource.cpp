/*
 * Publishes video frames on PipeWire, each with a list of the rectangles that changed. The
 * constructor starts a thread loop, connects and offers one fixed format; once a format is
 * settled, onParamChanged() answers on the loop's thread with the buffer layout and room for the
 * damage list. After that, send() fills a free buffer and queues it. The caller's thread and the
 * loop's thread share the stream, so calls from outside hold the loop's lock. A setup that stops
 * before the stream exists leaves it null, which the public methods report as 0 or false.
 */
#include "damagesource.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/buffers.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <cstring>

namespace {

constexpr int mostRegions = 16; // a frame's damage rectangles that fit in its buffer

// Holds the thread loop's lock for a scope.
class Locked
{
public:
    explicit Locked(pw_thread_loop *loop) : loop(loop) { pw_thread_loop_lock(loop); }
    ~Locked() { pw_thread_loop_unlock(loop); }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;

private:
    pw_thread_loop *loop;
};

} // namespace

struct DamageSource::Hook
{
    // The stream keeps pointers to both members rather than copies, so they live on the heap until
    // the listener is removed.
    spa_hook listener {};
    pw_stream_events events {};
};

DamageSource::DamageSource(const QSize &size) : size(size)
{
    pw_init(nullptr, nullptr);
    loop = pw_thread_loop_new("damagesource", nullptr);
    if (!loop)
        return;
    context = pw_context_new(pw_thread_loop_get_loop(loop), nullptr, 0);
    if (!context || pw_thread_loop_start(loop) < 0)
        return;
    // The loop's thread is already running here. Holding the lock to the end of the constructor
    // keeps onParamChanged() from running before the stream and hook are set.
    Locked locked(loop);
    core = pw_context_connect(context, nullptr, 0);
    if (!core)
        return;
    stream = pw_stream_new(core, "zoomlet-test-damage",
        pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_TYPE, "Video",
            PW_KEY_MEDIA_CATEGORY, "Source", nullptr));
    if (!stream)
        return;
    hook = new Hook;
    hook->events.version = PW_VERSION_STREAM_EVENTS;
    hook->events.param_changed = &DamageSource::onParamChanged;
    pw_stream_add_listener(stream, &hook->listener, &hook->events, this);

    uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_rectangle frameSize = SPA_RECTANGLE(uint32_t(size.width()), uint32_t(size.height()));
    // A rate of 0/1 means a variable frame rate: frames come whenever send() is called.
    spa_fraction rate = SPA_FRACTION(0, 1);
    const spa_pod *params[1] = { static_cast<const spa_pod *>(spa_pod_builder_add_object(&builder,
        SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
        SPA_FORMAT_VIDEO_format, SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx), SPA_FORMAT_VIDEO_size,
        SPA_POD_Rectangle(&frameSize), SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate))) };
    pw_stream_connect(stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
        pw_stream_flags(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS),
        params, 1);
}

DamageSource::~DamageSource()
{
    // Stopping the thread first means that no callback can run during the teardown, which then
    // needs no lock. The rest goes in reverse order of creation, skipping whatever the constructor
    // did not reach.
    if (loop)
        pw_thread_loop_stop(loop);
    if (stream) {
        if (hook)
            spa_hook_remove(&hook->listener);
        pw_stream_destroy(stream);
    }
    delete hook;
    if (core)
        pw_core_disconnect(core);
    if (context)
        pw_context_destroy(context);
    if (loop)
        pw_thread_loop_destroy(loop);
}

void DamageSource::onParamChanged(void *data, uint32_t id, const spa_pod *param)
{
    auto *self = static_cast<DamageSource *>(data);
    // A null param means that the format was cleared, which leaves no buffers to describe.
    if (id != SPA_PARAM_Format || !param)
        return;
    const int stride = self->size.width() * 4;
    uint8_t buffer[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod *params[2];
    // Asks for 4 buffers, accepting 2 to 8, each with a single block; that is why send() looks
    // only at datas[0].
    params[0] = static_cast<const spa_pod *>(spa_pod_builder_add_object(&builder,
        SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
        SPA_PARAM_BUFFERS_size, SPA_POD_Int(stride * self->size.height()),
        SPA_PARAM_BUFFERS_stride, SPA_POD_Int(stride), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
    params[1] = static_cast<const spa_pod *>(spa_pod_builder_add_object(&builder,
        SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_VideoDamage), SPA_PARAM_META_size,
        SPA_POD_Int(int(sizeof(spa_meta_region)) * mostRegions)));
    // No Locked here: the callback runs on the loop's own thread, which holds the lock while it
    // dispatches.
    pw_stream_update_params(self->stream, params, 2);
}

quint32 DamageSource::node() const
{
    if (!stream)
        return 0;
    Locked locked(loop);
    const uint32_t id = pw_stream_get_node_id(stream);
    return id == SPA_ID_INVALID ? 0 : id;
}

bool DamageSource::streaming() const
{
    if (!stream)
        return false;
    Locked locked(loop);
    return pw_stream_get_state(stream, nullptr) == PW_STREAM_STATE_STREAMING;
}

bool DamageSource::send(const QImage &frame, const QList<QRect> &damage)
{
    // At most 15 rectangles pass, so that one of the 16 regions stays free for the empty one that
    // ends the list.
    if (!stream || frame.size() != size || damage.size() >= mostRegions)
        return false;
    // In memory on a little-endian machine, RGB32 has the byte order of BGRx, so rows can be
    // copied as they are. Converting before taking the lock keeps the loop from waiting on it.
    const QImage pixels = frame.convertToFormat(QImage::Format_RGB32);
    Locked locked(loop);
    pw_buffer *taken = pw_stream_dequeue_buffer(stream);
    if (!taken)
        return false;
    spa_buffer *buffer = taken->buffer;
    spa_data &data = buffer->datas[0];
    const int stride = size.width() * 4;
    // A 640 x 480 frame needs 2560 * 480 = 1228800 bytes. A buffer that is unmapped or too small
    // is still queued, since a dequeued one would otherwise be missing from the pool.
    if (!data.data || data.maxsize < uint32_t(stride * size.height())) {
        pw_stream_queue_buffer(stream, taken);
        return false;
    }
    for (int y = 0; y < size.height(); ++y)
        std::memcpy(static_cast<char *>(data.data) + y * stride, pixels.constScanLine(y),
            size_t(stride));
    data.chunk->offset = 0;
    data.chunk->size = uint32_t(stride * size.height());
    data.chunk->stride = stride;
    data.chunk->flags = 0;
    // The metadata is there only if it was negotiated with the consumer; without it the frame goes
    // out with no damage list.
    if (auto *meta = static_cast<spa_meta *>(spa_buffer_find_meta(buffer, SPA_META_VideoDamage))) {
        auto *regions = static_cast<spa_meta_region *>(meta->data);
        const size_t room = meta->size / sizeof(spa_meta_region);
        size_t i = 0;
        // With two rectangles and room for 16, regions 0 and 1 are filled and region 2 becomes the
        // end mark, which hides entries left from the buffer's earlier use.
        for (; i < size_t(damage.size()) && i < room; ++i)
            regions[i].region = SPA_REGION(damage[int(i)].x(), damage[int(i)].y(),
                uint32_t(damage[int(i)].width()), uint32_t(damage[int(i)].height()));
        // The list ends at the first region without a size: at once, where nothing is told.
        if (i < room)
            regions[i].region = SPA_REGION(0, 0, 0, 0);
    }
    pw_stream_queue_buffer(stream, taken);
    return true;
}
