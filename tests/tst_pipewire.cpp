// The PipeWire connection against a producer of the test's own, through a real PipeWire and
// its session manager (run by tests/pipewire-run.sh): a stream that offers one pixel layout
// alone, as 10-bit and HDR desktops do, each pixel of its known picture checked as the capture
// reads it; and buffers whose fields or cursor metadata do not fit the memory that they come
// in, which keep the last picture and are told as unreadable.
#include "portal/pipewireconnection.h"
#include "portal/pipewireframe.h"
#include "portal/portallayout.h"

#include <QTest>

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/buffers.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <cstring>
#include <functional>
#include <mutex>

Q_DECLARE_METATYPE(spa_video_format)

namespace {

const QSize frameSize(67, 23); // odd, so that no row is a round number of bytes
const int strideBytes = 67 * 4 + 20; // rows padded, as a GPU's often are

// The picture's 8-bit channels at (x, y), and the 10-bit ones that a 10-bit layout carries,
// whose top 8 bits are the 8-bit ones.
int channel8(int x, int y, int c) { return (x * (7 + 6 * c) + y * (3 + 8 * c) + 40 * c) & 0xff; }
int channel10(int x, int y, int c) { return channel8(x, y, c) << 2 | ((x + y + c) & 3); }

// Pixel (x, y) of the known picture in `format`, as bytes in memory; the x or alpha byte (or
// bits) not 0xff, which the capture must not show.
void writePixel(uchar *out, int x, int y, spa_video_format format)
{
    const uchar r = uchar(channel8(x, y, 0)), g = uchar(channel8(x, y, 1)), b = uchar(channel8(x, y, 2));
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
        spa_rectangle size = SPA_RECTANGLE(uint32_t(frameSize.width()), uint32_t(frameSize.height()));
        spa_fraction rate = SPA_FRACTION(30, 1);
        const spa_pod *params[1];
        params[0] = static_cast<const spa_pod *>(spa_pod_builder_add_object(&builder,
            SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
            SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
            SPA_FORMAT_VIDEO_format, SPA_POD_Id(format), SPA_FORMAT_VIDEO_size,
            SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)));
        connected = pw_stream_connect(stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                        pw_stream_flags(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params, 1)
            == 0;
        timer = pw_loop_add_timer(pw_thread_loop_get_loop(loop),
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
        params[1] = static_cast<const spa_pod *>(spa_pod_builder_add_object(&builder,
            SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
            SPA_PARAM_META_size,
            SPA_POD_CHOICE_RANGE_Int(cursorMetaBytes(64), cursorMetaBytes(1), cursorMetaBytes(512))));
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

// The stream's latest frame as a capture reads it: Format_RGB32, every pixel opaque.
QImage captured(const PipeWireConnection &consumer, int index)
{
    QImage image;
    const QRect area(QPoint(0, 0), frameSize);
    if (!PortalLayout::copy(area, { { area, consumer.frame(index) } }, image))
        return QImage();
    return image;
}

// The first pixel of `image` that is not the known picture's, as it is read: each channel the
// 8-bit one, and what QImage itself makes of the pixel's bytes in `format` where it has a
// format for them.
QString firstWrongPixel(const QImage &image, spa_video_format format, QImage::Format qtFormat)
{
    if (image.size() != frameSize)
        return QStringLiteral("an image of %1 x %2").arg(image.width()).arg(image.height());
    for (int y = 0; y < frameSize.height(); ++y) {
        for (int x = 0; x < frameSize.width(); ++x) {
            const QRgb expected = qRgb(channel8(x, y, 0), channel8(x, y, 1), channel8(x, y, 2));
            const QRgb got = image.pixel(x, y);
            if (got != expected)
                return QStringLiteral("(%1, %2): %3, not %4")
                    .arg(x).arg(y).arg(got, 8, 16, QLatin1Char('0')).arg(expected, 8, 16, QLatin1Char('0'));
            if (qtFormat == QImage::Format_Invalid)
                continue;
            uchar bytes[4];
            writePixel(bytes, x, y, format);
            const QRgb qt = QImage(bytes, 1, 1, 4, qtFormat).convertToFormat(QImage::Format_RGB32).pixel(0, 0);
            if (got != qt)
                return QStringLiteral("(%1, %2): %3, QImage gives %4")
                    .arg(x).arg(y).arg(got, 8, 16, QLatin1Char('0')).arg(qt, 8, 16, QLatin1Char('0'));
        }
    }
    return QString();
}

} // namespace

Q_DECLARE_METATYPE(Fill)

class TestPipeWire : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void oneLayoutOffered_data();
    void oneLayoutOffered();
    void bufferThatDoesNotFit_data();
    void bufferThatDoesNotFit();
    void cursorBitmapOutsideMetadata();

private:
    // A producer of `format` and the connection's stream from it, with its first frame in.
    bool connectTo(spa_video_format format);
    // Has the producer fill the next buffers as told, and waits until the connection has
    // taken some of them.
    bool sendAndWait(const Fill &fill);

    std::unique_ptr<Producer> producer;
    std::unique_ptr<PipeWireConnection> consumer;
    int index = -1;
};

void TestPipeWire::initTestCase()
{
    pw_init(nullptr, nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(PipeWireConnection(-1).isConnected(), 5000);
}

void TestPipeWire::init()
{
    index = -1;
}

void TestPipeWire::cleanup()
{
    consumer.reset();
    producer.reset();
}

bool TestPipeWire::connectTo(spa_video_format format)
{
    producer = std::make_unique<Producer>(format);
    if (!QTest::qWaitFor([&] { return producer->nodeId() != SPA_ID_INVALID; }, 5000))
        return false;
    consumer = std::make_unique<PipeWireConnection>(-1);
    if (!consumer->isConnected())
        return false;
    index = consumer->addStream(producer->nodeId(), frameSize);
    return QTest::qWaitFor([&] { return consumer->hasFrame(index) || consumer->streamEnded(index); }, 10000)
        && consumer->hasFrame(index);
}

bool TestPipeWire::sendAndWait(const Fill &fill)
{
    producer->setFill(fill);
    // Buffers filled before the change may still be on their way: a few more than PipeWire
    // holds.
    const int sent = producer->sent();
    const bool came = QTest::qWaitFor([&] { return producer->sent() >= sent + 12; }, 5000);
    consumer->dispatch();
    QTest::qWait(50);
    consumer->dispatch();
    return came;
}

void TestPipeWire::oneLayoutOffered_data()
{
    QTest::addColumn<spa_video_format>("format");
    QTest::addColumn<int>("qtFormat"); // QImage's own for those bytes, where it has one
    QTest::newRow("BGRx") << SPA_VIDEO_FORMAT_BGRx << int(QImage::Format_RGB32);
    QTest::newRow("BGRA") << SPA_VIDEO_FORMAT_BGRA << int(QImage::Format_ARGB32);
    QTest::newRow("RGBx") << SPA_VIDEO_FORMAT_RGBx << int(QImage::Format_RGBX8888);
    QTest::newRow("RGBA") << SPA_VIDEO_FORMAT_RGBA << int(QImage::Format_RGBA8888);
    QTest::newRow("xRGB") << SPA_VIDEO_FORMAT_xRGB << int(QImage::Format_Invalid);
    QTest::newRow("xBGR") << SPA_VIDEO_FORMAT_xBGR << int(QImage::Format_Invalid);
    QTest::newRow("xRGB_210LE") << SPA_VIDEO_FORMAT_xRGB_210LE << int(QImage::Format_RGB30);
    QTest::newRow("xBGR_210LE") << SPA_VIDEO_FORMAT_xBGR_210LE << int(QImage::Format_BGR30);
}

// A desktop that offers one layout alone: the stream takes it, and the capture shows the
// producer's picture exactly, each channel at 8 bits as QImage converts it.
void TestPipeWire::oneLayoutOffered()
{
    QFETCH(spa_video_format, format);
    QFETCH(int, qtFormat);
    QVERIFY(connectTo(format));
    QVERIFY(!consumer->frameUnreadable(index));
    QCOMPARE(consumer->frame(index).size(), frameSize);
    QCOMPARE(firstWrongPixel(captured(*consumer, index), format, QImage::Format(qtFormat)), QString());
}

void TestPipeWire::bufferThatDoesNotFit_data()
{
    QTest::addColumn<Fill>("fill");
    QTest::addColumn<bool>("unreadable"); // or a buffer without a picture, which is no fault
    const qint64 picture = qint64(strideBytes) * frameSize.height();
    Fill fill;
    fill.picture = false;
    Fill f = fill;
    f.stride = frameSize.width() * 4 - 4;
    QTest::newRow("rows shorter than the picture's") << f << true;
    f = fill;
    f.stride = -strideBytes;
    QTest::newRow("a stride below 0") << f << true;
    f = fill;
    f.stride = strideBytes - 2;
    QTest::newRow("a stride off 32-bit boundaries") << f << true;
    f = fill;
    f.stride = 0x40000000;
    QTest::newRow("a stride far past the plane") << f << true;
    f = fill;
    f.offset = picture;
    QTest::newRow("a chunk that begins past the plane") << f << true;
    f = fill;
    f.offset = 0xfffffffc;
    f.size = 8;
    QTest::newRow("an offset near 2^32") << f << true;
    f = fill;
    f.size = picture - 1;
    QTest::newRow("a chunk shorter than the picture") << f << true;
    f = fill;
    f.size = 0xffffffff;
    QTest::newRow("a chunk larger than the plane") << f << true;
    f = fill;
    f.size = 0;
    QTest::newRow("no picture: the pointer alone") << f << false;
    f = fill;
    f.flags = SPA_CHUNK_FLAG_CORRUPTED;
    QTest::newRow("no picture: marked corrupted") << f << false;
}

// Buffers whose chunk does not fit the memory that they come in: the frame stays the last one
// that could be read, told as unreadable, and the next good buffer is read again.
void TestPipeWire::bufferThatDoesNotFit()
{
    QFETCH(Fill, fill);
    QFETCH(bool, unreadable);
    QVERIFY(connectTo(SPA_VIDEO_FORMAT_BGRx));
    const QImage before = captured(*consumer, index);
    QCOMPARE(firstWrongPixel(before, SPA_VIDEO_FORMAT_BGRx, QImage::Format_RGB32), QString());

    // (Good buffers may still be on their way at first.)
    QVERIFY(sendAndWait(fill));
    const int frames = consumer->framesReceived(index);
    QVERIFY(sendAndWait(fill));
    QCOMPARE(consumer->frameUnreadable(index), unreadable);
    QCOMPARE(consumer->framesReceived(index), frames);
    QCOMPARE(captured(*consumer, index), before);

    QVERIFY(sendAndWait(Fill()));
    QVERIFY(consumer->framesReceived(index) > frames);
    QVERIFY(!consumer->frameUnreadable(index));
    QCOMPARE(firstWrongPixel(captured(*consumer, index), SPA_VIDEO_FORMAT_BGRx, QImage::Format_RGB32),
        QString());
}

// The pointer's image, where the metadata says that it lies outside the metadata, tells no
// size; the pointer's place still counts.
void TestPipeWire::cursorBitmapOutsideMetadata()
{
    QVERIFY(connectTo(SPA_VIDEO_FORMAT_BGRx));
    Fill fill;
    fill.cursor = true;
    fill.position = QPoint(30, 12);
    fill.hotspot = QPoint(2, 3);
    fill.bitmapSize = QSize(16, 20);
    QVERIFY(sendAndWait(fill));
    QCOMPARE(consumer->pointerInFrame(index), QRect(28, 9, 16, 20));
    // An image said to be larger than the room for it, then one past the metadata's end.
    fill.position = QPoint(40, 12);
    fill.bitmapSize = QSize(600, 600);
    QVERIFY(sendAndWait(fill));
    QCOMPARE(consumer->pointerInFrame(index), QRect(38, 9, 16, 20));
    fill.bitmapSize = QSize(8, 8);
    fill.bitmapOffset = 1u << 30;
    QVERIFY(sendAndWait(fill));
    QCOMPARE(consumer->pointerInFrame(index), QRect(38, 9, 16, 20));
    QVERIFY(!consumer->frameUnreadable(index));
}

QTEST_GUILESS_MAIN(TestPipeWire)
#include "tst_pipewire.moc"
