// A compositor's frame into the capture, without a compositor: each pixel format, y_invert,
// frames larger than their layout area (scaled outputs), and frames placed into part of the
// capture.

#include "wlrcapture.h"

#include <QTest>

#include <wayland-client-protocol.h>

namespace {

// A frame whose every pixel names its position, in the byte order of `format`, with an
// alpha byte that the capture must not keep.
QByteArray frameBytes(const QSize &size, int stride, quint32 format)
{
    // The fill value stays in the padding after each row, so a copy that ignored the stride would
    // pick up wrong pixels.
    QByteArray bytes(stride * size.height(), char(0x5a));
    // In memory these two formats start with the red byte, the others with blue.
    const bool redFirst = format == WL_SHM_FORMAT_XBGR8888 || format == WL_SHM_FORMAT_ABGR8888;
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            uchar *p = reinterpret_cast<uchar *>(bytes.data()) + y * stride + x * 4;
            // The casts wrap at 256: in column 39, red is 39 * 7 + 1 = 274, stored as 18.
            const uchar red = uchar(x * 7 + 1), green = uchar(y * 13 + 2), blue = uchar(x ^ y);
            p[0] = redFirst ? red : blue;
            p[1] = green;
            p[2] = redFirst ? blue : red;
            p[3] = 0x11; // alpha, or whatever an X channel holds
        }
    }
    return bytes;
}

QRgb framePixel(int x, int y)
{
    // The same formulas as in frameBytes; the two must be changed together.
    return qRgb(uchar(x * 7 + 1), uchar(y * 13 + 2), uchar(x ^ y));
}

} // namespace

// The tests build on each other: sourcePixel() is checked against fixed numbers, and copy() then
// uses it to work out which frame pixel each capture pixel should show.
class TestWlrFrame : public QObject
{
    Q_OBJECT

private slots:
    void supported_data();
    void supported();
    void sourcePixel_data();
    void sourcePixel();
    void copy_data();
    void copy();
};

void TestWlrFrame::supported_data()
{
    QTest::addColumn<quint32>("format");
    QTest::addColumn<bool>("supported");
    QTest::newRow("XRGB8888") << quint32(WL_SHM_FORMAT_XRGB8888) << true;
    QTest::newRow("ARGB8888") << quint32(WL_SHM_FORMAT_ARGB8888) << true;
    QTest::newRow("XBGR8888") << quint32(WL_SHM_FORMAT_XBGR8888) << true;
    QTest::newRow("ABGR8888") << quint32(WL_SHM_FORMAT_ABGR8888) << true;
    QTest::newRow("RGB565") << quint32(WL_SHM_FORMAT_RGB565) << false;
    // Also four bytes a pixel, but with ten bits a colour, so pixel size alone does not make a
    // format supported.
    QTest::newRow("XRGB2101010") << quint32(WL_SHM_FORMAT_XRGB2101010) << false;
}

void TestWlrFrame::supported()
{
    QFETCH(quint32, format);
    QFETCH(bool, supported);
    QCOMPARE(WlrFrame::isSupported(format), supported);
}

void TestWlrFrame::sourcePixel_data()
{
    QTest::addColumn<QPoint>("pos");
    QTest::addColumn<QSize>("area");
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<QPoint>("expected");
    QTest::newRow("same size") << QPoint(5, 7) << QSize(10, 10) << QSize(10, 10) << QPoint(5, 7);
    QTest::newRow("scale 2: top-left of the block")
        << QPoint(5, 7) << QSize(64, 32) << QSize(128, 64) << QPoint(10, 14);
    // Column 63 maps to 63 * 128 / 64 = 126, not to the frame's last column 127: the top-left
    // pixel of each 2 x 2 block is taken, with no averaging.
    QTest::newRow("scale 2, last pixel")
        << QPoint(63, 31) << QSize(64, 32) << QSize(128, 64) << QPoint(126, 62);
    // 3 * 15 / 10 is 4.5 and 1 * 15 / 10 is 1.5; both are cut down, to 4 and 1.
    QTest::newRow("scale 1.5 truncates")
        << QPoint(3, 1) << QSize(10, 10) << QSize(15, 15) << QPoint(4, 1);
    QTest::newRow("scale 3") << QPoint(2, 2) << QSize(4, 4) << QSize(12, 12) << QPoint(6, 6);
}

void TestWlrFrame::sourcePixel()
{
    QFETCH(QPoint, pos);
    QFETCH(QSize, area);
    QFETCH(QSize, frame);
    QFETCH(QPoint, expected);
    QCOMPARE(WlrFrame::sourcePixel(pos, area, frame), expected);
}

void TestWlrFrame::copy_data()
{
    QTest::addColumn<quint32>("format");
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<int>("padding"); // bytes past each row
    QTest::addColumn<bool>("yInvert");
    QTest::addColumn<QRect>("area"); // in a 20 x 12 capture
    const QRect whole(0, 0, 20, 12);
    QTest::newRow("XRGB") << quint32(WL_SHM_FORMAT_XRGB8888) << QSize(20, 12) << 0 << false
                          << whole;
    // The stride is 20 * 4 + 12 = 92 bytes.
    QTest::newRow("ARGB, padded rows")
        << quint32(WL_SHM_FORMAT_ARGB8888) << QSize(20, 12) << 12 << false << whole;
    QTest::newRow("XBGR") << quint32(WL_SHM_FORMAT_XBGR8888) << QSize(20, 12) << 0 << false
                          << whole;
    QTest::newRow("ABGR, y_invert")
        << quint32(WL_SHM_FORMAT_ABGR8888) << QSize(20, 12) << 0 << true << whole;
    QTest::newRow("XRGB, y_invert")
        << quint32(WL_SHM_FORMAT_XRGB8888) << QSize(20, 12) << 4 << true << whole;
    QTest::newRow("a part of the capture")
        << quint32(WL_SHM_FORMAT_XRGB8888) << QSize(7, 5) << 0 << false << QRect(9, 4, 7, 5);
    // The area covers columns 15 to 22 and rows 8 to 15, but the capture ends at column 19 and row
    // 11. Only 5 x 4 pixels may be written, and nothing outside the image.
    QTest::newRow("a part reaching past the capture")
        << quint32(WL_SHM_FORMAT_XRGB8888) << QSize(8, 8) << 0 << false << QRect(15, 8, 8, 8);
    QTest::newRow("scale 2") << quint32(WL_SHM_FORMAT_XRGB8888) << QSize(40, 24) << 0 << false
                             << whole;
    // Brings the harder cases together: a 12 x 10 frame with a stride of 56 bytes, upside down,
    // halved into a 6 x 5 area away from the corner.
    QTest::newRow("scale 2, y_invert, a part")
        << quint32(WL_SHM_FORMAT_ARGB8888) << QSize(12, 10) << 8 << true << QRect(3, 2, 6, 5);
}

void TestWlrFrame::copy()
{
    QFETCH(quint32, format);
    QFETCH(QSize, frame);
    QFETCH(int, padding);
    QFETCH(bool, yInvert);
    QFETCH(QRect, area);
    const int stride = frame.width() * 4 + padding;
    const QByteArray bytes = frameBytes(frame, stride, format);
    QImage capture(20, 12, QImage::Format_RGB32);
    // No frame pixel can have this colour: red 1 needs column 0 and green 2 needs row 0, where
    // blue is 0 and not 3. A pixel wrongly written or wrongly left alone therefore always shows.
    const QRgb untouched = qRgb(1, 2, 3);
    capture.fill(untouched);

    WlrFrame::copy(reinterpret_cast<const uchar *>(bytes.constData()), frame, stride, format,
        yInvert, capture, area);

    // Goes over the whole capture, so writes outside the area are found as well.
    for (int y = 0; y < capture.height(); ++y) {
        for (int x = 0; x < capture.width(); ++x) {
            QRgb expected = untouched;
            if (area.contains(x, y)) {
                const QPoint source
                    = WlrFrame::sourcePixel(QPoint(x, y) - area.topLeft(), area.size(), frame);
                // The row is turned over after scaling, in the frame's own rows. In the last case
                // above, capture pixel (3, 2) has source row 0 and so expects frame row 10 - 1 - 0
                // = 9.
                expected = framePixel(
                    source.x(), yInvert ? frame.height() - 1 - source.y() : source.y());
            }
            // QFAIL leaves the test function, so only the first wrong pixel is reported.
            if (capture.pixel(x, y) != expected)
                QFAIL(qPrintable(QStringLiteral("pixel (%1, %2) is %3, not %4")
                                     .arg(x)
                                     .arg(y)
                                     .arg(capture.pixel(x, y), 0, 16)
                                     .arg(expected, 0, 16)));
        }
    }
}

// The functions tested work on plain memory and images, so no application object is made.
QTEST_APPLESS_MAIN(TestWlrFrame)
#include "tst_wlrframe.moc"
