/*
 * Reads a node's naming properties into a list that PipeWireConnection stores by node id.
 */
#include "portal/nodenames.h"

#include <pipewire/keys.h>
#include <spa/utils/dict.h>

namespace NodeNames {

QStringList of(const spa_dict *props)
{
    QStringList found;
    if (!props)
        return found;
    for (const char *key :
        { PW_KEY_MEDIA_NAME, PW_KEY_NODE_NAME, PW_KEY_NODE_DESCRIPTION, PW_KEY_NODE_NICK }) {
        // An absent key is skipped, so a name's position does not tell its key.
        if (const char *value = spa_dict_lookup(props, key))
            found.append(QString::fromUtf8(value));
    }
    return found;
}

} // namespace NodeNames
