#ifndef XTESTSERVER_H
#define XTESTSERVER_H

#include <QImage>
#include <QRect>
#include <QStringList>

class MagWidget;
class X11Capture;
struct xcb_connection_t;

// The test's view of its own X server: known pixels on the root window, the screen read
// back independently of the program under test, and real input through xdotool.
namespace XTestServer {

// A colour of its own for every pixel of a screen up to 4096 x 4096, shifted by `seed` so
// that a changed screen differs everywhere.
QRgb patternAt(int x, int y, int seed = 0);
QImage patternImage(const QSize &size, int seed = 0);

// The pattern at root position (x, y), black off the root window as it was first seen.
QRgb expectedAt(int x, int y, int seed = 0);
// Empty when `capture` is the pattern at `rect`; otherwise names the first pixel that is off.
QString captureMismatch(const QImage &capture, const QRect &rect, int seed = 0);
// Empty when the window's picture area on the screen shows the pattern at `rect`, each pixel
// as a zoom x zoom block from the area's top-left corner.
QString pictureMismatch(const MagWidget &window, const QRect &rect, int zoom, int seed = 0);

// Makes `image` the root window's background (tiled from the origin) and shows it at once.
bool setRootImage(const QImage &image);
// The pattern over the whole root window.
bool setRootPattern(int seed = 0);

// The root window's size in device pixels, straight from the X server.
QSize rootSize();

// What the X server shows in `rect` of the root window, windows included.
QImage screenImage(const QRect &rect);

// Runs xdotool with `args` and waits for it; true when it exited with status 0.
bool xdotool(const QStringList &args);
// Runs any helper program (xrandr, xrdb, ...) and waits for it.
bool run(const QString &program, const QStringList &args, QByteArray *output = nullptr);

// The visible top-level window of the process `pid`, waited for up to `timeoutMs`; 0 if
// none appears.
quint32 findWindow(qint64 pid, int timeoutMs = 20000);
// Where the window `id` lies on the screen, its inside without decorations.
QRect windowGeometry(quint32 id);

// The raw value of the property `name` of the window `id` (null when it has none), and its
// type's atom; atomNamed() gives the atom of a name.
QByteArray windowProperty(quint32 id, const char *name, quint32 *type = nullptr);
quint32 atomNamed(const char *name);

// Whether some client holds the pointer grabbed, as the program does while picking; the
// second form asks through another connection, to another X server.
bool pointerGrabbed();
bool pointerGrabbed(xcb_connection_t *connection);

// Asks the window `id` to close, as a window manager does when the user closes it.
bool closeWindow(quint32 id);

// Places `window` at `pos` with a picture area of `area` (or its own size when `area` is
// empty), shows it and waits until the X server has it so.
bool showWindow(MagWidget &window, const QPoint &pos, const QSize &area = QSize());

// Pointer motion to the window position `pos`, sent straight to the window (no real input);
// the status line's text after it.
QString moveTo(MagWidget &window, const QPoint &pos);

// A whole pick with real input: a click in the window's picture area arms pick mode, then a
// press at `press` and a release at `release`, both screen positions. Returns once the
// window has taken the size that the pick asks for.
bool realPick(MagWidget &window, const QPoint &press, const QPoint &release);
// The same with the release where the press was.
inline bool realPick(MagWidget &window, const QPoint &at)
{
    return realPick(window, at, at);
}

// The window's capture backend, which on these X servers is always the X11 one.
X11Capture &x11Capture(MagWidget &window);

// Waits for the X server to have handled every request sent so far, by this process and
// (through a round trip after `settleMs`) by the program under test.
void sync(int settleMs = 0);

} // namespace XTestServer

#endif
