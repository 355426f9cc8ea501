#ifndef NODENAMES_H
#define NODENAMES_H

#include <QStringList>

struct spa_dict;

namespace NodeNames {

// The names that a PipeWire node gives itself in its properties `props` (media.name,
// node.name, node.description, node.nick), in the order that they are most telling; KWin
// names a stream's node after its output there ("kwin-screencast-DP-1").
QStringList of(const spa_dict *props);

} // namespace NodeNames

#endif
