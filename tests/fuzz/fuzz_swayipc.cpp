// What comes over sway's IPC socket, as it comes, into the window's visibility: the stream
// is cut into messages, in pieces of the length that the socket hands over, and each
// get_tree reply is read for the view of the window, as the program's reader does it. A
// stream that is no IPC ends the reading; nothing is read past a message.
//
// Input: the X window (u32, little-endian), the length of the socket's pieces (u8, in units
// of 7 bytes, 0 for all at once), then the stream.

#include "fuzzreader.h"

#include "swayipc.h"

#include <QByteArray>

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzReader in { data, size };
    const auto xWindow = in.take<uint32_t>();
    const auto piece = in.take<uint8_t>();
    const size_t pieceBytes = piece ? size_t(piece) * 7 : in.size;
    QByteArray received;
    SwayIpc::Visibility state = SwayIpc::Visibility::Unknown;
    size_t at = 0;
    while (at < in.size) {
        const size_t n = std::min(pieceBytes, in.size - at);
        received.append(reinterpret_cast<const char *>(in.data + at), qsizetype(n));
        at += n;
        quint32 type = 0;
        QByteArray payload;
        bool broken = false;
        for (;;) {
            const QByteArray before = received;
            if (!SwayIpc::takeMessage(received, &type, &payload, &broken))
                break;
            // What was taken is exactly one whole message off the front.
            const QByteArray message = SwayIpc::message(type, payload);
            fuzzCheck(before.startsWith(message) && before.mid(message.size()) == received);
            if (type == SwayIpc::getTreeType)
                state = SwayIpc::viewVisibility(payload, xWindow);
        }
        if (broken) {
            fuzzCheck(received.isEmpty());
            break;
        }
    }
    (void)state;
    return 0;
}
