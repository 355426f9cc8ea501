// The portal's picture without a server: where each monitor lies from its stream's position
// and size, and the crop copied out of the monitors' kept frames; and the cutting of a capture
// along the monitors, with black on none of them, that every backend shares; and which monitor
// each stream shows.
#include "capture/capturecut.h"
#include "portal/pipewireframe.h"
#include "portal/portallayout.h"
#include "portal/portalsession.h"
#include "portal/streamplacement.h"

#include <QTest>

#include <spa/buffer/meta.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// A frame whose pixel (x, y) tells the monitor `id` and the frame position (its low byte in
// each), with the top byte left 0 as BGRx leaves it.
QImage frameOf(int id, const QSize &size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            reinterpret_cast<quint32 *>(image.scanLine(y))[x]
                = quint32(id << 16 | (x & 0xff) << 8 | (y & 0xff));
    return image;
}

QRgb frameAt(int id, int x, int y)
{
    return 0xff000000u | quint32(id << 16 | (x & 0xff) << 8 | (y & 0xff));
}

using Views = std::vector<PortalLayout::View>;

// A cut's pieces as (monitor, area) pairs, for comparing with a table.
using Pieces = QList<QPair<int, QRect>>;

} // namespace

class TestPortalLayout : public QObject
{
    Q_OBJECT

private slots:
    void copy();
    void copyWaitsForEveryFrame();
    void copyScaledMonitor_data();
    void copyScaledMonitor();
    void cut_data();
    void cut();
    void placement_data();
    void placement();
    void cursorMode_data();
    void cursorMode();
    void pointerBox();
    void pointerImageFits_data();
    void pointerImageFits();
    void bufferContent_data();
    void bufferContent();
};

void TestPortalLayout::copy()
{
    // Two monitors of different heights: below the shorter one there is no monitor.
    const Views views { { QRect(0, 0, 200, 100), frameOf(1, QSize(200, 100)) },
        { QRect(200, 0, 150, 150), frameOf(2, QSize(150, 150)) } };
    QCOMPARE(PortalLayout::desktopRect({ views[0].area, views[1].area }), QRect(0, 0, 350, 150));
    for (const QRect &rect : { QRect(10, 20, 30, 40), QRect(190, 90, 20, 30), QRect(0, 0, 350, 150),
             QRect(340, 140, 10, 10), QRect(199, 99, 2, 2) }) {
        QImage image;
        QVERIFY(PortalLayout::copy(rect, views, image));
        QCOMPARE(image.size(), rect.size());
        QCOMPARE(image.format(), QImage::Format_RGB32);
        for (int y = 0; y < rect.height(); ++y) {
            for (int x = 0; x < rect.width(); ++x) {
                const QPoint p = rect.topLeft() + QPoint(x, y);
                QRgb expected = 0xff000000u; // no monitor: black
                if (views[0].area.contains(p))
                    expected = frameAt(1, p.x(), p.y());
                else if (views[1].area.contains(p))
                    expected = frameAt(2, p.x() - 200, p.y());
                if (image.pixel(x, y) != expected)
                    QFAIL(qPrintable(QStringLiteral("rect %1,%2 %3x%4: (%5,%6) is %7, not %8")
                                         .arg(rect.x())
                                         .arg(rect.y())
                                         .arg(rect.width())
                                         .arg(rect.height())
                                         .arg(x)
                                         .arg(y)
                                         .arg(image.pixel(x, y), 8, 16)
                                         .arg(expected, 8, 16)));
            }
        }
    }
    // A buffer of the right size is reused, not reallocated.
    QImage image(30, 40, QImage::Format_RGB32);
    const uchar *bits = image.constBits();
    QVERIFY(PortalLayout::copy(QRect(10, 20, 30, 40), views, image));
    QCOMPARE(image.constBits(), bits);
}

void TestPortalLayout::copyWaitsForEveryFrame()
{
    const Views views { { QRect(0, 0, 200, 100), frameOf(1, QSize(200, 100)) },
        { QRect(200, 0, 150, 150), QImage() } };
    QImage image(5, 5, QImage::Format_RGB32);
    image.fill(Qt::green);
    // Under the monitor without a frame: nothing, and the old image stays.
    QVERIFY(!PortalLayout::copy(QRect(190, 0, 20, 20), views, image));
    QCOMPARE(image.size(), QSize(5, 5));
    QCOMPARE(image.pixel(0, 0), QColor(Qt::green).rgb());
    // Away from it, the copy is made.
    QVERIFY(PortalLayout::copy(QRect(0, 0, 20, 20), views, image));
    QCOMPARE(image.pixel(3, 4), frameAt(1, 3, 4));
    QVERIFY(!PortalLayout::copy(QRect(), views, image));
}

void TestPortalLayout::copyScaledMonitor_data()
{
    QTest::addColumn<QSize>("frame"); // the monitor's own pixels
    QTest::addColumn<QSize>("logical");
    QTest::addColumn<double>("scale");
    QTest::addColumn<QRect>("rect"); // what is copied, monitor-local
    QTest::newRow("2") << QSize(100, 80) << QSize(50, 40) << 2.0 << QRect(0, 0, 50, 40);
    QTest::newRow("2, from the middle")
        << QSize(100, 80) << QSize(50, 40) << 2.0 << QRect(7, 3, 30, 20);
    // mutter gives fractional scales only where the logical size is whole: 1280 x 720 at
    // 1.25 is 1024 x 576, and cast at its own 1280 x 720.
    QTest::newRow("1.25, from a whole pixel")
        << QSize(1280, 720) << QSize(1024, 576) << 1.25 << QRect(200, 100, 300, 120);
    QTest::newRow("1.25, a quarter into one")
        << QSize(1280, 720) << QSize(1024, 576) << 1.25 << QRect(201, 101, 300, 120);
    QTest::newRow("1.25, three quarters")
        << QSize(1280, 720) << QSize(1024, 576) << 1.25 << QRect(203, 103, 100, 40);
    QTest::newRow("1.5 on 1920 x 1080, half-way into one")
        << QSize(1920, 1080) << QSize(1280, 720) << 1.5 << QRect(1, 1, 1279, 719);
}

void TestPortalLayout::copyScaledMonitor()
{
    // A scaled monitor: each desktop pixel (x, y) of it takes the monitor's own pixel
    // (floor(s·x), floor(s·y)), wherever the copy begins.
    QFETCH(QSize, frame);
    QFETCH(QSize, logical);
    QFETCH(double, scale);
    QFETCH(QRect, rect);
    const QPoint at(100, 0);
    // Also from frames in the other layouts that a stream takes, which are converted where
    // they are copied (8 bits a channel survive 10 and come back the same).
    for (const QImage::Format format : { QImage::Format_RGB32, QImage::Format_RGBX8888,
             QImage::Format_RGB30, QImage::Format_BGR30 }) {
        const Views views { { QRect(at, logical), frameOf(3, frame).convertToFormat(format) } };
        QImage image;
        QVERIFY(PortalLayout::copy(rect.translated(at), views, image));
        QCOMPARE(image.format(), QImage::Format_RGB32);
        for (int y = 0; y < rect.height(); ++y) {
            for (int x = 0; x < rect.width(); ++x) {
                const QRgb expected = frameAt(3, int(std::floor(scale * (rect.x() + x))),
                    int(std::floor(scale * (rect.y() + y))));
                if (image.pixel(x, y) != expected)
                    QFAIL(qPrintable(QStringLiteral("format %1: pixel (%2, %3) is off")
                                         .arg(int(format))
                                         .arg(x)
                                         .arg(y)));
            }
        }
    }
}

void TestPortalLayout::cut_data()
{
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<QList<QRect>>("monitors");
    QTest::addColumn<Pieces>("pieces");
    QTest::addColumn<QRegion>("uncovered");

    const QList<QRect> sideBySide { QRect(0, 0, 200, 100), QRect(200, 0, 150, 150) };
    QTest::newRow("on one monitor") << QRect(10, 20, 30, 40) << sideBySide
                                    << Pieces { { 0, QRect(10, 20, 30, 40) } } << QRegion();
    QTest::newRow("across two, below the shorter one none")
        << QRect(190, 90, 20, 30) << sideBySide
        << Pieces { { 0, QRect(190, 90, 10, 10) }, { 1, QRect(200, 90, 10, 30) } }
        << QRegion(190, 100, 10, 20);
    QTest::newRow("off every monitor")
        << QRect(-50, 200, 30, 30) << sideBySide << Pieces {} << QRegion(-50, 200, 30, 30);
    QTest::newRow("over the edge of the desktop")
        << QRect(-10, -10, 20, 20) << sideBySide << Pieces { { 0, QRect(0, 0, 10, 10) } }
        << (QRegion(-10, -10, 20, 20) - QRegion(0, 0, 10, 10));
    // Mirrored monitors show the same pixels: the first one gives them, once.
    QTest::newRow("overlapping: the first gives the pixels")
        << QRect(50, 0, 100, 10) << QList<QRect> { QRect(0, 0, 100, 100), QRect(50, 0, 100, 100) }
        << Pieces { { 0, QRect(50, 0, 50, 10) }, { 1, QRect(100, 0, 50, 10) } } << QRegion();
    // A monitor whose share the backend cannot read (off the desktop, not ready) is empty.
    QTest::newRow("an empty monitor shows nothing")
        << QRect(0, 0, 20, 10) << QList<QRect> { QRect(), QRect(10, 0, 50, 50) }
        << Pieces { { 1, QRect(10, 0, 10, 10) } } << QRegion(0, 0, 10, 10);
    QTest::newRow("no monitor") << QRect(5, 5, 10, 10) << QList<QRect> {} << Pieces {}
                                << QRegion(5, 5, 10, 10);
    QTest::newRow("empty rectangle") << QRect() << sideBySide << Pieces {} << QRegion();
}

void TestPortalLayout::cut()
{
    QFETCH(QRect, rect);
    QFETCH(QList<QRect>, monitors);
    QFETCH(Pieces, pieces);
    QFETCH(QRegion, uncovered);
    const CaptureCut cut = cutCapture(rect, monitors);
    Pieces got;
    for (const CaptureCut::Piece &piece : cut.pieces)
        got.append({ piece.monitor, piece.area });
    QCOMPARE(got, pieces);
    QCOMPARE(cut.uncovered, uncovered);

    // Black goes where no monitor lies and nowhere else, opaque.
    if (rect.isEmpty())
        return;
    QImage image(rect.size(), QImage::Format_RGB32);
    image.fill(Qt::green);
    fillBlack(image, cut.uncovered, rect.topLeft());
    for (int y = 0; y < rect.height(); ++y)
        for (int x = 0; x < rect.width(); ++x)
            QCOMPARE(image.pixel(x, y),
                uncovered.contains(rect.topLeft() + QPoint(x, y)) ? 0xff000000u
                                                                  : QColor(Qt::green).rgb());
}

namespace {

using StreamPlacement::Output;
using StreamPlacement::Stream;

Stream at(const QPoint &position, const QSize &size)
{
    Stream stream;
    stream.hasPosition = true;
    stream.position = position;
    stream.size = size;
    return stream;
}

Stream named(const QSize &size, const QString &mappingId, const QStringList &nodeNames = {})
{
    Stream stream;
    stream.size = size;
    stream.mappingId = mappingId;
    stream.nodeNames = nodeNames;
    return stream;
}

const QRect left(0, 0, 1280, 720);
const QRect right(1280, 0, 1280, 720);
const QRect tall(1280, 0, 1024, 768);
// KWin's names for its virtual outputs, side by side.
const QList<Output> twins { { QStringLiteral("Virtual-0"), left },
    { QStringLiteral("Virtual-1"), right } };
const QSize hd(1280, 720);
const QRect none;

} // namespace

Q_DECLARE_METATYPE(StreamPlacement::Stream)
Q_DECLARE_METATYPE(StreamPlacement::Output)

void TestPortalLayout::placement_data()
{
    QTest::addColumn<QList<Stream>>("streams");
    QTest::addColumn<QList<Output>>("outputs");
    QTest::addColumn<QList<QRect>>("expected"); // null: not placed

    // GNOME: every stream has its position, whatever the outputs are called.
    QTest::newRow("positions given") << QList<Stream> { at({ 1280, 0 }, { 1024, 768 }), at({ 0, 0 }, hd) }
                                     << QList<Output> {} << QList<QRect> { tall, left };
    QTest::newRow("left of the origin, and stacked")
        << QList<Stream> { at({ -1920, 0 }, { 1920, 1080 }), at({ 0, 0 }, { 1920, 1080 }),
               at({ 0, 1080 }, { 800, 600 }) }
        << twins
        << QList<QRect> { QRect(-1920, 0, 1920, 1080), QRect(0, 0, 1920, 1080), QRect(0, 1080, 800, 600) };
    QTest::newRow("position without size: the frame's, later")
        << QList<Stream> { at({ 1280, 0 }, QSize()) } << twins
        << QList<QRect> { QRect(1280, 0, 0, 0) };
    // KDE: no position, two outputs of one size, in either order; the node's name tells.
    QTest::newRow("KWin node names, second first")
        << QList<Stream> { named(hd, {}, { QStringLiteral("kwin-screencast-Virtual-1") }),
               named(hd, {}, { QStringLiteral("kwin-screencast-Virtual-0") }) }
        << twins << QList<QRect> { right, left };
    QTest::newRow("KWin node names, first first")
        << QList<Stream> { named(hd, {}, { QStringLiteral("kwin-screencast-Virtual-0") }),
               named(hd, {}, { QStringLiteral("kwin-screencast-Virtual-1") }) }
        << twins << QList<QRect> { left, right };
    QTest::newRow("mapping_id naming the output")
        << QList<Stream> { named(hd, QStringLiteral("Virtual-1")) } << twins
        << QList<QRect> { right };
    // "DP-1" is not "eDP-1", and the whole name beats its end.
    QTest::newRow("names that end alike")
        << QList<Stream> { named(hd, {}, { QStringLiteral("kwin-screencast-eDP-1") }),
               named(hd, {}, { QStringLiteral("DP-1") }) }
        << QList<Output> { { QStringLiteral("DP-1"), left }, { QStringLiteral("eDP-1"), right } }
        << QList<QRect> { right, left };
    QTest::newRow("a name glued to another word tells nothing")
        << QList<Stream> { named(hd, {}, { QStringLiteral("screencastVirtual-0") }) } << twins
        << QList<QRect> { none };
    // Nothing names them and the sizes are alike: neither may be guessed.
    QTest::newRow("twins, nothing said")
        << QList<Stream> { named(hd, {}), named(hd, {}) } << twins << QList<QRect> { none, none };
    QTest::newRow("one of twins shared, nothing said")
        << QList<Stream> { named(hd, {}) } << twins << QList<QRect> { none };
    QTest::newRow("two streams claim one output")
        << QList<Stream> { named(hd, QStringLiteral("Virtual-0")),
               named(hd, {}, { QStringLiteral("kwin-screencast-Virtual-0") }) }
        << twins << QList<QRect> { none, none };
    // Sizes that only one output has tell it, in any order.
    const QList<Output> unlike { { QStringLiteral("Meta-0"), left }, { QStringLiteral("Meta-1"), tall } };
    QTest::newRow("sizes unlike") << QList<Stream> { named({ 1024, 768 }, {}), named(hd, {}) }
                                  << unlike << QList<QRect> { tall, left };
    QTest::newRow("one named, the other by the size left")
        << QList<Stream> { named(hd, {}), named(hd, QStringLiteral("Virtual-0")) } << twins
        << QList<QRect> { right, left };
    QTest::newRow("a size that no output has")
        << QList<Stream> { named({ 800, 600 }, {}) } << unlike << QList<QRect> { none };
    QTest::newRow("one stream, one output, whatever its size")
        << QList<Stream> { named({ 2560, 1440 }, {}) }
        << QList<Output> { { QStringLiteral("eDP-1"), left } } << QList<QRect> { left };
    // A place or a size that no desktop has, as a hostile portal may send: not believed.
    QTest::newRow("a position that no desktop has: placed by its size")
        << QList<Stream> { at({ INT_MIN, 0 }, { 1024, 768 }) } << unlike << QList<QRect> { tall };
    QTest::newRow("a size that no desktop has: the frame's, later")
        << QList<Stream> { at({ 1280, 0 }, { INT_MAX, INT_MAX }) } << twins
        << QList<QRect> { QRect(1280, 0, 0, 0) };
    QTest::newRow("no outputs known") << QList<Stream> { named(hd, QStringLiteral("Virtual-0")) }
                                      << QList<Output> {} << QList<QRect> { none };
}

void TestPortalLayout::placement()
{
    QFETCH(QList<Stream>, streams);
    QFETCH(QList<Output>, outputs);
    QFETCH(QList<QRect>, expected);
    const StreamPlacement::Placement placement = StreamPlacement::place(streams, outputs);
    QCOMPARE(placement.areas.size(), expected.size());
    QCOMPARE(placement.placed.size(), expected.size());
    bool complete = true;
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QCOMPARE(placement.placed[i], expected[i] != none);
        if (placement.placed[i])
            QCOMPARE(placement.areas[i], expected[i]);
        complete = complete && placement.placed[i];
    }
    QCOMPARE(placement.complete, complete);
}

QTEST_GUILESS_MAIN(TestPortalLayout)
void TestPortalLayout::cursorMode_data()
{
    QTest::addColumn<uint>("offered");
    QTest::addColumn<QString>("desktop");
    QTest::addColumn<uint>("mode");
    // Metadata only for KWin, where hidden puts the pointer into another output's picture;
    // mutter 48 sends no picture of a still monitor when asked for metadata.
    QTest::newRow("KDE, metadata offered") << 7u << "KDE" << 4u;
    QTest::newRow("KDE among others") << 7u << "foo:kde" << 4u;
    QTest::newRow("KDE, metadata not offered") << 3u << "KDE" << 1u;
    QTest::newRow("GNOME, metadata offered") << 7u << "GNOME" << 1u;
    QTest::newRow("ubuntu:GNOME") << 7u << "ubuntu:GNOME" << 1u;
    QTest::newRow("no desktop named") << 7u << "" << 1u;
    QTest::newRow("a name that only contains KDE") << 7u << "KDEish" << 1u;
    QTest::newRow("no portal answer") << 0u << "KDE" << 1u;
}

void TestPortalLayout::cursorMode()
{
    QFETCH(uint, offered);
    QFETCH(QString, desktop);
    QFETCH(uint, mode);
    QCOMPARE(PortalSession::cursorModeFor(offered, desktop), mode);
}

void TestPortalLayout::pointerBox()
{
    // A buffer's cursor metadata, with room for a 16 x 23 image after it, as the desktop fills
    // it.
    struct
    {
        spa_meta_cursor cursor;
        spa_meta_bitmap bitmap;
        quint32 pixels[16 * 23];
    } meta {};
    const auto pointerIn = [&](QSize *image) {
        return PipeWireFrame::pointer(&meta.cursor, sizeof meta, image);
    };
    QSize image;
    // Not on this monitor, or not told: no box, and no image size learnt.
    QCOMPARE(PipeWireFrame::pointer(nullptr, 0, &image), QRect());
    meta.cursor.id = 0;
    QCOMPARE(pointerIn(&image), QRect());
    // On it, before any image: as large as the room for one, from the hotspot.
    meta.cursor.id = 1;
    meta.cursor.position = SPA_POINT(100, 50);
    meta.cursor.hotspot = SPA_POINT(3, 4);
    const int side = PipeWireFormat::cursorImageSidePx;
    QCOMPARE(pointerIn(&image), QRect(97, 46, side, side));
    QVERIFY(image.isEmpty());
    // With its image, whose size is kept for the buffers that bring none.
    meta.cursor.bitmap_offset = sizeof(spa_meta_cursor);
    meta.bitmap.size = SPA_RECTANGLE(16, 23);
    meta.bitmap.offset = sizeof(spa_meta_bitmap);
    meta.bitmap.stride = 16 * 4;
    QCOMPARE(pointerIn(&image), QRect(97, 46, 16, 23));
    meta.cursor.bitmap_offset = 0;
    meta.cursor.position = SPA_POINT(0, 0);
    QCOMPARE(pointerIn(&image), QRect(-3, -4, 16, 23));
    // An image of no size tells nothing new.
    meta.cursor.bitmap_offset = sizeof(spa_meta_cursor);
    meta.bitmap.size = SPA_RECTANGLE(0, 0);
    QCOMPARE(pointerIn(&image), QRect(-3, -4, 16, 23));
}

void TestPortalLayout::pointerImageFits_data()
{
    QTest::addColumn<quint64>("metaBytes");
    QTest::addColumn<quint32>("bitmapOffset"); // from the cursor's start
    QTest::addColumn<quint32>("pixelsOffset"); // from the bitmap's start
    QTest::addColumn<qint32>("stride");
    QTest::addColumn<QSize>("image");
    QTest::addColumn<bool>("told");
    const quint64 header = sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap);
    const quint32 afterCursor = sizeof(spa_meta_cursor);
    const quint32 afterBitmap = sizeof(spa_meta_bitmap);
    QTest::newRow("as KWin fills it") << header + 16 * 23 * 4 << afterCursor << afterBitmap << 64
                                      << QSize(16, 23) << true;
    QTest::newRow("one byte short of its pixels")
        << header + 16 * 23 * 4 - 1 << afterCursor << afterBitmap << 64 << QSize(16, 23) << false;
    QTest::newRow("its header past the metadata")
        << header << quint32(header) << afterBitmap << 4 << QSize(1, 1) << false;
    QTest::newRow("an offset near 2^32") << header + 64 << 0xfffffff0u << afterBitmap << 4
                                         << QSize(1, 1) << false;
    QTest::newRow("pixels over its own header") << header + 64 << afterCursor << 0u << 4
                                                << QSize(2, 2) << false;
    QTest::newRow("rows shorter than the image")
        << header + 16 * 23 * 4 << afterCursor << afterBitmap << 60 << QSize(16, 23) << false;
    QTest::newRow("a stride below 0") << header + 16 * 23 * 4 << afterCursor << afterBitmap << -64
                                      << QSize(16, 23) << false;
    QTest::newRow("rows of 2^31 bytes") << header + 64 << afterCursor << afterBitmap << INT_MAX
                                        << QSize(1, 2) << false;
    QTest::newRow("no stride told: rows without padding")
        << header + 16 * 23 * 4 << afterCursor << afterBitmap << 0 << QSize(16, 23) << true;
    QTest::newRow("at an odd offset")
        << header + 1 + 4 << afterCursor + 1 << afterBitmap << 4 << QSize(1, 1) << true;
}

// The pointer's image tells its size only where the metadata holds the whole of it.
void TestPortalLayout::pointerImageFits()
{
    QFETCH(quint64, metaBytes);
    QFETCH(quint32, bitmapOffset);
    QFETCH(quint32, pixelsOffset);
    QFETCH(qint32, stride);
    QFETCH(QSize, image);
    QFETCH(bool, told);
    // Exactly as large as the metadata says, so that the sanitizer build sees a read past it.
    std::vector<uchar> meta(metaBytes);
    spa_meta_cursor cursor {};
    cursor.id = 1;
    cursor.position = SPA_POINT(10, 20);
    cursor.bitmap_offset = bitmapOffset;
    std::memcpy(meta.data(), &cursor, sizeof cursor);
    if (quint64(bitmapOffset) + sizeof(spa_meta_bitmap) <= metaBytes) {
        spa_meta_bitmap bitmap {};
        bitmap.size = SPA_RECTANGLE(uint32_t(image.width()), uint32_t(image.height()));
        bitmap.stride = stride;
        bitmap.offset = pixelsOffset;
        std::memcpy(meta.data() + bitmapOffset, &bitmap, sizeof bitmap);
    }
    QSize learnt;
    const QRect box = PipeWireFrame::pointer(meta.data(), metaBytes, &learnt);
    QCOMPARE(learnt, told ? image : QSize());
    const int side = PipeWireFormat::cursorImageSidePx;
    QCOMPARE(box, QRect(QPoint(10, 20), told ? image : QSize(side, side)));
    // A place that no frame has, far off or beyond what 32 bits hold once the hotspot is
    // taken off: not on this monitor.
    cursor.position = SPA_POINT(INT_MIN, 0);
    cursor.hotspot = SPA_POINT(1, 0);
    std::memcpy(meta.data(), &cursor, sizeof cursor);
    QCOMPARE(PipeWireFrame::pointer(meta.data(), metaBytes, &learnt), QRect());
    // Metadata too small for the cursor itself tells nothing.
    QCOMPARE(PipeWireFrame::pointer(meta.data(), sizeof cursor - 1, &learnt), QRect());
}

Q_DECLARE_METATYPE(PipeWireFrame::Content)

void TestPortalLayout::bufferContent_data()
{
    QTest::addColumn<QSize>("size"); // agreed
    QTest::addColumn<quint64>("maxSize");
    QTest::addColumn<quint32>("offset");
    QTest::addColumn<quint32>("chunkSize");
    QTest::addColumn<qint32>("stride");
    QTest::addColumn<PipeWireFrame::Content>("content");
    using C = PipeWireFrame::Content;
    const QSize size(10, 4);
    QTest::newRow("whole, no padding") << size << quint64(160) << 0u << 160u << 40 << C::Picture;
    QTest::newRow("no stride told") << size << quint64(160) << 0u << 160u << 0 << C::Picture;
    QTest::newRow("at an offset, just fitting") << size << quint64(200) << 40u << 160u << 40
                                                << C::Picture;
    QTest::newRow("one row past the plane") << size << quint64(199) << 40u << 160u << 40
                                            << C::Unreadable;
    QTest::newRow("the last row's padding missing")
        << size << quint64(200) << 0u << 190u << 48 << C::Unreadable;
    QTest::newRow("stride times height past 2^32")
        << QSize(16384, 16384) << quint64(1) << 0u << 0xffffffffu << 0x40000 << C::Unreadable;
    QTest::newRow("a side larger than taken")
        << QSize(16385, 1) << quint64(1 << 20) << 0u << 16385u * 4 << 0 << C::Unreadable;
    QTest::newRow("no format agreed") << QSize() << quint64(160) << 0u << 160u << 40
                                      << C::Unreadable;
    QTest::newRow("an empty chunk: the pointer alone")
        << size << quint64(160) << 0u << 0u << 40 << C::NoPicture;
}

// Whether a buffer's chunk holds a picture that lies inside its plane, by each field.
void TestPortalLayout::bufferContent()
{
    QFETCH(QSize, size);
    QFETCH(quint64, maxSize);
    QFETCH(quint32, offset);
    QFETCH(quint32, chunkSize);
    QFETCH(qint32, stride);
    QFETCH(PipeWireFrame::Content, content);
    alignas(8) static const uchar plane[256] = {};
    PipeWireFrame::Buffer buffer;
    buffer.data = plane;
    buffer.maxSize = maxSize;
    buffer.hasChunk = true;
    buffer.chunkOffset = offset;
    buffer.chunkSize = chunkSize;
    buffer.chunkStride = stride;
    QCOMPARE(PipeWireFrame::content(buffer, size), content);
    QCOMPARE(PipeWireFrame::picture(buffer, size, PipeWireFormat::Layout::BGRx).isNull(),
        content != PipeWireFrame::Content::Picture);
    // Not mapped, or without a chunk: never a picture.
    buffer.data = nullptr;
    QVERIFY(PipeWireFrame::content(buffer, size) != PipeWireFrame::Content::Picture);
    buffer.data = plane;
    buffer.hasChunk = false;
    QCOMPARE(PipeWireFrame::content(buffer, size), PipeWireFrame::Content::NoPicture);
}

#include "tst_portallayout.moc"
