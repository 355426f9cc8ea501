#ifndef TESTPRODUCER_H
#define TESTPRODUCER_H

#include <QImage>
#include <QMetaType>
#include <QPoint>
#include <QSize>
#include <QString>

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/buffers.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <cstring>

// A video source of the test's own on the PipeWire that the test runs beside, standing in for
// a desktop's screen cast: its known picture in one pixel layout, and buffers filled as the
// test says, good or not.
namespace TestProducer {

inline const QSize frameSize(67, 23); // odd, so that no row is a round number of bytes
inline const int strideBytes = 67 * 4 + 20; // rows padded, as a GPU's often are

// The picture's 8-bit channels at (x, y), and the 10-bit ones that a 10-bit layout carries,
// whose top 8 bits are the 8-bit ones.
inline int channel8(int x, int y, int c)
{
    return (x * (7 + 6 * c) + y * (3 + 8 * c) + 40 * c) & 0xff;
}
inline int channel10(int x, int y, int c)
{
    return channel8(x, y, c) << 2 | ((x + y + c) & 3);
}

// Pixel (x, y) of the known picture in `format`, as bytes in memory; the x or alpha byte (or
// bits) not 0xff, which the capture must not show.
inline void writePixel(uchar *out, int x, int y, spa_video_format format)
{
    const uchar r = uchar(channel8(x, y, 0)), g = uchar(channel8(x, y, 1)),
                b = uchar(channel8(x, y, 2));
    const uchar filler = 0x5a;
    const auto put = [out](uchar b0, uchar b1, uchar b2, uchar b3) {
        out[0] = b0, out[1] = b1, out[2] = b2, out[3] = b3;
    };
    const auto putWord = [out](quint32 word) {
        for (int i = 0; i < 4; ++i)
            out[i] = uchar(word >> (8 * i)); // little-endian
    };
    const quint32 r10 = quint32(channel10(x, y, 0)), g10 = quint32(channel10(x, y, 1)),
                  b10 = quint32(channel10(x, y, 2));
    switch (format) {
    case SPA_VIDEO_FORMAT_BGRx:
    case SPA_VIDEO_FORMAT_BGRA:
        return put(b, g, r, filler);
    case SPA_VIDEO_FORMAT_RGBx:
    case SPA_VIDEO_FORMAT_RGBA:
        return put(r, g, b, filler);
    case SPA_VIDEO_FORMAT_xRGB:
        return put(filler, r, g, b);
    case SPA_VIDEO_FORMAT_xBGR:
        return put(filler, b, g, r);
    case SPA_VIDEO_FORMAT_xRGB_210LE:
        return putWord(1u << 30 | r10 << 20 | g10 << 10 | b10);
    case SPA_VIDEO_FORMAT_xBGR_210LE:
        return putWord(2u << 30 | b10 << 20 | g10 << 10 | r10);
    default:
        return put(0, 0, 0, 0);
    }
}

// How the producer fills the chunk and the cursor metadata of its next buffers.
struct Fill
{
    bool picture = true; // the known picture; else the plane is left as it is
    qint64 offset = 0;
    qint64 size = -1; // -1: the picture's bytes
    qint32 stride = strideBytes;
    qint32 flags = 0;
    bool cursor = false;
    QPoint position;
    QPoint hotspot;
    quint32 bitmapOffset = sizeof(spa_meta_cursor);
    QSize bitmapSize; // empty: no bitmap
};

// A video source on the PipeWire of the test: one stream in output direction that drives
// itself, offers `format` alone at frameSize, and sends a buffer filled as told every few
// milliseconds, from a thread of its own.
class Producer
{
public:
    explicit Producer(spa_video_format format) : format(format)
    {
        pw_init(nullptr, nullptr); // once more is harmless: it initialises once
        loop = pw_thread_loop_new("producer", nullptr);
        context = pw_context_new(pw_thread_loop_get_loop(loop), nullptr, 0);
        core = pw_context_connect(context, nullptr, 0);
        if (!core)
            return;
        stream = pw_stream_new(core, "zoomlet-test-producer",
            pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", nullptr));
        events.version = PW_VERSION_STREAM_EVENTS;
        events.param_changed = [](void *data, uint32_t id, const spa_pod *param) {
            static_cast<Producer *>(data)->onParamChanged(id, param);
        };
        events.process = [](void *data) { static_cast<Producer *>(data)->onProcess(); };
        pw_stream_add_listener(stream, &listener, &events, this);

        uint8_t buffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        spa_rectangle size
            = SPA_RECTANGLE(uint32_t(frameSize.width()), uint32_t(frameSize.height()));
        spa_fraction rate = SPA_FRACTION(30, 1);
        const spa_pod *params[1];
        params[0] = static_cast<const spa_pod *>(
            spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat,
                SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
                SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format, SPA_POD_Id(format),
                SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
                SPA_POD_Fraction(&rate)));
        connected
            = pw_stream_connect(stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                  pw_stream_flags(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params, 1)
            == 0;
        timer = pw_loop_add_timer(
            pw_thread_loop_get_loop(loop),
            [](void *data, uint64_t) {
                auto *self = static_cast<Producer *>(data);
                if (pw_stream_get_state(self->stream, nullptr) == PW_STREAM_STATE_STREAMING)
                    pw_stream_trigger_process(self->stream);
            },
            this);
        timespec interval { 0, 10 * 1000 * 1000 };
        pw_loop_update_timer(pw_thread_loop_get_loop(loop), timer, &interval, &interval, false);
        pw_thread_loop_start(loop);
    }

    ~Producer()
    {
        pw_thread_loop_stop(loop);
        if (stream) {
            spa_hook_remove(&listener);
            pw_stream_destroy(stream);
        }
        if (core)
            pw_core_disconnect(core);
        pw_context_destroy(context);
        pw_thread_loop_destroy(loop);
    }

    // The producer's node, once PipeWire has made it; SPA_ID_INVALID before.
    quint32 nodeId()
    {
        if (!connected)
            return SPA_ID_INVALID;
        pw_thread_loop_lock(loop);
        const quint32 id = pw_stream_get_node_id(stream);
        pw_thread_loop_unlock(loop);
        return id;
    }

    void setFill(const Fill &next)
    {
        pw_thread_loop_lock(loop);
        fill = next;
        pw_thread_loop_unlock(loop);
    }

    int sent()
    {
        pw_thread_loop_lock(loop);
        const int n = buffersSent;
        pw_thread_loop_unlock(loop);
        return n;
    }

private:
    static int cursorMetaBytes(int side)
    {
        return int(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap)) + side * side * 4;
    }

    void onParamChanged(uint32_t id, const spa_pod *param)
    {
        if (id != SPA_PARAM_Format || !param)
            return;
        uint8_t buffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const spa_pod *params[2];
        params[0] = static_cast<const spa_pod *>(spa_pod_builder_add_object(&builder,
            SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
            SPA_PARAM_BUFFERS_size, SPA_POD_Int(strideBytes * frameSize.height()),
            SPA_PARAM_BUFFERS_stride, SPA_POD_Int(strideBytes), SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_MemFd)));
        params[1] = static_cast<const spa_pod *>(
            spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta,
                SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size,
                SPA_POD_CHOICE_RANGE_Int(
                    cursorMetaBytes(64), cursorMetaBytes(1), cursorMetaBytes(512))));
        pw_stream_update_params(stream, params, 2);
    }

    void onProcess()
    {
        pw_buffer *buffer = pw_stream_dequeue_buffer(stream);
        if (!buffer)
            return;
        spa_buffer *spa = buffer->buffer;
        spa_data &data = spa->datas[0];
        if (!data.data || !data.chunk) {
            pw_stream_queue_buffer(stream, buffer);
            return;
        }
        const qint64 pictureBytes = qint64(strideBytes) * frameSize.height();
        if (fill.picture && data.maxsize >= pictureBytes) {
            auto *bytes = static_cast<uchar *>(data.data);
            for (int y = 0; y < frameSize.height(); ++y)
                for (int x = 0; x < frameSize.width(); ++x)
                    writePixel(bytes + y * strideBytes + x * 4, x, y, format);
        }
        data.chunk->offset = quint32(fill.offset);
        data.chunk->size = quint32(fill.size < 0 ? pictureBytes : fill.size);
        data.chunk->stride = fill.stride;
        data.chunk->flags = fill.flags;
        if (spa_meta *meta = spa_buffer_find_meta(spa, SPA_META_Cursor)) {
            auto *cursor = static_cast<spa_meta_cursor *>(meta->data);
            if (meta->size >= sizeof *cursor) {
                std::memset(meta->data, 0, meta->size);
                cursor->id = fill.cursor ? 1 : 0;
                cursor->position = SPA_POINT(fill.position.x(), fill.position.y());
                cursor->hotspot = SPA_POINT(fill.hotspot.x(), fill.hotspot.y());
                cursor->bitmap_offset = fill.bitmapSize.isEmpty() ? 0 : fill.bitmapOffset;
                const quint64 end = quint64(fill.bitmapOffset) + sizeof(spa_meta_bitmap);
                if (!fill.bitmapSize.isEmpty() && end <= meta->size) {
                    auto *bitmap = SPA_PTROFF(cursor, fill.bitmapOffset, spa_meta_bitmap);
                    bitmap->format = SPA_VIDEO_FORMAT_RGBA;
                    bitmap->size = SPA_RECTANGLE(
                        uint32_t(fill.bitmapSize.width()), uint32_t(fill.bitmapSize.height()));
                    bitmap->stride = fill.bitmapSize.width() * 4;
                    bitmap->offset = sizeof(spa_meta_bitmap);
                }
            }
        }
        pw_stream_queue_buffer(stream, buffer);
        ++buffersSent;
    }

    spa_video_format format;
    pw_thread_loop *loop = nullptr;
    pw_context *context = nullptr;
    pw_core *core = nullptr;
    pw_stream *stream = nullptr;
    spa_hook listener {};
    pw_stream_events events {};
    spa_source *timer = nullptr;
    bool connected = false;
    Fill fill; // under the loop's lock
    int buffersSent = 0;
};

// The first pixel of `image` that is not the known picture's, each channel the 8-bit one,
// and, where QImage has a format `qtFormat` for the bytes in `format`, what QImage makes of
// them; empty when every pixel is.
QString firstWrongPixel(
    const QImage &image, spa_video_format format, QImage::Format qtFormat = QImage::Format_Invalid);

} // namespace TestProducer

Q_DECLARE_METATYPE(TestProducer::Fill)

#endif
