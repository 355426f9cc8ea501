#ifndef SWAYTESTSERVER_H
#define SWAYTESTSERVER_H

#include <QImage>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

#include <memory>

// The test's view of its own headless sway (tests/sway-run.sh): outputs placed by swaymsg,
// known pixels on them, the screen read back by grim, and real input through a virtual
// pointer and a native Wayland surface of the test's own.
namespace SwayTestServer {

// A colour for every pixel whose low bits give nothing away: neighbours differ in every
// channel, so a blurred or shifted picture cannot pass for the right one.
QRgb patternAt(int x, int y, int seed);
QImage patternImage(const QRect &layoutRect, int seed, int scale = 1);

struct Output
{
    QString name;
    QRect logical; // layout coordinates
    double scale = 1;
    bool active = true;
};

// swaymsg with `args`; true when every command succeeded.
bool swaymsg(const QStringList &args, QByteArray *output = nullptr);
QList<Output> outputs();
// Where sway shows the inside of the window titled `title` of process `pid` (its content,
// without border or title bar), in layout coordinates, and its container's id for
// `[con_id=...]` criteria; empty when sway has no such window. X11 and native windows alike.
QRect viewRect(qint64 pid, const QString &title, qint64 *conId = nullptr);
// A new output of `mode` pixels at `position` in the layout; its name, empty on failure.
QString createOutput(const QSize &mode, const QPoint &position, int scale = 1);
// Shows `image` one pixel per output pixel (centred), and waits until grim reads it back.
bool setBackground(const QString &output, const QImage &image);
// What the compositor shows in `rect` (layout coordinates), one pixel per layout pixel on
// scale-1 outputs; null on failure.
QImage grim(const QRect &rect);
QImage grimOutput(const QString &output);

// Real pointer input, and a native surface of the test's own, over one Wayland connection.
class Client
{
public:
    Client();
    ~Client();
    bool isValid() const;

    // Moves the pointer to the middle of layout pixel `pos`.
    bool moveTo(const QPoint &pos);
    bool press();
    bool release();
    // Shows `image` on `output` at `position` (output-local), above windows; one at a time.
    bool showSurface(const QString &output, const QPoint &position, const QImage &image);
    // Every pixel of `output` as the compositor holds it, one image pixel per output pixel,
    // in the output's own orientation (a turned output comes on its side): read by
    // screencopy, which, unlike grim, resamples nothing at fractional scales. Null on
    // failure.
    QImage outputPixels(const QString &output);
    bool hideSurface();
    bool roundtrip();

    struct Private;

private:
    std::unique_ptr<Private> d;
};

} // namespace SwayTestServer

#endif
