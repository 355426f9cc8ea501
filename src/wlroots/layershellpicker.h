#ifndef LAYERSHELLPICKER_H
#define LAYERSHELLPICKER_H

#include "capture/picker.h"
#include "wlroots/wlconnection.h"

#include <QImage>

#include <functional>
#include <memory>
#include <vector>

struct wl_pointer;
struct wl_surface;

// Where a Wayland client cannot grab the pointer: while armed, a surface on the overlay layer
// of every output (zwlr_layer_shell_v1) shows that output as it was at the start, under a
// cross cursor, and takes the next press and its release. Any backend with a Wayland
// connection, its outputs' layout and a frozen frame of each output can use it.
class LayerShellPicker : public Picker
{
    Q_OBJECT

public:
    // Fills the image with the whole output as it looks now, at the output's own pixels or at
    // its logical size; false when it cannot.
    using FrameSource = std::function<bool(const WlConnection::Output &, QImage &)>;

    // `gone` is told when the surfaces have left the screen, which the next capture must not
    // show. `ready`, where given, is asked first at every start: false when no frame can be
    // had at all, and then no pick is taken. Where some outputs have a frame and others none
    // (only some are shared), a press on one without picks nothing, and `unsharedPress` is told.
    LayerShellPicker(WlConnection &connection, FrameSource frames, QObject *parent,
        std::function<void()> gone = {}, std::function<bool()> ready = {},
        std::function<void()> unsharedPress = {});
    ~LayerShellPicker() override;

    bool start() override;
    void stop() override;

    // Where the program's desktop coordinates are not the compositor's layout (an X11 program
    // through Xwayland, which KWin lets scale its X screen by itself), each output's place in
    // them; its layout area unless told. Presses are told in them, and an output's frame is
    // asked for at that place.
    void setDesktopAreas(std::function<QRect(const WlConnection::Output &)> areaOf);

    // Every surface has been shown by the compositor with its frozen frame.
    bool isShown() const;
    int surfaceCount() const { return int(overlays.size()); }

    // The longest wait, in milliseconds, for the compositor to show the surfaces as a pick
    // starts.
    static constexpr int shownTimeoutMs = 3000;

    // The cross: its image and hot spot, in cursor pixels.
    static QImage crossImage();
    static QPoint crossHotSpot();

private:
    struct Overlay;
    friend struct LayerShellListeners;

    const WlConnection::Output *outputNamed(quint32 outputName) const;
    bool covers(quint32 outputName) const;
    void coverOutputs();
    void addOverlay(quint32 outputName);
    void removeOverlay(quint32 outputName);
    void configure(Overlay &overlay, quint32 serial, int width, int height);
    void pointerEnter(wl_surface *surface, quint32 serial, double x, double y);
    void pointerMotion(double x, double y);
    void pointerButton(bool down);
    void makeCursor();

    WlConnection &wayland;
    FrameSource frameSource;
    std::function<void()> gone;
    std::function<bool()> ready;
    std::function<void()> unsharedPress;
    std::function<QRect(const WlConnection::Output &)> desktopArea;
    std::vector<std::unique_ptr<Overlay>> overlays;
    wl_pointer *pointer = nullptr;
    wl_surface *cursorSurface = nullptr;
    std::unique_ptr<WlShmBuffer> cursorBuffer;
    Overlay *under = nullptr; // the overlay that has the pointer
    QPointF local; // the pointer on `under`, surface-local
    bool active = false;
    bool covering = false; // coverOutputs() runs
    bool pressSeen = false;
};

#endif
