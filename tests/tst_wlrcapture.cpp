// The screencopy backend against a compositor of the test's own (libwayland-server on a
// thread), which does what sway cannot be made to do on demand: answer in each pixel format,
// y-inverted, at scale 2; describe its frames wrongly; fail a capture; not answer at all;
// take an output away in the middle of a capture; go away altogether; add and take away
// outputs while a pick's surfaces are made. The window itself on it, on an X server of the
// test's own, where its picks go through the X server.

#include "magnify.h"
#include "testmain.h"
#include "support/shmpixel.h"
#include "wlroots/layershellpicker.h"
#include "wlroots/wlrcapture.h"
#include "xtestserver.h"
#include "zoomlet.h"

#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>
#include <wayland-server.h>

// The layer shell names an argument "namespace", which C++ does not allow as a name.
#define namespace layer_namespace
#include "wlr-layer-shell-unstable-v1-server-protocol.h"
#undef namespace
#include "wlr-screencopy-unstable-v1-server-protocol.h"
#include "xdg-output-unstable-v1-server-protocol.h"

namespace {

// Every pixel of each output's own frame names the output and its place.
QRgb framePixel(int output, int x, int y)
{
    // The output number shifts red by 101, so a pixel taken from the wrong output shows: place
    // (10, 0) is red 50, green 10, blue 10 on output 0, but red 151 on output 1. The masks wrap
    // sums that pass 255.
    return qRgb((x * 5 + output * 101) & 0xff, (y * 11 + x) & 0xff, (x ^ (y * 3)) & 0xff);
}

int formatBytes(quint32 format)
{
    return format == WL_SHM_FORMAT_RGB565 ? 2 : 4;
}

enum class Answer { Ready, Failed, Silent, RemoveOutput, ChangeOutputs };

// What the buffer event says of the frame: the truth, or sizes that cannot be.
enum class BufferEvent { True, StrideShort, Width2p29, Huge, StrideMisaligned, Smaller, Larger };

struct FakeCompositor;

// Handed to libwayland as the data of the output's global and then of each resource bound to it,
// so it must outlive them. The compositor owns it and deletes it in stop(), after the display.
struct FakeOutput
{
    FakeCompositor *compositor = nullptr;
    int index = 0;
    QRect logical; // layout coordinates
    int scale = 1;
    // Null once the output has been removed, so that a second capture does not destroy the global
    // again.
    wl_global *global = nullptr;
};

// One capture in progress: made by newFrame, read by copyFrame, and deleted by the destroy handler
// of its resource.
struct Frame
{
    FakeCompositor *compositor = nullptr;
    int output = 0;
    QRect physical; // in the output's own pixels
};

// Set from the test's thread, read on the compositor's.
struct FakeCompositor
{
    // Without `layerShell` a pick goes through the X server.
    explicit FakeCompositor(const QList<QPair<QRect, int>> &layout, bool layerShell = true);
    ~FakeCompositor() { stop(); }
    void stop();
    void addOutput(const QRect &logical, int scale);
    void removeOutput(int index);
    // On the compositor's thread: what Answer::ChangeOutputs does to the outputs while the
    // output `copying` is read.
    void changeOutputs(int copying);

    wl_display *display = nullptr;
    std::thread thread;
    std::vector<FakeOutput *> outputs;
    QByteArray socket;
    std::atomic<Answer> answer { Answer::Ready };
    std::atomic<quint32> format { WL_SHM_FORMAT_XRGB8888 };
    std::atomic<bool> yInvert { false };
    std::atomic<BufferEvent> bufferEvent { BufferEvent::True };
    std::atomic<int> outputCount { 0 }; // with a global, as the clients see them
};

// Serves the destroy and release requests. For a frame this also runs the handler that deletes its
// Frame.
void destroyResource(wl_client *, wl_resource *resource)
{
    wl_resource_destroy(resource);
}

void copyFrame(wl_client *, wl_resource *resource, wl_resource *bufferResource)
{
    const Frame &frame = *static_cast<Frame *>(wl_resource_get_user_data(resource));
    FakeCompositor &compositor = *frame.compositor;
    switch (compositor.answer.load()) {
    case Answer::Failed:
        zwlr_screencopy_frame_v1_send_failed(resource);
        return;
    case Answer::Silent:
        return;
    case Answer::RemoveOutput: {
        // As a compositor does when an output is unplugged during a capture: the second one.
        if (frame.output != 1)
            break;
        FakeOutput *output = compositor.outputs[size_t(frame.output)];
        if (output->global)
            wl_global_destroy(output->global);
        output->global = nullptr;
        zwlr_screencopy_frame_v1_send_failed(resource);
        return;
    }
    case Answer::ChangeOutputs:
        compositor.changeOutputs(frame.output);
        break;
    case Answer::Ready:
        break;
    }
    wl_shm_buffer *buffer = wl_shm_buffer_get(bufferResource);
    if (!buffer || wl_shm_buffer_get_width(buffer) != frame.physical.width()
        || wl_shm_buffer_get_height(buffer) != frame.physical.height()) {
        zwlr_screencopy_frame_v1_send_failed(resource);
        return;
    }
    const quint32 format = compositor.format;
    const bool invert = compositor.yInvert;
    wl_shm_buffer_begin_access(buffer);
    auto *data = static_cast<uchar *>(wl_shm_buffer_get_data(buffer));
    const int stride = wl_shm_buffer_get_stride(buffer);
    for (int y = 0; y < frame.physical.height(); ++y) {
        const int row = invert ? frame.physical.height() - 1 - y : y;
        for (int x = 0; x < frame.physical.width(); ++x)
            encodeShmPixel(data + row * stride + x * formatBytes(format), format,
                framePixel(frame.output, frame.physical.x() + x, frame.physical.y() + y), 0x33, 1);
    }
    wl_shm_buffer_end_access(buffer);
    zwlr_screencopy_frame_v1_send_flags(
        resource, invert ? ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT : 0);
    zwlr_screencopy_frame_v1_send_ready(resource, 0, 0, 0);
}

// Zoomlet never asks for a copy with damage.
const struct zwlr_screencopy_frame_v1_interface frameImplementation
    = { copyFrame, destroyResource, nullptr };

void newFrame(wl_client *client, wl_resource *manager, uint32_t id, wl_resource *outputResource,
    const QRect &logicalPart)
{
    auto *compositor = static_cast<FakeCompositor *>(wl_resource_get_user_data(manager));
    const auto *output = static_cast<FakeOutput *>(wl_resource_get_user_data(outputResource));
    wl_resource *resource = wl_resource_create(
        client, &zwlr_screencopy_frame_v1_interface, wl_resource_get_version(manager), id);
    const QRect part
        = logicalPart.isEmpty() ? QRect(QPoint(0, 0), output->logical.size()) : logicalPart;
    auto *frame = new Frame { compositor, output->index,
        QRect(part.topLeft() * output->scale, part.size() * output->scale) };
    wl_resource_set_implementation(resource, &frameImplementation, frame,
        [](wl_resource *r) { delete static_cast<Frame *>(wl_resource_get_user_data(r)); });
    uint32_t width = uint32_t(frame->physical.width());
    uint32_t height = uint32_t(frame->physical.height());
    uint32_t stride = width * uint32_t(formatBytes(compositor->format));
    switch (compositor->bufferEvent.load()) {
    case BufferEvent::True:
        break;
    case BufferEvent::StrideShort:
        stride -= 4;
        break;
    case BufferEvent::Width2p29: // width * 4 wraps to 0 in 32 bits
        width = 1u << 29;
        stride = 0;
        break;
    case BufferEvent::Huge:
        width = 1u << 16;
        height = 1u << 16;
        stride = width * 4;
        break;
    case BufferEvent::StrideMisaligned:
        stride += 1;
        break;
    case BufferEvent::Smaller: // a frame of some other part of the screen, or of none
        width = width / 2;
        stride = stride / 2;
        break;
    case BufferEvent::Larger:
        height += 2;
        break;
    }
    zwlr_screencopy_frame_v1_send_buffer(resource, compositor->format, width, height, stride);
}

void captureOutput(
    wl_client *client, wl_resource *manager, uint32_t id, int32_t, wl_resource *output)
{
    // The empty rectangle asks newFrame for the whole output.
    newFrame(client, manager, id, output, QRect());
}

void captureRegion(wl_client *client, wl_resource *manager, uint32_t id, int32_t,
    wl_resource *output, int32_t x, int32_t y, int32_t width, int32_t height)
{
    newFrame(client, manager, id, output, QRect(x, y, width, height));
}

const struct zwlr_screencopy_manager_v1_interface screencopyImplementation
    = { captureOutput, captureRegion, destroyResource };

void bindScreencopy(wl_client *client, void *data, uint32_t version, uint32_t id)
{
    wl_resource *resource
        = wl_resource_create(client, &zwlr_screencopy_manager_v1_interface, int(version), id);
    // `data` is the compositor given to wl_global_create; newFrame takes it back from this
    // resource.
    wl_resource_set_implementation(resource, &screencopyImplementation, data, nullptr);
}

// Surfaces, layer surfaces and whatever they make: every object that a request makes is
// made, a destructor destroys its object, nothing else happens (no configure, no frame done).
int acceptRequest(
    const void *, void *target, uint32_t, const wl_message *message, wl_argument *args)
{
    auto *resource = static_cast<wl_resource *>(target);
    int argument = 0;
    for (const char *c = message->signature; *c; ++c) {
        if (*c == '?' || (*c >= '0' && *c <= '9'))
            continue;
        const wl_interface *type = message->types[argument];
        if (*c == 'n' && type) {
            wl_resource *made = wl_resource_create(wl_resource_get_client(resource), type,
                std::min(wl_resource_get_version(resource), type->version), args[argument].n);
            if (made)
                wl_resource_set_dispatcher(made, acceptRequest, nullptr, nullptr, nullptr);
        }
        ++argument;
    }
    if (!std::strcmp(message->name, "destroy"))
        wl_resource_destroy(resource);
    return 0;
}

template<const wl_interface *type>
void bindAccepting(wl_client *client, void *, uint32_t version, uint32_t id)
{
    wl_resource *resource = wl_resource_create(client, type, int(version), id);
    wl_resource_set_dispatcher(resource, acceptRequest, nullptr, nullptr, nullptr);
}

const struct wl_output_interface outputImplementation = { destroyResource };

// Describes the output as soon as a client binds it. The output is kept as the resource's data,
// which is how later capture and xdg-output requests tell which output is meant.
void bindOutput(wl_client *client, void *data, uint32_t version, uint32_t id)
{
    auto *output = static_cast<FakeOutput *>(data);
    wl_resource *resource = wl_resource_create(client, &wl_output_interface, int(version), id);
    wl_resource_set_implementation(resource, &outputImplementation, output, nullptr);
    // As sway does: every output at 0,0; only xdg-output knows the layout.
    wl_output_send_geometry(resource, 0, 0, 300, 200, 0, "fake", "fake", 0);
    // The mode is in physical pixels: 60 x 40 at scale 2 is sent as 120 x 80.
    wl_output_send_mode(resource, WL_OUTPUT_MODE_CURRENT, output->logical.width() * output->scale,
        output->logical.height() * output->scale, 60000);
    // A client must not be sent events newer than the version it bound.
    if (version >= WL_OUTPUT_SCALE_SINCE_VERSION)
        wl_output_send_scale(resource, output->scale);
    if (version >= WL_OUTPUT_DONE_SINCE_VERSION)
        wl_output_send_done(resource);
}

const struct zxdg_output_v1_interface xdgOutputImplementation = { destroyResource };

// Sends the layout position and size once. The size is not multiplied by the scale, so the client
// can learn the scale from this size and that of the frame.
void getXdgOutput(wl_client *client, wl_resource *manager, uint32_t id, wl_resource *outputResource)
{
    wl_resource *xdg = wl_resource_create(
        client, &zxdg_output_v1_interface, wl_resource_get_version(manager), id);
    wl_resource_set_implementation(xdg, &xdgOutputImplementation, nullptr, nullptr);
    const auto *output = static_cast<FakeOutput *>(wl_resource_get_user_data(outputResource));
    zxdg_output_v1_send_logical_position(xdg, output->logical.x(), output->logical.y());
    zxdg_output_v1_send_logical_size(xdg, output->logical.width(), output->logical.height());
    zxdg_output_v1_send_done(xdg);
}

// Here destroy comes first, unlike in the screencopy manager; the order is the protocol's.
const struct zxdg_output_manager_v1_interface xdgManagerImplementation
    = { destroyResource, getXdgOutput };

void bindXdgManager(wl_client *client, void *, uint32_t version, uint32_t id)
{
    wl_resource *resource
        = wl_resource_create(client, &zxdg_output_manager_v1_interface, int(version), id);
    wl_resource_set_implementation(resource, &xdgManagerImplementation, nullptr, nullptr);
}

FakeCompositor::FakeCompositor(const QList<QPair<QRect, int>> &layout, bool layerShell)
{
    display = wl_display_create();
    wl_display_init_shm(display);
    for (const quint32 format : { WL_SHM_FORMAT_XBGR8888, WL_SHM_FORMAT_ABGR8888,
             WL_SHM_FORMAT_XRGB2101010, WL_SHM_FORMAT_ARGB2101010, WL_SHM_FORMAT_XBGR2101010,
             WL_SHM_FORMAT_ABGR2101010, WL_SHM_FORMAT_RGB565, WL_SHM_FORMAT_RGB888 })
        wl_display_add_shm_format(display, format);
    for (const auto &[logical, scale] : layout)
        addOutput(logical, scale);
    wl_global_create(display, &zxdg_output_manager_v1_interface, 2, this, bindXdgManager);
    wl_global_create(display, &zwlr_screencopy_manager_v1_interface, 1, this, bindScreencopy);
    wl_global_create(
        display, &wl_compositor_interface, 4, this, bindAccepting<&wl_compositor_interface>);
    if (layerShell)
        wl_global_create(display, &zwlr_layer_shell_v1_interface, 1, this,
            bindAccepting<&zwlr_layer_shell_v1_interface>);
    const char *name = wl_display_add_socket_auto(display);
    socket = name ? QByteArray(name) : QByteArray();
    thread = std::thread([this] { wl_display_run(display); });
}

void FakeCompositor::addOutput(const QRect &logical, int scale)
{
    auto *output = new FakeOutput { this, int(outputs.size()), logical, scale, nullptr };
    output->global = wl_global_create(display, &wl_output_interface, 2, output, bindOutput);
    outputs.push_back(output);
    ++outputCount;
}

// The output's objects stay, as a compositor keeps them until its clients let go.
void FakeCompositor::removeOutput(int index)
{
    FakeOutput *output = outputs[size_t(index)];
    if (!output->global)
        return;
    wl_global_destroy(output->global);
    output->global = nullptr;
    --outputCount;
}

// While the first output is read, the second goes and a new one comes; while the third is
// read, it goes itself and another comes. The new ones lie to the right of the rest.
void FakeCompositor::changeOutputs(int copying)
{
    const int right = outputs.back()->logical.right() + 1;
    if (copying == 0 && outputs.size() == 3) {
        removeOutput(1);
        addOutput(QRect(right, 0, 50, 40), 1);
    } else if (copying == 2 && outputs.size() == 4) {
        removeOutput(2);
        addOutput(QRect(right, 10, 30, 30), 1);
    }
}

// The order matters: the loop is ended and its thread joined before this thread touches the
// display, the clients go before the display so that their resources are released, and the outputs
// go last because globals and resources point to them.
void FakeCompositor::stop()
{
    if (!display)
        return;
    wl_display_terminate(display);
    thread.join();
    wl_display_destroy_clients(display);
    wl_display_destroy(display);
    display = nullptr;
    qDeleteAll(outputs);
    outputs.clear();
}

// Two outputs: A at the origin, B to its right and lower, at scale `scaleB`.
const QRect outputA(0, 0, 100, 80);
// B starts in the column right after A's last one, 99, and covers rows 20 to 59. That leaves areas
// above and below it with no output.
const QRect outputB(100, 20, 60, 40);

QRgb expectedAt(
    const QPoint &p, int scaleB, bool withB = true, quint32 format = WL_SHM_FORMAT_XRGB8888)
{
    if (outputA.contains(p))
        return shownFromShm(format, framePixel(0, p.x() - outputA.x(), p.y() - outputA.y()));
    if (withB && outputB.contains(p))
        return shownFromShm(
            format, framePixel(1, (p.x() - outputB.x()) * scaleB, (p.y() - outputB.y()) * scaleB));
    return qRgb(0, 0, 0);
}

QString mismatch(const QImage &image, const QRect &rect, int scaleB, bool withB = true,
    quint32 format = WL_SHM_FORMAT_XRGB8888)
{
    if (image.size() != rect.size() || image.format() != QImage::Format_RGB32)
        return QStringLiteral("capture is %1x%2").arg(image.width()).arg(image.height());
    for (int y = 0; y < rect.height(); ++y)
        for (int x = 0; x < rect.width(); ++x)
            if (image.pixel(x, y)
                != expectedAt(rect.topLeft() + QPoint(x, y), scaleB, withB, format))
                return QStringLiteral("pixel (%1, %2) is %3, not %4")
                    .arg(x)
                    .arg(y)
                    .arg(image.pixel(x, y), 0, 16)
                    .arg(expectedAt(rect.topLeft() + QPoint(x, y), scaleB, withB, format), 0, 16);
    return QString();
}

} // namespace

class TestWlrCapture : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void capture_data();
    void capture();
    void unreadable_data();
    void unreadable();
    void windowKeepsLastPicture();
    void impossibleOutputs();
    void keptBuffers();
    void failures_data();
    void failures();
    void outputRemoved();
    void pickWhileOutputsChange_data();
    void pickWhileOutputsChange();
    void compositorGone();
    void noScreencopy();

private:
    // A member, so the directory lasts as long as the test object and is deleted with it.
    QTemporaryDir runtime;
};

// The compositors' sockets go into a runtime directory of the test's own.
void TestWlrCapture::initTestCase()
{
    QVERIFY(runtime.isValid());
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
}

void TestWlrCapture::capture_data()
{
    QTest::addColumn<quint32>("format");
    QTest::addColumn<bool>("yInvert");
    QTest::addColumn<int>("scaleB");
    QTest::addColumn<QRect>("rect");
    const QRect across(80, 10, 70, 50); // both outputs and, above B, no output
    QTest::newRow("XRGB8888") << quint32(WL_SHM_FORMAT_XRGB8888) << false << 1 << across;
    QTest::newRow("ARGB8888") << quint32(WL_SHM_FORMAT_ARGB8888) << false << 1 << across;
    QTest::newRow("XBGR8888") << quint32(WL_SHM_FORMAT_XBGR8888) << false << 1 << across;
    QTest::newRow("ABGR8888, y_invert") << quint32(WL_SHM_FORMAT_ABGR8888) << true << 1 << across;
    QTest::newRow("XRGB8888, y_invert") << quint32(WL_SHM_FORMAT_XRGB8888) << true << 1 << across;
    QTest::newRow("B at scale 2") << quint32(WL_SHM_FORMAT_XRGB8888) << false << 2 << across;
    QTest::newRow("B at scale 2, y_invert")
        << quint32(WL_SHM_FORMAT_ARGB8888) << true << 2 << QRect(105, 25, 50, 30);
    QTest::newRow("the whole desktop")
        << quint32(WL_SHM_FORMAT_XRGB8888) << false << 2 << QRect(0, 0, 160, 80);
    // As a desktop at 10 bits a channel, or at 16 bits a pixel, sends them.
    for (const auto &[name, format] : widerShmFormats) {
        QTest::addRow("%s", name) << format << false << 1 << across;
        QTest::addRow("%s, y_invert, B at scale 2", name) << format << true << 2 << across;
    }
}

void TestWlrCapture::capture()
{
    QFETCH(quint32, format);
    QFETCH(bool, yInvert);
    QFETCH(int, scaleB);
    QFETCH(QRect, rect);
    FakeCompositor compositor({ { outputA, 1 }, { outputB, scaleB } });
    compositor.format = format;
    compositor.yInvert = yInvert;
    qputenv("WAYLAND_DISPLAY", compositor.socket);
    std::unique_ptr<WlrCapture> capture = WlrCapture::create();
    QVERIFY(capture);
    const QRect desktop = capture->desktopRect();
    QCOMPARE(desktop, outputA | outputB);
    QImage image;
    QString problem;
    capture->setProblemHandler([&](const QString &message) { problem = message; });
    QVERIFY(capture->grab(rect, desktop, image));
    QCOMPARE(mismatch(image, rect, scaleB, true, format), QString());
    QCOMPARE(problem, QString());
}

void TestWlrCapture::unreadable_data()
{
    QTest::addColumn<quint32>("format");
    QTest::addColumn<int>("bufferEvent");
    QTest::addColumn<QString>("message");
    const QString unknownFormat = QStringLiteral(
        "The screen could not be read: the compositor sends its picture in a pixel format "
        "that Zoomlet cannot read (RG24). The picture shown is the last one read.");
    const QString badSize = QStringLiteral(
        "The screen could not be read: the compositor describes its picture with a size that "
        "cannot be right. The picture shown is the last one read.");
    const quint32 xrgb = WL_SHM_FORMAT_XRGB8888;
    QTest::newRow("a format not read")
        << quint32(WL_SHM_FORMAT_RGB888) << int(BufferEvent::True) << unknownFormat;
    QTest::newRow("rows shorter than the width")
        << xrgb << int(BufferEvent::StrideShort) << badSize;
    QTest::newRow("width 2^29, rows of 0 bytes") << xrgb << int(BufferEvent::Width2p29) << badSize;
    QTest::newRow("65536 x 65536") << xrgb << int(BufferEvent::Huge) << badSize;
    QTest::newRow("rows between pixels") << xrgb << int(BufferEvent::StrideMisaligned) << badSize;
    QTest::newRow("half the region") << xrgb << int(BufferEvent::Smaller) << badSize;
    QTest::newRow("two rows more than the region") << xrgb << int(BufferEvent::Larger) << badSize;
}

// A frame that cannot be read, however the compositor gets it wrong: the capture fails, the
// picture stays as it was, and the user is told why; once the compositor sends what can be
// read, the capture works again and nothing more is told.
void TestWlrCapture::unreadable()
{
    QFETCH(quint32, format);
    QFETCH(int, bufferEvent);
    QFETCH(QString, message);
    FakeCompositor compositor({ { outputA, 1 }, { outputB, 1 } });
    qputenv("WAYLAND_DISPLAY", compositor.socket);
    std::unique_ptr<WlrCapture> capture = WlrCapture::create();
    QVERIFY(capture);
    QStringList problems;
    capture->setProblemHandler([&](const QString &problem) { problems.append(problem); });
    const QRect desktop = capture->desktopRect();
    const QRect first(10, 10, 40, 30);
    QImage image;
    QVERIFY(capture->grab(first, desktop, image));
    const QImage before = image.copy();

    compositor.format = format;
    compositor.bufferEvent = BufferEvent(bufferEvent);
    QVERIFY(!capture->grab(QRect(90, 20, 50, 30), desktop, image));
    QCOMPARE(image, before);
    QCOMPARE(problems, QStringList { message });

    compositor.format = WL_SHM_FORMAT_XRGB8888;
    compositor.bufferEvent = BufferEvent::True;
    const QRect second(90, 20, 50, 30);
    QVERIFY(capture->grab(second, desktop, image));
    QCOMPARE(mismatch(image, second, 1), QString());
    QCOMPARE(problems.size(), 1);
}

// In the window: a pick shows the compositor's pixels; a frame that cannot be read leaves
// the picture as it was and the status line says why; a 10-bit frame after it shows the
// same pixels, and the readout names them.
void TestWlrCapture::windowKeepsLastPicture()
{
    FakeCompositor compositor({ { outputA, 1 }, { outputB, 1 } }, false);
    qputenv("WAYLAND_DISPLAY", compositor.socket);
    MagWidget window;
    QCOMPARE(window.screenGrabber().backend().name(), "wlr-screencopy");
    QVERIFY(XTestServer::showWindow(window, QPoint(300, 300), QSize(120, 60)));
    const QPoint centre(60, 40);
    QVERIFY(XTestServer::realPick(window, centre));
    QCOMPARE(window.center(), centre);
    const QRect rect = window.captureArea();
    QVERIFY(!rect.isEmpty());
    QCOMPARE(mismatch(window.capture(), rect, 1), QString());
    const QImage before = window.capture().copy();
    auto *status = window.findChild<QLabel *>(QString(), Qt::FindDirectChildrenOnly);
    QVERIFY(status);

    compositor.format = WL_SHM_FORMAT_RGB888;
    window.setZoom(1);
    QCOMPARE(status->text(),
        QStringLiteral("The screen could not be read: the compositor sends its picture in a pixel "
                       "format that Zoomlet cannot read (RG24). The picture shown is the last one "
                       "read."));
    QCOMPARE(window.capture(), before);
    QCOMPARE(window.captureArea(), rect);

    compositor.format = WL_SHM_FORMAT_XRGB2101010;
    window.setZoom(0);
    QCOMPARE(window.captureArea(), rect);
    QCOMPARE(mismatch(window.capture(), rect, 1), QString());
    const QPoint spot(7, window.pictureTop() + 5);
    const QPoint pixel = rect.topLeft() + Magnify::capturePixelAt(spot, window.pictureTop(), 1);
    QCOMPARE(
        XTestServer::moveTo(window, spot), Magnify::readoutText(pixel, true, expectedAt(pixel, 1)));
    qunsetenv("WAYLAND_DISPLAY");
}

// An output that the compositor places where no desktop reaches, and one of no size: both
// are left out, the user is told once, and the outputs that are right are read as ever.
void TestWlrCapture::impossibleOutputs()
{
    FakeCompositor compositor(
        { { outputA, 1 }, { QRect(1 << 30, 0, 60, 40), 1 }, { QRect(100, 0, 0, 40), 1 } });
    qputenv("WAYLAND_DISPLAY", compositor.socket);
    std::unique_ptr<WlrCapture> capture = WlrCapture::create();
    QVERIFY(capture);
    QStringList problems;
    capture->setProblemHandler([&](const QString &problem) { problems.append(problem); });
    const QRect desktop = capture->desktopRect();
    QCOMPARE(desktop, outputA);
    QImage image;
    const QRect rect(60, 20, 70, 30);
    QVERIFY(capture->grab(rect, desktop, image));
    QCOMPARE(mismatch(image, rect, 1, false), QString());
    QVERIFY(capture->grab(rect, desktop, image));
    QCOMPARE(problems,
        QStringList { QStringLiteral("The compositor describes a monitor with a place or size "
                                     "that cannot be right: it is left out of the picture "
                                     "until the compositor describes it anew.") });
}

// One buffer for each share, made once and kept; a new size makes new ones, and the old
// ones go once they have served neither of the last two captures.
void TestWlrCapture::keptBuffers()
{
    FakeCompositor compositor({ { outputA, 1 }, { outputB, 1 } });
    qputenv("WAYLAND_DISPLAY", compositor.socket);
    std::unique_ptr<WlrCapture> capture = WlrCapture::create();
    QVERIFY(capture);
    const QRect desktop = capture->desktopRect();
    // Columns 80 to 99 lie on A and 100 to 119 on B, so each capture has two shares of 20 x 20.
    const QRect across(80, 30, 40, 20);
    QImage image;
    for (int i = 0; i < 20; ++i)
        QVERIFY(capture->grab(across, desktop, image));
    QCOMPARE(capture->buffersMade(), 2);
    // constBits does not detach the image, so the pointer shows whether the next capture writes
    // into the same memory.
    const uchar *bits = image.constBits();
    QVERIFY(capture->grab(across, desktop, image));
    QCOMPARE(image.constBits(), bits); // the image's own buffer is kept too
    QCOMPARE(mismatch(image, across, 1), QString());

    // Wholly on A and of a new size, so one buffer is added to the two made before. Five captures
    // are enough for both old ones to fall out of use, leaving one.
    const QRect other(10, 10, 30, 30);
    for (int i = 0; i < 5; ++i)
        QVERIFY(capture->grab(other, desktop, image));
    QCOMPARE(capture->buffersMade(), 3);
    QCOMPARE(capture->buffersKept(), 1);
    QCOMPARE(mismatch(image, other, 1), QString());
}

void TestWlrCapture::failures_data()
{
    QTest::addColumn<int>("answer");
    QTest::newRow("failed") << int(Answer::Failed);
    QTest::newRow("no answer") << int(Answer::Silent);
}

// A capture that fails, or is never answered, returns false in bounded time and leaves the
// image as it was; the next one that the compositor answers works.
void TestWlrCapture::failures()
{
    QFETCH(int, answer);
    FakeCompositor compositor({ { outputA, 1 }, { outputB, 1 } });
    qputenv("WAYLAND_DISPLAY", compositor.socket);
    std::unique_ptr<WlrCapture> capture = WlrCapture::create();
    QVERIFY(capture);
    const QRect desktop = capture->desktopRect();
    const QRect first(10, 10, 40, 30);
    QImage image;
    QVERIFY(capture->grab(first, desktop, image));
    // A deep copy, so later writes to the image's memory cannot change what it is compared with.
    const QImage before = image.copy();

    compositor.answer = Answer(answer);
    // Repeated, because a failed capture must not disturb the one after it.
    for (int i = 0; i < 3; ++i) {
        QVERIFY(!capture->grab(QRect(90, 20, 50, 30), desktop, image));
        QCOMPARE(image, before);
    }

    compositor.answer = Answer::Ready;
    // Spans both outputs: columns 90 to 99 on A and 100 to 139 on B.
    const QRect second(90, 20, 50, 30);
    // Uses the same connection as the failures, which shows that they did not spoil it.
    QVERIFY(capture->grab(second, desktop, image));
    QCOMPARE(mismatch(image, second, 1), QString());
}

// The output goes in the middle of the capture: the capture fails and the picture stays;
// then the desktop is what is left, and what lay on the output is black.
void TestWlrCapture::outputRemoved()
{
    FakeCompositor compositor({ { outputA, 1 }, { outputB, 1 } });
    qputenv("WAYLAND_DISPLAY", compositor.socket);
    std::unique_ptr<WlrCapture> capture = WlrCapture::create();
    QVERIFY(capture);
    const QRect rect(90, 20, 50, 30);
    QImage image;
    QVERIFY(capture->grab(rect, capture->desktopRect(), image));
    const QImage before = image.copy();

    compositor.answer = Answer::RemoveOutput;
    // A's share is still answered and only B's fails, yet the capture as a whole must fail.
    QVERIFY(!capture->grab(rect, capture->desktopRect(), image));
    QCOMPARE(image, before);

    compositor.answer = Answer::Ready;
    // Polled until the client has dealt with the removal.
    QTRY_COMPARE(capture->desktopRect(), outputA);
    QVERIFY(capture->grab(rect, capture->desktopRect(), image));
    // Without B, columns 100 to 139 are expected to be black.
    QCOMPARE(mismatch(image, rect, 1, false), QString());
}

void TestWlrCapture::pickWhileOutputsChange_data()
{
    QTest::addColumn<bool>("eventLoop");
    QTest::newRow("reading the frames") << false;
    // As the portal's wait does: the queued outputsChanged comes while a frame is read.
    QTest::newRow("the event loop running meanwhile") << true;
}

// Outputs come and go while the pick's surfaces are made, the one being read among them:
// every output that is left has one surface, none has two, and none is for an output gone.
void TestWlrCapture::pickWhileOutputsChange()
{
    QFETCH(bool, eventLoop);
    FakeCompositor compositor({ { outputA, 1 }, { outputB, 1 }, { QRect(0, 80, 60, 30), 1 } });
    qputenv("WAYLAND_DISPLAY", compositor.socket);
    std::unique_ptr<WlrCapture> capture = WlrCapture::create();
    QVERIFY(capture);
    WlConnection &wayland = capture->connection();
    QVERIFY(wayland.layerShell() && wayland.compositor());
    QCOMPARE(wayland.outputs().size(), size_t(3));

    int framesRead = 0;
    LayerShellPicker picker(
        wayland,
        [&](const WlConnection::Output &output, QImage &image) {
            const bool read = capture->grabOutput(output, image);
            framesRead += read;
            if (eventLoop) {
                // Long enough for the compositor's news to come in and be dispatched.
                for (int i = 0; i < 10; ++i) {
                    QTest::qWait(10);
                    wayland.roundtrip(1000);
                }
            }
            return read;
        },
        nullptr);
    compositor.answer = Answer::ChangeOutputs;
    picker.start();
    // The news that came with the last frame, and the queued handler's turn.
    QTRY_COMPARE(int(wayland.outputs().size()), compositor.outputCount.load());
    QVERIFY(wayland.roundtrip(1000));
    QTest::qWait(50);
    QVERIFY(wayland.roundtrip(1000));
    QCOMPARE(compositor.outputCount.load(), 3);
    QCOMPARE(compositor.outputs.size(), size_t(5));
    const auto &outputs = wayland.outputs();
    QVERIFY(std::all_of(outputs.begin(), outputs.end(), [](const auto &o) { return o->ready(); }));
    QCOMPARE(picker.surfaceCount(), 3);
    QVERIFY(framesRead >= 3);
    picker.stop();
    QCOMPARE(picker.surfaceCount(), 0);
}

// The compositor goes away: every capture fails from then on, the image stays, nothing blocks.
void TestWlrCapture::compositorGone()
{
    // Held by pointer so that it can be destroyed while the client is still connected.
    auto compositor = std::make_unique<FakeCompositor>(QList<QPair<QRect, int>> { { outputA, 1 } });
    qputenv("WAYLAND_DISPLAY", compositor->socket);
    std::unique_ptr<WlrCapture> capture = WlrCapture::create();
    QVERIFY(capture);
    const QRect rect(10, 10, 20, 20);
    QImage image;
    QVERIFY(capture->grab(rect, capture->desktopRect(), image));
    const QImage before = image.copy();
    // Runs stop(), which disconnects the client before the display goes.
    compositor.reset();
    for (int i = 0; i < 3; ++i) {
        // The desktop is given as A's rectangle in numbers, so the test does not ask a dead
        // connection for it.
        QVERIFY(!capture->grab(rect, QRect(0, 0, 100, 80), image));
        QCOMPARE(image, before);
    }
    QVERIFY(capture->connection().isBroken());
}

// A compositor without screencopy (or without xdg-output) is not used.
void TestWlrCapture::noScreencopy()
{
    // This display offers shared memory only: no outputs, no xdg-output and no screencopy.
    wl_display *display = wl_display_create();
    wl_display_init_shm(display);
    const char *name = wl_display_add_socket_auto(display);
    QVERIFY(name);
    qputenv("WAYLAND_DISPLAY", name);
    std::thread thread([display] { wl_display_run(display); });
    QVERIFY(!WlrCapture::create());
    // Ends in the same order as FakeCompositor::stop().
    wl_display_terminate(display);
    thread.join();
    wl_display_destroy_clients(display);
    wl_display_destroy(display);
}

ZOOMLET_TEST_MAIN(TestWlrCapture)
#include "tst_wlrcapture.moc"
