/*
 * Reads the screen through the compositor's screencopy protocol, either a rectangle of the layout
 * or one whole output. A capture makes one request per output involved, and the listener's events
 * then choose a shared-memory buffer for each request and record its outcome. Control waits in one
 * place until every request has ended or time runs out, and only then are pixels converted into
 * the caller's image. Buffers are lent to requests and come back when the requests are destroyed,
 * so that later captures of the same shape need no new ones. Where the protocol can report damage,
 * rectangle captures also feed a tracker that tells whether another read is needed.
 */
#include "wlroots/wlrcapture.h"

#include "capture/capturecut.h"
#include "capture/captureimage.h"
#include "wlroots/wlprotocols.h"
#include "wlroots/wlrdamage.h"

#include "wlroots/layershellpicker.h"
#include "x11/x11picker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWidget>

#include <algorithm>

#include "wlr-screencopy-unstable-v1-client-protocol.h"

// One capture request in flight: one output's share of the rectangle, or a whole output.
struct WlrCapture::Frame
{
    // A frame goes from Waiting to Copying when its buffer is chosen, then to Ready when the
    // pixels are in it. Failed can follow at either step and, like Ready, ends the wait.
    enum class State { Waiting, Copying, Ready, Failed };

    // Destroying the protocol object also stops its events, whose user data is this Frame.
    // Clearing `inUse` only returns the buffer to the pool, since the capture owns it.
    ~Frame()
    {
        if (frame)
            zwlr_screencopy_frame_v1_destroy(frame);
        if (buffer)
            buffer->inUse = false;
    }

    WlrCapture *owner = nullptr;
    zwlr_screencopy_frame_v1 *frame = nullptr;
    QRect area; // where it goes in the capture; empty for a whole output
    int transform = 0; // the output's
    WlrFrame::Placement placement; // of the frame on its output, for `area`
    bool cropped = false; // a whole turned output, of which `area` wants a part (`placement`)
    State state = State::Waiting;
    WlShmBuffer *buffer = nullptr;
    bool yInvert = false;
    quint32 outputName = 0; // the output's global name, for a share of a capture
    QSize expected; // the frame's size that was asked for; invalid when not known
    // Why the frame could not be read, when its buffer event asked for what cannot be.
    WlrFrame::BufferCheck problem = WlrFrame::BufferCheck::Fine;
    // Kept beside `problem` because the message is put together only after the wait, when the
    // event's arguments are gone.
    quint32 problemFormat = 0;
};

namespace {

// A frame that the compositor described in a way that cannot be read, in the user's words.
QString frameProblemText(WlrFrame::BufferCheck problem, quint32 format)
{
    if (problem == WlrFrame::BufferCheck::UnknownFormat) {
        // wl_shm names formats by their four characters, but for the two oldest ones.
        QString name = QStringLiteral("%1").arg(format, 8, 16, QLatin1Char('0'));
        // Formats 0 and 1 stay as eight hex digits. Others are read lowest byte first: 0x34324258
        // gives 0x58, 0x42, 0x32, 0x34, which is "XB24".
        if (format > 1) {
            name.clear();
            for (int i = 0; i < 4; ++i) {
                const char c = char((format >> (8 * i)) & 0xff);
                // A byte outside printable ASCII becomes a question mark, so a nonsensical format
                // still gives a readable message.
                name += c >= 0x20 && c < 0x7f ? QChar::fromLatin1(c) : QLatin1Char('?');
            }
        }
        return QCoreApplication::translate("WlrCapture",
            "The screen could not be read: the compositor sends its picture in a pixel format "
            "that Zoomlet cannot read (%1). The picture shown is the last one read.")
            .arg(name);
    }
    return QCoreApplication::translate("WlrCapture",
        "The screen could not be read: the compositor describes its picture with a size that "
        "cannot be right. The picture shown is the last one read.");
}

} // namespace

struct WlrFrameListener
{
    using Frame = WlrCapture::Frame;

    static void buffer(void *data, zwlr_screencopy_frame_v1 *handle, uint32_t format,
        uint32_t width, uint32_t height, uint32_t stride)
    {
        auto *frame = static_cast<Frame *>(data);
        // Only the first description is acted on, so a frame never takes a second buffer or asks
        // for a second copy.
        if (frame->state != Frame::State::Waiting)
            return;
        WlrFrame::BufferShape shape;
        WlrFrame::BufferCheck check = WlrFrame::checkBuffer(format, width, height, stride, shape);
        // A shape that is valid in itself may still differ from the size asked for, and
        // `placement` was worked out for that size.
        if (check == WlrFrame::BufferCheck::Fine
            && !WlrFrame::frameMatches(QSize(shape.width, shape.height), frame->expected))
            check = WlrFrame::BufferCheck::BadSize;
        if (check != WlrFrame::BufferCheck::Fine) {
            // The failure is only recorded here; captureFrames() tells the user once the wait is
            // over.
            frame->problem = check;
            frame->problemFormat = format;
            frame->state = Frame::State::Failed;
            return;
        }
        WlShmBuffer *buffer = frame->owner->bufferFor(shape);
        if (!buffer) {
            frame->state = Frame::State::Failed;
            return;
        }
        // Marked at once, because another output of the same shape may get its buffer event before
        // this copy ends and would otherwise be handed the same memory.
        buffer->inUse = true;
        frame->buffer = buffer;
        frame->state = Frame::State::Copying;
        zwlr_screencopy_frame_v1_copy(handle, buffer->buffer);
    }
    static void flags(void *data, zwlr_screencopy_frame_v1 *, uint32_t flags)
    {
        // Only noted here, and applied when the pixels are converted.
        static_cast<Frame *>(data)->yInvert = flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT;
    }
    static void ready(void *data, zwlr_screencopy_frame_v1 *, uint32_t secondsHigh,
        uint32_t secondsLow, uint32_t nanoseconds)
    {
        auto *frame = static_cast<Frame *>(data);
        if (frame->state != Frame::State::Copying)
            return;
        frame->state = Frame::State::Ready;
        // grabOutput() leaves `outputName` at 0, so only shares of a grab() are reported. The time
        // is made into nanoseconds just as WlrDamage does for its own frames, so that the two can
        // be compared: high 0, low 5 and 20 nanoseconds give 5,000,000,020.
        if (frame->outputName && frame->owner->damage)
            frame->owner->damage->readAt(frame->outputName,
                ((quint64(secondsHigh) << 32 | secondsLow) * 1'000'000'000ull) + nanoseconds);
    }
    static void failed(void *data, zwlr_screencopy_frame_v1 *)
    {
        static_cast<Frame *>(data)->state = Frame::State::Failed;
    }

    static const zwlr_screencopy_frame_v1_listener listener;
};

// No damage is told: a capture asks for a plain copy, which is answered at once.
const zwlr_screencopy_frame_v1_listener WlrFrameListener::listener
    = { buffer, flags, ready, failed, nullptr };

std::unique_ptr<WlrCapture> WlrCapture::create()
{
    std::unique_ptr<WlConnection> connection = WlConnection::connect();
    return create(connection);
}

std::unique_ptr<WlrCapture> WlrCapture::create(std::unique_ptr<WlConnection> &connection)
{
    // Tested before the move, so a caller whose connection does not serve still holds it and can
    // use it for something else.
    if (!connection || !connection->screencopy() || !connection->xdgOutputManager()
        || !connection->shm())
        return nullptr;
    return std::make_unique<WlrCapture>(std::move(connection));
}

// Below version 2 `damage` stays null, and changedSinceLastGrab() then always answers true. The
// tracker keeps a reference to the connection, so `wayland` must stay declared before `damage`,
// which makes it outlive the tracker.
WlrCapture::WlrCapture(std::unique_ptr<WlConnection> connection) : wayland(std::move(connection))
{
    // copy_with_damage came with version 2 of screencopy.
    if (zwlr_screencopy_manager_v1_get_version(wayland->screencopy()) >= 2)
        damage = std::make_unique<WlrDamage>(*wayland);
}

// Defined here because the header only declares WlrDamage and Frame, and the unique_ptr to the
// tracker needs the complete type to delete it.
WlrCapture::~WlrCapture() = default;

QRect WlrCapture::desktopRect()
{
    // Takes in output changes that have already arrived, so that the rectangle is not that of an
    // earlier layout.
    wayland->readPending();
    return wayland->layoutRect();
}

std::unique_ptr<Picker> WlrCapture::createPicker(QWidget *window)
{
    if (!wayland->layerShell() || !wayland->compositor())
        return std::make_unique<X11Picker>(window);
    // The picker gets a reference to the connection and a callback holding `this`, so it must not
    // be used after this capture is gone.
    return std::make_unique<LayerShellPicker>(
        *wayland,
        [this](const WlConnection::Output &output, QImage &image) {
            return grabOutput(output, image);
        },
        window);
}

// Hands out a free buffer of exactly this shape, or makes one; null when that fails. The caller
// must set `inUse` itself.
WlShmBuffer *WlrCapture::bufferFor(const WlrFrame::BufferShape &shape)
{
    for (const auto &buffer : buffers) {
        if (!buffer->inUse
            && buffer->matches(shape.width, shape.height, shape.stride, shape.format)) {
            // Stamped with the number of the current capture, by which captureFrames() decides
            // which buffers are stale.
            buffer->lastUsed = captures;
            return buffer.get();
        }
    }
    std::unique_ptr<WlShmBuffer> buffer = WlShmBuffer::create(
        wayland->shm(), shape.width, shape.height, shape.stride, shape.format);
    if (!buffer)
        return nullptr;
    ++made;
    buffer->lastUsed = captures;
    buffers.push_back(std::move(buffer));
    // The pointer stays good when the vector grows, because the vector holds owning pointers and
    // the buffers themselves do not move.
    return buffers.back().get();
}

// Expects the requests to be made, with listeners attached, and `captures` already raised for this
// capture. The frames are used up whatever the result.
bool WlrCapture::captureFrames(std::vector<std::unique_ptr<Frame>> &frames, QImage &image,
    const QSize &size, const QRegion &black)
{
    // Failed counts as finished, so a refused copy does not hold the capture until the timeout.
    // With no frames this holds from the start, and a rectangle that lies on no output simply
    // comes out black.
    const auto finished = [&] {
        return std::all_of(frames.begin(), frames.end(), [](const std::unique_ptr<Frame> &f) {
            return f->state == Frame::State::Ready || f->state == Frame::State::Failed;
        });
    };
    QElapsedTimer waited;
    waited.start();
    // The timeout is chosen from the previous outcome before the new one is stored: after a wait
    // in vain the next lasts at most 100 ms instead of 1000, and one success brings back the long
    // one.
    unanswered = !wayland->dispatchUntil(finished, unanswered ? retryTimeout : captureTimeout);
    waitNs = waited.nsecsElapsed();
    // Each frame is checked against its own buffer before anything is copied.
    bool ok = std::all_of(frames.begin(), frames.end(), [](const std::unique_ptr<Frame> &f) {
        return f->state == Frame::State::Ready && f->buffer
            && WlrFrame::fits(qint64(f->buffer->size), QSize(f->buffer->width, f->buffer->height),
                f->buffer->stride, f->buffer->format);
    });
    const auto unreadable = std::find_if(frames.begin(), frames.end(),
        [](const std::unique_ptr<Frame> &f) { return f->problem != WlrFrame::BufferCheck::Fine; });
    // Only the first unreadable frame is told, even if several outputs have the same trouble.
    if (unreadable != frames.end())
        tellProblem(frameProblemText((*unreadable)->problem, (*unreadable)->problemFormat));
    // Only now is the image touched: a failed capture leaves it as it was.
    if (ok) {
        // A whole output comes at its own size, turned upright.
        QSize wanted = size;
        if (!size.isValid() && !frames.empty()) {
            const Frame &first = *frames.front();
            wanted = QSize(first.buffer->width, first.buffer->height);
            // Odd transforms are the quarter turns, flipped or not, which swap the sides: a
            // 1920x1080 buffer with transform 1 needs a 1080x1920 image.
            if (first.transform & 1)
                wanted.transpose();
        }
        ok = reuseCaptureImage(image, wanted);
        if (ok)
            fillBlack(image, black, QPoint(0, 0));
    }
    for (const auto &frame : frames) {
        // Comes before the buffer is dereferenced, since after a failure a frame may have none.
        if (!ok)
            break;
        const WlShmBuffer &buffer = *frame->buffer;
        readFormat = buffer.format;
        const QSize size(buffer.width, buffer.height);
        // An empty area marks a whole output, which fills the image.
        const QRect area = frame->area.isEmpty() ? image.rect() : frame->area;
        if (!frame->cropped) {
            WlrFrame::copy(buffer.data, qint64(buffer.size), size, buffer.stride, buffer.format,
                frame->yInvert, image, area, frame->placement, frame->transform);
            continue;
        }
        // The whole of a turned output, upright, then the part of it that the capture wants.
        QImage &upright = turnedFrame;
        // `size` is the buffer's here, not the parameter of that name. A quarter turn swaps its
        // sides, as above.
        if (!reuseCaptureImage(upright, frame->transform & 1 ? size.transposed() : size)) {
            ok = false;
            break;
        }
        WlrFrame::copy(buffer.data, qint64(buffer.size), size, buffer.stride, buffer.format,
            frame->yInvert, upright, upright.rect(), {}, frame->transform);
        // The first pass has already undone the inversion and the turn, so this one reads the
        // upright image as an ordinary XRGB8888 buffer and only places the wanted part.
        WlrFrame::copy(upright.constBits(), upright.sizeInBytes(), upright.size(),
            int(upright.bytesPerLine()), WL_SHM_FORMAT_XRGB8888, false, image, area,
            frame->placement);
    }
    // Must come before the pruning below: destroying the frames is what marks their buffers as
    // free.
    frames.clear();
    // Buffers that served neither this capture nor the one before go: the sizes have changed.
    buffers.erase(std::remove_if(buffers.begin(), buffers.end(),
                      [&](const std::unique_ptr<WlShmBuffer> &buffer) {
                          // In capture 10, buffers last used in 10 or 9 stay, and one last used in
                          // 8 goes, as 8 + 1 < 10.
                          return !buffer->inUse && buffer->lastUsed + 1 < captures;
                      }),
        buffers.end());
    return ok;
}

// Cuts the rectangle into one piece per output, requests them all and then waits for them
// together, so that the outputs are copied side by side and not one after another.
bool WlrCapture::grab(const QRect &rect, const QRect &desktop, QImage &image)
{
    // An empty rectangle clears the image, unlike a broken connection below, which leaves the last
    // picture standing.
    if (rect.isEmpty()) {
        image = QImage();
        return false;
    }
    wayland->readPending();
    if (wayland->isBroken())
        return false;
    // Raised before any buffer is handed out, since bufferFor() stamps buffers with it.
    ++captures;
    grabbedLayout = outputLayout();
    // Must come before the copies are requested, so that drawing during the read is still noticed.
    // readAt() later tells which of it the read already holds.
    if (damage)
        damage->takeBeforeRead(rect & desktop);
    // Told once, when it begins: the other outputs are read as ever.
    const auto &all = wayland->outputs();
    const bool refused
        = std::any_of(all.begin(), all.end(), [](const auto &output) { return output->refused(); });
    if (refused && !refusedOutputTold)
        tellProblem(QCoreApplication::translate("WlrCapture",
            "The compositor describes a monitor with a place or size that cannot be right: it "
            "is left out of the picture until the compositor describes it anew."));
    // Stored when false too, so that a later bad description is told again.
    refusedOutputTold = refused;

    // Filled in step with `monitors`, so that a piece's `monitor` index finds its output here. An
    // output wholly off the desktop still adds its empty rectangle, which keeps the two aligned.
    std::vector<const WlConnection::Output *> shown;
    QList<QRect> monitors;
    for (const auto &output : wayland->outputs()) {
        if (!output->ready())
            continue;
        shown.push_back(output.get());
        monitors.append(output->logical & desktop);
    }
    const CaptureCut cut = cutCapture(rect, monitors);
    std::vector<std::unique_ptr<Frame>> frames;
    for (const CaptureCut::Piece &piece : cut.pieces) {
        const WlConnection::Output &output = *shown[size_t(piece.monitor)];
        const QRect &part = piece.area;
        auto frame = std::make_unique<Frame>();
        frame->owner = this;
        // From layout to image coordinates: for a rectangle starting at (100, 50), a piece at
        // (300, 50) goes to (200, 0).
        frame->area = part.translated(-rect.topLeft());
        frame->transform = output.transform;
        frame->outputName = output.globalName;
        const WlrFrame::Request request = WlrFrame::requestFor(output, part);
        frame->placement = request.placement;
        frame->expected = request.frame;
        // overlay_cursor 0: the pointer stays out wherever the compositor can leave it out.
        if (!request.whole) {
            frame->frame = zwlr_screencopy_manager_v1_capture_output_region(wayland->screencopy(),
                0, output.output, request.region.x(), request.region.y(), request.region.width(),
                request.region.height());
        } else {
            // The whole output is requested here, so captureFrames() must turn it upright before
            // cutting out the part.
            frame->cropped = true;
            frame->frame = zwlr_screencopy_manager_v1_capture_output(
                wayland->screencopy(), 0, output.output);
        }
        // The listener keeps the bare address of the Frame, which stays the same when the owning
        // pointer moves into the vector. No event is lost by adding it after the request, as
        // events are dispatched only later.
        zwlr_screencopy_frame_v1_add_listener(
            frame->frame, &WlrFrameListener::listener, frame.get());
        frames.push_back(std::move(frame));
    }

    // What lies on no output, or off the desktop, is black, as on X11.
    return captureFrames(frames, image, rect.size(), cut.uncovered.translated(-rect.topLeft()));
}

// Listed in the connection's order, and compared with order in changedSinceLastGrab(), so outputs
// that trade places in the list count as a change too.
QList<QRect> WlrCapture::outputLayout() const
{
    QList<QRect> layout;
    for (const auto &output : wayland->outputs())
        if (output->ready())
            layout.append(output->logical);
    return layout;
}

// Errs towards true: without a tracker, on a broken connection or after a layout change, the
// caller is told to read again.
bool WlrCapture::changedSinceLastGrab(const QRect &rect)
{
    wayland->readPending();
    if (!damage || wayland->isBroken() || outputLayout() != grabbedLayout)
        return true;
    // May block for a short while, as the tracker can wait for the compositor to draw before it
    // answers.
    return damage->drawnIn(rect);
}

bool WlrCapture::grabOutput(const WlConnection::Output &asked, QImage &image)
{
    // Copied before pending events are read, as `asked` may not survive them.
    const quint32 outputName = asked.globalName;
    wayland->readPending();
    if (wayland->isBroken())
        return false;
    // What was read may have taken the output away, `asked` with it.
    const auto &outputs = wayland->outputs();
    const auto found = std::find_if(outputs.begin(), outputs.end(),
        [&](const auto &output) { return output->globalName == outputName; });
    if (found == outputs.end())
        return false;
    const WlConnection::Output &output = **found;
    // Ages the buffers just as a grab() does, so two of these in a row can drop the ones that a
    // grab() used.
    ++captures;
    std::vector<std::unique_ptr<Frame>> frames;
    auto frame = std::make_unique<Frame>();
    frame->owner = this;
    frame->transform = output.transform;
    frame->expected = WlrFrame::wholeFrame(output);
    frame->frame
        = zwlr_screencopy_manager_v1_capture_output(wayland->screencopy(), 0, output.output);
    zwlr_screencopy_frame_v1_add_listener(frame->frame, &WlrFrameListener::listener, frame.get());
    frames.push_back(std::move(frame));
    // The invalid size makes captureFrames() take the frame's own upright size, and nothing needs
    // blackening because the frame covers the whole image.
    return captureFrames(frames, image, QSize(), QRegion());
}
