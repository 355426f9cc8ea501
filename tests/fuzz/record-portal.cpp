// What a real GNOME session sends to the portal's decoders, for the fuzz targets' seeds. Run
// inside headless GNOME, into a directory that nobody may write:
//   bash tests/mutter-run.sh build/tests/fuzz_record_portal DIR
// Writes, each in its fuzz target's input form:
// - fuzz_screencastreply/: the bodies of the Start replies, byte for byte as the real
//   xdg-desktop-portal sent them (read off the bus by dbus-monitor), for the test backend's
//   answers as GNOME's, without positions and with mapping_id, with nothing placed, and for
//   one monitor shared;
// - fuzz_pipewireformat/: the Format that mutter fixes for the stream that Zoomlet offers;
// - fuzz_pipewireframe/: mutter's buffers of a small area cast with the pointer as metadata,
//   with their chunk fields, their cursor metadata and their pixels.
#include "mutterserver.h"
#include "portal/pipewireformat.h"
#include "portal/portalsession.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/buffers.h>
#include <spa/pod/builder.h>

#include <cstring>

namespace {

using MutterServer::mutterService;
QString outDir;

bool save(const QString &target, const QString &name, const QByteArray &bytes)
{
    QDir().mkpath(outDir + QLatin1Char('/') + target);
    QFile file(outDir + QLatin1Char('/') + target + QLatin1Char('/') + name);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A monitor of the session bus (dbus-monitor, writing each message as it went by): the
// Start replies, raw.
class ReplyRecorder
{
public:
    ~ReplyRecorder()
    {
        monitor.terminate();
        monitor.waitForFinished(3000);
    }

    bool start()
    {
        monitor.start(QStringLiteral("dbus-monitor"),
            { QStringLiteral("--session"), QStringLiteral("--binary"),
                QStringLiteral("type='signal',interface='org.freedesktop.portal.Request',"
                               "member='Response'") });
        if (!monitor.waitForStarted(5000))
            return false;
        QTest::qWait(500); // until it has become a monitor
        return monitor.state() == QProcess::Running;
    }

    // Saves the Start replies that came since the last call, as `name` and a number; the
    // count.
    int take(const QString &name)
    {
        monitor.waitForReadyRead(200);
        pending += monitor.readAllStandardOutput();
        int saved = 0;
        // Each message: a 16-byte fixed header (little-endian here: the body's length at 4,
        // the header fields' at 12), the fields padded to 8 bytes, then the body.
        while (pending.size() >= 16) {
            quint32 body, fields;
            std::memcpy(&body, pending.constData() + 4, 4);
            std::memcpy(&fields, pending.constData() + 12, 4);
            const qsizetype header = 16 + ((qsizetype(fields) + 7) & ~qsizetype(7));
            if (pending.size() < header + qsizetype(body))
                break;
            const QByteArray message = pending.left(header + body);
            pending.remove(0, header + body);
            // Only the answers that carry streams: Start's.
            if (message.contains("streams")
                && save(QStringLiteral("fuzz_screencastreply"),
                    QStringLiteral("%1-%2").arg(name).arg(saved), message.right(qsizetype(body))))
                ++saved;
        }
        return saved;
    }

private:
    QProcess monitor;
    QByteArray pending;
};

bool configurePortal(const QVariantMap &config)
{
    QDBusMessage message = QDBusMessage::createMethodCall(
        qEnvironmentVariable("ZOOMLET_TEST_PORTAL"), QStringLiteral("/org/zoomlet/TestPortal"),
        QStringLiteral("org.zoomlet.TestPortal"), QStringLiteral("Configure"));
    message << config;
    return QDBusConnection::sessionBus().call(message).type() == QDBusMessage::ReplyMessage;
}

QDBusMessage mutterCall(const QString &path, const QString &interface, const QString &method,
    const QList<QVariant> &arguments = {})
{
    return MutterServer::mutterCall(mutterService, path, interface, method, arguments);
}

// A consumer of one node, on a stream as PipeWireConnection makes it, that writes what it is
// given.
class BufferRecorder : public QObject
{
    Q_OBJECT

public slots:
    void onStreamAdded(uint node) { nodeId = node; }

public:
    ~BufferRecorder()
    {
        if (loop)
            pw_thread_loop_stop(loop);
        if (stream)
            pw_stream_destroy(stream);
        if (core)
            pw_core_disconnect(core);
        if (context)
            pw_context_destroy(context);
        if (loop)
            pw_thread_loop_destroy(loop);
    }

    bool connectTo(uint node)
    {
        loop = pw_thread_loop_new("recorder", nullptr);
        context = pw_context_new(pw_thread_loop_get_loop(loop), nullptr, 0);
        core = pw_context_connect(context, nullptr, 0);
        if (!core)
            return false;
        stream = pw_stream_new(core, "zoomlet-recorder",
            pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                PW_KEY_MEDIA_ROLE, "Screen", nullptr));
        events.version = PW_VERSION_STREAM_EVENTS;
        events.param_changed = [](void *data, uint32_t id, const spa_pod *param) {
            static_cast<BufferRecorder *>(data)->onParamChanged(id, param);
        };
        events.process = [](void *data) { static_cast<BufferRecorder *>(data)->onProcess(); };
        pw_stream_add_listener(stream, &listener, &events, this);
        uint8_t buffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const spa_pod *params[1] = { PipeWireFormat::offer(builder, QSize(16, 8), 0) };
        pw_thread_loop_start(loop);
        pw_thread_loop_lock(loop);
        const int result = pw_stream_connect(stream, PW_DIRECTION_INPUT, node,
            pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
        pw_thread_loop_unlock(loop);
        return result == 0;
    }

    int recorded()
    {
        pw_thread_loop_lock(loop);
        const int n = buffers;
        pw_thread_loop_unlock(loop);
        return n;
    }

    uint nodeId = 0;

private:
    void onParamChanged(uint32_t id, const spa_pod *param)
    {
        if (id != SPA_PARAM_Format || !param)
            return;
        save(QStringLiteral("fuzz_pipewireformat"), QStringLiteral("mutter"),
            QByteArray(static_cast<const char *>(static_cast<const void *>(param)),
                int(SPA_POD_SIZE(param))));
        agreed = PipeWireFormat::agreed(param);
        uint8_t buffer[512];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const spa_pod *params[2];
        const int count = PipeWireFormat::bufferParams(builder, params);
        pw_stream_update_params(stream, params, uint32_t(count));
    }

    // Each buffer in fuzz_pipewireframe's input form: the agreed size and layout, the
    // plane's size, which parts are there, the chunk's fields, the cursor metadata and the
    // plane.
    void onProcess()
    {
        while (pw_buffer *buffer = pw_stream_dequeue_buffer(stream)) {
            const spa_buffer *spa = buffer->buffer;
            if (buffers < 8 && spa->n_datas >= 1 && agreed.valid) {
                const spa_data &data = spa->datas[0];
                QByteArray input;
                const auto put = [&input](const auto &value) {
                    input.append(reinterpret_cast<const char *>(&value), sizeof value);
                };
                put(quint16(agreed.size.width()));
                put(quint16(agreed.size.height()));
                put(quint8(agreed.layout));
                put(quint32(data.maxsize));
                spa_meta *meta = spa_buffer_find_meta(spa, SPA_META_Cursor);
                put(quint8((data.chunk ? 1 : 0) | (meta ? 8 : 0) | (data.data ? 0 : 16)));
                put(quint32(data.chunk ? data.chunk->offset : 0));
                put(quint32(data.chunk ? data.chunk->size : 0));
                put(qint32(data.chunk ? data.chunk->stride : 0));
                put(qint32(data.chunk ? data.chunk->flags : 0));
                put(quint32(meta ? meta->size : 0));
                // The metadata up to its last byte that is not 0, which the target pads.
                const auto *cursor = static_cast<const char *>(meta ? meta->data : nullptr);
                quint32 stored = meta ? meta->size : 0;
                while (stored > 0 && cursor[stored - 1] == 0)
                    --stored;
                put(stored);
                input.append(cursor, int(stored));
                if (data.data)
                    input.append(static_cast<const char *>(data.data), int(data.maxsize));
                save(QStringLiteral("fuzz_pipewireframe"), QStringLiteral("mutter-%1").arg(buffers),
                    input);
                ++buffers;
            }
            pw_stream_queue_buffer(stream, buffer);
        }
    }

    pw_thread_loop *loop = nullptr;
    pw_context *context = nullptr;
    pw_core *core = nullptr;
    pw_stream *stream = nullptr;
    spa_hook listener {};
    pw_stream_events events {};
    PipeWireFormat::Agreed agreed; // on the loop's thread
    int buffers = 0;
};

int recordBuffers()
{
    QDBusMessage reply = mutterCall(QStringLiteral("/org/gnome/Mutter/ScreenCast"), mutterService,
        QStringLiteral("CreateSession"), { QVariantMap() });
    if (reply.type() != QDBusMessage::ReplyMessage)
        return 0;
    const QString cast = reply.arguments().value(0).value<QDBusObjectPath>().path();
    QVariantMap options;
    options.insert(QStringLiteral("cursor-mode"), 2u); // as metadata
    reply = mutterCall(cast, mutterService + QStringLiteral(".Session"),
        QStringLiteral("RecordArea"), { 632, 352, 16, 8, options });
    if (reply.type() != QDBusMessage::ReplyMessage)
        return 0;
    const QString streamPath = reply.arguments().value(0).value<QDBusObjectPath>().path();
    BufferRecorder recorder;
    QDBusConnection::sessionBus().connect(mutterService, streamPath,
        mutterService + QStringLiteral(".Stream"), QStringLiteral("PipeWireStreamAdded"), &recorder,
        SLOT(onStreamAdded(uint)));
    mutterCall(cast, mutterService + QStringLiteral(".Session"), QStringLiteral("Start"));
    int recorded = 0;
    if (QTest::qWaitFor([&] { return recorder.nodeId != 0; }, 5000)
        && recorder.connectTo(recorder.nodeId)) {
        (void)QTest::qWaitFor([&] { return recorder.recorded() >= 1; }, 5000);
        // The pointer onto the area and across it: buffers that carry it, some of them alone.
        MutterServer::RemoteInput input;
        if (input.open()) {
            for (const QPoint &at : { QPoint(636, 354), QPoint(640, 356), QPoint(645, 358),
                     QPoint(700, 400), QPoint(633, 353) }) {
                input.moveTo(at);
                QTest::qWait(150);
            }
        }
        (void)QTest::qWaitFor([&] { return recorder.recorded() >= 6; }, 3000);
        recorded = recorder.recorded();
    }
    mutterCall(cast, mutterService + QStringLiteral(".Session"), QStringLiteral("Stop"));
    return recorded;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        fprintf(stderr, "usage: fuzz_record_portal DIR\n");
        return 2;
    }
    outDir = QString::fromLocal8Bit(argv[1]);
    pw_init(nullptr, nullptr);

    ReplyRecorder replies;
    if (!replies.start()) {
        fprintf(stderr, "fuzz_record_portal: the bus cannot be monitored\n");
        return 1;
    }
    const std::pair<const char *, QVariantMap> answers[] = {
        { "gnome", {} },
        { "mapping-id",
            { { QStringLiteral("positions"), false }, { QStringLiteral("mapping_id"), true } } },
        { "nothing-placed",
            { { QStringLiteral("positions"), false }, { QStringLiteral("sizes"), false },
                { QStringLiteral("reverse"), true } } },
        { "one-shared", { { QStringLiteral("only"), QVariant::fromValue(QList<int> { 1 }) } } },
    };
    int saved = 0;
    for (const auto &[name, config] : answers) {
        if (!configurePortal(config))
            return 1;
        PortalSession session;
        session.ensureRunning(true);
        QTest::qWait(300);
        saved += replies.take(QString::fromLatin1(name));
        session.end();
    }
    const int buffers = recordBuffers();
    printf("fuzz_record_portal: %d replies, %d buffers\n", saved, buffers);
    return saved > 0 && buffers > 0 ? 0 : 1;
}

#include "record-portal.moc"
