#ifndef PICTUREVIEW_H
#define PICTUREVIEW_H

#include "capture/capturebackend.h"

#include <QImage>
#include <QWidget>

#include <memory>

class XRenderScaler;
class QAbstractNativeEventFilter;

// The picture area: a 1:1 capture shown enlarged by pure pixel replication, every captured
// pixel a zoom x zoom block from the top-left corner. Where the X server offers Render and
// shared-memory pixmaps the server enlarges it into a window of the view's own, and the
// program touches no output pixel; elsewhere (a remote display, no MIT-SHM, another depth, a
// server that refuses) the program replicates it into the window's buffer. Mouse events are
// left to the parent, in its own coordinates, as if the view were not there.
class PictureView : public QWidget
{
    Q_OBJECT

public:
    // Shows whatever `capture` holds when it paints; `backend` tells whether the X server
    // already has those pixels. Both must outlive the view.
    PictureView(const QImage &capture, CaptureBackend &backend, QWidget *parent);
    ~PictureView() override;

    // The capture is new, to be shown at `zoom`: drawn before this returns.
    void showPicture(int zoom);
    int zoom() const { return shownZoom; }

    // Whether the X server enlarges the picture.
    bool serverScaling() const { return scaler != nullptr; }
    // Off: the program replicates the picture, as where the server cannot.
    void setServerScalingAllowed(bool allowed);
    // Whether the last picture the server drew came straight from the capture's segment.
    bool drewWithoutCopy() const;

    QPaintEngine *paintEngine() const override;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void useServer(bool on);
    void paintHere(QPainter &painter, const QRect &area);
    QImage *windowBuffer(const QPainter &painter, QPoint *offset) const;

    const QImage &capture;
    CaptureBackend &backend;
    int shownZoom = 1;
    bool fresh = false; // the capture has not been drawn by the server yet
    SharedFrame shownFrame; // where the server held the capture when it was new
    QImage magnified; // the capture enlarged, where the window's buffer cannot take it directly
    bool magnifiedStale = true;
    std::unique_ptr<XRenderScaler> scaler; // null: replicated here
    std::unique_ptr<QAbstractNativeEventFilter> lostCopies; // draws again what a copy lost
};

#endif
