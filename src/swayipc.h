#ifndef SWAYIPC_H
#define SWAYIPC_H

#include <QByteArray>
#include <QObject>
#include <QSize>
#include <QString>

#include <memory>

class QSocketNotifier;

// What sway says of an Xwayland window's visibility, which the X side never shows: a window
// on a workspace that is not shown, or in the scratchpad, stays mapped and viewable there.
// Over sway's IPC socket (SWAYSOCK), the view's "visible" is read from the tree again
// whenever a window or workspace event comes. For a native window it tells the size that
// sway shows it at too, which sway does not tell the window when it keeps its tiled size.
class SwayIpc : public QObject
{
    Q_OBJECT

public:
    enum class Visibility { Unknown, Shown, Hidden };

    // The IPC's message types that are used here; events carry the high bit.
    static constexpr quint32 subscribeType = 2;
    static constexpr quint32 getTreeType = 4;
    static constexpr quint32 eventBit = 0x80000000u;

    // Which view is the window's: an Xwayland one by its X window, a native one (no X window)
    // by its process and title.
    struct Match
    {
        quint32 xWindow = 0;
        qint64 pid = 0;
        QString title;
    };
    struct View
    {
        Visibility visibility = Visibility::Unknown;
        QSize size; // a tiled view's inside, as sway shows it (window_rect); else invalid
    };

    // Watches the view of the X window `xWindow` on the sway that SWAYSOCK names; null when it
    // names none that can be reached.
    static std::unique_ptr<SwayIpc> connect(quint32 xWindow);
    // ... the view that `match` names.
    static std::unique_ptr<SwayIpc> connect(const Match &match);
    ~SwayIpc() override;
    SwayIpc(const SwayIpc &) = delete;
    SwayIpc &operator=(const SwayIpc &) = delete;

    // Unknown until sway has told, and when it no longer can (the socket closed).
    Visibility visibility() const { return state; }
    // The size of the tile that sway last told the view to have; invalid until it has, and
    // where the view floats.
    QSize viewSize() const { return size; }
    // Reads the tree again; viewRead() follows.
    void refresh() { askTree(); }

    // A whole message: the magic, the payload's length and the type, in native byte order,
    // then the payload.
    static QByteArray message(quint32 type, const QByteArray &payload);
    // Takes the first whole message off the front of `buffer`; false while none is whole. A
    // buffer that does not start with the magic is no IPC at all: it is cleared, and `broken`
    // set.
    static bool takeMessage(QByteArray &buffer, quint32 *type, QByteArray *payload, bool *broken);
    // The "visible" of the view whose X11 window is `xWindow`, in a get_tree reply.
    static Visibility viewVisibility(const QByteArray &tree, quint32 xWindow);
    // The view that `match` names in a get_tree reply.
    static View findView(const QByteArray &tree, const Match &match);

signals:
    void visibilityChanged();
    // A tree has been read: viewSize() is what it told.
    void viewRead();

private:
    SwayIpc(int fd, const Match &match);
    void send(quint32 type, const QByteArray &payload);
    void readReady();
    void askTree();
    void close();

    int fd = -1;
    Match match;
    QSize size; // of the view, as the last tree told
    QSocketNotifier *notifier = nullptr;
    QByteArray received;
    Visibility state = Visibility::Unknown;
    bool treeAsked = false; // a get_tree is on its way
    bool askAgain = false; // and something changed since it was asked
};

#endif
