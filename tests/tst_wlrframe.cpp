// A compositor's frame into the capture, without a compositor: each pixel format, y_invert,
// frames larger than their layout area (scaled outputs, fractional ones too), frames placed
// into part of the capture, and an output's exact scale from the sizes that it gives.

#include "support/shmpixel.h"
#include "wlroots/wlrcapture.h"

#include <QTest>

#include <cstring>

#include <wayland-client-protocol.h>

namespace {

// At eight bits a channel, red alone tells columns apart and green rows, since 7 and 13 are odd
// and repeat after 256 steps. Pixel (5, 7) is red 36, green 93, blue 2. The copy test calls this
// again to work out what it should see, so a changed formula needs no change there.
QRgb framePixel(int x, int y)
{
    return qRgb(uchar(x * 7 + 1), uchar(y * 13 + 2), uchar(x ^ y));
}

// A frame whose every pixel names its position, in `format`.
QByteArray frameBytes(const QSize &size, int stride, quint32 format)
{
    // Rows are `stride` bytes apart and the bytes past a row's last pixel stay 0x5a, so a reader
    // that steps by the row's width instead of the stride picks up padding. `stride` has to hold a
    // whole row: with less, rows overlap and the last one is written past the array.
    QByteArray bytes(stride * size.height(), char(0x5a));
    // This is 0 for a format that is not read, which would put a whole row's pixels at one
    // address; callers pass formats that are read.
    const int pixelBytes = WlrFrame::bytesPerPixel(format);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            encodeShmPixel(reinterpret_cast<uchar *>(bytes.data()) + y * stride + x * pixelBytes, format,
                framePixel(x, y), 0x11, 2);
    return bytes;
}

} // namespace

// The tables below carry OutputScale in their columns, which Qt Test stores by meta type. The
// macro has to stand at global scope, outside the unnamed namespace, and before the first
// addColumn or QFETCH that names the type.
Q_DECLARE_METATYPE(OutputScale)

class TestWlrFrame : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs slots by name: it calls supported_data() to fill a table, then supported()
    // once for each row, where QFETCH reads the columns by their names. A column renamed in one
    // has to be renamed in the other.
    void supported_data();
    void supported();
    void checkBuffer_data();
    void checkBuffer();
    void damage_data();
    void damage();
    void malformed_data();
    void malformed();
    void outputScale_data();
    void outputScale();
    void pointInArea_data();
    void pointInArea();
    void scaleArithmetic_data();
    void scaleArithmetic();
    void sourcePixel_data();
    void sourcePixel();
    void copy_data();
    void copy();
};

void TestWlrFrame::supported_data()
{
    QTest::addColumn<quint32>("format");
    QTest::addColumn<int>("bytesPerPixel"); // 0: not read
    QTest::newRow("XRGB8888") << quint32(WL_SHM_FORMAT_XRGB8888) << 4;
    QTest::newRow("ARGB8888") << quint32(WL_SHM_FORMAT_ARGB8888) << 4;
    QTest::newRow("XBGR8888") << quint32(WL_SHM_FORMAT_XBGR8888) << 4;
    QTest::newRow("ABGR8888") << quint32(WL_SHM_FORMAT_ABGR8888) << 4;
    QTest::newRow("XRGB2101010") << quint32(WL_SHM_FORMAT_XRGB2101010) << 4;
    QTest::newRow("ARGB2101010") << quint32(WL_SHM_FORMAT_ARGB2101010) << 4;
    QTest::newRow("XBGR2101010") << quint32(WL_SHM_FORMAT_XBGR2101010) << 4;
    QTest::newRow("ABGR2101010") << quint32(WL_SHM_FORMAT_ABGR2101010) << 4;
    QTest::newRow("RGB565") << quint32(WL_SHM_FORMAT_RGB565) << 2;
    // From here on the rows expect 0 even for formats that do have a pixel size: the number says
    // whether WlrFrame reads the format, not how wide its pixels are.
    QTest::newRow("BGR565") << quint32(WL_SHM_FORMAT_BGR565) << 0;
    QTest::newRow("RGB888") << quint32(WL_SHM_FORMAT_RGB888) << 0;
    QTest::newRow("RGBX1010102") << quint32(WL_SHM_FORMAT_RGBX1010102) << 0;
    QTest::newRow("NV12") << quint32(WL_SHM_FORMAT_NV12) << 0;
    QTest::newRow("nothing") << quint32(0xdeadbeefu) << 0;
}

void TestWlrFrame::supported()
{
    QFETCH(quint32, format);
    QFETCH(int, bytesPerPixel);
    QCOMPARE(WlrFrame::bytesPerPixel(format), bytesPerPixel);
    // One column drives both checks, so a format added to bytesPerPixel() but not to
    // isSupported(), or the other way round, fails here.
    QCOMPARE(WlrFrame::isSupported(format), bytesPerPixel != 0);
}

void TestWlrFrame::pointInArea_data()
{
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QSize>("layoutSize");
    QTest::addColumn<QPointF>("local");
    QTest::addColumn<QPoint>("expected");
    // The X screen at the layout's own pixels: the same place.
    QTest::newRow("unscaled") << QRect(1280, 0, 1280, 720) << QSize(1280, 720)
                              << QPointF(640.7, 360.2) << QPoint(1920, 360);
    // KWin's "apply scaling themselves": the X screen at twice the layout, a scale-2 output's
    // own pixels to the right of one at 1, itself twice as large in X pixels.
    QTest::newRow("2, right") << QRect(2560, 0, 1280, 720) << QSize(640, 360)
                              << QPointF(320.25, 180.75) << QPoint(3200, 361);
    // The scaled position is cut down, not rounded: 639.9 * 2 is 1279.8, and 2560 + 1279 is 3839,
    // the area's last column. Rounding would give 3840, which is already outside.
    QTest::newRow("2, its last pixel") << QRect(2560, 0, 1280, 720) << QSize(640, 360)
                                       << QPointF(639.9, 359.9) << QPoint(3839, 719);
    QTest::newRow("2 on a scale-1 output") << QRect(0, 0, 2560, 1440) << QSize(1280, 720)
                                           << QPointF(1000, 600) << QPoint(2000, 1200);
    // The ratio comes from the two sizes, not from a nominal scale. 426.5 is half of 853, so it
    // lands on half of 1280, 640; multiplying by 1.5 would give 639.75 and so 639.
    QTest::newRow("1.5") << QRect(0, 0, 1280, 720) << QSize(853, 480) << QPointF(426.5, 240)
                         << QPoint(640, 360);
    // Positions outside the layout size are scaled like the others and not clamped to the area, on
    // either side: 700 becomes 1400, -10 becomes -20.
    QTest::newRow("past the far edge") << QRect(0, 0, 1280, 720) << QSize(640, 360)
                                       << QPointF(700, -10) << QPoint(1400, -20);
    // A default QSize is -1 x -1, so there is no ratio to scale by; the area's top-left corner
    // comes back and the local position is dropped.
    QTest::newRow("no layout size") << QRect(5, 6, 10, 10) << QSize() << QPointF(3, 3)
                                    << QPoint(5, 6);
}

void TestWlrFrame::pointInArea()
{
    QFETCH(QRect, area);
    QFETCH(QSize, layoutSize);
    QFETCH(QPointF, local);
    QFETCH(QPoint, expected);
    // The leading :: is needed: inside the class the plain name finds this test slot, which hides
    // the free function.
    QCOMPARE(::pointInArea(area, layoutSize, local), expected);
}

void TestWlrFrame::checkBuffer_data()
{
    QTest::addColumn<quint32>("format");
    QTest::addColumn<quint32>("width");
    QTest::addColumn<quint32>("height");
    QTest::addColumn<quint32>("stride");
    QTest::addColumn<int>("expected");
    QTest::addColumn<qint64>("bytes");
    // The results are held as int, so the table needs no meta type for the enum; checkBuffer()
    // casts what it gets in the same way.
    const auto fine = int(WlrFrame::BufferCheck::Fine);
    const auto bad = int(WlrFrame::BufferCheck::BadSize);
    const auto unknown = int(WlrFrame::BufferCheck::UnknownFormat);
    const quint32 xrgb = WL_SHM_FORMAT_XRGB8888;
    QTest::newRow("1920x1080") << xrgb << 1920u << 1080u << 7680u << fine << qint64(8294400);
    // 100 pixels take 400 bytes and the stride is 448. Padding is allowed and counts towards the
    // size: 448 * 10 is 4480.
    QTest::newRow("padded rows") << xrgb << 100u << 10u << 448u << fine << qint64(4480);
    // A stride of 202 is no multiple of 4, but it is one of RGB565's two bytes, so it is accepted.
    QTest::newRow("RGB565, odd width")
        << quint32(WL_SHM_FORMAT_RGB565) << 101u << 3u << 202u << fine << qint64(606);
    QTest::newRow("a row short") << xrgb << 100u << 10u << 396u << bad << qint64(0);
    // 402 bytes are enough for a row of 400, but the second row would begin in the middle of a
    // four-byte pixel.
    QTest::newRow("rows between pixels") << xrgb << 100u << 10u << 402u << bad << qint64(0);
    QTest::newRow("no width") << xrgb << 0u << 10u << 400u << bad << qint64(0);
    QTest::newRow("no height") << xrgb << 10u << 0u << 40u << bad << qint64(0);
    // width * 4 is 2^31: past an int.
    QTest::newRow("width 2^29") << xrgb << (1u << 29) << 1u << 0u << bad << qint64(0);
    // 2^30 * 4 is 2^32, which is 0 in 32 bits. A row length worked out in quint32 would find the
    // stride of 4 long enough.
    QTest::newRow("width 2^30, stride wrapped")
        << xrgb << (1u << 30) << 1u << 4u << bad << qint64(0);
    // 0xffffffff * 4 keeps 0xfffffffc in its low 32 bits, exactly the stride given here, so a
    // wrapped product would look like a perfect fit.
    QTest::newRow("width past 32 bits")
        << xrgb << 0xffffffffu << 1u << 0xfffffffcu << bad << qint64(0);
    // The stride is right for the width, but 131072 * 16384 is 2^31 bytes, one more than the
    // signed 32-bit size of a wl_shm pool can say.
    QTest::newRow("past a pool") << xrgb << 32768u << 16384u << 131072u << bad << qint64(0);
    // 2^31 is a multiple of 4 and longer than the 64 bytes of a row, so what is left to refuse it
    // for is its size: as an int it would be negative.
    QTest::newRow("stride past a pool") << xrgb << 16u << 16u << 0x80000000u << bad << qint64(0);
    QTest::newRow("a format not read")
        << quint32(WL_SHM_FORMAT_NV12) << 16u << 16u << 16u << unknown << qint64(0);
}

void TestWlrFrame::checkBuffer()
{
    QFETCH(quint32, format);
    QFETCH(quint32, width);
    QFETCH(quint32, height);
    QFETCH(quint32, stride);
    QFETCH(int, expected);
    QFETCH(qint64, bytes);
    WlrFrame::BufferShape shape;
    QCOMPARE(int(WlrFrame::checkBuffer(format, width, height, stride, shape)), expected);
    // The shape is compared for accepted buffers alone; the 0 bytes in the other rows are fillers
    // that nothing reads.
    if (expected == int(WlrFrame::BufferCheck::Fine)) {
        QCOMPARE(shape.bytes, bytes);
        QCOMPARE(quint32(shape.width), width);
        QCOMPARE(quint32(shape.stride), stride);
    }
}

void TestWlrFrame::damage_data()
{
    QTest::addColumn<quint32>("x");
    QTest::addColumn<quint32>("y");
    QTest::addColumn<quint32>("width");
    QTest::addColumn<quint32>("height");
    QTest::addColumn<QRect>("expected");
    // The expected rectangles are written in terms of this limit: a position is cut to it first,
    // then the extent to what remains. With x at 100, a huge width becomes side - 100.
    const int side = WlrFrame::largestSidePixels;
    QTest::newRow("inside") << 10u << 20u << 30u << 40u << QRect(10, 20, 30, 40);
    // An empty extent keeps its position and is not widened to a whole frame.
    QTest::newRow("nothing") << 10u << 20u << 0u << 40u << QRect(10, 20, 0, 40);
    QTest::newRow("past any frame")
        << 100u << 0u << 0x7fffffffu << 1u << QRect(100, 0, side - 100, 1);
    // x + width is past 32 bits, and past an int as a QRect would have it.
    QTest::newRow("wrapping 32 bits")
        << 0xffffff00u << 0xffffff00u << 0x200u << 0x200u << QRect(side, side, 0, 0);
    // The largest numbers there are come out as the largest frame there can be, from its origin.
    QTest::newRow("everything") << 0u << 0u << 0xffffffffu << 0xffffffffu
                                << QRect(0, 0, side, side);
}

// A damage event's numbers, whatever they are, name a part of a frame.
void TestWlrFrame::damage()
{
    QFETCH(quint32, x);
    QFETCH(quint32, y);
    QFETCH(quint32, width);
    QFETCH(quint32, height);
    QFETCH(QRect, expected);
    QCOMPARE(WlrFrame::damageRect(x, y, width, height), expected);
}

// What the compositor says of a frame does not fit the memory that holds it, or cannot be
// placed: nothing is read, the capture stays as it was.
void TestWlrFrame::malformed_data()
{
    QTest::addColumn<quint32>("format");
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<int>("stride");
    QTest::addColumn<int>("bytes");
    QTest::addColumn<int>("offset"); // of the pixels in their memory
    QTest::addColumn<OutputScale>("scale");
    QTest::addColumn<int>("transform");
    const quint32 xrgb = WL_SHM_FORMAT_XRGB8888;
    const OutputScale one { 1, 1 };
    // 32 * 8 - 1 is 255 bytes, a single byte less than eight rows of 32. The size check has to be
    // exact to the byte.
    QTest::newRow("a row short") << xrgb << QSize(8, 8) << 32 << 32 * 8 - 1 << 0 << one << 0;
    QTest::newRow("10-bit, a row short")
        << quint32(WL_SHM_FORMAT_XRGB2101010) << QSize(8, 8) << 32 << 32 * 7 << 0 << one << 0;
    QTest::newRow("RGB565, a row short")
        << quint32(WL_SHM_FORMAT_RGB565) << QSize(8, 8) << 16 << 16 * 7 << 0 << one << 0;
    // A row needs 32 bytes. The 1024 given here and in the rows below are plenty for eight of
    // them, so a refusal cannot come from the memory's size.
    QTest::newRow("stride under a row") << xrgb << QSize(8, 8) << 28 << 1024 << 0 << one << 0;
    QTest::newRow("negative stride") << xrgb << QSize(8, 8) << -32 << 1024 << 0 << one << 0;
    QTest::newRow("no size") << xrgb << QSize(0, 8) << 32 << 1024 << 0 << one << 0;
    // The offset of 2 puts the first pixel at an address that is no multiple of 4, though stride
    // and size are in order.
    QTest::newRow("pixels between words") << xrgb << QSize(8, 8) << 32 << 1024 << 2 << one << 0;
    QTest::newRow("a format not read")
        << quint32(WL_SHM_FORMAT_NV12) << QSize(8, 8) << 32 << 1024 << 0 << one << 0;
    QTest::newRow("no scale") << xrgb << QSize(8, 8) << 32 << 1024 << 0 << OutputScale { 0, 1 }
                              << 0;
    QTest::newRow("a scale past any output")
        << xrgb << QSize(8, 8) << 32 << 1024 << 0 << OutputScale { qint64(1) << 40, 1 } << 0;
    // wl_output's transforms are numbered 0 to 7, so 8 is the first value past them.
    QTest::newRow("a transform past wl_output's")
        << xrgb << QSize(8, 8) << 32 << 1024 << 0 << one << 8;
}

void TestWlrFrame::malformed()
{
    QFETCH(quint32, format);
    QFETCH(QSize, frame);
    QFETCH(int, stride);
    QFETCH(int, bytes);
    QFETCH(int, offset);
    QFETCH(OutputScale, scale);
    QFETCH(int, transform);
    // The frame's memory ends where it is said to: anything read past it is caught by the
    // sanitizers' build.
    std::vector<quint32> memory(size_t(bytes + offset + 3) / 4, 0x12345678u);
    // The memory is made of quint32, so it begins on a four-byte boundary and `offset` alone
    // decides how the pixels are aligned.
    const auto *pixels = reinterpret_cast<const uchar *>(memory.data()) + offset;
    QImage capture(20, 12, QImage::Format_RGB32);
    capture.fill(qRgb(1, 2, 3));
    // copy() gives the snapshot pixels of its own, so it cannot follow what is written into the
    // capture.
    const QImage before = capture.copy();
    // The 8 x 8 frame is smaller than the area, which is no reason to refuse it: copy() repeats a
    // short frame's last pixels. The false has to come from the row's own defect, and before the
    // first pixel is written, or the comparison below fails.
    QVERIFY(!WlrFrame::copy(pixels, bytes, frame, stride, format, false, capture, capture.rect(),
        { scale, QPoint(), QPoint() }, transform));
    QCOMPARE(capture, before);
}

void TestWlrFrame::outputScale_data()
{
    QTest::addColumn<QSize>("pixels"); // upright
    QTest::addColumn<QSize>("logical");
    QTest::addColumn<OutputScale>("expected");
    QTest::newRow("1") << QSize(1024, 768) << QSize(1024, 768) << OutputScale { 1, 1 };
    QTest::newRow("2") << QSize(1024, 768) << QSize(512, 384) << OutputScale { 2, 1 };
    QTest::newRow("3") << QSize(3840, 2160) << QSize(1280, 720) << OutputScale { 3, 1 };
    // wlroots cuts the logical size down; another compositor may round it.
    QTest::newRow("1.5, cut") << QSize(1024, 768) << QSize(682, 512) << OutputScale { 3, 2 };
    // 1024 / 1.5 is 682.67, so the width's ratio is about 1.5015 when cut to 682 and 1.4993 when
    // rounded to 683. Both have to come back as exactly 3/2, not as the fraction of the raw sizes.
    QTest::newRow("1.5, rounded") << QSize(1024, 768) << QSize(683, 512) << OutputScale { 3, 2 };
    QTest::newRow("1.25") << QSize(1024, 768) << QSize(819, 614) << OutputScale { 5, 4 };
    QTest::newRow("1.25, 640 x 480") << QSize(640, 480) << QSize(512, 384) << OutputScale { 5, 4 };
    QTest::newRow("1.75") << QSize(1024, 768) << QSize(585, 438) << OutputScale { 7, 4 };
    QTest::newRow("1.6 on 2560 x 1600")
        << QSize(2560, 1600) << QSize(1600, 1000) << OutputScale { 8, 5 };
    // Both sides are cut here: 1920 / 1.1 is 1745.45 and 1080 / 1.1 is 981.8. Neither ratio is
    // exactly 1.1, yet 11/10 is expected.
    QTest::newRow("1.1 on full HD")
        << QSize(1920, 1080) << QSize(1745, 981) << OutputScale { 11, 10 };
    QTest::newRow("0.5") << QSize(1024, 768) << QSize(2048, 1536) << OutputScale { 1, 2 };
    QTest::newRow("turned 1.5 (upright sizes)")
        << QSize(768, 1024) << QSize(512, 682) << OutputScale { 3, 2 };
    QTest::newRow("one pixel") << QSize(1, 1) << QSize(1, 1) << OutputScale { 1, 1 };
    // A size of zero gives the neutral scale 1/1, so callers get no zero to divide by.
    QTest::newRow("no size") << QSize(0, 0) << QSize(10, 10) << OutputScale { 1, 1 };
    // The width says 2 and the height says 1; the width decides.
    QTest::newRow("sizes that disagree: the width's")
        << QSize(1024, 768) << QSize(512, 768) << OutputScale { 2, 1 };
}

void TestWlrFrame::outputScale()
{
    QFETCH(QSize, pixels);
    QFETCH(QSize, logical);
    QFETCH(OutputScale, expected);
    const OutputScale scale = OutputScale::fromSizes(pixels, logical);
    // Comparing the two parts separately asks for lowest terms: 4/2 would fail where 2/1 is
    // expected.
    QCOMPARE(scale.pixels, expected.pixels);
    QCOMPARE(scale.layout, expected.layout);
}

void TestWlrFrame::scaleArithmetic_data()
{
    QTest::addColumn<OutputScale>("scale");
    QTest::addColumn<int>("at"); // layout, output-local
    QTest::addColumn<int>("pixel"); // where it begins
    QTest::addColumn<int>("whole"); // the whole-pixel layout position at or before it
    QTest::addColumn<int>("length"); // output pixels to cover ...
    QTest::addColumn<int>("covering"); // ... by this many layout pixels
    QTest::newRow("1") << OutputScale { 1, 1 } << 7 << 7 << 7 << 1024 << 1024;
    QTest::newRow("2") << OutputScale { 2, 1 } << 7 << 14 << 7 << 1024 << 512;
    // 1024 pixels need 682.67 layout pixels. That goes up to 683, then to the next multiple of the
    // scale's `layout`, 2, which is 684.
    QTest::newRow("1.5, even") << OutputScale { 3, 2 } << 6 << 9 << 6 << 1024 << 684;
    QTest::newRow("1.5, odd") << OutputScale { 3, 2 } << 7 << 10 << 6 << 768 << 512;
    QTest::newRow("1.5, first") << OutputScale { 3, 2 } << 1 << 1 << 0 << 1 << 2;
    QTest::newRow("1.25") << OutputScale { 5, 4 } << 3 << 3 << 0 << 1024 << 820;
    QTest::newRow("1.25, on a whole pixel") << OutputScale { 5, 4 } << 8 << 10 << 8 << 10 << 8;
    // 11 * 5/4 is 13.75, so pixel 13; the multiple of 4 at or before 11 is 8. 768 pixels need
    // 614.4 layout pixels, which goes up to 616.
    QTest::newRow("1.25, past one") << OutputScale { 5, 4 } << 11 << 13 << 8 << 768 << 616;
    QTest::newRow("0.5") << OutputScale { 1, 2 } << 7 << 3 << 6 << 100 << 200;
    // Left of the origin both results still go down, not towards zero: -4.5 becomes -5, and the
    // even position before -3 is -4. Plain integer division would give -4 and -2.
    QTest::newRow("1.5, left of the output") << OutputScale { 3, 2 } << -3 << -5 << -4 << 0 << 0;
}

void TestWlrFrame::scaleArithmetic()
{
    QFETCH(OutputScale, scale);
    QFETCH(int, at);
    QFETCH(int, pixel);
    QFETCH(int, whole);
    QFETCH(int, length);
    QFETCH(int, covering);
    QCOMPARE(scale.pixelAt(at), pixel);
    QCOMPARE(scale.wholeAtOrBefore(at), whole);
    QCOMPARE(scale.wholeCovering(length), covering);
    // Exactly on a pixel's edge: nothing for a compositor to round.
    QCOMPARE(scale.pixelAt(whole) * scale.layout, whole * scale.pixels);
    // This holds whatever the table says: the layout length has to reach at least as far as the
    // pixels asked for. 684 at 1.5 gives 1026 for 1024.
    QVERIFY(scale.pixelAt(covering) >= length);
}

void TestWlrFrame::sourcePixel_data()
{
    QTest::addColumn<QPoint>("pos");
    QTest::addColumn<OutputScale>("scale");
    QTest::addColumn<QPoint>("layout");
    QTest::addColumn<QPoint>("origin");
    QTest::addColumn<QPoint>("expected");
    const OutputScale one { 1, 1 };
    QTest::newRow("scale 1") << QPoint(5, 7) << one << QPoint() << QPoint() << QPoint(5, 7);
    QTest::newRow("scale 1, a part")
        << QPoint(5, 7) << one << QPoint(30, 40) << QPoint(30, 40) << QPoint(5, 7);
    QTest::newRow("scale 2: top-left of the block")
        << QPoint(5, 7) << OutputScale { 2, 1 } << QPoint() << QPoint() << QPoint(10, 14);
    // The position is added to the part's layout start, scaled, and the frame's origin taken off:
    // (10 + 63) * 2 - 20 is 126, and (4 + 31) * 2 - 8 is 62.
    QTest::newRow("scale 2, a part") << QPoint(63, 31) << OutputScale { 2, 1 } << QPoint(10, 4)
                                     << QPoint(20, 8) << QPoint(126, 62);
    // The frame starts at a whole output pixel before the part; each column counts from the
    // output's own origin.
    QTest::newRow("scale 1.5, odd start")
        << QPoint(0, 0) << OutputScale { 3, 2 } << QPoint(7, 9) << QPoint(9, 12) << QPoint(1, 1);
    // Column 1 is layout 8, output pixel 12, so 3 in a frame that begins at 9. Column 0 took 1, so
    // the step here is two pixels; scaling the column by itself and adding that 1 would give 2.
    QTest::newRow("scale 1.5, odd start, next")
        << QPoint(1, 1) << OutputScale { 3, 2 } << QPoint(7, 9) << QPoint(9, 12) << QPoint(3, 3);
    QTest::newRow("scale 1.25") << QPoint(2, 1) << OutputScale { 5, 4 } << QPoint(1, 2)
                                << QPoint(0, 0) << QPoint(3, 3);
    QTest::newRow("scale 3") << QPoint(2, 2) << OutputScale { 3, 1 } << QPoint() << QPoint()
                             << QPoint(6, 6);
}

void TestWlrFrame::sourcePixel()
{
    QFETCH(QPoint, pos);
    QFETCH(OutputScale, scale);
    QFETCH(QPoint, layout);
    QFETCH(QPoint, origin);
    QFETCH(QPoint, expected);
    QCOMPARE(WlrFrame::sourcePixel(pos, { scale, layout, origin }), expected);
}

void TestWlrFrame::copy_data()
{
    QTest::addColumn<quint32>("format");
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<int>("padding"); // bytes past each row
    QTest::addColumn<bool>("yInvert");
    QTest::addColumn<QRect>("area"); // in a 20 x 12 capture
    QTest::addColumn<OutputScale>("scale");
    QTest::addColumn<QPoint>("layout"); // output-local, at the area's top-left
    QTest::addColumn<QPoint>("origin"); // the frame's top-left output pixel
    const QRect whole(0, 0, 20, 12);
    const OutputScale one { 1, 1 };
    const OutputScale two { 2, 1 };
    const OutputScale oneAndAHalf { 3, 2 };
    QTest::newRow("XRGB") << quint32(WL_SHM_FORMAT_XRGB8888) << QSize(20, 12) << 0 << false << whole
                          << one << QPoint() << QPoint();
    QTest::newRow("ARGB, padded rows") << quint32(WL_SHM_FORMAT_ARGB8888) << QSize(20, 12) << 12
                                       << false << whole << one << QPoint() << QPoint();
    QTest::newRow("XBGR") << quint32(WL_SHM_FORMAT_XBGR8888) << QSize(20, 12) << 0 << false << whole
                          << one << QPoint() << QPoint();
    QTest::newRow("ABGR, y_invert") << quint32(WL_SHM_FORMAT_ABGR8888) << QSize(20, 12) << 0 << true
                                    << whole << one << QPoint() << QPoint();
    QTest::newRow("XRGB, y_invert") << quint32(WL_SHM_FORMAT_XRGB8888) << QSize(20, 12) << 4 << true
                                    << whole << one << QPoint() << QPoint();
    QTest::newRow("a part of the capture")
        << quint32(WL_SHM_FORMAT_XRGB8888) << QSize(7, 5) << 0 << false << QRect(9, 4, 7, 5) << one
        << QPoint(100, 50) << QPoint(100, 50);
    // The area covers columns 15 to 22 and rows 8 to 15 of a 20 x 12 capture. Five columns and
    // four rows of it exist; the rest has to be dropped without a write past the image.
    QTest::newRow("a part reaching past the capture")
        << quint32(WL_SHM_FORMAT_XRGB8888) << QSize(8, 8) << 0 << false << QRect(15, 8, 8, 8) << one
        << QPoint() << QPoint();
    QTest::newRow("scale 2") << quint32(WL_SHM_FORMAT_XRGB8888) << QSize(40, 24) << 0 << false
                             << whole << two << QPoint() << QPoint();
    QTest::newRow("scale 2, y_invert, a part")
        << quint32(WL_SHM_FORMAT_ARGB8888) << QSize(12, 10) << 8 << true << QRect(3, 2, 6, 5) << two
        << QPoint(5, 3) << QPoint(10, 6);
    // The part begins at layout (7, 5) of the output, half-way into output pixels; its frame
    // was asked from (6, 4), output pixel (9, 6).
    QTest::newRow("scale 1.5, from a whole pixel before the part")
        << quint32(WL_SHM_FORMAT_XRGB8888) << QSize(14, 11) << 0 << false << QRect(3, 2, 8, 6)
        << oneAndAHalf << QPoint(7, 5) << QPoint(9, 6);
    // The area's last column is layout 14, output pixel 21, so 12 in the frame, but an 11-wide
    // frame ends at 10. Its last row would be 9 where the frame ends at 8. Both take the last
    // pixel there is.
    QTest::newRow("scale 1.5, y_invert, ending short: its last pixel")
        << quint32(WL_SHM_FORMAT_XBGR8888) << QSize(11, 9) << 0 << true << QRect(3, 2, 8, 6)
        << oneAndAHalf << QPoint(7, 5) << QPoint(9, 6);
    for (const auto &[name, format] : widerShmFormats) {
        QTest::addRow("%s", name) << format << QSize(20, 12) << 0 << false << whole << one
                                  << QPoint() << QPoint();
        // The second row for a format combines padding, flipping, a fractional scale and an
        // offset, so a pixel reader that is right for the plain frame alone shows up here.
        QTest::addRow("%s, padded, y_invert, scale 1.5, a part", name)
            << format << QSize(14, 11) << 4 << true << QRect(3, 2, 8, 6) << oneAndAHalf
            << QPoint(7, 5) << QPoint(9, 6);
    }
    // The part starts at layout 1 and the frame at output pixel 0, so the last column is 20 * 5/4,
    // pixel 25, one past a 25-wide frame. It takes column 24.
    QTest::newRow("scale 1.25") << quint32(WL_SHM_FORMAT_XRGB8888) << QSize(25, 15) << 0 << false
                                << whole << OutputScale { 5, 4 } << QPoint(1, 0) << QPoint(0, 0);
}

void TestWlrFrame::copy()
{
    QFETCH(quint32, format);
    QFETCH(QSize, frame);
    QFETCH(int, padding);
    QFETCH(bool, yInvert);
    QFETCH(QRect, area);
    QFETCH(OutputScale, scale);
    QFETCH(QPoint, layout);
    QFETCH(QPoint, origin);
    const int stride = frame.width() * WlrFrame::bytesPerPixel(format) + padding;
    const QByteArray bytes = frameBytes(frame, stride, format);
    QImage capture(20, 12, QImage::Format_RGB32);
    // No frame pixel has this colour at eight bits: red 1 and green 2 occur together at (0, 0),
    // where blue is 0 and not 3. A stray write therefore shows.
    const QRgb untouched = qRgb(1, 2, 3);
    capture.fill(untouched);
    const WlrFrame::Placement placement { scale, layout, origin };

    QVERIFY(WlrFrame::copy(reinterpret_cast<const uchar *>(bytes.constData()), bytes.size(), frame,
        stride, format, yInvert, capture, area, placement));

    // The loop covers the whole capture, not just the area, so pixels written beside the area are
    // caught too.
    for (int y = 0; y < capture.height(); ++y) {
        for (int x = 0; x < capture.width(); ++x) {
            QRgb expected = untouched;
            if (area.contains(x, y)) {
                // sourcePixel() is used here as the reference, which makes copy() agree with it;
                // its own results are pinned to literal numbers in sourcePixel_data().
                QPoint source = WlrFrame::sourcePixel(QPoint(x, y) - area.topLeft(), placement);
                // Clamping comes before the flip below, in upright rows. For row 9 of a 9-row
                // frame it gives 8, which y_invert turns into memory row 0; flipping first would
                // give -1.
                source.rx() = std::min(source.x(), frame.width() - 1);
                source.ry() = std::min(source.y(), frame.height() - 1);
                expected = shownFromShm(format,
                    framePixel(source.x(), yInvert ? frame.height() - 1 - source.y() : source.y()));
            }
            // pixel() on an RGB32 image reports alpha as 0xff, so the expected colour has to be
            // opaque too. QFAIL returns from the function, so the first wrong pixel is the one
            // reported.
            if (capture.pixel(x, y) != expected)
                QFAIL(qPrintable(QStringLiteral("pixel (%1, %2) is %3, not %4")
                                     .arg(x)
                                     .arg(y)
                                     .arg(capture.pixel(x, y), 0, 16)
                                     .arg(expected, 0, 16)));
        }
    }
}

// No application object is created: the tests work on QImage and plain memory and need no event
// loop or display. The moc output is included below because the Q_OBJECT class is declared in this
// .cpp and not in a header.
QTEST_APPLESS_MAIN(TestWlrFrame)
#include "tst_wlrframe.moc"
