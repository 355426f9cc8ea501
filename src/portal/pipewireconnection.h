#ifndef PIPEWIRECONNECTION_H
#define PIPEWIRECONNECTION_H

#include <QHash>
#include <QImage>
#include <QObject>
#include <QRegion>
#include <QSize>
#include <QStringList>

#include <memory>
#include <vector>

struct pw_buffer;
struct pw_node_info;
struct pw_proxy;
struct pw_context;
struct pw_core;
struct pw_loop;
struct pw_registry;
struct pw_stream;
struct spa_pod;
class QSocketNotifier;

// The PipeWire side: one connection on the thread that made it, its loop run from Qt's event
// loop, and one stream per monitor that keeps its latest frame.
//
// The loop runs on the GUI thread, its fd watched by a QSocketNotifier, rather than as a
// pw_thread_loop: grab() is synchronous and copies out of the kept frames on the GUI thread,
// so with one thread no lock is needed and a frame cannot change under the copy; frames come
// only when the screen changes, so a still screen costs no wake-up at all; and the latest
// buffer itself is kept (the one before it goes back to PipeWire), so no frame is copied
// until a capture asks for its crop.
class PipeWireConnection : public QObject
{
    Q_OBJECT

public:
    // On `fd`, as the portal opened it, or on the user's PipeWire when `fd` is -1.
    explicit PipeWireConnection(int fd, QObject *parent = nullptr);
    ~PipeWireConnection() override;

    bool isConnected() const { return core != nullptr && !lost; }
    // Connects a stream to the node `nodeId`; a virtual monitor takes `preferredSize`, and
    // the desktop sends at most `framesPerSecond` frames a second (0: as many as it draws).
    // Returns the stream's index.
    int addStream(
        quint32 nodeId, const QSize &preferredSize = QSize(1920, 1080), int framesPerSecond = 0);
    // Asks the desktop for at most `framesPerSecond` frames a second on the stream `index`
    // from now on (0: as many as it draws); the format is agreed again.
    void setFrameCap(int index, int framesPerSecond);
    // The most frames a second of the stream `index`, as its format was agreed; 0: no limit.
    double agreedFrameCap(int index) const;
    int streamCount() const { return int(streams.size()); }
    // The stream's latest frame that could be read, wrapping the kept buffer where its layout
    // is a QImage format (any of PipeWireFormat's): valid until the loop runs again.
    QImage frame(int index) const;
    // Whether the stream's agreed format, or the latest buffer that claimed a picture, could
    // not be read: frame() is then older than what the desktop last sent.
    bool frameUnreadable(int index) const;
    // How many buffers of the stream `index` claimed a picture that could not be read; each
    // is told as frameArrived() too, frame() staying as it was.
    int unreadableReceived(int index) const;
    bool hasFrame(int index) const;
    int framesReceived(int index) const;
    // Where the desktop's pointer was when it recorded the stream's latest frame, in the
    // frame's pixels, as the frame's cursor metadata tells it; null where it was not on this
    // monitor or the desktop tells nothing (asked to hide the pointer).
    QRect pointerInFrame(int index) const;
    // Where it is now, as the latest buffer of the stream told, also one without a picture.
    QRect pointerNow(int index) const;
    // Whether the stream has ended (its node is gone, or it failed).
    bool streamEnded(int index) const;

    // Where the frames that came on the stream `index` since the last takeDamage() may differ
    // from the one before them, in the frame's pixels: the whole frame once any came, empty
    // when none came.
    QRegion damage(int index) const;
    // From now on the frames still to come count, and not those that came.
    void takeDamage(int index);

    // Runs whatever the connection has ready, without waiting.
    void dispatch();

    // Whether every node that the connection may see has been listed, and each stream's node
    // has told its own properties.
    bool nodesListed() const { return listed; }
    // What the node calls itself (media.name, node.name, node.description, node.nick), as far
    // as it says (all of them for a stream's node, the registry's few for another); empty
    // for a node not (yet) listed.
    QStringList nodeNames(quint32 nodeId) const { return names.value(nodeId); }

    // Pauses the stream `index` (the desktop then records nothing for it) or resumes it; its
    // kept frame stays readable while paused.
    void setActive(int index, bool active);
    // Whether the stream `index` is resumed, and whether any is.
    bool isActive(int index) const;
    bool anyActive() const;

signals:
    void frameArrived(int index);
    // A buffer without a picture told where the pointer is now (pointerNow()).
    void pointerMoved(int index);
    void streamStopped(int index);
    // The connection to PipeWire is gone (PipeWire stopped, or was never there).
    void connectionLost();

private:
    struct Stream;
    static void onCoreError(void *data, uint32_t id, int seq, int res, const char *message);
    static void onCoreDone(void *data, uint32_t id, int seq);
    static void onGlobal(void *data, uint32_t id, uint32_t permissions, const char *type,
        uint32_t version, const struct spa_dict *props);
    static void onProcess(void *data);

    static void onStateChanged(void *data, int old, int state, const char *error);
    static void onParamChanged(void *data, uint32_t id, const struct spa_pod *param);
    static void onRemoveBuffer(void *data, struct pw_buffer *buffer);
    static void onNodeInfo(void *data, const struct pw_node_info *info);
    void bindNode(quint32 nodeId);

    pw_loop *loop = nullptr;
    pw_context *context = nullptr;
    pw_core *core = nullptr;
    QSocketNotifier *notifier = nullptr;
    std::vector<std::unique_ptr<Stream>> streams;
    struct CoreHook;
    std::unique_ptr<CoreHook> coreHook;
    pw_registry *registry = nullptr;
    struct BoundNode;
    std::vector<std::unique_ptr<BoundNode>> boundNodes;
    QHash<quint32, QStringList> names; // of each node, by its id
    int listSeq = -1; // the sync that follows the registry's first listing
    bool listed = false;
    bool lost = false;
};

#endif
