#ifndef PORTALSESSION_H
#define PORTALSESSION_H

#include "pipewireconnection.h"
#include "streamplacement.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QRect>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

// The cast from the desktop: a ScreenCast session of xdg-desktop-portal over D-Bus, and the
// PipeWire streams, one per monitor, that it opens. How the cast is asked for, opened, ended
// and asked for again is all here.
//
// The session is asked for at the first capture (the desktop's dialog asks the user once),
// kept for the run, and never stored: no restore token. After it fails or ends, only a new
// pick asks again, so that refreshes never bring the dialog back in a loop.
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
    // `mayAsk`; waits (the event loop running, user input held back) until the desktop
    // answers and the first frames are in. False, with the reason told, otherwise.
    bool ensureRunning(bool mayAsk);
    // Closes the session and its streams; a session that was running or being asked for is
    // Idle again, a failed one stays Failed.
    void end();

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

signals:
    // The session failed or ended, in the user's words: the desktop stopped sharing the
    // screen, the user refused it.
    void failed(const QString &message);

private slots:
    void onResponse(uint response, const QVariantMap &results);
    void onSessionClosed();

private:
    // The portal's request whose answer is awaited.
    enum class Step { None, CreateSession, SelectSources, Start };

    bool call(const QString &method, const QList<QVariant> &arguments, Step step);
    void startStreams(const QVariantMap &results);
    bool placeMonitors();
    static uint cursorMode();
    void fail(const QString &message);
    void watchScreens();
    void screensChanged();
    bool allFramesIn() const;

    State sessionState = State::Idle;
    Step step = Step::None;
    QString sessionHandle;
    QString requestPath;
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
    int tokenCounter = 0;
};

#endif
