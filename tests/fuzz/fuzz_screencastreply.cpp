// The portal's answer to Start as a hostile desktop may send it: the input is the body of a
// Response(u, a{sv}) message on the wire. libdbus checks it as the bus would (what it refuses
// never reaches the program), then it goes over a real peer connection to Qt, which
// demarshals it just as it does the portal's, and the reading of the results takes it.
#include "portal/screencastreply.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusServer>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <dbus/dbus.h>

#include <cstdlib>
#include <cstring>

namespace {

int received = 0;

class Reply : public QDBusVirtualObject
{
public:
    QString introspect(const QString &) const override { return QString(); }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &) override
    {
        ++received;
        const QList<QVariant> arguments = message.arguments();
        if (arguments.size() != 2 || arguments[1].userType() != qMetaTypeId<QDBusArgument>())
            return true;
        // As Qt hands a{sv} to the slot that the portal's answer comes to.
        const QVariantMap results = qdbus_cast<QVariantMap>(arguments[1]);
        const ScreenCastReply::Started started = ScreenCastReply::fromStartResults(results);
        if (started.nodes.size() != started.streams.size()
            || started.nodes.size() > ScreenCastReply::maxStreams)
            __builtin_trap();
        for (const StreamPlacement::Stream &stream : started.streams)
            if (stream.size.isValid() && stream.size.isEmpty())
                __builtin_trap();
        return true;
    }
};

DBusConnection *sender = nullptr;
QByteArray header; // a Response(u, a{sv}) message's header, its body length at byte 4

void fail(const char *what)
{
    fprintf(stderr, "fuzz_screencastreply: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    static QTemporaryDir dir;
    static QDBusServer server(QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("bus")));
    static QDBusConnection peer { QString() };
    static Reply reply;
    if (!server.isConnected())
        fail("no server");
    QObject::connect(&server, &QDBusServer::newConnection, [](const QDBusConnection &connection) {
        peer = connection;
        peer.registerVirtualObject(QStringLiteral("/reply"), &reply);
    });
    DBusError error;
    dbus_error_init(&error);
    sender = dbus_connection_open_private(server.address().toUtf8().constData(), &error);
    if (!sender)
        fail(error.message);
    // Authenticates, and lets the server take the connection.
    dbus_connection_flush(sender);
    QElapsedTimer waited;
    waited.start();
    while (!peer.isConnected() && waited.elapsed() < 5000) {
        dbus_connection_read_write(sender, 10);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    if (!peer.isConnected())
        fail("no peer");

    DBusMessage *message
        = dbus_message_new_method_call(nullptr, "/reply", "test.Reply", "Response");
    DBusMessageIter iter, dict;
    dbus_message_iter_init_append(message, &iter);
    dbus_uint32_t response = 0;
    dbus_message_iter_append_basic(&iter, DBUS_TYPE_UINT32, &response);
    dbus_message_iter_open_container(&iter, DBUS_TYPE_ARRAY, "{sv}", &dict);
    dbus_message_iter_close_container(&iter, &dict);
    dbus_message_set_no_reply(message, TRUE);
    dbus_message_set_serial(message, 1);
    char *bytes = nullptr;
    int length = 0;
    if (!dbus_message_marshal(message, &bytes, &length) || length < 16)
        fail("no header");
    dbus_uint32_t bodyLength;
    std::memcpy(&bodyLength, bytes + 4, 4);
    header = QByteArray(bytes, length - int(bodyLength));
    dbus_free(bytes);
    dbus_message_unref(message);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65536)
        return 0;
    QByteArray wire = header;
    const auto bodyLength = dbus_uint32_t(size);
    std::memcpy(wire.data() + 4, &bodyLength, 4);
    wire.append(reinterpret_cast<const char *>(data), qsizetype(size));
    DBusError error;
    dbus_error_init(&error);
    DBusMessage *message = dbus_message_demarshal(wire.constData(), int(wire.size()), &error);
    if (!message) {
        dbus_error_free(&error);
        return 0;
    }
    const int before = received;
    dbus_connection_send(sender, message, nullptr);
    dbus_connection_flush(sender);
    dbus_message_unref(message);
    QElapsedTimer waited;
    waited.start();
    while (received == before) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        if (waited.elapsed() > 10000)
            fail("the message never came");
    }
    return 0;
}
