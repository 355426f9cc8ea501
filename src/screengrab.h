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

    std::unique_ptr<Picker> createPicker(QWidget *window);
    // See CaptureBackend::expectCaptures(): a capture every `intervalMs` ms, or none (0).
    void expectCaptures(int intervalMs);
    // Where the backend tells problems as they happen (see CaptureBackend).
    void setProblemHandler(std::function<void(const QString &)> handler);

    CaptureBackend &backend() { return *impl; }
    // How often the screen has been read through this grabber.
    qint64 captureCount() const { return captures; }

private:
    std::unique_ptr<CaptureBackend> impl;
    qint64 captures = 0;
};

#endif
