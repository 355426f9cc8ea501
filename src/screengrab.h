#ifndef SCREENGRAB_H
#define SCREENGRAB_H

#include <QImage>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>

class CaptureBackend;
class Picker;
class QWidget;

// Reads the screen for the window, through whichever backend this desktop offers, chosen
// when it is made: a Wayland compositor's own capture where the program runs on one that
// has it, X11 otherwise. Rectangles are desktop coordinates in device pixels.
class ScreenGrabber
{
public:
    ScreenGrabber();
    explicit ScreenGrabber(std::unique_ptr<CaptureBackend> backend);
    ~ScreenGrabber();
    ScreenGrabber(const ScreenGrabber &) = delete;
    ScreenGrabber &operator=(const ScreenGrabber &) = delete;

    // The backend for this session: the first of the Wayland ones that can serve, else X11.
    static std::unique_ptr<CaptureBackend> chooseBackend();
    // What a Wayland session that lets no backend read the screen is told, once.
    static QString waylandNotice();

    QRect desktopRect();
    // See CaptureBackend::desktopAtLastGrab().
    QRect desktopAtLastGrab();
    // Makes `image` a copy of `rect` at 1:1 in Format_RGB32 (see CaptureBackend::grab).
    bool grab(const QRect &rect, const QRect &desktop, QImage &image);
    QImage grab(const QRect &rect, const QRect &desktop);
    QImage grab(const QRect &rect) { return grab(rect, desktopRect()); }
    // Whether a grab of `rect` on `desktop` would read just what the last one did: the same
    // rectangle of the same desktop, read without failing, and nothing drawn inside it
    // since. A refresh that finds so reads nothing, and counts as skipped.
    bool unchangedSinceLastGrab(const QRect &rect, const QRect &desktop);

    std::unique_ptr<Picker> createPicker(QWidget *window);
    // See CaptureBackend::expectCaptures(): a capture every `intervalMs` ms, or none (0).
    void expectCaptures(int intervalMs);
    // Where the backend tells problems as they happen (see CaptureBackend).
    void setProblemHandler(std::function<void(const QString &)> handler);
    // Where the backend tells that the last capture is to be made again (see CaptureBackend).
    void setOutdatedHandler(std::function<void()> handler);

    CaptureBackend &backend() { return *impl; }
    // How often the screen has been read through this grabber.
    qint64 captureCount() const { return captures; }
    // How often a refresh found nothing new on the screen and read nothing.
    qint64 skipCount() const { return skips; }

private:
    std::unique_ptr<CaptureBackend> impl;
    qint64 captures = 0;
    qint64 skips = 0;
    QRect lastRect; // of the last grab that succeeded; empty after one that failed
    QRect lastDesktop;
};

#endif
