#ifndef STREAMPLACEMENT_H
#define STREAMPLACEMENT_H

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

// Which monitor each of the portal's streams shows, and so where its frames lie on the
// desktop. GNOME's portal says where each stream's monitor is; KDE's (6.3) gives only the
// size, in an order that changes from session to session, so the place has to come from what
// else the desktop tells of the stream: the portal's mapping_id, or the PipeWire node's own
// names, which KWin makes from the output's name ("kwin-screencast-DP-1").
namespace StreamPlacement {

// A monitor as the compositor names and places it (logical desktop coordinates).
struct Output
{
    QString name;
    QRect area;
};

// What the desktop said of one stream.
struct Stream
{
    bool hasPosition = false;
    QPoint position; // desktop coordinates of the monitor's top-left corner
    QSize size; // logical; invalid when not given
    QString mappingId; // the portal's, where it gives one
    QStringList nodeNames; // the PipeWire node's node.name, media.name, node.description...
};

struct Placement
{
    // For each stream, the desktop area that it shows (its size may still be empty where the
    // desktop gave a position alone: the frame's then), and whether it could be told at all.
    QList<QRect> areas;
    QList<bool> placed;
    // Every stream has its place.
    bool complete = false;
};

// The output that `stream` names, by its mapping_id or by one of its node's names that is the
// output's name or ends in it after a separator; -1 when none, or more than one equally well.
int namedOutput(const Stream &stream, const QList<Output> &outputs);

// Each stream's area: its own position where the desktop gives one; else the output that it
// names; else, where its size is that of exactly one output and no other stream's, that
// output; else, the one stream of a desktop of one output, that output. A stream that none of these places is not placed, and neither is a stream that
// claims a monitor that another one claims too: a frame is never put where another monitor
// is. A position or size that no desktop has counts as not given.
Placement place(const QList<Stream> &streams, const QList<Output> &outputs);

} // namespace StreamPlacement

#endif
