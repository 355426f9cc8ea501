/*
 * Keeps one Wayland connection, binds the globals the program uses and follows each output, and
 * makes shared-memory buffers. Events come in through waitAndDispatch(), either from the socket
 * notifier or from a caller blocked in dispatchUntil(); the listeners then update the Output
 * records and emit the signals. Once the connection is marked broken it stays so, and no wait
 * touches the socket again. Slots run inside the dispatch, so the outputs may change during any
 * wait.
 */
#include "wlroots/wlconnection.h"

#include "wlroots/wlprotocols.h"
#include "wlroots/wlrframe.h"

#include <QAbstractEventDispatcher>
#include <QDeadlineTimer>
#include <QSocketNotifier>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"

// The compositor's events, each handed to the connection or to the Output it concerns.
struct WlListeners
{
    using Output = WlConnection::Output;

    static void global(
        void *data, wl_registry *, uint32_t name, const char *interface, uint32_t version)
    {
        static_cast<WlConnection *>(data)->global(name, interface, version);
    }
    static void globalRemove(void *data, wl_registry *, uint32_t name)
    {
        static_cast<WlConnection *>(data)->globalRemove(name);
    }

    // wl_output's own position is not the layout's (sway reports 0,0 for every output): the
    // layout comes from xdg-output alone.
    static void geometry(void *data, wl_output *, int32_t, int32_t, int32_t, int32_t, int32_t,
        const char *, const char *, int32_t transform)
    {
        static_cast<Output *>(data)->setGeometryTransform(transform);
    }
    static void mode(
        void *data, wl_output *, uint32_t flags, int32_t width, int32_t height, int32_t)
    {
        static_cast<Output *>(data)->setMode(flags, width, height);
    }
    // The events before this one each set a single field; receivers are told only here, so that
    // they see the whole description and not half of it.
    static void done(void *data, wl_output *)
    {
        emit static_cast<Output *>(data)->connection->outputsChanged();
    }
    static void scale(void *data, wl_output *, int32_t factor)
    {
        static_cast<Output *>(data)->setScale(factor);
    }
    // Outputs are bound at version 2 at most, which has neither of these two events; the name is
    // taken from xdg-output instead.
    static void name(void *, wl_output *, const char *) { }
    static void description(void *, wl_output *, const char *) { }

    static void logicalPosition(void *data, zxdg_output_v1 *, int32_t x, int32_t y)
    {
        static_cast<Output *>(data)->setLogicalPosition(x, y);
    }
    static void logicalSize(void *data, zxdg_output_v1 *, int32_t width, int32_t height)
    {
        static_cast<Output *>(data)->setLogicalSize(width, height);
    }
    // Compositors may leave this out for version 3 of xdg-output and send wl_output's done in its
    // place, so both emit the signal, and one change may be told twice.
    static void xdgDone(void *data, zxdg_output_v1 *)
    {
        emit static_cast<Output *>(data)->connection->outputsChanged();
    }
    static void xdgName(void *data, zxdg_output_v1 *, const char *name)
    {
        static_cast<Output *>(data)->name = QString::fromUtf8(name);
    }
    static void xdgDescription(void *, zxdg_output_v1 *, const char *) { }

    static const wl_registry_listener registry;
    static const wl_output_listener output;
    static const zxdg_output_v1_listener xdgOutput;
};

const wl_registry_listener WlListeners::registry = { global, globalRemove };
// The handlers are matched by position, so their order must be that of the events in the protocol.
const wl_output_listener WlListeners::output = { geometry, mode, done, scale, name, description };
const zxdg_output_v1_listener WlListeners::xdgOutput
    = { logicalPosition, logicalSize, xdgDone, xdgName, xdgDescription };

namespace {

// Each of the two round trips in connect() gets this whole, so a silent compositor is given up
// after the first and a slow one can take about 4000 ms.
constexpr int startTimeout = 2000; // milliseconds, for the globals and outputs at connection

} // namespace

std::unique_ptr<WlConnection> WlConnection::connect()
{
    // Given no name, libwayland would try its default "wayland-0" when the variable is unset; the
    // check keeps to a compositor that the environment names.
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return nullptr;
    wl_display *display = wl_display_connect(nullptr);
    if (!display)
        return nullptr;
    // The connection owns the display from here on, so the early return below also disconnects.
    // The constructor is private, which rules out make_unique.
    std::unique_ptr<WlConnection> connection(new WlConnection(display));
    // The globals, then each output's first description (xdg-output answers the first
    // round trip's bindings).
    if (!connection->roundtrip(startTimeout) || !connection->roundtrip(startTimeout))
        return nullptr;
    return connection;
}

WlConnection::WlConnection(wl_display *display) : wlDisplay(display)
{
    // No listener runs yet: the globals are only handled when connect() makes its first round
    // trip, after construction is complete.
    registry = wl_display_get_registry(wlDisplay);
    wl_registry_add_listener(registry, &WlListeners::registry, this);

    // Events are taken in as they come while the event loop runs; requests go out before it
    // sleeps.
    notifier = new QSocketNotifier(wl_display_get_fd(wlDisplay), QSocketNotifier::Read, this);
    QObject::connect(notifier, &QSocketNotifier::activated, this, &WlConnection::readPending);
    // A thread without an event dispatcher gets no flush before sleeping; there requests go out in
    // waitAndDispatch() or by an explicit flush().
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance(thread()))
        QObject::connect(
            dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &WlConnection::flush);
}

WlConnection::~WlConnection()
{
    // Deleted by hand because QObject would delete its children only after this body, when the
    // disconnect has already closed the socket being watched.
    delete notifier;
    // Everything bound goes before the display, through which each destroy call works. No
    // outputRemoved is emitted here, so holders of outputs must have let go of them earlier.
    for (auto &output : outputList) {
        if (output->xdgOutput)
            zxdg_output_v1_destroy(output->xdgOutput);
        wl_output_destroy(output->output);
    }
    if (wpViewporter)
        wp_viewporter_destroy(wpViewporter);
    if (wlrLayerShell)
        zwlr_layer_shell_v1_destroy(wlrLayerShell);
    if (screencopyManager)
        zwlr_screencopy_manager_v1_destroy(screencopyManager);
    if (outputManager)
        zxdg_output_manager_v1_destroy(outputManager);
    if (wlSeat)
        wl_seat_destroy(wlSeat);
    if (wlShm)
        wl_shm_destroy(wlShm);
    if (wlCompositor)
        wl_compositor_destroy(wlCompositor);
    wl_registry_destroy(registry);
    wl_display_disconnect(wlDisplay);
}

// Of each kind the first one announced is kept, except for outputs, which are all added. A global
// that the compositor lacks leaves its pointer null.
void WlConnection::global(quint32 name, const char *interface, quint32 version)
{
    // Binding above the announced version is a protocol error, and binding above `highest` could
    // bring events that the listeners do not handle. A wl_seat announced at 7 is bound at 5, one
    // announced at 3 at 3.
    const auto bind = [&](const wl_interface *wanted, quint32 highest) {
        return wl_registry_bind(registry, name, wanted, std::min(version, highest));
    };
    if (std::strcmp(interface, wl_compositor_interface.name) == 0 && !wlCompositor)
        wlCompositor = static_cast<wl_compositor *>(bind(&wl_compositor_interface, 4));
    else if (std::strcmp(interface, wl_shm_interface.name) == 0 && !wlShm)
        wlShm = static_cast<wl_shm *>(bind(&wl_shm_interface, 1));
    else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !wlSeat)
        wlSeat = static_cast<wl_seat *>(bind(&wl_seat_interface, 5));
    else if (std::strcmp(interface, zwlr_screencopy_manager_v1_interface.name) == 0
        && !screencopyManager)
        screencopyManager = static_cast<zwlr_screencopy_manager_v1 *>(
            bind(&zwlr_screencopy_manager_v1_interface, 2));
    else if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0 && !outputManager) {
        outputManager
            = static_cast<zxdg_output_manager_v1 *>(bind(&zxdg_output_manager_v1_interface, 3));
        // Globals come in no fixed order: outputs announced before the manager get their
        // xdg-output now, later ones in addOutput().
        for (auto &output : outputList)
            watchOutput(*output);
    } else if (std::strcmp(interface, zwlr_layer_shell_v1_interface.name) == 0 && !wlrLayerShell)
        wlrLayerShell = static_cast<zwlr_layer_shell_v1 *>(bind(&zwlr_layer_shell_v1_interface, 2));
    else if (std::strcmp(interface, wp_viewporter_interface.name) == 0 && !wpViewporter)
        wpViewporter = static_cast<wp_viewporter *>(bind(&wp_viewporter_interface, 1));
    else if (std::strcmp(interface, wl_output_interface.name) == 0)
        addOutput(name, version);
}

void WlConnection::addOutput(quint32 name, quint32 version)
{
    // Held by pointer, because the listeners keep the Output's address, which must not move when
    // the list grows.
    auto output = std::make_unique<Output>();
    output->connection = this;
    output->globalName = name;
    output->output = static_cast<wl_output *>(
        wl_registry_bind(registry, name, &wl_output_interface, std::min(version, 2u)));
    wl_output_add_listener(output->output, &WlListeners::output, output.get());
    watchOutput(*output);
    outputList.push_back(std::move(output));
}

void WlConnection::watchOutput(Output &output)
{
    // Called both when an output and when the manager arrives; whichever is second does the work,
    // and an output already watched is not given a second object.
    if (!outputManager || output.xdgOutput)
        return;
    output.xdgOutput = zxdg_output_manager_v1_get_xdg_output(outputManager, output.output);
    zxdg_output_v1_add_listener(output.xdgOutput, &WlListeners::xdgOutput, &output);
}

void WlConnection::globalRemove(quint32 name)
{
    const auto it = std::find_if(outputList.begin(), outputList.end(),
        [&](const std::unique_ptr<Output> &output) { return output->globalName == name; });
    // The name may be that of any global; only outputs are followed once they are bound.
    if (it == outputList.end())
        return;
    // Taken off the list before the signal, yet still alive: a slot that walks outputs() no longer
    // meets it, while objects made for it can still be released. Its own protocol objects go after
    // the slots have returned.
    const std::unique_ptr<Output> gone = std::move(*it);
    outputList.erase(it);
    emit outputRemoved(gone->globalName);
    if (gone->xdgOutput)
        zxdg_output_v1_destroy(gone->xdgOutput);
    wl_output_destroy(gone->output);
    emit outputsChanged();
}

QRect WlConnection::layoutRect() const
{
    std::vector<const OutputGeometry *> geometry;
    for (const auto &output : outputList)
        geometry.push_back(output.get());
    return layoutOf(geometry);
}

void WlConnection::flush()
{
    if (broken)
        return;
    // EAGAIN means the socket is full for now; what is left stays queued for a later flush.
    if (wl_display_flush(wlDisplay) < 0 && errno != EAGAIN)
        checkBroken();
}

void WlConnection::checkBroken()
{
    // libwayland keeps a fatal error for good, so a nonzero value here means that the display
    // cannot be used again.
    if (wl_display_get_error(wlDisplay) != 0)
        markBroken();
}

void WlConnection::markBroken()
{
    broken = true;
    // A closed socket stays readable, so the notifier would otherwise fire on every turn of the
    // event loop.
    notifier->setEnabled(false);
}

// One wait for the socket of at most `timeoutMs`, then the events that came are handled.
bool WlConnection::waitAndDispatch(int timeoutMs)
{
    if (broken)
        return false;
    // Preparing to read fails while events are still queued, so those are handled first. Once it
    // succeeds, every path must either read or cancel.
    while (wl_display_prepare_read(wlDisplay) != 0) {
        if (wl_display_dispatch_pending(wlDisplay) < 0) {
            checkBroken();
            return false;
        }
    }
    // Whatever is still to send must go before waiting for its answer.
    while (wl_display_flush(wlDisplay) < 0 && errno == EAGAIN) {
        // The socket takes no more: wait until it has room. If it gets none in time, reading goes
        // ahead all the same, since the compositor may itself be waiting for its events to be
        // taken.
        pollfd out = { wl_display_get_fd(wlDisplay), POLLOUT, 0 };
        if (poll(&out, 1, std::max(timeoutMs, 0)) <= 0)
            break;
    }
    pollfd in = { wl_display_get_fd(wlDisplay), POLLIN, 0 };
    int ready;
    do
        ready = poll(&in, 1, std::max(timeoutMs, 0));
    while (ready < 0 && errno == EINTR);
    if (ready > 0) {
        // Reading ends the prepared read even when it fails, so there is nothing to cancel on this
        // path.
        if (wl_display_read_events(wlDisplay) < 0) {
            markBroken();
            return false;
        }
    } else {
        // Nothing came. That is no failure: true is returned, and dispatchUntil() judges by its
        // own deadline whether to go on.
        wl_display_cancel_read(wlDisplay);
    }
    // Reading only queues the events; the listeners, and the slots behind their signals, run here.
    if (wl_display_dispatch_pending(wlDisplay) < 0) {
        checkBroken();
        return false;
    }
    return true;
}

void WlConnection::readPending()
{
    waitAndDispatch(0);
}

bool WlConnection::dispatchUntil(const std::function<bool()> &done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    // The condition is tested before anything else, so one that already holds succeeds even on a
    // broken connection.
    while (!done()) {
        if (broken || deadline.hasExpired())
            return false;
        // Events handled just before the failure may have fulfilled the condition, so it is asked
        // once more.
        if (!waitAndDispatch(int(std::max<qint64>(deadline.remainingTime(), 0))))
            return done();
    }
    return true;
}

bool WlConnection::roundtrip(int timeoutMs)
{
    // On the stack, with its address given to the listener: the callback must be gone before this
    // method returns, whichever way it ends.
    bool answered = false;
    static const wl_callback_listener listener = { [](void *data, wl_callback *callback, uint32_t) {
        *static_cast<bool *>(data) = true;
        // An answered callback is destroyed here and an unanswered one below, so it happens
        // exactly once.
        wl_callback_destroy(callback);
    } };
    wl_callback *callback = wl_display_sync(wlDisplay);
    wl_callback_add_listener(callback, &listener, &answered);
    if (dispatchUntil([&] { return answered; }, timeoutMs))
        return true;
    // Unanswered: the callback must not write to `answered` after this returns.
    if (!answered)
        wl_callback_destroy(callback);
    return false;
}

std::unique_ptr<WlShmBuffer> WlShmBuffer::create(
    wl_shm *shm, int width, int height, int stride, quint32 format)
{
    // The sizes come from the compositor: checked in 64 bits, against what a pool can hold.
    WlrFrame::BufferShape shape;
    // The signs are checked before the casts: a width of -1 would become 4294967295 as a quint32.
    if (!shm || width <= 0 || height <= 0 || stride <= 0
        || WlrFrame::checkBuffer(
               format, quint32(width), quint32(height), quint32(stride), shape, false)
            != WlrFrame::BufferCheck::Fine)
        return nullptr;
    const size_t bytes = size_t(shape.bytes);
    const int fd = memfd_create("zoomlet-wayland", MFD_CLOEXEC);
    if (fd < 0)
        return nullptr;
    // A new memfd is empty; without this the mapping would have no memory behind it, and touching
    // it would raise SIGBUS.
    if (ftruncate(fd, off_t(bytes)) != 0) {
        close(fd);
        return nullptr;
    }
    // Shared, so that what the compositor writes through its own descriptor shows up here, and the
    // other way round.
    void *mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    wl_shm_pool *pool = wl_shm_create_pool(shm, fd, int32_t(bytes));
    std::unique_ptr<WlShmBuffer> buffer(new WlShmBuffer);
    buffer->buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, format);
    // The buffer keeps the pool's memory; the compositor has its own descriptor by now.
    wl_shm_pool_destroy(pool);
    // The mapping outlives the descriptor; `data` holds until the destructor unmaps it.
    close(fd);
    buffer->data = static_cast<uchar *>(mapped);
    buffer->size = bytes;
    buffer->width = width;
    buffer->height = height;
    buffer->stride = stride;
    buffer->format = format;
    return buffer;
}

// Destroying the wl_buffer goes through the connection's display, so a buffer must be gone before
// its WlConnection is.
WlShmBuffer::~WlShmBuffer()
{
    if (buffer)
        wl_buffer_destroy(buffer);
    if (data)
        munmap(data, size);
}
