#ifndef PORTALSESSION_H
#define PORTALSESSION_H

#include "portal/pipewireconnection.h"
#include "portal/portalrequest.h"
#include "portal/streamplacement.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QRect>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <functional>
#include <memory>

// The cast from the desktop: a ScreenCast session of xdg-desktop-portal over D-Bus, and the
// PipeWire streams, one per monitor, that it opens. How the cast is asked for, opened, ended
// and asked for again is all here.
//
// The session is asked for at the first capture (the desktop's dialog asks the user once).
// While no refresh runs the desktop records nothing: the streams pause between captures, and
// once none is expected for a while the cast ends, its indicator with it. While a refresh
// runs, the streams of the monitors that the view lies on go on between captures, at a little
// more than the refresh rate: the desktop sends a frame only when it has drawn, so a refresh
// that finds none since the last capture knows that nothing changed. The
// next capture opens it again without a dialog, with the restore token that the desktop gave
// for this run; the token lives in memory only. A desktop that gives no token keeps its
// session, paused, instead. After the session fails or the desktop ends it, only a new pick
// asks again, so that refreshes never bring the dialog back in a loop.
class PortalSession : public QObject
{
    Q_OBJECT

public:
    // Idle: none, and none refused or failed; Asking: the desktop has been asked and the
    // answer is awaited; Running: the streams are open; Failed: refused, failed or ended,
    // told through failed().
    enum class State { Idle, Asking, Running, Failed };

    // One monitor that the desktop shares.
    struct Monitor
    {
        QRect area; // desktop coordinates, logical; empty where the desktop gives no size
        int stream = -1; // its stream on pipewire()
    };

    explicit PortalSession(QObject *parent = nullptr);
    ~PortalSession() override;

    // Whether the session bus has a portal with ScreenCast, asked without starting a session.
    static bool available();

    // The monitors as the compositor names and places them, which a stream without a position
    // is matched against; Qt's screens unless told otherwise.
    void setOutputs(std::function<QList<StreamPlacement::Output>()> outputs);

    // A running session with a frame from every monitor, asked for if there is none and
    // `mayAsk` (or opened again with this run's token); waits (the event loop running, user
    // input held back) until the desktop answers and the first frames are in. Paused
    // streams of the monitors that `needed` (desktop coordinates; null: all) takes in are
    // resumed, and their frames are then those that the desktop records as they resume.
    // False, with the reason told, otherwise.
    bool ensureRunning(bool mayAsk, const QRect &needed = QRect());
    // Closes the session and its streams; a session that was running or being asked for is
    // Idle again, a failed one stays Failed.
    void end();
    // Ends the cast and drops this run's token, so that the next session asks the user which
    // monitors to share.
    void forget();

    // What the window expects: a capture every `intervalMs` milliseconds, or none (0) until
    // the user acts. With none expected the cast ends after `idleEndMs`.
    void expectCaptures(int intervalMs);
    // Whether the streams of the last capture's monitors go on between the captures of a
    // refresh, so that what they bring tells whether anything changed; the benchmark sets
    // it off to compare with pausing them after each capture.
    void setWatchWhileRefreshing(bool watch) { watchWhileRefreshing = watch; }
    // Whether they do now: the stream `stream` goes on between captures, and every frame
    // that the desktop draws for it comes.
    bool isWatched(int stream) const;
    // The most frames a second that the streams take while a refresh runs every `intervalMs`
    // ms: a quarter more than its rate, so that what is drawn during a capture comes before
    // the next.
    static int frameCapFor(int intervalMs);
    // The ScreenCast cursor mode to ask for, of those `offered` (the portal's bit mask), on
    // the desktop that XDG_CURRENT_DESKTOP names: 1 hidden, 4 metadata.
    static uint cursorModeFor(uint offered, const QString &currentDesktop);
    // A capture has been read from the latest frames: the streams rest until the next one.
    void captureTaken();
    // While a pick shows its frozen frames, and until the capture that ends it, the cast
    // stays as it is.
    void setHeld(bool held);
    // Pauses the streams, or, where the desktop gave a restore token, ends the cast, to be
    // opened again silently at the next capture.
    void rest();
    // Has the desktop draw each monitor under `needed` (desktop coordinates) anew, whole, and
    // waits for those frames: false if they did not all come.
    bool redrawFrames(const QRect &needed);

    // Whether the desktop gave a token that opens the cast again without asking.
    bool canRestore() const { return !restoreToken.isEmpty(); }
    // Whether every stream is paused.
    bool isPaused() const;
    // How often the cast has been opened again with the restore token.
    int sessionsRestored() const { return restored; }

    State state() const { return sessionState; }
    bool isRunning() const { return sessionState == State::Running && monitorsPlaced; }
    // The monitors of a running session, and the connection that brings their frames (null
    // while there is none).
    const QList<Monitor> &monitors() const { return monitorList; }
    PipeWireConnection *pipewire() const { return pipewireConnection.get(); }
    // The last problem told, empty when all is well.
    QString problem() const { return lastProblem; }
    // How often the session has been asked for in this run.
    int sessionsAsked() const { return asked; }

    // Runs the event loop, user input held back, until `done` or `timeoutMs` milliseconds
    // have passed; returns done().
    static bool waitFor(const std::function<bool()> &done, int timeoutMs);

    // Bounds of the waits, in milliseconds: the user's answer in the desktop's dialog, and
    // the first frames after it.
    // (KDE's portal takes up to two minutes after its dialog's "Share" on a slow machine, and
    // a person may read the dialog first.)
    static constexpr int answerTimeoutMs = 300000;
    static constexpr int firstFrameTimeoutMs = 5000;
    // The longest wait, in milliseconds, for the desktop to close the session before a new one.
    static constexpr int closeTimeoutMs = 10000;
    // How long the cast stays open with no capture expected, in milliseconds.
    static constexpr int idleEndMs = 2000;
    // How long the streams go on after a capture, in milliseconds: until the event loop is
    // back, so that the captures of one burst (a resize and a zoom change together) share
    // their frames, and no longer, or the desktop records frames that nobody reads.
    static constexpr int restAfterCaptureMs = 0;
    // The longest wait, in milliseconds, for the first frame of resumed streams.
    static constexpr int resumeTimeoutMs = 500;

signals:
    // The session failed or ended, in the user's words: the desktop stopped sharing the
    // screen, the user refused it.
    void failed(const QString &message);
    // A new frame of the stream `stream` is kept.
    void frameArrived(int stream);
    // The desktop told where its pointer is now, on the stream `stream`, without a picture.
    void pointerMoved(int stream);

private:
    void onResponse(uint response, const QVariantMap &results);
    void onSessionClosed();
    // The portal's request whose answer is awaited.
    enum class Step { None, CreateSession, SelectSources, Start };

    bool call(const QString &method, const QList<QVariant> &arguments, Step step);
    void startStreams(const QList<quint32> &found, const QList<StreamPlacement::Stream> &said);
    bool placeMonitors();
    static uint cursorMode();
    void fail(const QString &message);
    void watchScreens();
    void screensChanged();
    bool allFramesIn() const;
    // Resumes the streams of the monitors that `needed` takes in and waits for their frames;
    // `stale`: one of them brought none, so that its frame is from before the pause.
    bool resume(const QRect &needed, bool *stale);
    void pauseStreams();
    bool watching() const { return watchWhileRefreshing && expectedIntervalMs > 0; }
    bool takesIn(const Monitor &monitor, const QRect &needed) const;
    void capStreams();
    void restTimeout();

    State sessionState = State::Idle;
    Step step = Step::None;
    PortalRequest *request;
    QString sessionHandle;

    std::unique_ptr<PipeWireConnection> pipewireConnection;
    QList<Monitor> monitorList;
    QList<StreamPlacement::Stream> told; // what the desktop said of each monitor's stream
    QList<quint32> nodes; // each monitor's PipeWire node
    std::function<QList<StreamPlacement::Output>()> outputs;
    bool monitorsPlaced = false; // the monitors' areas are known
    QList<QRect> screensAtStart; // Qt's screens when the session started
    QElapsedTimer closedAt; // since the desktop closed the session, while that is the news
    static constexpr int closedExplainedWithinMs = 2000;
    QString lastProblem;
    int asked = 0;
    int restored = 0;
    int tokenCounter = 0;
    QString restoreToken; // this run's, from the desktop; never written anywhere
    uint portalVersion = 0; // of the ScreenCast interface; 0 until read
    int expectedIntervalMs = 0;
    bool watchWhileRefreshing = true;
    QRect lastNeeded; // what the last capture took in; null: all
    bool held = false;
    // Whether the streams rest between captures; not once a resumed stream brought no frame.
    bool pauseBetweenCaptures = true;
    bool resuming = false; // waiting for the frames of resumed streams
    QTimer *restTimer;
    QTimer *idleTimer;
};

#endif
