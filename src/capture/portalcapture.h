#ifndef PORTALCAPTURE_H
#define PORTALCAPTURE_H

#include "capturebackend.h"
#include "wlconnection.h"

#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QObject>
#include <QRect>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <vector>

struct pw_buffer;
struct pw_context;
struct pw_core;
struct pw_loop;
struct pw_stream;
class QSocketNotifier;

// The pure part of the portal's picture: where each monitor lies, and copying a rectangle of
// the desktop out of the monitors' latest frames.
namespace PortalLayout {

// One monitor as a stream shows it: its place on the desktop (logical coordinates, from the
// stream's position and size) and its latest frame, which may be larger than `area` when the
// monitor is scaled. A null frame: nothing received yet.
struct View
{
    QRect area;
    QImage frame;
};

// The monitors' areas: from each stream's position and size, where the desktop gives them; a
// stream without a position is put to the right of those before it, and one without a size
// takes its frame's.
QList<QRect> areas(const QList<QPoint> &positions, const QList<QSize> &sizes, bool *complete);

// The bounding box of `areas`.
QRect desktopRect(const QList<QRect> &areas);

// Makes `image` the desktop rectangle `rect` at 1:1 in Format_RGB32, black where no monitor
// lies, every pixel opaque; false (image untouched) when some monitor under `rect` has no
// frame yet.
bool copy(const QRect &rect, const std::vector<View> &views, QImage &image);

} // namespace PortalLayout

// The PipeWire side: one connection on the thread that made it, its loop run from Qt's event
// loop, and one stream per monitor that keeps its latest frame.
//
// The loop runs on the GUI thread, its fd watched by a QSocketNotifier, rather than as a
// pw_thread_loop: grab() is synchronous and copies out of the kept frames on the GUI thread,
// so with one thread no lock is needed and a frame cannot change under the copy; frames come
// only when the screen changes, so a still screen costs no wake-up at all; and the latest
// buffer itself is kept (the one before it goes back to PipeWire), so no frame is copied
// until a capture asks for its crop.
class PipeWireConnection : public QObject
{
    Q_OBJECT

public:
    // On `fd`, as the portal opened it, or on the user's PipeWire when `fd` is -1.
    explicit PipeWireConnection(int fd, QObject *parent = nullptr);
    ~PipeWireConnection() override;

    bool isConnected() const { return core != nullptr && !lost; }
    // Connects a stream to the node `nodeId`; a virtual monitor takes `preferredSize`.
    // Returns the stream's index.
    int addStream(quint32 nodeId, const QSize &preferredSize = QSize(1920, 1080));
    int streamCount() const { return int(streams.size()); }
    // The stream's latest frame, wrapping the kept buffer: valid until the loop runs again.
    QImage frame(int index) const;
    bool hasFrame(int index) const;
    int framesReceived(int index) const;
    // Whether the stream has ended (its node is gone, or it failed).
    bool streamEnded(int index) const;

    // Runs whatever the connection has ready, without waiting.
    void dispatch();

signals:
    void frameArrived(int index);
    void streamStopped(int index);
    // The connection to PipeWire is gone (PipeWire stopped, or was never there).
    void connectionLost();

private:
    struct Stream;
    static void onCoreError(void *data, uint32_t id, int seq, int res, const char *message);
    static void onProcess(void *data);
    static void onStateChanged(void *data, int old, int state, const char *error);
    static void onParamChanged(void *data, uint32_t id, const struct spa_pod *param);
    static void onRemoveBuffer(void *data, struct pw_buffer *buffer);

    pw_loop *loop = nullptr;
    pw_context *context = nullptr;
    pw_core *core = nullptr;
    QSocketNotifier *notifier = nullptr;
    std::vector<std::unique_ptr<Stream>> streams;
    struct CoreHook;
    std::unique_ptr<CoreHook> coreHook;
    bool lost = false;
};

// GNOME's and KDE's Wayland sessions: the screen through xdg-desktop-portal's ScreenCast
// interface, its frames delivered by PipeWire. The session is asked for at the first capture
// (the desktop's dialog asks the user once), kept for the run, and never stored: no restore
// token. After it fails or ends, only a new pick asks again, so that refreshes never bring
// the dialog back in a loop.
class PortalCapture : public QObject, public CaptureBackend
{
    Q_OBJECT

public:
    // `wayland`: the program's own connection to the compositor, if it has one, for the pick's
    // overlay where the compositor offers layer-shell.
    explicit PortalCapture(std::unique_ptr<WlConnection> wayland = nullptr);
    ~PortalCapture() override;

    // Whether the session bus has a portal with ScreenCast, asked without starting a session.
    static bool available();

    const char *name() const override { return "portal"; }
    QRect desktopRect() override;
    bool grab(const QRect &rect, const QRect &desktop, QImage &image) override;
    std::unique_ptr<Picker> createPicker(QWidget *window) override;

    // A running session with a frame from every monitor, asked for if there is none and
    // `mayAsk`; waits (the event loop running, user input held back) until the desktop
    // answers and the first frames are in. False, with the reason told, otherwise.
    bool ensureSession(bool mayAsk);
    bool isRunning() const { return state == State::Running; }
    // The monitors with a copy of each one's latest frame, for a pick over frozen frames.
    std::vector<PortalLayout::View> frozenViews();
    // The last problem told, empty when all is well.
    QString problem() const { return lastProblem; }
    // How often the session has been asked for in this run.
    int sessionsAsked() const { return asked; }

    // Bounds of the waits, in milliseconds: the user's answer in the desktop's dialog, and
    // the first frames after it.
    static constexpr int answerTimeoutMs = 120000;
    static constexpr int firstFrameTimeoutMs = 5000;
    // ... and the frames without the pick's surfaces after a pick.
    static constexpr int freshFrameTimeoutMs = 500;

private slots:
    void onResponse(uint response, const QVariantMap &results);
    void onSessionClosed();

private:
    enum class State { Idle, Asking, Running, Failed };
    enum class Step { None, CreateSession, SelectSources, Start };

    bool call(const QString &method, const QList<QVariant> &arguments, Step step);
    void startStreams(const QVariantMap &results);
    void fail(const QString &message);
    void endSession();
    void watchScreens();
    void surfacesGone();
    void screensChanged();
    QList<QRect> views() const;
    // Each monitor's area with its latest frame, shared with the stream, not copied.
    std::vector<PortalLayout::View> latestViews() const;
    bool allFramesIn() const;
    bool waitFor(const std::function<bool()> &done, int timeoutMs);

    State state = State::Idle;
    Step step = Step::None;
    QString sessionHandle;
    QString requestPath;
    std::unique_ptr<PipeWireConnection> pipewire;
    std::unique_ptr<WlConnection> wayland;
    struct Monitor
    {
        QRect area; // desktop coordinates, logical
        int stream = -1;
    };
    QList<Monitor> monitors;
    QList<QRect> screensAtStart; // Qt's screens when the session started
    QElapsedTimer closedAt; // since the desktop closed the session, while that is the news
    static constexpr int closedExplainedWithinMs = 2000;
    QList<int> framesBeforeGone; // each monitor's frame count when the pick surfaces went
    QString lastProblem;
    int asked = 0;
    int tokenCounter = 0;
};

#endif
