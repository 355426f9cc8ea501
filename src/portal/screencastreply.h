#ifndef SCREENCASTREPLY_H
#define SCREENCASTREPLY_H

#include "portal/streamplacement.h"

#include <QList>
#include <QString>
#include <QVariantMap>

// What the ScreenCast portal's answer to Start says, read from the results that came over
// D-Bus. The desktop's answer is taken as it comes: a field of another type than the portal
// documents counts as not given, and a list of streams of another shape as no streams.
namespace ScreenCastReply {

struct Started
{
    QList<quint32> nodes; // each stream's PipeWire node
    QList<StreamPlacement::Stream> streams; // what the desktop said of each, in the same order
    QString restoreToken; // empty where the desktop gives none
};

// More streams than any desktop has monitors: the rest are not read.
constexpr int maxStreams = 64;

Started fromStartResults(const QVariantMap &results);

} // namespace ScreenCastReply

#endif
