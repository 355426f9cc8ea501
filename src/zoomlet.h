#ifndef ZOOMLET_H
#define ZOOMLET_H

#include <QBasicTimer>
#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QWidget>

#include "screengrab.h"

#include <memory>

class CaptureBackend;
class Picker;
class PictureView;
class QComboBox;
class QLabel;
class QPushButton;
class RedrawWait;
class WindowWatch;

// Chooser labels, each list ended by a null entry, and the refresh interval of each
// refresh chooser item. All three are indexed by the choosers' item indices, 0-8.
extern const char *const zoomfactors[];
extern const char *const refreshrates[];
extern const int timer[]; // milliseconds; 0 = no automatic refresh

// The magnifier window: a row of controls, the picture area showing the capture enlarged,
// and a status line at the bottom edge.
class MagWidget : public QWidget
{
    Q_OBJECT

public:
    explicit MagWidget(QWidget *parent = nullptr, const char *name = nullptr);
    // ... reading the screen through `backend` instead of the one that this desktop offers.
    explicit MagWidget(std::unique_ptr<CaptureBackend> backend, QWidget *parent = nullptr,
        const char *name = nullptr);
    ~MagWidget() override;

    int zoom() const { return zoomFactor; }
    QPoint center() const { return QPoint(centerX, centerY); }
    bool isPicking() const { return picking; }
    bool isRefreshing() const { return refreshTimer.isActive(); }
    int pictureTop() const; // window y of the picture area's first row
    QRect pictureArea() const; // window coordinates
    int reserved() const { return reservedHeight; }
    // The last capture at 1:1 and the screen rectangle that it was taken from.
    const QImage &capture() const { return capturedImage; }
    QRect captureArea() const { return capturedRect; }
    ScreenGrabber &screenGrabber() { return grabber; }
    PictureView *picture() const { return pictureView; }
    // What holds captures back until the screen that the window has left is drawn again.
    const RedrawWait &redrawWaits() const { return *redrawWait; }

public slots:
    void setZoom(int index);
    void setRefresh(int index);
    void save();

protected:
    void timerEvent(QTimerEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // Reads the screen and shows it; `refresh`: only if something was drawn there since the
    // last read, as the refresh timer asks.
    void grab(bool refresh = false);
    // The press and release of a pick, wherever the picker took them (desktop coordinates).
    void pickPress(const QPoint &desktopPos);
    void pickRelease(const QPoint &desktopPos);
    // The status line for the pointer at `exact`, in window coordinates.
    void showReadout(const QPointF &exact);
    void startRefresh();
    void stopRefresh();
    void tellCaptureRate();
    void followVisibility();
    void followFrame();

    QComboBox *zoomCombo;
    QComboBox *refreshCombo;
    QPushButton *saveButton;
    QPushButton *quitButton;
    PictureView *pictureView; // the picture area, showing `capturedImage` enlarged
    QPixmap captured;
    QImage capturedImage;
    QRect capturedRect; // root coordinates of `captured`, after the desktop-edge rule
    QLabel *statusLabel;
    int reservedHeight; // window rows that are not picture: controls, status line, margin
    int zoomFactor;
    int refreshIndex;
    bool picking;
    int centerX; // root coordinates; -1 while no centre is chosen
    int centerY;
    QBasicTimer refreshTimer; // the one automatic refresh timer
    bool refreshPaused = false; // a rate is chosen, but the window is off the screen
    bool captureDue = false; // a capture was asked for while the window was off the screen
    WindowWatch *windowWatch;
    // Holds captures back until the screen that the window has left is drawn again.
    RedrawWait *redrawWait;
    bool captureHeld = false; // a capture was asked for while held back
    QRect shownFrame; // the window's frame, desktop coordinates, as last told
    QRect shownClient; // and its inside
    ScreenGrabber grabber; // keeps its buffers from capture to capture
    std::unique_ptr<Picker> picker;
    bool noticeGiven = false; // the backend's notice, shown at most once a run
};

#endif
