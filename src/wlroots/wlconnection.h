#ifndef WLCONNECTION_H
#define WLCONNECTION_H

#include "capture/outputscale.h"
#include "wlroots/outputgeometry.h"

#include <QObject>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

struct wl_buffer;
struct wl_compositor;
struct wl_display;
struct wl_output;
struct wl_registry;
struct wl_seat;
struct wl_shm;
struct zwlr_layer_shell_v1;
struct zwlr_screencopy_manager_v1;
struct zxdg_output_manager_v1;
struct zxdg_output_v1;
struct wp_viewporter;
class QSocketNotifier;

// The program's own connection to the Wayland compositor, apart from the toolkit's (the
// window is an X11 window even there): the globals that reading the screen and taking a pick
// need, and the outputs with their place in the compositor's logical layout. Its socket is
// watched on the event-loop thread; the synchronous users wait on it with a bounded wait.
class WlConnection : public QObject
{
    Q_OBJECT

public:
    // Its place and size (OutputGeometry) with the objects it is known by.
    struct Output : OutputGeometry
    {
        WlConnection *connection = nullptr;
        quint32 globalName = 0; // the registry's name, gone with global_remove
        wl_output *output = nullptr;
        zxdg_output_v1 *xdgOutput = nullptr;
        QString name;
    };

    // Connects to the compositor that WAYLAND_DISPLAY names and reads its globals and outputs;
    // null when there is none to reach.
    static std::unique_ptr<WlConnection> connect();
    ~WlConnection() override;
    WlConnection(const WlConnection &) = delete;
    WlConnection &operator=(const WlConnection &) = delete;

    wl_display *display() const { return wlDisplay; }
    wl_compositor *compositor() const { return wlCompositor; }
    wl_shm *shm() const { return wlShm; }
    wl_seat *seat() const { return wlSeat; }
    zwlr_screencopy_manager_v1 *screencopy() const { return screencopyManager; }
    zxdg_output_manager_v1 *xdgOutputManager() const { return outputManager; }
    zwlr_layer_shell_v1 *layerShell() const { return wlrLayerShell; }
    wp_viewporter *viewporter() const { return wpViewporter; }

    // Every output the compositor announced; use ready() ones only.
    const std::vector<std::unique_ptr<Output>> &outputs() const { return outputList; }
    // The bounding box of the ready outputs, in layout coordinates.
    QRect layoutRect() const;

    // Takes in whatever the compositor has sent, without waiting.
    void readPending();
    // Dispatches until `done` holds, the connection breaks or `timeoutMs` has passed; returns
    // whether `done` holds.
    bool dispatchUntil(const std::function<bool()> &done, int timeoutMs);
    // A round trip: everything sent before it has been handled by the compositor.
    bool roundtrip(int timeoutMs);
    void flush();
    // The compositor has gone or ended the connection: nothing more can be asked of it.
    bool isBroken() const { return broken; }

signals:
    void outputsChanged();
    // Before the output is destroyed: whoever holds objects for it lets go of them.
    void outputRemoved(quint32 globalName);

private:
    explicit WlConnection(wl_display *display);
    bool waitAndDispatch(int timeoutMs);
    void checkBroken();
    void markBroken();
    void addOutput(quint32 name, quint32 version);
    void watchOutput(Output &output);

    void global(quint32 name, const char *interface, quint32 version);
    void globalRemove(quint32 name);

    wl_display *wlDisplay = nullptr;
    wl_registry *registry = nullptr;
    wl_compositor *wlCompositor = nullptr;
    wl_shm *wlShm = nullptr;
    wl_seat *wlSeat = nullptr;
    zwlr_screencopy_manager_v1 *screencopyManager = nullptr;
    zxdg_output_manager_v1 *outputManager = nullptr;
    zwlr_layer_shell_v1 *wlrLayerShell = nullptr;
    wp_viewporter *wpViewporter = nullptr;
    std::vector<std::unique_ptr<Output>> outputList;
    QSocketNotifier *notifier = nullptr;
    bool broken = false;

    friend struct WlListeners;
};

// A wl_shm buffer in memory of its own (a memfd mapped here), kept as long as its owner
// wants to use it again: making one costs far more than a capture.
class WlShmBuffer
{
public:
    // Null when the memory cannot be had.
    static std::unique_ptr<WlShmBuffer> create(
        wl_shm *shm, int width, int height, int stride, quint32 format);
    ~WlShmBuffer();
    WlShmBuffer(const WlShmBuffer &) = delete;
    WlShmBuffer &operator=(const WlShmBuffer &) = delete;

    bool matches(int w, int h, int s, quint32 f) const
    {
        return w == width && h == height && s == stride && f == format;
    }

    wl_buffer *buffer = nullptr;
    uchar *data = nullptr;
    size_t size = 0; // bytes mapped
    int width = 0; // pixels
    int height = 0;
    int stride = 0; // bytes
    quint32 format = 0; // wl_shm format
    bool inUse = false; // the compositor may write to it, or shows it
    quint64 lastUsed = 0; // the owner's count of captures when it last served

private:
    WlShmBuffer() = default;
};

#endif
