/*
 * Talks to the desktop portal over the session bus in two ways: blocking calls that return a value
 * directly, and requests whose answer arrives later as a signal. start() subscribes to the
 * request's path, makes the call, and the Response signal then passes through onResponse() to
 * answered(). One request path and one watched session are held at a time, and a non-empty path is
 * what marks a request as pending. Closing a session is asynchronous and counted, so that a caller
 * can wait for it before opening the next.
 */
#include "portal/portalrequest.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>

#include <fcntl.h>

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString screenCastInterface = QStringLiteral("org.freedesktop.portal.ScreenCast");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");
constexpr int callTimeoutMs = 10000; // a portal method returns at once; its answer comes later

QDBusMessage screenCastProperty(const QString &name)
{
    QDBusMessage message = QDBusMessage::createMethodCall(portalService, portalPath,
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    message << screenCastInterface << name;
    return QDBusConnection::sessionBus().call(message, QDBus::Block, callTimeoutMs);
}

} // namespace

namespace ScreenCastPortal {

uint version(bool *offered)
{
    *offered = false;
    if (!QDBusConnection::sessionBus().isConnected())
        return 0;
    const QDBusMessage reply = screenCastProperty(QStringLiteral("version"));
    if (reply.type() != QDBusMessage::ReplyMessage)
        return 0;
    *offered = true;
    // Properties.Get wraps its value in a variant, hence the two steps. An answer that holds no
    // number gives 0 while `offered` stays true, so a caller can tell it from a missing portal.
    return reply.arguments().value(0).value<QDBusVariant>().variant().toUInt();
}

uint availableCursorModes()
{
    const QDBusMessage reply = screenCastProperty(QStringLiteral("AvailableCursorModes"));
    return reply.type() == QDBusMessage::ReplyMessage
        ? reply.arguments().value(0).value<QDBusVariant>().variant().toUInt()
        : 0;
}

int openPipeWireRemote(const QString &sessionHandle)
{
    QDBusMessage message = QDBusMessage::createMethodCall(
        portalService, portalPath, screenCastInterface, QStringLiteral("OpenPipeWireRemote"));
    message << QVariant::fromValue(QDBusObjectPath(sessionHandle)) << QVariantMap();
    const QDBusMessage reply
        = QDBusConnection::sessionBus().call(message, QDBus::Block, callTimeoutMs);
    const auto remote = reply.arguments().value(0).value<QDBusUnixFileDescriptor>();
    // `remote` closes its own descriptor when it goes out of scope, so the caller gets a duplicate
    // and owns it. The 3 keeps the new number clear of standard input, output and error.
    return reply.type() == QDBusMessage::ReplyMessage && remote.isValid()
        ? fcntl(remote.fileDescriptor(), F_DUPFD_CLOEXEC, 3)
        : -1;
}

} // namespace ScreenCastPortal

PortalRequest::PortalRequest(QObject *parent) : QObject(parent) { }

void PortalRequest::closeSession(const QString &sessionHandle)
{
    auto *watcher = new QDBusPendingCallWatcher(
        QDBusConnection::sessionBus().asyncCall(QDBusMessage::createMethodCall(
            portalService, sessionHandle, sessionInterface, QStringLiteral("Close"))),
        this);
    // A count rather than a flag, as a second close may start before the first is answered. An
    // error reply or a timeout also finishes the watcher, so the count comes down after a failed
    // close too.
    ++closesAwaited;
    connect(
        watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *done) {
            --closesAwaited;
            done->deleteLater();
        });
}

PortalRequest::~PortalRequest()
{
    cancel();
    unwatchSession();
}

void PortalRequest::listen(const QString &path)
{
    requestPath = path;
    QDBusConnection::sessionBus().connect(portalService, requestPath, requestInterface,
        QStringLiteral("Response"), this, SLOT(onResponse(uint, QVariantMap)));
}

void PortalRequest::stopListening()
{
    if (requestPath.isEmpty())
        return;
    QDBusConnection::sessionBus().disconnect(portalService, requestPath, requestInterface,
        QStringLiteral("Response"), this, SLOT(onResponse(uint, QVariantMap)));
    requestPath.clear();
}

bool PortalRequest::start(const QString &method, const QList<QVariant> &arguments, QString *error)
{
    stopListening();
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString token = QStringLiteral("zoomlet%1").arg(++tokenCounter);
    // The portal derives the request's path from the caller's bus name: ":1.42" becomes "1_42", so
    // the first request is awaited at /org/freedesktop/portal/desktop/request/1_42/zoomlet1.
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    // Listening before asking, so that an answer that comes at once is not missed.
    listen(portalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token);

    QList<QVariant> withToken = arguments;
    // The options must be the last argument, and `arguments` must not be empty. The token added
    // here has to match the end of the path already listened to, or the answer would arrive
    // elsewhere.
    QVariantMap options = withToken.takeLast().toMap();
    options.insert(QStringLiteral("handle_token"), token);
    withToken.append(options);
    QDBusMessage message
        = QDBusMessage::createMethodCall(portalService, portalPath, screenCastInterface, method);
    message.setArguments(withToken);
    const QDBusMessage reply = bus.call(message, QDBus::Block, callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        // No answer will follow a failed call, so isPending() must turn false again.
        stopListening();
        *error = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
        return false;
    }
    // An older portal may answer on a path of its own.
    const QString handle = reply.arguments().value(0).value<QDBusObjectPath>().path();
    if (!handle.isEmpty() && handle != requestPath) {
        stopListening();
        listen(handle);
    }
    return true;
}

void PortalRequest::cancel()
{
    stopListening();
}

void PortalRequest::onResponse(uint response, const QVariantMap &results)
{
    // Before the signal, not after it: a receiver may call start() for the next step from inside
    // answered(), and clearing the path afterwards would drop that new request's subscription.
    stopListening();
    emit answered(response, results);
}

void PortalRequest::watchSession(const QString &sessionHandle)
{
    // Removes the earlier subscription while its handle is still known; once overwritten, it could
    // no longer be disconnected.
    unwatchSession();
    watchedSession = sessionHandle;
    QDBusConnection::sessionBus().connect(portalService, watchedSession, sessionInterface,
        QStringLiteral("Closed"), this, SLOT(onSessionClosed()));
}

void PortalRequest::unwatchSession()
{
    if (watchedSession.isEmpty())
        return;
    QDBusConnection::sessionBus().disconnect(portalService, watchedSession, sessionInterface,
        QStringLiteral("Closed"), this, SLOT(onSessionClosed()));
    watchedSession.clear();
}

void PortalRequest::onSessionClosed()
{
    emit sessionClosed();
}
