// The portal's answer to Start as it comes off the wire: marshalled by Qt's D-Bus on one end
// of a peer connection in this process and read back on the other, so that every value
// reaches the decoder in the shape the desktop's reply gives it, malformed ones included.
#include "portal/screencastreply.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusServer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// One stream as the portal sends it, (ua{sv}).
struct StreamEntry
{
    quint32 node = 0;
    QVariantMap properties;
};

// Qt's D-Bus calls this when a message is built. The begin and end calls make the two fields one
// structure, rather than two separate values.
QDBusArgument &operator<<(QDBusArgument &argument, const StreamEntry &entry)
{
    argument.beginStructure();
    argument << entry.node << entry.properties;
    argument.endStructure();
    return argument;
}

// qDBusRegisterMetaType needs both directions of streaming. The fields must be read in the order
// in which they were written.
const QDBusArgument &operator>>(const QDBusArgument &argument, StreamEntry &entry)
{
    argument.beginStructure();
    argument >> entry.node >> entry.properties;
    argument.endStructure();
    return argument;
}

// A stream of a shape that no portal sends, (us).
struct OddEntry
{
    quint32 node = 0;
    QString name;
};

QDBusArgument &operator<<(QDBusArgument &argument, const OddEntry &entry)
{
    argument.beginStructure();
    argument << entry.node << entry.name;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, OddEntry &entry)
{
    argument.beginStructure();
    argument >> entry.node >> entry.name;
    argument.endStructure();
    return argument;
}

// Two integers as a D-Bus structure, (ii), the shape in which a position or a size is sent.
struct Pair
{
    int first = 0;
    int second = 0;
};

QDBusArgument &operator<<(QDBusArgument &argument, const Pair &pair)
{
    argument.beginStructure();
    argument << pair.first << pair.second;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, Pair &pair)
{
    argument.beginStructure();
    argument >> pair.first >> pair.second;
    argument.endStructure();
    return argument;
}

} // namespace

// The macro specializes a Qt template, so it must stand at global scope: the unnamed namespace
// closes before it and opens again after. It also has to precede the QVariant::fromValue calls
// below.
Q_DECLARE_METATYPE(StreamEntry)
Q_DECLARE_METATYPE(OddEntry)
Q_DECLARE_METATYPE(Pair)

namespace {

// The receiving end sees only the signature, not the C++ type, so this arrives as a QDBusArgument
// that the decoder has to take apart.
QVariant pair(int first, int second)
{
    return QVariant::fromValue(Pair { first, second });
}

// An invalid QVariant leaves its key out of the map, which is how a row says that a property was
// not sent. The parameters are variants so that rows can also pass values of the wrong type.
QVariantMap properties(const QVariant &position, const QVariant &size, const QVariant &mappingId = {})
{
    QVariantMap map;
    if (position.isValid())
        map.insert(QStringLiteral("position"), position);
    if (size.isValid())
        map.insert(QStringLiteral("size"), size);
    if (mappingId.isValid())
        map.insert(QStringLiteral("mapping_id"), mappingId);
    return map;
}

QVariant streams(const QList<StreamEntry> &entries)
{
    return QVariant::fromValue(entries);
}

// What decode() expects of one stream. hasPosition tells a stream at (0, 0) from one without a
// position, as both have the same QPoint. A size left as {} is the invalid QSize, -1x-1.
struct Expected
{
    quint32 node;
    bool hasPosition;
    QPoint position;
    QSize size;
    QString mappingId;
};

} // namespace

Q_DECLARE_METATYPE(QList<Expected>)

// The peer's end of the connection, keeping what came.
class Listener : public QObject
{
    Q_OBJECT

public slots:
    // A slot that takes a QDBusMessage receives the whole message whatever its signature, so
    // malformed replies get here too.
    void take(const QDBusMessage &message)
    {
        last = message;
        ++count;
    }

public:
    QDBusMessage last;
    // Lets overTheWire() tell a new message from the one already held in last.
    int count = 0;
};

class TestScreenCastReply : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void decode_data();
    void decode();
    void tooManyStreams();

private:
    // `results` as the other end of a D-Bus connection reads them.
    QVariantMap overTheWire(const QVariantMap &results);

    QTemporaryDir socketDir;
    QDBusServer *server = nullptr;
    // QDBusConnection has no default constructor, so both ends start as placeholders until
    // initTestCase() assigns the real connections.
    QDBusConnection client { QString() };
    QDBusConnection peer { QString() };
    Listener listener;
};

void TestScreenCastReply::initTestCase()
{
    // The types must be registered before anything is marshalled, and a list type needs its own
    // registration besides that of its element.
    qDBusRegisterMetaType<StreamEntry>();
    qDBusRegisterMetaType<QList<StreamEntry>>();
    qDBusRegisterMetaType<OddEntry>();
    qDBusRegisterMetaType<QList<OddEntry>>();
    qDBusRegisterMetaType<Pair>();
    QVERIFY(socketDir.isValid());
    server = new QDBusServer(
        QStringLiteral("unix:path=") + socketDir.filePath(QStringLiteral("bus")), this);
    QVERIFY2(server->isConnected(), qPrintable(server->lastError().message()));
    bool accepted = false;
    // Stores the server's side of the connection, which is handed over only through this signal.
    connect(server, &QDBusServer::newConnection, this, [&](const QDBusConnection &connection) {
        peer = connection;
        accepted = true;
    });
    client = QDBusConnection::connectToPeer(server->address(), QStringLiteral("client"));
    QVERIFY2(client.isConnected(), qPrintable(client.lastError().message()));
    // The client may be connected before the server's signal has been delivered. Waiting here runs
    // the event loop, and peer is not usable until then.
    QTRY_VERIFY(accepted);
    // The service name is empty because a peer connection has no bus to give out names. Path,
    // interface and member must match the signal made in overTheWire(), or the listener hears
    // nothing.
    QVERIFY(peer.connect(QString(), QStringLiteral("/reply"), QStringLiteral("test.Reply"),
        QStringLiteral("Response"), &listener, SLOT(take(QDBusMessage))));
}

QVariantMap TestScreenCastReply::overTheWire(const QVariantMap &results)
{
    QDBusMessage message = QDBusMessage::createSignal(
        QStringLiteral("/reply"), QStringLiteral("test.Reply"), QStringLiteral("Response"));
    // The map goes second, after a number, hence the index 1 when the arguments are read back.
    message << uint(0) << results;
    // Read before sending, so that the wait below ends only on a message that came after this
    // point.
    const int before = listener.count;
    if (!client.send(message))
        return {};
    if (!QTest::qWaitFor([&] { return listener.count > before; }, 5000))
        return {};
    // The map arrives as a QDBusArgument. The cast unpacks this outer level, while structures and
    // lists inside it stay as QDBusArgument values for the decoder.
    return qdbus_cast<QVariantMap>(listener.last.arguments().value(1));
}

void TestScreenCastReply::decode_data()
{
    QTest::addColumn<QVariantMap>("results");
    QTest::addColumn<QList<Expected>>("expected");
    QTest::addColumn<QString>("token");

    const QVariant hd = pair(1280, 720);
    QVariantMap gnome;
    // The stream at (0, 0) comes second on purpose of the check: the result must keep the order
    // sent, not sort by position.
    gnome.insert(QStringLiteral("streams"),
        streams({ { 41, properties(pair(1280, 0), pair(1024, 768)) },
            { 42, properties(pair(0, 0), hd) } }));
    gnome.insert(QStringLiteral("restore_token"), QStringLiteral("a1b2"));
    QTest::newRow("GNOME: positions and sizes, and a token")
        << gnome
        << QList<Expected> { { 41, true, { 1280, 0 }, { 1024, 768 }, {} },
               { 42, true, { 0, 0 }, { 1280, 720 }, {} } }
        << QStringLiteral("a1b2");

    QVariantMap kde;
    kde.insert(QStringLiteral("streams"),
        streams({ { 77, properties({}, hd, QStringLiteral("Virtual-1")) } }));
    QTest::newRow("KDE: a size and a mapping id, no token")
        << kde << QList<Expected> { { 77, false, {}, { 1280, 720 }, QStringLiteral("Virtual-1") } }
        << QString();

    // Values of other types than the portal documents count as not given.
    QVariantMap oddValues;
    // Bad properties do not cost the stream itself: nodes 5 and 6 are still expected, with default
    // fields. Node 5 has a string position, a negative width and a numeric mapping id; node 6 has
    // a list of integers instead of a structure, and a 0x0 size.
    oddValues.insert(QStringLiteral("streams"),
        streams({ { 5, properties(QStringLiteral("0,0"), pair(-1, 720), 42) },
            { 6, properties(QVariant::fromValue(QList<int> { 1, 2 }), pair(0, 0)) } }));
    oddValues.insert(QStringLiteral("restore_token"), 7);
    QTest::newRow("values of the wrong type or out of range")
        << oddValues << QList<Expected> { { 5, false, {}, {}, {} }, { 6, false, {}, {}, {} } }
        << QString();

    QVariantMap oddShape;
    // Here the entries themselves have the wrong signature, a(us), so no stream at all is
    // expected.
    oddShape.insert(QStringLiteral("streams"),
        QVariant::fromValue(QList<OddEntry> { { 3, QStringLiteral("monitor") } }));
    QTest::newRow("streams of another shape") << oddShape << QList<Expected> {} << QString();

    QVariantMap notAList;
    notAList.insert(QStringLiteral("streams"), QStringLiteral("all of them"));
    QTest::newRow("streams not a list") << notAList << QList<Expected> {} << QString();

    QTest::newRow("nothing at all") << QVariantMap() << QList<Expected> {} << QString();
}

void TestScreenCastReply::decode()
{
    QFETCH(QVariantMap, results);
    QFETCH(QList<Expected>, expected);
    QFETCH(QString, token);
    const QVariantMap read = overTheWire(results);
    // A failed send or a timeout gives an empty map, so for a row with keys it shows up here and
    // is not mistaken for a decoding error.
    QCOMPARE(read.keys(), results.keys());
    const ScreenCastReply::Started started = ScreenCastReply::fromStartResults(read);
    QCOMPARE(started.restoreToken, token);
    // QCOMPARE returns from the function on a mismatch, so these two checks keep the indexing
    // below within bounds. Nodes and streams are parallel lists.
    QCOMPARE(started.nodes.size(), expected.size());
    QCOMPARE(started.streams.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QCOMPARE(started.nodes[i], expected[i].node);
        QCOMPARE(started.streams[i].hasPosition, expected[i].hasPosition);
        QCOMPARE(started.streams[i].position, expected[i].position);
        QCOMPARE(started.streams[i].size, expected[i].size);
        QCOMPARE(started.streams[i].mappingId, expected[i].mappingId);
    }
}

void TestScreenCastReply::tooManyStreams()
{
    QList<StreamEntry> many;
    // Each node id equals its index, so the last id kept shows that the list was cut at the end
    // and the first entries stayed.
    for (quint32 node = 0; node < 1000; ++node)
        many.append({ node, properties(pair(0, 0), pair(10, 10)) });
    QVariantMap results;
    results.insert(QStringLiteral("streams"), streams(many));
    const ScreenCastReply::Started started
        = ScreenCastReply::fromStartResults(overTheWire(results));
    QCOMPARE(started.nodes.size(), ScreenCastReply::maxStreams);
    QCOMPARE(started.nodes.last(), quint32(ScreenCastReply::maxStreams - 1));
}

// Provides a QCoreApplication, whose event loop the D-Bus delivery and the waits need, without
// requiring a display.
QTEST_GUILESS_MAIN(TestScreenCastReply)
#include "tst_screencastreply.moc"
