// KWin's node properties and the outputs as the compositor names them, from the input: each
// stream's node properties go through the reading of a node's names, and with what the
// portal said of the stream, to the placing of the streams on the outputs.
#include "portal/nodenames.h"
#include "portal/streamplacement.h"

#include <pipewire/keys.h>
#include <spa/utils/dict.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Input
{
    const uint8_t *data;
    size_t size;
    size_t at = 0;
    uint8_t byte() { return at < size ? data[at++] : 0; }
    int32_t number()
    {
        int32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value = int32_t(uint32_t(value) << 8 | byte());
        return value;
    }
    // A string up to the next 0 byte or the end.
    std::string text()
    {
        std::string out;
        while (at < size && data[at] != 0 && out.size() < 256)
            out.push_back(char(data[at++]));
        ++at;
        return out;
    }
};

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in { data, size };
    static const char *const keys[] = { PW_KEY_MEDIA_NAME, PW_KEY_NODE_NAME,
        PW_KEY_NODE_DESCRIPTION, PW_KEY_NODE_NICK, PW_KEY_MEDIA_CLASS };
    QList<StreamPlacement::Output> outputs;
    const int outputCount = in.byte() % 5;
    for (int i = 0; i < outputCount; ++i) {
        StreamPlacement::Output output;
        output.name = QString::fromUtf8(in.text());
        // As the compositor's geometry events make them, no larger than a QRect holds.
        output.area = QRect(in.number() % (1 << 28), in.number() % (1 << 28), in.number() % 20000,
            in.number() % 20000);
        outputs.append(output);
    }
    QList<StreamPlacement::Stream> streams;
    const int streamCount = in.byte() % 5;
    for (int i = 0; i < streamCount; ++i) {
        StreamPlacement::Stream stream;
        const uint8_t told = in.byte();
        if (told & 1) {
            stream.hasPosition = true;
            stream.position = QPoint(in.number(), in.number());
        }
        if (told & 2)
            stream.size = QSize(in.number(), in.number());
        if (told & 4)
            stream.mappingId = QString::fromUtf8(in.text());
        // The node's properties, as PipeWire hands them over.
        std::vector<std::string> strings;
        const int itemCount = in.byte() % 8;
        for (int j = 0; j < itemCount; ++j) {
            const uint8_t which = in.byte();
            strings.push_back(which < 200 ? keys[which % 5] : in.text());
            strings.push_back(in.text());
        }
        std::vector<spa_dict_item> items;
        for (size_t j = 0; j + 1 < strings.size(); j += 2)
            items.push_back(SPA_DICT_ITEM_INIT(strings[j].c_str(), strings[j + 1].c_str()));
        const spa_dict dict = SPA_DICT_INIT(items.data(), uint32_t(items.size()));
        stream.nodeNames = NodeNames::of(told & 8 ? nullptr : &dict);
        check(stream.nodeNames.size() <= 4);
        streams.append(stream);
    }

    const StreamPlacement::Placement placement = StreamPlacement::place(streams, outputs);
    check(placement.areas.size() == streams.size() && placement.placed.size() == streams.size());
    check(placement.complete == !placement.placed.contains(false));
    for (qsizetype i = 0; i < streams.size(); ++i) {
        if (!placement.placed[i] || streams[i].hasPosition)
            continue;
        // A stream placed without a position of its own shows one output, and no other
        // stream shows that output.
        bool onOutput = false;
        for (const StreamPlacement::Output &output : outputs)
            onOutput = onOutput || output.area == placement.areas[i];
        check(onOutput);
    }
    for (const StreamPlacement::Stream &stream : streams) {
        const int named = StreamPlacement::namedOutput(stream, outputs);
        check(named >= -1 && named < outputs.size());
    }
    return 0;
}
