/*
 * Drives a running sway session from a test along two routes. The free functions start swaymsg and
 * grim as child processes and read their JSON or PPM output, while Client holds a Wayland
 * connection of its own for a virtual pointer, one layer surface and screen copies. Listener
 * callbacks fill Client::Private, and they run only while a Client call is dispatching events, so
 * its methods make roundtrips before they rely on that state. The routes meet in moveTo, which
 * asks swaymsg for the layout before it sends motion over Wayland. Pattern images give pixels
 * whose colour tells their position, for comparing what was drawn with what was captured.
 */
#include "swaytestserver.h"

#include "wlroots/wlconnection.h"
#include "wlroots/wlprotocols.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <cstring>
#include <linux/input-event-codes.h>

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace SwayTestServer {

namespace {

// Blocks until the program ends, for at most 20 seconds. The wait also fails when the program
// cannot be started, so a missing swaymsg or grim ends in the same warning.
bool run(const QString &program, const QStringList &args, QByteArray *output)
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished();
        qWarning("%s did not finish", qPrintable(program));
        return false;
    }
    // Filled before the exit status is checked, so a caller gets whatever was printed even when
    // the result is false.
    if (output)
        *output = process.readAllStandardOutput();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning("%s %s failed: %s", qPrintable(program), qPrintable(args.join(' ')),
            process.readAllStandardError().constData());
        return false;
    }
    return true;
}

QString testDir()
{
    return qEnvironmentVariable("ZOOMLET_TEST_DIR", QDir::tempPath());
}

// Milliseconds since the first call, which itself gives about 0. The clock is static, so the
// timestamps of all pointer events share one base and do not run backwards until the 32 bits wrap
// after some 49 days.
quint32 timeMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return quint32(clock.elapsed());
}

} // namespace

// Colour of one pattern pixel, computed from its position and seed alone, so separately made
// images agree wherever they overlap. At one position, seeds that differ in their low 24 bits give
// different colours.
QRgb patternAt(int x, int y, int seed)
{
    // Twelve bits for each coordinate: the pattern repeats every 4096 pixels, and negative
    // positions wrap, so x = -1 counts as 4095. Within one such tile no two positions share a
    // colour.
    quint32 v = quint32(x & 0xfff) | (quint32(y & 0xfff) << 12);
    v ^= quint32(seed) * 0x9e3779u;
    // Each step is one-to-one on 24 bits, so every position keeps a colour of its own.
    for (int round = 0; round < 2; ++round) {
        // An odd multiplier can be undone modulo 2^24, and so can a xor with the value's own right
        // shift; an even multiplier would make positions collide. Zero stays zero, so position 0,0
        // with seed 0 is black.
        v = (v * 0x2f0b35u) & 0xffffffu;
        v ^= v >> 11;
        v = (v * 0x09c4b1u) & 0xffffffu;
        v ^= v >> 7;
    }
    return 0xff000000u | v;
}

// The rectangle is in layout units and the pattern in pixels, so the origin is scaled as well as
// the size. A 10x10 rectangle at 100,50 with scale 2 gives a 20x20 image whose first pixel is
// patternAt(200, 100, seed).
QImage patternImage(const QRect &layoutRect, int seed, int scale)
{
    QImage image(layoutRect.size() * scale, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = patternAt(layoutRect.x() * scale + x, layoutRect.y() * scale + y, seed);
    }
    return image;
}

// True only if swaymsg exits cleanly and no command in its reply reports failure. The output is
// handed over before the reply is judged, so a refused command still shows its text, while a
// failed run leaves the output untouched.
bool swaymsg(const QStringList &args, QByteArray *output)
{
    QByteArray reply;
    if (!run(QStringLiteral("swaymsg"), args, &reply))
        return false;
    if (output)
        *output = reply;
    // A plain text match that relies on the single space after the colon; one failed entry among
    // several is enough.
    return !reply.contains("\"success\": false");
}

// An empty list stands for a failed query as well as for no outputs, because a reply that does not
// parse yields an empty array.
QList<Output> outputs()
{
    QByteArray reply;
    QList<Output> list;
    if (!swaymsg(
            { QStringLiteral("-r"), QStringLiteral("-t"), QStringLiteral("get_outputs") }, &reply))
        return list;
    for (const QJsonValue &value : QJsonDocument::fromJson(reply).array()) {
        const QJsonObject object = value.toObject();
        const QJsonObject rect = object.value(QStringLiteral("rect")).toObject();
        Output output;
        output.name = object.value(QStringLiteral("name")).toString();
        output.logical = QRect(rect.value(QStringLiteral("x")).toInt(),
            rect.value(QStringLiteral("y")).toInt(), rect.value(QStringLiteral("width")).toInt(),
            rect.value(QStringLiteral("height")).toInt());
        // Missing keys fall back to scale 1 and, below, to an active output.
        output.scale = object.value(QStringLiteral("scale")).toDouble(1);
        output.active = object.value(QStringLiteral("active")).toBool(true);
        list.append(output);
    }
    return list;
}

namespace {

QRect rectOf(const QJsonObject &object, const char *key)
{
    const QJsonObject rect = object.value(QLatin1String(key)).toObject();
    return QRect(rect.value(QStringLiteral("x")).toInt(), rect.value(QStringLiteral("y")).toInt(),
        rect.value(QStringLiteral("width")).toInt(), rect.value(QStringLiteral("height")).toInt());
}

// Depth-first search of sway's tree, tiled children before floating ones, that stops at the first
// node with both the pid and the title. The results are written only on a match.
bool findView(const QJsonObject &node, qint64 pid, const QString &title, QRect *rect, qint64 *id)
{
    if (node.value(QStringLiteral("pid")).toInteger() == pid
        && node.value(QStringLiteral("name")).toString() == title) {
        // window_rect is the content, relative to the container's rect.
        const QRect content = rectOf(node, "window_rect");
        *rect = content.translated(rectOf(node, "rect").topLeft());
        *id = node.value(QStringLiteral("id")).toInteger();
        return true;
    }
    for (const char *children : { "nodes", "floating_nodes" })
        for (const QJsonValue &child : node.value(QLatin1String(children)).toArray())
            if (findView(child.toObject(), pid, title, rect, id))
                return true;
    return false;
}

} // namespace

// Gives a null rectangle if the query fails or no window matches, and then leaves conId as it was.
QRect viewRect(qint64 pid, const QString &title, qint64 *conId)
{
    QByteArray reply;
    if (!swaymsg(
            { QStringLiteral("-r"), QStringLiteral("-t"), QStringLiteral("get_tree") }, &reply))
        return QRect();
    QRect rect;
    qint64 id = -1;
    if (!findView(QJsonDocument::fromJson(reply).object(), pid, title, &rect, &id))
        return QRect();
    if (conId)
        *conId = id;
    return rect;
}

// The new output's name is found by comparing the lists before and after the command, so nothing
// else may add outputs meanwhile. An empty result can also come from the later mode command, in
// which case the created output remains.
QString createOutput(const QSize &mode, const QPoint &position, int scale)
{
    QStringList before;
    for (const Output &output : outputs())
        before.append(output.name);
    if (!swaymsg({ QStringLiteral("create_output") }))
        return QString();
    QString name;
    for (const Output &output : outputs())
        if (!before.contains(output.name))
            name = output.name;
    if (name.isEmpty())
        return QString();
    if (!swaymsg({ QStringLiteral("output"), name, QStringLiteral("mode"),
            QStringLiteral("%1x%2").arg(mode.width()).arg(mode.height()),
            QStringLiteral("position"), QString::number(position.x()),
            QString::number(position.y()), QStringLiteral("scale"), QString::number(scale) }))
        return QString();
    return name;
}

// Captures in the output's own pixels. A name that is not in the list keeps scale 1 and is left
// for grim to reject.
QImage grimOutput(const QString &output)
{
    // grim scales every output to the largest scale of all unless told the output's own.
    double scale = 1;
    for (const Output &o : outputs())
        if (o.name == output)
            scale = o.scale;
    QByteArray data;
    if (!run(QStringLiteral("grim"),
            { QStringLiteral("-s"), QString::number(scale), QStringLiteral("-t"),
                QStringLiteral("ppm"), QStringLiteral("-o"), output, QStringLiteral("-") },
            &data))
        return QImage();
    // Data that does not parse gives a null image, which stays null through the conversion.
    return QImage::fromData(data, "PPM").convertToFormat(QImage::Format_RGB32);
}

// Captures a layout rectangle, which may span outputs, at one pixel per layout unit whatever their
// scales. QRect(10, 20, 300, 200) becomes "10,20 300x200".
QImage grim(const QRect &rect)
{
    QByteArray data;
    const QString geometry = QStringLiteral("%1,%2 %3x%4")
                                 .arg(rect.x())
                                 .arg(rect.y())
                                 .arg(rect.width())
                                 .arg(rect.height());
    if (!run(QStringLiteral("grim"),
            { QStringLiteral("-s"), QStringLiteral("1"), QStringLiteral("-t"),
                QStringLiteral("ppm"), QStringLiteral("-g"), geometry, QStringLiteral("-") },
            &data))
        return QImage();
    return QImage::fromData(data, "PPM").convertToFormat(QImage::Format_RGB32);
}

// Returns once a capture equals the image exactly. QImage equality covers size and format too, so
// the image must be Format_RGB32 and as large as the output in pixels, as patternImage makes it;
// otherwise the wait runs out.
bool setBackground(const QString &output, const QImage &image)
{
    const QString file = testDir() + QStringLiteral("/bg-%1.png").arg(output);
    if (!image.save(file, "PNG"))
        return false;
    if (!swaymsg({ QStringLiteral("output"), output, QStringLiteral("bg"), file,
            QStringLiteral("center") }))
        return false;
    // The command succeeding does not mean that the picture is on screen yet, hence the polling.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 10000) {
        if (grimOutput(output) == image)
            return true;
        QTest::qWait(50);
    }
    qWarning("the background of %s does not show", qPrintable(output));
    return false;
}

struct Client::Private
{
    // Passed to the xdg_output listener as its data. The list holds pointers so that these
    // addresses stay put while it grows.
    struct NamedOutput
    {
        wl_output *output = nullptr;
        zxdg_output_v1 *xdg = nullptr;
        QString name;
    };

    wl_display *display = nullptr;
    wl_registry *registry = nullptr;
    wl_seat *seat = nullptr;
    wl_compositor *compositor = nullptr;
    wl_shm *shm = nullptr;
    zwlr_layer_shell_v1 *layerShell = nullptr;
    zxdg_output_manager_v1 *outputManager = nullptr;
    zwlr_virtual_pointer_manager_v1 *pointerManager = nullptr;
    zwlr_virtual_pointer_v1 *pointer = nullptr;
    zwlr_screencopy_manager_v1 *screencopy = nullptr;
    // Owned here and freed in the destructor. An output that goes away keeps its entry, as
    // globalRemove does nothing.
    QList<NamedOutput *> outputs;

    wl_surface *surface = nullptr;
    zwlr_layer_surface_v1 *layer = nullptr;
    std::unique_ptr<WlShmBuffer> buffer;
    QImage image;
    // Set once the buffer has been committed in answer to a configure event; showSurface waits for
    // it and hideSurface clears it.
    bool configured = false;

    static void global(
        void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version)
    {
        auto *d = static_cast<Private *>(data);
        // Binds at the lower of the compositor's version and the highest one handled here, since
        // asking for more than is advertised is a protocol error. The cap also keeps away events
        // that the listeners have no handler for.
        const auto bind = [&](const wl_interface *type, uint32_t highest) {
            return wl_registry_bind(registry, name, type, std::min(version, highest));
        };
        // Only the first seat is taken; later ones are ignored.
        if (!std::strcmp(interface, wl_seat_interface.name) && !d->seat)
            d->seat = static_cast<wl_seat *>(bind(&wl_seat_interface, 1));
        else if (!std::strcmp(interface, wl_compositor_interface.name))
            d->compositor = static_cast<wl_compositor *>(bind(&wl_compositor_interface, 4));
        else if (!std::strcmp(interface, wl_shm_interface.name))
            d->shm = static_cast<wl_shm *>(bind(&wl_shm_interface, 1));
        else if (!std::strcmp(interface, zwlr_layer_shell_v1_interface.name))
            d->layerShell
                = static_cast<zwlr_layer_shell_v1 *>(bind(&zwlr_layer_shell_v1_interface, 1));
        else if (!std::strcmp(interface, zxdg_output_manager_v1_interface.name))
            d->outputManager
                = static_cast<zxdg_output_manager_v1 *>(bind(&zxdg_output_manager_v1_interface, 2));
        else if (!std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name))
            d->pointerManager = static_cast<zwlr_virtual_pointer_manager_v1 *>(
                bind(&zwlr_virtual_pointer_manager_v1_interface, 1));
        else if (!std::strcmp(interface, zwlr_screencopy_manager_v1_interface.name))
            d->screencopy = static_cast<zwlr_screencopy_manager_v1 *>(
                bind(&zwlr_screencopy_manager_v1_interface, 1));
        else if (!std::strcmp(interface, wl_output_interface.name)) {
            auto *output = new NamedOutput;
            output->output = static_cast<wl_output *>(bind(&wl_output_interface, 1));
            d->outputs.append(output);
            // Works at once for outputs that turn up after the manager is bound. During the first
            // roundtrip the manager may not be known yet, and then the constructor calls watch
            // again.
            d->watch(output);
        }
    }
    static void globalRemove(void *, wl_registry *, uint32_t) { }
    void watch(NamedOutput *output);

    static void xdgPosition(void *, zxdg_output_v1 *, int32_t, int32_t) { }
    static void xdgSize(void *, zxdg_output_v1 *, int32_t, int32_t) { }
    static void xdgDone(void *, zxdg_output_v1 *) { }
    static void xdgName(void *data, zxdg_output_v1 *, const char *name)
    {
        static_cast<NamedOutput *>(data)->name = QString::fromUtf8(name);
    }
    static void xdgDescription(void *, zxdg_output_v1 *, const char *) { }

    // The acknowledgement must precede the commit that answers it, and a layer surface may not
    // have a buffer attached before its first configure. Later configure events attach the same
    // buffer again, whatever size they suggest.
    static void configure(
        void *data, zwlr_layer_surface_v1 *layer, uint32_t serial, uint32_t, uint32_t)
    {
        auto *d = static_cast<Private *>(data);
        zwlr_layer_surface_v1_ack_configure(layer, serial);
        if (!d->buffer)
            return;
        wl_surface_attach(d->surface, d->buffer->buffer, 0, 0);
        wl_surface_damage(d->surface, 0, 0, d->image.width(), d->image.height());
        wl_surface_commit(d->surface);
        d->configured = true;
    }
    static void closed(void *, zwlr_layer_surface_v1 *) { }
};

namespace {

const wl_registry_listener registryListener
    = { Client::Private::global, Client::Private::globalRemove };
const zxdg_output_v1_listener xdgListener
    = { Client::Private::xdgPosition, Client::Private::xdgSize, Client::Private::xdgDone,
          Client::Private::xdgName, Client::Private::xdgDescription };
const zwlr_layer_surface_v1_listener layerListener
    = { Client::Private::configure, Client::Private::closed };

} // namespace

// Asks for the output's name, which arrives in a later event. Calling it again for the same output
// does nothing, so it can be used both from global and from the constructor.
void Client::Private::watch(NamedOutput *output)
{
    if (!outputManager || output->xdg)
        return;
    output->xdg = zxdg_output_manager_v1_get_xdg_output(outputManager, output->output);
    zxdg_output_v1_add_listener(output->xdg, &xdgListener, output);
}

// The first roundtrip collects the globals, and the second delivers the output names and lets the
// compositor process the new pointer. Without a display everything else stays null and isValid is
// false.
Client::Client() : d(std::make_unique<Private>())
{
    d->display = wl_display_connect(nullptr);
    if (!d->display)
        return;
    d->registry = wl_display_get_registry(d->display);
    wl_registry_add_listener(d->registry, &registryListener, d.get());
    wl_display_roundtrip(d->display);
    for (Private::NamedOutput *output : d->outputs)
        d->watch(output);
    if (d->pointerManager)
        d->pointer
            = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(d->pointerManager, d->seat);
    wl_display_roundtrip(d->display);
}

Client::~Client()
{
    if (!d->display)
        return;
    // Released by hand, because as a member it would otherwise outlive the connection closed
    // below.
    d->buffer.reset();
    // The layer surface is a role of the wl_surface and has to go first.
    if (d->layer)
        zwlr_layer_surface_v1_destroy(d->layer);
    if (d->surface)
        wl_surface_destroy(d->surface);
    if (d->pointer)
        zwlr_virtual_pointer_v1_destroy(d->pointer);
    for (Private::NamedOutput *output : d->outputs) {
        if (output->xdg)
            zxdg_output_v1_destroy(output->xdg);
        wl_output_destroy(output->output);
    }
    // Freed only after the xdg_output objects that hold these pointers as listener data are gone.
    qDeleteAll(d->outputs);
    if (d->pointerManager)
        zwlr_virtual_pointer_manager_v1_destroy(d->pointerManager);
    if (d->screencopy)
        zwlr_screencopy_manager_v1_destroy(d->screencopy);
    if (d->outputManager)
        zxdg_output_manager_v1_destroy(d->outputManager);
    if (d->layerShell)
        zwlr_layer_shell_v1_destroy(d->layerShell);
    if (d->shm)
        wl_shm_destroy(d->shm);
    if (d->compositor)
        wl_compositor_destroy(d->compositor);
    if (d->seat)
        wl_seat_destroy(d->seat);
    wl_registry_destroy(d->registry);
    // Sends the destroy requests and waits for the compositor to process them before the
    // connection closes.
    wl_display_roundtrip(d->display);
    wl_display_disconnect(d->display);
}

// Screencopy and the output manager are not part of this: outputPixels checks for screencopy
// itself, and showSurface fails if no output name is known.
bool Client::isValid() const
{
    return d->display && d->pointer && d->layerShell && d->compositor && d->shm;
}

// Waits until the compositor has handled all earlier requests, and runs the listeners for the
// events that came in. Returns false without a display or on a connection error.
bool Client::roundtrip()
{
    return d->display && wl_display_roundtrip(d->display) >= 0;
}

// Takes a layout position and fails if it lies outside the box, which is also the case when no
// outputs could be listed.
bool Client::moveTo(const QPoint &pos)
{
    if (!d->pointer)
        return false;
    // Absolute motion spans the layout's bounding box of the outputs that are on.
    QRect box;
    for (const Output &output : outputs())
        if (output.active)
            box |= output.logical;
    if (!box.contains(pos))
        return false;
    // Positions and extents are whole numbers, so both are doubled to aim at the middle of a
    // pixel: x = 100 in a box 1920 wide from 0 is sent as 201 of 3840, that is 100.5. Subtracting
    // the box's corner allows layouts that start at negative coordinates.
    zwlr_virtual_pointer_v1_motion_absolute(d->pointer, timeMs(),
        quint32(2 * (pos.x() - box.x()) + 1), quint32(2 * (pos.y() - box.y()) + 1),
        quint32(2 * box.width()), quint32(2 * box.height()));
    zwlr_virtual_pointer_v1_frame(d->pointer);
    return roundtrip();
}

// Presses wherever the pointer is, so moveTo comes first, and the button stays down until release
// is called.
bool Client::press()
{
    if (!d->pointer)
        return false;
    zwlr_virtual_pointer_v1_button(d->pointer, timeMs(), BTN_LEFT, WL_POINTER_BUTTON_STATE_PRESSED);
    zwlr_virtual_pointer_v1_frame(d->pointer);
    return roundtrip();
}

bool Client::release()
{
    if (!d->pointer)
        return false;
    zwlr_virtual_pointer_v1_button(
        d->pointer, timeMs(), BTN_LEFT, WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(d->pointer);
    return roundtrip();
}

// Places the image on a named output, with the position counted from that output's top left
// corner. One surface can exist at a time. A failure after the surface is created leaves it in
// place, so hideSurface is needed before another try.
bool Client::showSurface(const QString &outputName, const QPoint &position, const QImage &image)
{
    // Two roundtrips for an output created since the last call: the first announces it and
    // requests its xdg_output, the second brings its name.
    if (!isValid() || d->surface || !roundtrip() || !roundtrip())
        return false;
    wl_output *output = nullptr;
    // The last match wins, so an entry added later takes precedence over an older one of the same
    // name.
    for (Private::NamedOutput *named : d->outputs)
        if (named->name == outputName)
            output = named->output;
    if (!output)
        return false;
    d->image = image.convertToFormat(QImage::Format_RGB32);
    d->buffer = WlShmBuffer::create(
        d->shm, d->image.width(), d->image.height(), d->image.width() * 4, WL_SHM_FORMAT_XRGB8888);
    if (!d->buffer)
        return false;
    for (int y = 0; y < d->image.height(); ++y)
        std::memcpy(d->buffer->data + y * d->buffer->stride, d->image.constScanLine(y),
            size_t(d->image.width()) * 4);
    d->surface = wl_compositor_create_surface(d->compositor);
    d->layer = zwlr_layer_shell_v1_get_layer_surface(
        d->layerShell, d->surface, output, ZWLR_LAYER_SHELL_V1_LAYER_TOP, "zoomlet-test-pattern");
    // The size is in logical units and no buffer scale is set, so one image pixel covers one
    // layout unit.
    zwlr_layer_surface_v1_set_size(d->layer, quint32(image.width()), quint32(image.height()));
    zwlr_layer_surface_v1_set_anchor(
        d->layer, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT);
    // The order is top, right, bottom, left; only the margins at the two anchored edges have an
    // effect.
    zwlr_layer_surface_v1_set_margin(d->layer, position.y(), 0, 0, position.x());
    // With -1 the surface is not pushed aside by panels that reserve space, so the margins count
    // from the output's real edges.
    zwlr_layer_surface_v1_set_exclusive_zone(d->layer, -1);
    zwlr_layer_surface_v1_add_listener(d->layer, &layerListener, d.get());
    // This commit has no buffer on purpose: it asks for the first configure event, whose handler
    // attaches the picture.
    wl_surface_commit(d->surface);
    for (int i = 0; i < 100 && !d->configured; ++i)
        if (!roundtrip())
            return false;
    return d->configured && roundtrip();
}

namespace {

// One whole-output capture: the buffer that the compositor asks for, then its pixels.
struct OutputCopy
{
    wl_shm *shm = nullptr;
    std::unique_ptr<WlShmBuffer> buffer;
    bool yInvert = false;
    bool done = false;
    bool failed = false;

    static void bufferWanted(void *data, zwlr_screencopy_frame_v1 *frame, uint32_t format,
        uint32_t width, uint32_t height, uint32_t stride)
    {
        auto *copy = static_cast<OutputCopy *>(data);
        // Only the first buffer offer is used, so the copy request is sent once per frame.
        if (copy->buffer)
            return;
        // Both formats keep colour in the same bits and differ only in the top byte, which
        // outputPixels overwrites.
        if (format != WL_SHM_FORMAT_XRGB8888 && format != WL_SHM_FORMAT_ARGB8888) {
            copy->failed = true;
            return;
        }
        copy->buffer = WlShmBuffer::create(copy->shm, int(width), int(height), int(stride), format);
        if (!copy->buffer) {
            copy->failed = true;
            return;
        }
        // Can be sent straight from this event because the manager is bound at version 1; from
        // version 3 on, a client has to wait for buffer_done.
        zwlr_screencopy_frame_v1_copy(frame, copy->buffer->buffer);
    }
    static void flags(void *data, zwlr_screencopy_frame_v1 *, uint32_t flags)
    {
        static_cast<OutputCopy *>(data)->yInvert = flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT;
    }
    static void ready(void *data, zwlr_screencopy_frame_v1 *, uint32_t, uint32_t, uint32_t)
    {
        static_cast<OutputCopy *>(data)->done = true;
    }
    static void failedCopy(void *data, zwlr_screencopy_frame_v1 *)
    {
        static_cast<OutputCopy *>(data)->failed = true;
    }
};

const zwlr_screencopy_frame_v1_listener outputCopyListener
    = { OutputCopy::bufferWanted, OutputCopy::flags, OutputCopy::ready, OutputCopy::failedCopy,
          nullptr }; // a plain copy: no damage is told

} // namespace

// Captures an output in its own pixels over this connection, without starting grim. A null image
// stands for every kind of failure.
QImage Client::outputPixels(const QString &outputName)
{
    if (!d->screencopy || !roundtrip() || !roundtrip())
        return QImage();
    wl_output *output = nullptr;
    for (Private::NamedOutput *named : d->outputs)
        if (named->name == outputName)
            output = named->output;
    if (!output)
        return QImage();
    OutputCopy copy;
    copy.shm = d->shm;
    zwlr_screencopy_frame_v1 *frame
        = zwlr_screencopy_manager_v1_capture_output(d->screencopy, 0, output);
    zwlr_screencopy_frame_v1_add_listener(frame, &outputCopyListener, &copy);
    // Each dispatch blocks until events arrive, and the count bounds how many batches are handled,
    // not the time spent.
    for (int i = 0; i < 1000 && !copy.done && !copy.failed; ++i)
        if (wl_display_dispatch(d->display) < 0)
            break;
    // The listener data is the local copy, so the frame has to be destroyed before this function
    // returns.
    zwlr_screencopy_frame_v1_destroy(frame);
    if (!copy.done || copy.failed)
        return QImage();
    const WlShmBuffer &b = *copy.buffer;
    QImage image(b.width, b.height, QImage::Format_RGB32);
    for (int y = 0; y < b.height; ++y) {
        // An inverted frame has its bottom row first: with a height of 1080, image row 0 is read
        // from buffer row 1079.
        const int row = copy.yInvert ? b.height - 1 - y : y;
        const auto *in = reinterpret_cast<const quint32 *>(b.data + qsizetype(row) * b.stride);
        auto *out = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < b.width; ++x)
            out[x] = in[x] | 0xff000000u;
    }
    return image;
}

// Undoes showSurface and resets its state, so that another image can be shown. Clearing configured
// matters, as the next showSurface would otherwise not wait for its own configure event.
bool Client::hideSurface()
{
    if (!d->surface)
        return false;
    zwlr_layer_surface_v1_destroy(d->layer);
    wl_surface_destroy(d->surface);
    d->layer = nullptr;
    d->surface = nullptr;
    d->configured = false;
    d->buffer.reset();
    return roundtrip();
}

} // namespace SwayTestServer
