/*
 * Follows one window's view through sway's IPC socket, keeping its visibility and its tiled size.
 * Events serve only as a sign that something changed: each leads to a request for the whole tree,
 * in which the view is searched anew. Bytes gather in one buffer until they make whole messages,
 * and signals go out after the state has been updated. A socket that fails is closed for good, and
 * a negative descriptor marks that everywhere.
 */
#include "swayipc.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr char magic[] = "i3-ipc";
constexpr int magicSize = 6; // bytes, without the terminating zero
constexpr int headerSize = magicSize + 8; // bytes: the magic, the length, the type
constexpr int writeWaitMs = 1000; // how long a full socket may hold back a request
// A tree that large is no answer of sway's: the socket is given up.
constexpr quint32 largestPayload = 64u << 20; // bytes

bool matches(const QJsonObject &node, const SwayIpc::Match &match)
{
    const QJsonValue window = node.value(QStringLiteral("window"));
    // A missing or null id reads as -1, which no 32-bit window id widened to 64 bits can equal.
    if (match.xWindow != 0)
        return window.toInteger(-1) == qint64(match.xWindow);
    // A native view has no X window; its process and title tell it from the others.
    const QString type = node.value(QStringLiteral("type")).toString();
    // Without the test for a positive pid, a pid of -1 would match nodes that have none. Two views
    // of one process with the same title cannot be told apart: the first in the tree wins.
    return match.pid > 0 && (window.isUndefined() || window.isNull())
        && (type == QLatin1String("con") || type == QLatin1String("floating_con"))
        && node.value(QStringLiteral("pid")).toInteger(-1) == match.pid
        && node.value(QStringLiteral("name")).toString() == match.title;
}

// The views of the tree: tiled and floating, on every output and in the scratchpad.
bool findIn(const QJsonObject &node, const SwayIpc::Match &match, SwayIpc::View *view)
{
    // Depth first, ending at the first match; with no match the view is left untouched.
    if (matches(node, match)) {
        view->visibility = node.value(QStringLiteral("visible")).toBool()
            ? SwayIpc::Visibility::Shown
            : SwayIpc::Visibility::Hidden;
        // Only a tiled view's size is sway's: a floating one has whatever its window asked
        // for, once sway has taken in the window's next frame, and until then the old one.
        const QJsonObject rect = node.value(QStringLiteral("window_rect")).toObject();
        const QSize size(rect.value(QStringLiteral("width")).toInt(-1),
            rect.value(QStringLiteral("height")).toInt(-1));
        const bool tiled = node.value(QStringLiteral("type")).toString() == QLatin1String("con");
        view->size = tiled && size.width() > 0 && size.height() > 0 ? size : QSize();
        return true;
    }
    for (const QString &children : { QStringLiteral("nodes"), QStringLiteral("floating_nodes") }) {
        for (const QJsonValue &child : node.value(children).toArray())
            if (findIn(child.toObject(), match, view))
                return true;
    }
    return false;
}

} // namespace

// Length and type go out in the machine's own byte order, as the protocol has it. The
// subscription's 22 bytes of payload make a message of 14 + 22 = 36 bytes.
QByteArray SwayIpc::message(quint32 type, const QByteArray &payload)
{
    QByteArray bytes(magic, magicSize);
    const quint32 length = quint32(payload.size());
    bytes.append(reinterpret_cast<const char *>(&length), sizeof length);
    bytes.append(reinterpret_cast<const char *>(&type), sizeof type);
    bytes.append(payload);
    return bytes;
}

// Cuts one whole message off the front of the buffer. False without `broken` means that more bytes
// are needed, and the buffer is kept for them.
bool SwayIpc::takeMessage(QByteArray &buffer, quint32 *type, QByteArray *payload, bool *broken)
{
    *broken = false;
    // Only the bytes that have come are compared: "i3-" alone may still become a header, while a
    // wrong first byte is refused at once.
    const int known = std::min(int(buffer.size()), magicSize);
    if (std::memcmp(buffer.constData(), magic, size_t(known)) != 0) {
        buffer.clear();
        *broken = true;
        return false;
    }
    if (buffer.size() < headerSize)
        return false;
    quint32 length = 0;
    // Copied rather than read through a pointer, as offset 6 is not aligned for a 32-bit number.
    std::memcpy(&length, buffer.constData() + magicSize, sizeof length);
    if (length > largestPayload) {
        buffer.clear();
        *broken = true;
        return false;
    }
    if (quint64(buffer.size()) < quint64(headerSize) + length)
        return false;
    std::memcpy(type, buffer.constData() + magicSize + 4, sizeof *type);
    *payload = buffer.mid(headerSize, qsizetype(length));
    // What stays may be the start of the next message, or several whole ones, so callers repeat
    // until false.
    buffer.remove(0, headerSize + qsizetype(length));
    return true;
}

SwayIpc::Visibility SwayIpc::viewVisibility(const QByteArray &tree, quint32 xWindow)
{
    if (xWindow == 0)
        return Visibility::Unknown;
    return findView(tree, Match { xWindow, 0, QString() }).visibility;
}

SwayIpc::View SwayIpc::findView(const QByteArray &tree, const Match &match)
{
    View view;
    const QJsonDocument document = QJsonDocument::fromJson(tree);
    if (document.isObject())
        findIn(document.object(), match, &view);
    return view;
}

std::unique_ptr<SwayIpc> SwayIpc::connect(quint32 xWindow)
{
    return connect(Match { xWindow, 0, QString() });
}

std::unique_ptr<SwayIpc> SwayIpc::connect(const Match &match)
{
    const QByteArray path = qgetenv("SWAYSOCK");
    sockaddr_un address {};
    // A path as long as sun_path is refused too: the zeroed structure must keep one byte to end
    // the string.
    if (path.isEmpty() || size_t(path.size()) >= sizeof address.sun_path)
        return nullptr;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    // The connection is made while the socket still blocks; non-blocking mode comes after it, and
    // readReady() relies on that mode to stop once the socket is drained.
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<SwayIpc> ipc(new SwayIpc(fd, match));
    // Subscribed before the first tree is asked for, so that a change after that tree was made is
    // told as an event.
    ipc->send(subscribeType, QByteArrayLiteral("[\"window\",\"workspace\"]"));
    ipc->askTree();
    // send() reports failure only by closing the socket.
    if (ipc->fd < 0)
        return nullptr;
    return ipc;
}

SwayIpc::SwayIpc(int fd, const Match &match) : fd(fd), match(match)
{
    // Answers are read from the event loop, so the caller of connect() can attach to the signals
    // before the first one.
    notifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
    QObject::connect(notifier, &QSocketNotifier::activated, this, &SwayIpc::readReady);
}

SwayIpc::~SwayIpc()
{
    close();
}

void SwayIpc::close()
{
    if (fd < 0)
        return;
    // Perhaps from inside the notifier's own signal.
    notifier->setEnabled(false);
    notifier->deleteLater();
    notifier = nullptr;
    ::close(fd);
    // Makes a second close() do nothing and ends the loop in send() that may have called this.
    fd = -1;
    received.clear();
}

void SwayIpc::send(quint32 type, const QByteArray &payload)
{
    const QByteArray bytes = message(type, payload);
    qsizetype sent = 0;
    while (fd >= 0 && sent < bytes.size()) {
        // A peer that has gone gives an error here instead of a SIGPIPE, which would end the
        // program.
        const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent),
            MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
            continue;
        }
        pollfd p { fd, POLLOUT, 0 };
        if (n < 0 && (errno == EAGAIN || errno == EINTR) && ::poll(&p, 1, writeWaitMs) > 0)
            continue;
        // A request cut off half-way would put all later ones out of step, so the connection is
        // given up, which also ends the loop.
        close();
    }
}

// One get_tree at a time: events that come while it is on its way ask once more after it.
void SwayIpc::askTree()
{
    if (treeAsked) {
        // Three events during one request still cause a single further request.
        askAgain = true;
        return;
    }
    treeAsked = true;
    askAgain = false;
    send(getTreeType, QByteArray());
}

void SwayIpc::readReady()
{
    bool ended = false;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            received.append(chunk, qsizetype(n));
            continue;
        }
        // Only noted here: whole messages that came before the end are still handled below.
        if (n == 0 || (errno != EAGAIN && errno != EINTR))
            ended = true;
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    const Visibility before = state;
    quint32 type = 0;
    QByteArray payload;
    bool broken = false;
    bool treeRead = false;
    while (takeMessage(received, &type, &payload, &broken)) {
        if (type == getTreeType) {
            // Cleared before askTree() below, which would otherwise only set askAgain and send
            // nothing.
            treeAsked = false;
            const View view = findView(payload, match);
            state = view.visibility;
            size = view.size;
            treeRead = true;
            if (askAgain)
                askTree();
        } else if (type & eventBit) {
            askTree();
        }
    }
    if (ended || broken) {
        // sway went away or spoke something else: nothing more is known.
        close();
        state = Visibility::Unknown;
    }
    // Compared once after all messages: a view hidden and shown again within one read tells no
    // change.
    if (state != before)
        emit visibilityChanged();
    // Told even when the visibility is the same, as the size may differ.
    if (treeRead)
        emit viewRead();
}
