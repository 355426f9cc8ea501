#include "portal/portalsession.h"

#include "portal/portallayout.h"
#include "portal/screencastreply.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QEventLoop>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <climits>

using namespace ScreenCastPortal;

PortalSession::PortalSession(QObject *parent)
    : QObject(parent), request(new PortalRequest(this)), restTimer(new QTimer(this)),
      idleTimer(new QTimer(this))
{
    connect(request, &PortalRequest::answered, this, &PortalSession::onResponse);
    connect(request, &PortalRequest::sessionClosed, this, &PortalSession::onSessionClosed);
    watchScreens();
    restTimer->setSingleShot(true);
    restTimer->setInterval(restAfterCaptureMs);
    connect(restTimer, &QTimer::timeout, this, [this] {
        if (sessionState == State::Running && !held && !resuming && pauseBetweenCaptures)
            pauseStreams();
    });
    idleTimer->setSingleShot(true);
    idleTimer->setInterval(idleEndMs);
    connect(idleTimer, &QTimer::timeout, this, &PortalSession::restTimeout);
}

PortalSession::~PortalSession()
{
    end();
}

bool PortalSession::available()
{
    bool offered = false;
    version(&offered);
    return offered;
}

bool PortalSession::isPaused() const
{
    return sessionState == State::Running && !pipewireConnection->anyActive();
}

int PortalSession::frameCapFor(int intervalMs)
{
    // A quarter more than the refresh rate: a frame comes no later than 4/5 of an interval
    // after the last, so what is drawn during a capture comes before the next, with time to
    // spare for the desktop's drawing; any faster and, on a screen that keeps changing, the
    // desktop records frames that no capture reads. Whole frames a second, as the desktops
    // take no cap below one.
    return intervalMs > 0 ? std::max(1, (1250 + intervalMs - 1) / intervalMs) : 0;
}

bool PortalSession::takesIn(const Monitor &monitor, const QRect &needed) const
{
    return needed.isNull() || monitor.area.isEmpty() || monitor.area.intersects(needed);
}

bool PortalSession::isWatched(int stream) const
{
    if (sessionState != State::Running || !watching() || !pipewireConnection->isActive(stream))
        return false;
    for (const Monitor &monitor : monitorList)
        if (monitor.stream == stream)
            return takesIn(monitor, lastNeeded);
    return false;
}

void PortalSession::capStreams()
{
    // Kept once the refresh stops: the streams then rest between captures, and a capture
    // takes the frame that the desktop records as they resume, whatever the cap.
    if (sessionState != State::Running || !watching())
        return;
    const QList<Monitor> monitors = monitorList;
    for (const Monitor &monitor : monitors) {
        if (sessionState != State::Running)
            return;
        pipewireConnection->setFrameCap(monitor.stream, frameCapFor(expectedIntervalMs));
    }
}

void PortalSession::expectCaptures(int intervalMs)
{
    expectedIntervalMs = std::max(0, intervalMs);
    if (expectedIntervalMs > 0) {
        idleTimer->stop();
        capStreams();
    } else if (sessionState == State::Running && !held) {
        // The streams that went on between a refresh's captures rest at once.
        if (!resuming)
            restTimer->start();
        idleTimer->start();
    }
}

void PortalSession::captureTaken()
{
    if (sessionState != State::Running || held)
        return;
    restTimer->start();
    if (expectedIntervalMs == 0)
        idleTimer->start();
}

void PortalSession::setHeld(bool holding)
{
    held = holding;
    if (held) {
        restTimer->stop();
        idleTimer->stop();
    } else if (sessionState == State::Running && expectedIntervalMs == 0) {
        // A pick that ended without a capture (cancelled, say) leaves nothing to read.
        idleTimer->start();
    }
}

void PortalSession::restTimeout()
{
    if (!held && expectedIntervalMs == 0)
        rest();
}

void PortalSession::rest()
{
    if (sessionState != State::Running)
        return;
    restTimer->stop();
    idleTimer->stop();
    if (restoreToken.isEmpty()) {
        pauseStreams();
        return;
    }
    end();
}

void PortalSession::pauseStreams()
{
    // What PipeWire says meanwhile may end the session.
    const QList<Monitor> monitors = monitorList;
    for (const Monitor &monitor : monitors) {
        if (sessionState != State::Running)
            return;
        // While a refresh runs, the monitors of its view go on: their frames tell it what
        // changed.
        if (watching() && takesIn(monitor, lastNeeded))
            continue;
        pipewireConnection->setActive(monitor.stream, false);
    }
}

bool PortalSession::redrawFrames(const QRect &needed)
{
    if (sessionState != State::Running)
        return false;
    // A stream that resumes starts with a frame that the desktop draws whole, as its
    // monitor is now.
    for (const Monitor &monitor : std::as_const(monitorList))
        if (takesIn(monitor, needed) && pipewireConnection->isActive(monitor.stream))
            pipewireConnection->setActive(monitor.stream, false);
    bool stale = false;
    return resume(needed, &stale) && !stale;
}

bool PortalSession::resume(const QRect &needed, bool *stale)
{
    *stale = false;
    // Only the monitors that the capture takes in: the desktop records each as it resumes.
    QList<int> streams;
    QList<int> before;
    QList<int> unreadableBefore;
    for (const Monitor &monitor : std::as_const(monitorList)) {
        if (pipewireConnection->isActive(monitor.stream) || !takesIn(monitor, needed))
            continue;
        streams.append(monitor.stream);
        before.append(pipewireConnection->framesReceived(monitor.stream));
        unreadableBefore.append(pipewireConnection->unreadableReceived(monitor.stream));
    }
    if (streams.isEmpty())
        return true;
    const auto fresh = [&] {
        if (sessionState != State::Running)
            return true;
        // A buffer that cannot be read is the desktop's answer too: the capture tells it.
        for (qsizetype i = 0; i < streams.size(); ++i)
            if (pipewireConnection->framesReceived(streams[i]) <= before[i]
                && pipewireConnection->unreadableReceived(streams[i]) <= unreadableBefore[i]
                && !pipewireConnection->streamEnded(streams[i]))
                return false;
        return true;
    };
    // The kept frames are from before the pause: each capture waits for what the desktop
    // shows now. mutter records a frame as a stream resumes, on a still screen too. This
    // wait comes with every refresh, so it wakes for the frames themselves rather than
    // looking every few milliseconds.
    QEventLoop loop;
    const auto check = [&] {
        if (fresh())
            loop.quit();
    };
    connect(pipewireConnection.get(), &PipeWireConnection::frameArrived, &loop, check);
    connect(pipewireConnection.get(), &PipeWireConnection::streamStopped, &loop, check);
    connect(pipewireConnection.get(), &PipeWireConnection::connectionLost, &loop, check);
    connect(this, &PortalSession::failed, &loop, &QEventLoop::quit);
    QTimer::singleShot(resumeTimeoutMs, &loop, &QEventLoop::quit);
    for (const int stream : std::as_const(streams)) {
        pipewireConnection->setActive(stream, true);
        if (sessionState != State::Running)
            return false;
    }
    if (!fresh()) {
        resuming = true;
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        resuming = false;
    }
    if (sessionState != State::Running)
        return false;
    if (!fresh())
        *stale = true;
    return true;
}

uint PortalSession::cursorModeFor(uint offered, const QString &currentDesktop)
{
    // KWin 6.3 draws the pointer of one output into the picture of another when asked to
    // hide it, and keeps it out of that picture when asked for it apart, as metadata (which
    // tells where it drew it into its own output's). mutter 48, asked for metadata, sends no picture of a still monitor at
    // all, only the pointer's buffers: everywhere else hidden is what we need. The portal
    // serves KDE's backend where the session's desktop names KDE.
    const QStringList desktops = currentDesktop.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    const bool kde = desktops.contains(QStringLiteral("KDE"), Qt::CaseInsensitive);
    return kde && (offered & cursorMetadata) ? cursorMetadata : cursorHidden;
}

uint PortalSession::cursorMode()
{
    return cursorModeFor(availableCursorModes(), qEnvironmentVariable("XDG_CURRENT_DESKTOP"));
}

bool PortalSession::allFramesIn() const
{
    if (!pipewireConnection)
        return false;
    for (const Monitor &monitor : monitorList) {
        // One that sent nothing readable is as good as in: the capture tells.
        if (!pipewireConnection->hasFrame(monitor.stream)
            && !pipewireConnection->frameUnreadable(monitor.stream)
            && !pipewireConnection->streamEnded(monitor.stream))
            return false;
    }
    return true;
}

bool PortalSession::waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    QEventLoop loop;
    QTimer poll;
    // The waits are short and rare (the start of a session), so looking every few
    // milliseconds costs nothing worth an event of its own.
    connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || elapsed.hasExpired(timeoutMs))
            loop.quit();
    });
    poll.start(5);
    if (!done())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return done();
}

bool PortalSession::ensureRunning(bool mayAsk, const QRect &needed)
{
    // A capture from inside a wait (a refresh that came meanwhile): the first one still
    // waits, and the frames that it waits for are not there yet.
    if (sessionState == State::Asking || resuming)
        return false;
    if (sessionState == State::Running) {
        if (!monitorsPlaced)
            return false; // from inside the wait for the first frames
        idleTimer->stop();
        lastNeeded = needed;
        bool stale = false;
        if (!resume(needed, &stale))
            return false;
        if (!stale || restoreToken.isEmpty())
            return true;
        // KWin 6.3 records no new frame of a stream that resumes after the pointer came onto
        // its monitor during the pause: the frame kept is from before the pause, and may show
        // what is no longer there. A cast opened again starts each stream with a frame, and
        // from now on its streams go on between captures.
        pauseBetweenCaptures = false;
        end();
    }
    if (sessionState == State::Failed && !mayAsk)
        return false;
    // With this run's token the desktop opens the cast again without its dialog.
    const bool restoring = !restoreToken.isEmpty();
    if (!restoring && !mayAsk)
        return false;

    if (restoring)
        ++restored;
    else
        ++asked;
    lastNeeded = needed;
    // xdg-desktop-portal takes a restore token out of its keeping when a new session is given
    // it, and keeps it again once that session's Start is answered and as it closes; it drops
    // it where that session closes unanswered. So the token is the desktop's to give back
    // once the session before has closed: asked for sooner, it may have nothing to restore
    // from, and shows its dialog.
    if (request->isClosing())
        waitFor([this] { return !request->isClosing(); }, closeTimeoutMs);
    if (portalVersion == 0) {
        bool offered = false;
        portalVersion = version(&offered);
    }
    sessionState = State::Asking;
    lastProblem.clear();
    QVariantMap options;
    options.insert(
        QStringLiteral("session_handle_token"), QStringLiteral("zoomlet%1").arg(++tokenCounter));
    if (!call(QStringLiteral("CreateSession"), { options }, Step::CreateSession))
        return false;
    if (!waitFor([this] { return sessionState != State::Asking; }, answerTimeoutMs)) {
        fail(tr("The desktop did not answer the request to share the screen."));
        end();
        return false;
    }
    if (sessionState != State::Running)
        return false;
    if (!waitFor([this] { return sessionState != State::Running || allFramesIn(); },
            firstFrameTimeoutMs)) {
        fail(tr("The desktop shares the screen but sends no picture of it."));
        end();
        return false;
    }
    // The nodes' names have come long before their frames; this only makes sure.
    waitFor([this] { return sessionState != State::Running || pipewireConnection->nodesListed(); },
        firstFrameTimeoutMs);
    return sessionState == State::Running && placeMonitors();
}

void PortalSession::setOutputs(std::function<QList<StreamPlacement::Output>()> outputs)
{
    this->outputs = std::move(outputs);
}

bool PortalSession::placeMonitors()
{
    QList<StreamPlacement::Output> known;
    if (outputs) {
        known = outputs();
    } else {
        for (const QScreen *screen : QGuiApplication::screens())
            known.append({ screen->name(), screen->geometry() });
    }
    QList<StreamPlacement::Stream> streams = told;
    for (qsizetype i = 0; i < streams.size(); ++i)
        streams[i].nodeNames = pipewireConnection->nodeNames(nodes[i]);
    const StreamPlacement::Placement placement = StreamPlacement::place(streams, known);
    if (!placement.complete) {
        // Laid out side by side in the order given, a monitor's picture would show under
        // another's place, and the readout would name the wrong pixel.
        fail(tr("The desktop did not say where its monitors are, so Zoomlet cannot tell which "
                "monitor each shared picture shows, and does not read the screen."));
        end();
        return false;
    }
    for (qsizetype i = 0; i < monitorList.size(); ++i)
        monitorList[i].area = placement.areas[i];
    monitorsPlaced = true;
    return true;
}

bool PortalSession::call(const QString &method, const QList<QVariant> &arguments, Step next)
{
    if (!QDBusConnection::sessionBus().isConnected()) {
        fail(tr("There is no session bus, so the desktop cannot be asked to share the screen."));
        return false;
    }
    step = next;
    QString error;
    if (!request->start(method, arguments, &error)) {
        step = Step::None;
        fail(tr("The desktop offers no screen sharing (%1), so the screen cannot be read.")
                 .arg(error));
        end();
        return false;
    }
    return true;
}

void PortalSession::onResponse(uint response, const QVariantMap &results)
{
    const Step answered = step;
    step = Step::None;
    if (sessionState != State::Asking)
        return;
    if (response == 1) {
        fail(tr("Reading the screen was not allowed. Pick again to be asked again."));
        end();
        return;
    }
    if (response != 0) {
        // The portal says only that it failed; the commonest reason is one we can see.
        const bool pipewireThere = PipeWireConnection(-1).isConnected();
        fail(pipewireThere ? tr("The desktop could not share the screen.")
                           : tr("PipeWire, which brings the screen's picture, is not running, "
                                "so the desktop cannot share the screen."));
        end();
        return;
    }
    switch (answered) {
    case Step::CreateSession: {
        sessionHandle = results.value(QStringLiteral("session_handle")).toString();
        if (sessionHandle.isEmpty()) {
            fail(tr("The desktop could not share the screen."));
            end();
            return;
        }
        request->watchSession(sessionHandle);
        QVariantMap options;
        options.insert(QStringLiteral("types"), sourceMonitor);
        options.insert(QStringLiteral("multiple"), true);
        options.insert(QStringLiteral("cursor_mode"), cursorMode());
        // "As long as the application runs": the token restores the same monitors after
        // the cast has ended for want of captures, and dies with the program.
        if (portalVersion >= 4) {
            options.insert(QStringLiteral("persist_mode"), persistWhileRunning);
            if (!restoreToken.isEmpty())
                options.insert(QStringLiteral("restore_token"), restoreToken);
        }
        call(QStringLiteral("SelectSources"),
            { QVariant::fromValue(QDBusObjectPath(sessionHandle)), options }, Step::SelectSources);
        return;
    }
    case Step::SelectSources:
        call(QStringLiteral("Start"),
            { QVariant::fromValue(QDBusObjectPath(sessionHandle)), QString(), QVariantMap() },
            Step::Start);
        return;
    case Step::Start: {
        const ScreenCastReply::Started started = ScreenCastReply::fromStartResults(results);
        // None where the desktop declines to restore: the session is then paused, not ended.
        restoreToken = started.restoreToken;
        startStreams(started.nodes, started.streams);
        return;
    }
    case Step::None:
        return;
    }
}

void PortalSession::startStreams(
    const QList<quint32> &found, const QList<StreamPlacement::Stream> &said)
{
    if (found.isEmpty()) {
        fail(tr("The desktop shared no monitor."));
        end();
        return;
    }

    const int fd = openPipeWireRemote(sessionHandle);
    if (fd < 0) {
        fail(tr("PipeWire, which brings the screen's picture, cannot be reached."));
        end();
        return;
    }
    pipewireConnection = std::make_unique<PipeWireConnection>(fd);
    if (!pipewireConnection->isConnected()) {
        fail(tr("PipeWire, which brings the screen's picture, cannot be reached."));
        end();
        return;
    }
    connect(pipewireConnection.get(), &PipeWireConnection::connectionLost, this, [this] {
        fail(tr("The connection to PipeWire, which brings the screen's picture, was lost. "
                "Pick again to read the screen."));
        end();
    });
    connect(pipewireConnection.get(), &PipeWireConnection::frameArrived, this,
        &PortalSession::frameArrived);
    connect(pipewireConnection.get(), &PipeWireConnection::pointerMoved, this,
        &PortalSession::pointerMoved);
    connect(pipewireConnection.get(), &PipeWireConnection::streamStopped, this, [this] {
        fail(tr("A monitor went away, so the screen is no longer shared. "
                "Pick again to share it again."));
        end();
    });

    // Placed once their nodes have been listed (placeMonitors()): until then no area.
    monitorsPlaced = false;
    monitorList.clear();
    told = said;
    nodes = found;
    for (qsizetype i = 0; i < found.size(); ++i) {
        const QSize preferred = said[i].size.isValid() ? said[i].size : QSize(1920, 1080);
        monitorList.append({ QRect(),
            pipewireConnection->addStream(
                found[i], preferred, watching() ? frameCapFor(expectedIntervalMs) : 0) });
    }
    screensAtStart.clear();
    for (const QScreen *screen : QGuiApplication::screens())
        screensAtStart.append(screen->geometry());
    sessionState = State::Running;
}

void PortalSession::onSessionClosed()
{
    if (sessionState != State::Running && sessionState != State::Asking)
        return;
    // The desktop ends the cast when PipeWire dies or a monitor goes; PipeWire's own word
    // on it (a broken connection, a removed node) is waiting on its socket already and
    // tells the user more, so it is heard first.
    if (pipewireConnection)
        pipewireConnection->dispatch();
    if (sessionState != State::Running && sessionState != State::Asking)
        return;
    sessionHandle.clear(); // closed already: nothing to close
    fail(tr("The desktop stopped sharing the screen. Pick again to share it again."));
    end();
    // mutter ends the whole cast when a monitor goes, and the monitor's removal reaches
    // Xwayland a moment later: the user then hears why.
    closedAt.start();
}

void PortalSession::fail(const QString &message)
{
    closedAt.invalidate();
    sessionState = State::Failed;
    // Only the user, with a pick, brings back a cast that was refused, stopped or lost.
    restoreToken.clear();
    lastProblem = message;
    emit failed(message);
}

void PortalSession::end()
{
    request->cancel();
    step = Step::None;
    restTimer->stop();
    idleTimer->stop();
    if (!sessionHandle.isEmpty()) {
        request->unwatchSession();
        request->closeSession(sessionHandle);
        sessionHandle.clear();
    }
    monitorList.clear();
    if (pipewireConnection) {
        pipewireConnection->disconnect(this);
        // It may be telling us this from inside its own loop: it goes once that returns, or
        // with the session, where no event loop runs any more (after exec() has returned).
        PipeWireConnection *ended = pipewireConnection.release();
        ended->setParent(this);
        ended->deleteLater();
    }
    if (sessionState == State::Running || sessionState == State::Asking)
        sessionState = State::Idle;
}

void PortalSession::forget()
{
    end();
    restoreToken.clear();
}

void PortalSession::watchScreens()
{
    auto *app = qGuiApp;
    if (!app)
        return;
    const auto watch = [this](QScreen *screen) {
        connect(screen, &QScreen::geometryChanged, this, &PortalSession::screensChanged);
    };
    for (QScreen *screen : QGuiApplication::screens())
        watch(screen);
    connect(app, &QGuiApplication::screenAdded, this, [this, watch](QScreen *screen) {
        watch(screen);
        screensChanged();
    });
    connect(app, &QGuiApplication::screenRemoved, this, &PortalSession::screensChanged);
}

void PortalSession::screensChanged()
{
    // A monitor switched off through the display settings leaves its stream open and
    // silent, so the layout that the streams gave would lie from now on.
    const bool justClosed = sessionState == State::Failed && closedAt.isValid()
        && !closedAt.hasExpired(closedExplainedWithinMs);
    // Ended for want of captures, the cast would come back through its token on other
    // monitors than the user chose: the desktop would ask again, for a refresh.
    const bool restorable = sessionState == State::Idle && !restoreToken.isEmpty();
    if (sessionState != State::Running && !justClosed && !restorable)
        return;
    QList<QRect> now;
    for (const QScreen *screen : QGuiApplication::screens())
        now.append(screen->geometry());
    if (now == screensAtStart)
        return;
    closedAt.invalidate();
    fail(tr("The monitors changed, so the screen is no longer shared. "
            "Pick again to share it again."));
    end();
}
