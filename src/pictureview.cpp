#include "pictureview.h"

#include "capture/capturebackend.h"
#include "magnify.h"
#include "x11/xrenderscaler.h"

#include <QAbstractNativeEventFilter>
#include <QBackingStore>
#include <QCoreApplication>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

namespace {

// Where a row copy within the window met a covered part of it, the X server says so; that
// part is drawn again, by Render alone.
class LostCopies : public QAbstractNativeEventFilter
{
public:
    explicit LostCopies(QWidget *view) : view(view) { }

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        QRect lost;
        if (type == "xcb_generic_event_t" && view->internalWinId()
            && XRenderScaler::copyLost(message, quint32(view->internalWinId()), &lost))
            view->update(lost);
        return false;
    }

private:
    QWidget *view;
};

} // namespace

PictureView::PictureView(const QImage &capture, CaptureBackend &backend, QWidget *parent)
    : QWidget(parent), capture(capture), backend(backend)
{
    // Every pixel is painted over: no background erase, no flicker.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Motion reaches the view, which ignores it, like every mouse event: so it goes on to
    // the parent, in the parent's coordinates, also where the view has an X window.
    setMouseTracking(true);
    auto server = std::make_unique<XRenderScaler>();
    if (!server->available())
        return;
    // A window of its own, which the toolkit's flush of the window's buffer never paints
    // over; the controls stay in that buffer, without windows of their own.
    const bool siblings = QCoreApplication::testAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
    QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
    setAttribute(Qt::WA_NativeWindow);
    QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings, siblings);
    scaler = std::move(server);
    useServer(true);
}

PictureView::~PictureView() = default;

void PictureView::useServer(bool on)
{
    // The toolkit paints nothing here while the server draws: no buffer, no background.
    setAttribute(Qt::WA_PaintOnScreen, on);
    setAttribute(Qt::WA_NoSystemBackground, on);
    if (on && !lostCopies) {
        lostCopies = std::make_unique<LostCopies>(this);
        QCoreApplication::instance()->installNativeEventFilter(lostCopies.get());
    } else if (!on) {
        scaler.reset();
        lostCopies.reset(); // which takes the filter out
    }
    // A new scaler knows of no capture in the server: it copies the one shown, and only a
    // capture that comes after it may be drawn straight from the capture's segment.
    fresh = false;
    update();
}

void PictureView::setServerScalingAllowed(bool allowed)
{
    if (!allowed) {
        if (scaler)
            useServer(false);
        return;
    }
    // Only a view that has its own window can hand it to the server.
    if (scaler || !testAttribute(Qt::WA_NativeWindow))
        return;
    auto server = std::make_unique<XRenderScaler>();
    if (!server->available())
        return;
    scaler = std::move(server);
    useServer(true);
}

bool PictureView::event(QEvent *event)
{
    if (event->type() == QEvent::WinIdChange && internalWinId())
        XRenderScaler::markAsPart(quint32(internalWinId()));
    return QWidget::event(event);
}

bool PictureView::drewWithoutCopy() const
{
    return scaler && scaler->drewWithoutCopy();
}

QPaintEngine *PictureView::paintEngine() const
{
    // The server draws into the window; the toolkit's painters go to its buffer or, for
    // QWidget::grab(), into an image.
    return nullptr;
}

void PictureView::showPicture(int zoom)
{
    shownZoom = zoom;
    shownFrame = backend.sharedFrame();
    fresh = true;
    magnifiedStale = true;
    repaint();
}

void PictureView::paintEvent(QPaintEvent *event)
{
    // Painting redirected into an image (QWidget::grab(), render()) is the program's to do.
    if (scaler && !redirected(nullptr)) {
        const QRgb background = palette().color(QPalette::Window).rgb();
        // The backend's segment holds this capture only while nothing has read into it since.
        SharedFrame frame = backend.sharedFrame();
        if (frame.serial != shownFrame.serial)
            frame = SharedFrame();
        // A new capture is drawn whole, its rows copied; a part drawn again (the window was
        // covered) by Render alone, because a copy could meet a covered part again.
        const auto rows = fresh ? XRenderScaler::Rows::Copied : XRenderScaler::Rows::Composited;
        if (scaler->draw(quint32(winId()), capture, fresh, frame, shownZoom, event->rect(), size(),
                background, rows)) {
            fresh = false;
            return;
        }
        // The server refused: from now on, starting with this picture, it is replicated here.
        useServer(false);
        return;
    }
    QPainter painter(this);
    paintHere(painter, event->rect());
}

void PictureView::paintHere(QPainter &painter, const QRect &area)
{
    if (capture.isNull())
        return;
    // As far as the enlarged capture reaches into the view.
    const QRect picture = QRect(0, 0, std::min(width(), capture.width() * shownZoom),
                              std::min(height(), capture.height() * shownZoom))
        & area;
    if (picture.isEmpty())
        return;

    // Replicating straight into the window's buffer writes each output pixel once; an
    // enlargement drawn from a buffer of its own would be copied a second time.
    QPoint offset;
    if (QImage *store = windowBuffer(painter, &offset)) {
        painter.end();
        const QPoint at = offset + picture.topLeft();
        Magnify::replicateArea(capture, shownZoom, picture, store->scanLine(at.y()) + at.x() * 4,
            store->bytesPerLine());
        return;
    }
    if (magnifiedStale) {
        Magnify::replicate(capture, shownZoom, magnified);
        magnifiedStale = false;
    }
    painter.drawImage(picture.topLeft(), magnified, picture);
}

// The window's buffer on the screen, when `painter` paints into it (not into an image that
// QWidget::grab() or render() asked for) and its pixels can be written directly: 32 bits
// each, one per device pixel; `offset` is where the view's top-left corner lies in it.
QImage *PictureView::windowBuffer(const QPainter &painter, QPoint *offset) const
{
    QBackingStore *store = backingStore();
    QPaintDevice *device = store ? store->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image || !painter.paintEngine()
        || painter.paintEngine()->paintDevice() != device)
        return nullptr;
    const QTransform transform = painter.deviceTransform();
    if (transform.type() > QTransform::TxTranslate || transform.dx() != int(transform.dx())
        || transform.dy() != int(transform.dy()))
        return nullptr;
    *offset = QPoint(int(transform.dx()), int(transform.dy()));
    auto *image = static_cast<QImage *>(device);
    const QImage::Format format = image->format();
    if ((format != QImage::Format_RGB32 && format != QImage::Format_ARGB32
            && format != QImage::Format_ARGB32_Premultiplied)
        || image->devicePixelRatio() != 1.0 || !image->rect().contains(QRect(*offset, size())))
        return nullptr;
    return image;
}
