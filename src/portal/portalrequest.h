#ifndef PORTALREQUEST_H
#define PORTALREQUEST_H

#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

// The ScreenCast portal over D-Bus: one request whose answer comes later, as the Response of
// a Request object, and the few calls that answer at once. Which requests are made, and in
// what order, is the session's business (PortalSession).
namespace ScreenCastPortal {

// The portal's ScreenCast version, 0 where the session bus has none (`offered` false).
// Reading a property starts the portal if it is not running yet, and asks for nothing.
uint version(bool *offered);
// The cursor modes that the portal offers, as its bit mask; 0 where it does not say.
uint availableCursorModes();
// A new descriptor of the PipeWire remote of the session `sessionHandle` (close-on-exec),
// or -1.
int openPipeWireRemote(const QString &sessionHandle);
constexpr uint sourceMonitor = 1; // source types
constexpr uint cursorHidden = 1; // cursor modes
constexpr uint cursorMetadata = 4;
constexpr uint persistWhileRunning = 1; // persist modes

} // namespace ScreenCastPortal

class PortalRequest : public QObject
{
    Q_OBJECT

public:
    explicit PortalRequest(QObject *parent = nullptr);
    ~PortalRequest() override;

    // Calls `method` of the ScreenCast interface with `arguments`, the last of which is its
    // options, and listens for its answer (answered()). False, with the portal's reason in
    // `error`, where the call itself fails; an earlier request is no longer listened to.
    bool start(const QString &method, const QList<QVariant> &arguments, QString *error);
    // Stops listening for the answer.
    void cancel();
    // Whether an answer is awaited.
    bool isPending() const { return !requestPath.isEmpty(); }

    // The session's own Closed signal: `closed` is called when the desktop ends the session
    // `sessionHandle`; listening ends with unwatchSession() or a new watchSession().
    void watchSession(const QString &sessionHandle);
    void unwatchSession();

    // Closes the session `sessionHandle`, without waiting for the desktop; isClosing() until
    // the desktop has answered, that is, until it has closed the session.
    void closeSession(const QString &sessionHandle);
    bool isClosing() const { return closesAwaited > 0; }

signals:
    // The portal's answer: 0 granted, 1 refused by the user, other: failed.
    void answered(uint response, const QVariantMap &results);
    void sessionClosed();

private slots:
    void onResponse(uint response, const QVariantMap &results);
    void onSessionClosed();

private:
    void listen(const QString &path);
    void stopListening();

    QString requestPath;
    QString watchedSession;
    int tokenCounter = 0;
    int closesAwaited = 0;
};

#endif
