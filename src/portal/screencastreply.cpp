/*
 * Unpacks the portal's Start results into node ids, placement hints and the restore token. Each
 * value's type or D-Bus signature is checked before it is read, and one that does not fit leaves
 * its default, so a caller gets a partial answer, not an error.
 */
#include "portal/screencastreply.h"

#include <QDBusArgument>
#include <QPoint>

namespace ScreenCastReply {

namespace {

// A position or a size, "(ii)"; anything else is not given.
bool pairFrom(const QVariant &value, int *first, int *second)
{
    // Qt has no built-in type for a D-Bus structure, so one inside a variant arrives still
    // marshalled. On false the caller's two ints stay as they were.
    if (value.userType() != qMetaTypeId<QDBusArgument>())
        return false;
    const QDBusArgument argument = value.value<QDBusArgument>();
    if (argument.currentSignature() != QLatin1String("(ii)"))
        return false;
    argument.beginStructure();
    argument >> *first >> *second;
    argument.endStructure();
    return true;
}

} // namespace

Started fromStartResults(const QVariantMap &results)
{
    Started started;
    // Read before the streams, so that a token survives an unreadable stream list.
    const QVariant token = results.value(QStringLiteral("restore_token"));
    if (token.userType() == QMetaType::QString)
        started.restoreToken = token.toString();

    const QVariant streams = results.value(QStringLiteral("streams"));
    if (streams.userType() != qMetaTypeId<QDBusArgument>())
        return started;
    const QDBusArgument argument = streams.value<QDBusArgument>();
    if (argument.currentSignature() != QLatin1String("a(ua{sv})"))
        return started;
    argument.beginArray();
    while (!argument.atEnd() && started.nodes.size() < maxStreams) {
        quint32 node = 0;
        QVariantMap properties;
        argument.beginStructure();
        argument >> node >> properties;
        argument.endStructure();
        StreamPlacement::Stream stream;
        int x = 0;
        int y = 0;
        // (0, 0) is a real place, so hasPosition, not the value, tells whether one was given.
        if (pairFrom(properties.value(QStringLiteral("position")), &x, &y)) {
            stream.hasPosition = true;
            stream.position = QPoint(x, y);
        }
        int width = 0;
        int height = 0;
        // A size such as 1920x0 stays invalid, which keeps place() from matching an output by it.
        if (pairFrom(properties.value(QStringLiteral("size")), &width, &height) && width > 0
            && height > 0)
            stream.size = QSize(width, height);
        const QVariant mappingId = properties.value(QStringLiteral("mapping_id"));
        if (mappingId.userType() == QMetaType::QString)
            stream.mappingId = mappingId.toString();
        started.nodes.append(node);
        started.streams.append(stream);
    }
    argument.endArray();
    return started;
}

} // namespace ScreenCastReply
