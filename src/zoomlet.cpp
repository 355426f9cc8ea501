#include "zoomlet.h"

#include "capture/capturebackend.h"
#include "magnify.h"
#include "capture/picker.h"
#include "pictureview.h"
#include "redrawwait.h"
#include "screengrab.h"
#include "windowwatch.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFontMetrics>
#include <QImageWriter>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSaveFile>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QWindow>

#include <algorithm>
#include <cmath>

const char *const zoomfactors[]
    = { "100%", "200%", "300%", "400%", "500%", "600%", "700%", "800%", "1600%", nullptr };

const char *const refreshrates[] = { "No autorefresh", "4 per second", "3 per second",
    "2 per second", "Every second", "Every two seconds", "Every three seconds",
    "Every five seconds", "Every ten seconds", nullptr };

const int timer[] = { 0, 250, 333, 500, 1000, 2000, 3000, 5000, 10000 };

namespace {

constexpr int chooserCount = 9; // items in each chooser, and rows of `timer`

int widestLabel(const QFontMetrics &metrics, const char *const labels[])
{
    int widest = 0;
    for (int i = 0; labels[i]; ++i)
        widest = std::max(widest, metrics.horizontalAdvance(QString::fromLatin1(labels[i])));
    return widest;
}

// The fixed sizes of the controls row fit a font of 96 dpi; a larger font (Xft.dpi 144 or
// 192 on a HiDPI screen) would be cut off in them. So each is at least what the style needs
// to show the control's text whole, which at 96 dpi is the fixed size itself.
constexpr int controlHeightPx = 20;
constexpr int chooserExtraWidthPx = 30; // the arrow and the frame beside the widest label

QSize chooserSizeFor(QComboBox *combo, int widestLabelPx)
{
    QStyleOptionComboBox option;
    option.initFrom(combo);
    const QSize needed = combo->style()->sizeFromContents(
        QStyle::CT_ComboBox, &option, QSize(widestLabelPx, combo->fontMetrics().height()), combo);
    return QSize(std::max(widestLabelPx + chooserExtraWidthPx, needed.width()),
        std::max(controlHeightPx, needed.height()));
}

QComboBox *newChooser(QWidget *parent, const char *const labels[])
{
    auto *combo = new QComboBox(parent);
    Q_CHECK_PTR(combo);
    for (int i = 0; labels[i]; ++i)
        combo->addItem(QString::fromLatin1(labels[i]));
    return combo;
}

// Written through a temporary file beside it, so that a failed write leaves an existing file
// as it was. Where no file can be made beside it, nothing is written: writing the existing
// file in place would lose it to a write that fails halfway.
bool writeBmp(const QImage &image, const QString &fileName, QString *error)
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    QImageWriter writer(&file, "BMP");
    if (!writer.write(image)) {
        // The image writer knows only that it failed; the file knows why (a full disk).
        *error = file.error() != QFileDevice::NoError ? file.errorString() : writer.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace

MagWidget::MagWidget(QWidget *parent, const char *name)
    : MagWidget(ScreenGrabber::chooseBackend(), parent, name)
{
}

MagWidget::MagWidget(std::unique_ptr<CaptureBackend> backend, QWidget *parent, const char *name)
    : QWidget(parent), grabber(std::move(backend))
{
    if (name)
        setObjectName(QString::fromLatin1(name));
    // The picture is painted over what was there before: no background erase, no flicker.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without a title of its own the window has a name only in _NET_WM_NAME (Qt's display
    // name): none for window managers that read WM_NAME, none for screen readers.
    setWindowTitle(QStringLiteral("Zoomlet"));
    setWindowIconText(QStringLiteral("Zoomlet"));
    windowWatch = new WindowWatch(this);
    connect(windowWatch, &WindowWatch::visibilityChanged, this, &MagWidget::followVisibility);

    zoomCombo = newChooser(this, zoomfactors);
    connect(zoomCombo, &QComboBox::activated, this, &MagWidget::setZoom);

    refreshCombo = newChooser(this, refreshrates);
    connect(refreshCombo, &QComboBox::activated, this, &MagWidget::setRefresh);

    // The controls row, in window pixels: every width from the control's own font, and one
    // height for the row, which grows with the font where the style needs it.
    const int wz = widestLabel(zoomCombo->fontMetrics(), zoomfactors);
    const int wr = widestLabel(refreshCombo->fontMetrics(), refreshrates);
    const QSize zoomSize = chooserSizeFor(zoomCombo, wz);
    const QSize refreshSize = chooserSizeFor(refreshCombo, wr);
    const int rowHeight = std::max(zoomSize.height(), refreshSize.height());
    zoomCombo->setGeometry(2, 2, zoomSize.width(), rowHeight);
    // Two empty columns after each chooser.
    const int xr = zoomCombo->geometry().right() + 3;
    refreshCombo->setGeometry(xr, 2, refreshSize.width(), rowHeight);

    saveButton = new QPushButton(this);
    Q_CHECK_PTR(saveButton);
    connect(saveButton, &QPushButton::clicked, this, &MagWidget::save);
    saveButton->setText(tr("Save"));
    saveButton->setGeometry(refreshCombo->geometry().right() + 3, 2,
        saveButton->fontMetrics().horizontalAdvance(saveButton->text()) + 10, rowHeight);

    quitButton = new QPushButton(this);
    Q_CHECK_PTR(quitButton);
    connect(quitButton, &QPushButton::clicked, qApp, &QCoreApplication::quit);
    quitButton->setText(tr("Quit"));
    quitButton->setGeometry(saveButton->geometry().right() + 2, 2,
        quitButton->fontMetrics().horizontalAdvance(quitButton->text()) + 10, rowHeight);

    // Motion over a control reaches the window only if the control tracks it too (and then
    // ignores it); the window clears the readout there.
    for (QWidget *control :
        std::initializer_list<QWidget *> { zoomCombo, refreshCombo, saveButton, quitButton })
        control->setMouseTracking(true);

    statusLabel = new QLabel(this);
    Q_CHECK_PTR(statusLabel);
    statusLabel->setText(QString());
    statusLabel->setTextFormat(Qt::PlainText); // never read as markup
    statusLabel->setAlignment(Qt::AlignVCenter);
    statusLabel->resize(width(), statusLabel->fontMetrics().height() + 4);
    // The window paints no background, so the label paints its own; and the pointer over
    // it must reach the window, which clears the readout there.
    statusLabel->setAutoFillBackground(true);
    statusLabel->setAttribute(Qt::WA_TransparentForMouseEvents);

    reservedHeight = zoomCombo->height() + statusLabel->height() + 4;
    // Told in the status line, where the next readout takes its place: the picture and the
    // controls go on working.
    grabber.setProblemHandler([this](const QString &message) { statusLabel->setText(message); });
    // A pick's own capture, taken with the desktop's pointer drawn into it, is made again once
    // the pointer has gone from there; a pick under way makes its own.
    grabber.setOutdatedHandler([this] {
        if (!picking)
            grab();
    });

    pictureView = new PictureView(capturedImage, grabber.backend(), this);
    Q_CHECK_PTR(pictureView);

    redrawWait = new RedrawWait(grabber.backend(), this);
    connect(windowWatch, &WindowWatch::geometryArrived, redrawWait, &RedrawWait::answerSeen);
    connect(windowWatch, &WindowWatch::configured, this, &MagWidget::followFrame);
    connect(redrawWait, &RedrawWait::released, this, [this] {
        if (captureHeld)
            grab();
    });
    // A pick in progress keeps its picture, as it does from the refresh.
    connect(redrawWait, &RedrawWait::redrawn, this, [this] {
        if (!picking)
            grab(true);
    });

    zoomFactor = 1;
    refreshIndex = 0;
    centerY = -1;
    centerX = -1;
    picking = false;

    // Presses that the picker takes outside the window come as signals; those that reach the
    // window (a pointer grab) come as its own mouse events.
    picker = grabber.createPicker(this);
    connect(picker.get(), &Picker::pressed, this, &MagWidget::pickPress);
    connect(picker.get(), &Picker::released, this, &MagWidget::pickRelease);

    setMinimumSize(quitButton->x(), reservedHeight + 20);
    resize(quitButton->geometry().right() + 2, reservedHeight + 60);
    setMouseTracking(true);
}

MagWidget::~MagWidget()
{
    // It may still be watching the screen through the backend, which goes with the members,
    // before the toolkit deletes the children.
    delete redrawWait;
}

int MagWidget::pictureTop() const
{
    return zoomCombo->height() + 4;
}

QRect MagWidget::pictureArea() const
{
    return QRect(0, pictureTop(), width(), height() - reservedHeight);
}

void MagWidget::grab(bool refresh)
{
    // What the window has just left is not drawn again yet: the screen is read once it is.
    captureHeld = redrawWait->holding();
    if (captureHeld)
        return;
    // Nothing of the window can be seen: the screen is read once it can.
    if (!windowWatch->onScreen()) {
        captureDue = true;
        return;
    }
    captureDue = false;
    if (centerX < 0 || centerY < 0)
        return;
    // The desktop as the last capture found it, which the capture itself checks: a refresh
    // asks the display nothing else.
    const QRect desktop = grabber.desktopAtLastGrab();
    QRect rect = Magnify::captureRect(size(), reservedHeight, zoomFactor, center(), desktop);
    if (rect.isEmpty())
        return;
    // A still screen costs a refresh no read and no repaint: the picture on show is current.
    if (refresh && grabber.unchangedSinceLastGrab(rect, desktop))
        return;

    // The pixmap shares the image's pixels; letting go of it first lets the new capture
    // reuse the buffer instead of allocating a frame on every refresh.
    captured = QPixmap();
    bool ok = grabber.grab(rect, desktop, capturedImage);
    const QRect found = grabber.desktopAtLastGrab();
    if (found != desktop) {
        // The desktop changed since the last capture: once more, for the new one.
        const QRect again
            = Magnify::captureRect(size(), reservedHeight, zoomFactor, center(), found);
        if (!again.isEmpty() && grabber.grab(again, found, capturedImage)) {
            rect = again;
            ok = true;
        }
    }
    captured = QPixmap::fromImage(capturedImage);
    // A capture that failed (an output gone in the middle of it, say) leaves the last one.
    if (!ok)
        return;
    capturedRect = rect;
    // Drawn before returning, so that a capture and its picture never part. Only the
    // picture changes: the controls and the status line are not painted again.
    pictureView->showPicture(zoomFactor);
}

void MagWidget::startRefresh()
{
    if (refreshIndex <= 0)
        return;
    // Off the screen a capture would cost a screen read for nothing.
    if (!windowWatch->onScreen()) {
        refreshPaused = true;
        return;
    }
    refreshTimer.start(timer[refreshIndex], Qt::PreciseTimer, this);
    tellCaptureRate();
}

void MagWidget::stopRefresh()
{
    refreshTimer.stop();
    refreshPaused = false;
    tellCaptureRate();
}

void MagWidget::tellCaptureRate()
{
    // What the screen's reader may keep ready: nothing while no refresh runs.
    grabber.expectCaptures(refreshTimer.isActive() ? timer[refreshIndex] : 0);
}

void MagWidget::followVisibility()
{
    if (!windowWatch->onScreen()) {
        if (refreshTimer.isActive()) {
            refreshTimer.stop();
            refreshPaused = true;
        }
        tellCaptureRate();
    } else if (refreshPaused || captureDue) {
        // Current the moment it is seen again, not one interval later; and a size or zoom
        // that changed meanwhile is captured for.
        if (refreshPaused) {
            refreshPaused = false;
            startRefresh();
        }
        grab();
    }
}

void MagWidget::followFrame()
{
    const QRect frame = frameGeometry();
    QRegion uncovered;
    if (centerX >= 0 && centerY >= 0) {
        const QRect desktop = grabber.desktopAtLastGrab();
        uncovered = Magnify::uncovered(shownFrame, frame,
            Magnify::captureRect(size(), reservedHeight, zoomFactor, center(), desktop), desktop);
    }
    // Until the window has left, it shows the last capture in the picture area that it had.
    ShownPicture shown;
    shown.picture = capturedImage;
    shown.area = QRect(shownClient.topLeft() + QPoint(0, pictureTop()),
        QSize(shownClient.width(), shownClient.height() - reservedHeight));
    shown.zoom = pictureView->zoom();
    // Where the toolkit has shrunk the picture before the window manager has shrunk the
    // window, the window's background shows.
    shown.background = palette().color(QPalette::Window).rgb();
    shownFrame = frame;
    shownClient = geometry();
    redrawWait->moved(uncovered, shown);
}

void MagWidget::setZoom(int index)
{
    if (index < 0 || index >= chooserCount)
        return;
    zoomFactor = Magnify::zoomForIndex(index);
    grab();
}

void MagWidget::setRefresh(int index)
{
    if (index < 0 || index >= chooserCount)
        return;
    refreshIndex = index;
    stopRefresh();
    if (!picking)
        startRefresh();
}

void MagWidget::save()
{
    if (captured.isNull())
        return;
    // No refresh may replace the capture while the user chooses a name.
    stopRefresh();
    // Save can be reached from the keyboard during a pick; the dialog needs the mouse then.
    if (picking)
        picker->stop();
    const QString fileName = QFileDialog::getSaveFileName();
    if (!fileName.isEmpty()) {
        QString error;
        if (!writeBmp(captured.toImage(), fileName, &error))
            QMessageBox::warning(this, tr("Save failed"),
                tr("The capture could not be saved as \"%1\": %2")
                    .arg(QDir::toNativeSeparators(fileName), error));
    }
    if (picking && !picker->start())
        picking = false;
    startRefresh();
}

void MagWidget::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == refreshTimer.timerId())
        grab(true);
    else
        QWidget::timerEvent(event);
}

void MagWidget::mousePressEvent(QMouseEvent *event)
{
    if (!picking) {
        picking = true;
        stopRefresh();
        // Where the pick's surfaces take the motion, no readout would clear it; what the
        // pick itself has to say (a refusal) comes after this.
        statusLabel->clear();
        if (!picker->start()) {
            // Nothing to pick from (the desktop refused to share the screen, say, which the
            // status line tells): the pick ends at once, so that the next press asks again,
            // and the window goes on as it was.
            picking = false;
            picker->stop();
            startRefresh();
            return;
        }
        centerX = -1;
        centerY = -1;
        return;
    }
    // A native Wayland window does not know where it is: only the pick's surfaces can tell
    // where a press lands. One that reaches the window meanwhile (a double-click's second,
    // before the surfaces show) picks nothing, and the pick waits on.
    if (Picker::windowKnowsItsPlace())
        pickPress(event->globalPosition().toPoint());
}

void MagWidget::mouseReleaseEvent(QMouseEvent *event)
{
    if (Picker::windowKnowsItsPlace())
        pickRelease(event->globalPosition().toPoint());
}

void MagWidget::pickPress(const QPoint &desktopPos)
{
    if (!picking)
        return;
    centerX = desktopPos.x();
    centerY = desktopPos.y();
}

void MagWidget::pickRelease(const QPoint &desktopPos)
{
    if (!picking || centerX < 0 || centerY < 0)
        return;
    picking = false;

    const Magnify::DragFit fit = Magnify::fitDrag(
        center(), desktopPos, size(), reservedHeight, grabber.desktopRect().size());
    if (fit.fitted) {
        // A programmatic choice: it shows the factor without running setZoom().
        zoomCombo->setCurrentIndex(fit.zoom - 1);
        zoomFactor = fit.zoom;
        centerX = fit.centre.x();
        centerY = fit.centre.y();
        // The capture waits for the window manager's answer, and for the screen that the
        // window leaves to be drawn again: read at once, it would show the window as it was.
        const bool waiting = redrawWait->expectAnswer();
        resize(fit.windowSize);
        if (waiting && !windowWatch->answerAwaited())
            redrawWait->cancel(); // it had that size already
    }
    picker->stop();
    grab();
    startRefresh();
}

void MagWidget::mouseMoveEvent(QMouseEvent *event)
{
    // The widget's position is rounded to the nearest pixel; the native window's (a Wayland
    // compositor gives positions between pixels) is not, and the two differ by whole pixels.
    const QPointF scene = event->scenePosition();
    showReadout(event->position() + (scene - QPointF(scene.toPoint())));
}

bool MagWidget::eventFilter(QObject *watched, QEvent *event)
{
    // A Wayland compositor tells where the pointer comes in with the enter alone, and sends
    // no motion until it moves on. The window has the exact place; the widgets' enter
    // events only a rounded one.
    if (watched == windowHandle() && event->type() == QEvent::Enter)
        showReadout(
            static_cast<QEnterEvent *>(event)->position() - QPointF(mapTo(window(), QPoint(0, 0))));
    return QWidget::eventFilter(watched, event);
}

void MagWidget::showReadout(const QPointF &exact)
{
    // The pixel that the pointer is over, which a position between pixels lies in.
    const QPoint pos(int(std::floor(exact.x())), int(std::floor(exact.y())));
    const int fontHeight = zoomCombo->fontMetrics().height();
    if (picking || capturedImage.isNull() || pos.y() > height() - fontHeight - 4
        || pos.y() < pictureTop()) {
        statusLabel->clear();
        return;
    }
    const QPoint pixel = Magnify::capturePixelAt(pos, pictureTop(), zoomFactor);
    const bool valid = capturedImage.valid(pixel);
    statusLabel->setText(Magnify::readoutText(
        capturedRect.topLeft() + pixel, valid, valid ? capturedImage.pixel(pixel) : 0));
}

void MagWidget::focusOutEvent(QFocusEvent *)
{
    statusLabel->clear();
}

void MagWidget::changeEvent(QEvent *event)
{
    // While a control holds the focus the window itself gets no focus-out when the user
    // switches to another window; its deactivation tells.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow())
        statusLabel->clear();
    QWidget::changeEvent(event);
}

void MagWidget::paintEvent(QPaintEvent *)
{
    // The controls row holds no picture; this is the background behind the controls. The
    // picture area is the picture view's.
    QPainter painter(this);
    painter.fillRect(0, 0, width(), pictureTop(), palette().window());
}

void MagWidget::resizeEvent(QResizeEvent *)
{
    statusLabel->setGeometry(0, height() - statusLabel->height(), width(), statusLabel->height());
    pictureView->setGeometry(0, pictureTop(), width(), std::max(0, height() - reservedHeight));
    grab();
}

void MagWidget::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (QWindow *handle = windowHandle())
        handle->installEventFilter(this);
    if (noticeGiven)
        return;
    noticeGiven = true;
    const QString notice = grabber.backend().notice();
    if (notice.isEmpty())
        return;
    // Once, and without stopping anything: the window goes on working behind it.
    statusLabel->setText(notice);
    auto *box
        = new QMessageBox(QMessageBox::Information, tr("Zoomlet"), notice, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}
