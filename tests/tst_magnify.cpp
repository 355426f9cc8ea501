// The magnifier's arithmetic, without an X server.
#include "magnify.h"

#include <QTest>

using namespace Magnify;

namespace {
// The window heights below are written as picture height plus R and the same R goes to the
// function under test, so the two cancel: 100 + R leaves 100 picture rows.
constexpr int R = 48; // reserved window rows in these cases: any value serves
const QRect desktop1024(0, 0, 1024, 768);
} // namespace

// Qt Test pairs each slot with the one of the same name ending in _data and runs it once per row.
// QFETCH looks a column up by its name and checks its type, so a renamed or retyped column must
// change in both slots.
class TestMagnify : public QObject
{
    Q_OBJECT

private slots:
    void zoomForIndex_data();
    void zoomForIndex();
    void captureRect_data();
    void captureRect();
    void fitDrag_data();
    void fitDrag();
    void fitZoomWideDesktop();
    void replicate_data();
    void replicate();
    void replicateReuses();
    void replicateArea_data();
    void replicateArea();
    void capturePixelAt_data();
    void capturePixelAt();
    void readoutText_data();
    void readoutText();
};

// Up to index 7 the zoom is the index plus one; index 8 leaves that pattern and gives 16, so both
// sides of the jump have a row.
void TestMagnify::zoomForIndex_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("zoom");
    QTest::newRow("100%") << 0 << 1;
    QTest::newRow("300%") << 2 << 3;
    QTest::newRow("800%") << 7 << 8;
    QTest::newRow("1600%") << 8 << 16;
}

void TestMagnify::zoomForIndex()
{
    QFETCH(int, index);
    QFETCH(int, zoom);
    QCOMPARE(Magnify::zoomForIndex(index), zoom);
}

void TestMagnify::captureRect_data()
{
    QTest::addColumn<QSize>("window");
    QTest::addColumn<int>("zoom");
    QTest::addColumn<QPoint>("centre");
    QTest::addColumn<QRect>("desktop");
    QTest::addColumn<QRect>("expected");

    // The captured size is the picture size divided by the zoom, rounded up so that a partly
    // visible block is still captured: 200 / 3 gives 67 and 100 / 3 gives 34. Half of that,
    // rounded down, is taken from the centre: 500 - 33 = 467 and 300 - 17 = 283.
    const QSize area200x100(200, 100 + R);
    QTest::newRow("zoom 3 rounds up")
        << area200x100 << 3 << QPoint(500, 300) << desktop1024 << QRect(467, 283, 67, 34);
    QTest::newRow("zoom 1 exact") << area200x100 << 1 << QPoint(500, 300) << desktop1024
                                  << QRect(400, 250, 200, 100);
    QTest::newRow("zoom 16") << area200x100 << 16 << QPoint(500, 300) << desktop1024
                             << QRect(494, 297, 13, 7);
    // Near an edge the rectangle is shifted, not cut. Here 1020 - 33 + 67 = 1054 passes 1024, so
    // the left becomes 1024 - 67 = 957, and the top, 5 - 17 = -12, becomes 0.
    QTest::newRow("top-right corner")
        << area200x100 << 3 << QPoint(1020, 5) << desktop1024 << QRect(957, 0, 67, 34);
    QTest::newRow("bottom-left corner")
        << area200x100 << 2 << QPoint(3, 766) << desktop1024 << QRect(0, 718, 100, 50);
    // A capture wider than the desktop cannot meet both edges. Centred, it would span -50 to 1250,
    // over both; the far edge decides, and the left becomes 1024 - 1300 = -276.
    QTest::newRow("wider, crosses right edge") << QSize(1300, 100 + R) << 1 << QPoint(600, 300)
                                               << desktop1024 << QRect(-276, 250, 1300, 100);
    // Centred, this one spans -550 to 750 and crosses the left edge alone, so it moves to 0,
    // although it then reaches past the right edge. The two taller cases repeat both outcomes
    // vertically.
    QTest::newRow("wider, starts left of 0")
        << QSize(1300, 100 + R) << 1 << QPoint(100, 300) << desktop1024 << QRect(0, 250, 1300, 100);
    QTest::newRow("taller, crosses bottom edge")
        << QSize(200, 900 + R) << 1 << QPoint(100, 500) << desktop1024 << QRect(0, -132, 200, 900);
    QTest::newRow("taller, starts above 0")
        << QSize(200, 900 + R) << 1 << QPoint(100, 300) << desktop1024 << QRect(0, 0, 200, 900);
    // The limits are the desktop's own edges, not zero: 1030 - 100 = 930 lies left of this desktop
    // and is moved to 1024.
    QTest::newRow("desktop not at origin") << area200x100 << 1 << QPoint(1030, 5)
                                           << QRect(1024, 0, 1024, 768) << QRect(1024, 0, 200, 100);
    // A window as tall as its reserved rows has no picture rows, and a null rectangle in this
    // column stands for an empty result.
    QTest::newRow("no picture area")
        << QSize(200, R) << 1 << QPoint(500, 300) << desktop1024 << QRect();
    QTest::newRow("no width") << QSize(0, 100 + R) << 1 << QPoint(500, 300) << desktop1024
                              << QRect();
}

void TestMagnify::captureRect()
{
    QFETCH(QSize, window);
    QFETCH(int, zoom);
    QFETCH(QPoint, centre);
    QFETCH(QRect, desktop);
    QFETCH(QRect, expected);
    const QRect rect = Magnify::captureRect(window, R, zoom, centre, desktop);
    // An empty result passes wherever it lies, since its position means nothing; the other results
    // must match exactly.
    if (expected.isNull())
        QVERIFY(rect.isEmpty());
    else
        QCOMPARE(rect, expected);
}

void TestMagnify::fitDrag_data()
{
    QTest::addColumn<QSize>("window");
    QTest::addColumn<QPoint>("press");
    QTest::addColumn<QPoint>("release");
    QTest::addColumn<bool>("fitted");
    QTest::addColumn<int>("zoom");
    QTest::addColumn<QPoint>("centre");
    QTest::addColumn<QSize>("windowSize");

    const QSize w(200, 100 + R); // a 200 x 100 picture area
    // The zoom is chosen by area: 40 x 20 at 5 is 200 x 100, exactly the present picture. The
    // window then takes the enlarged size plus the reserved rows, and the centre is the middle of
    // the drag.
    QTest::newRow("40x20 exact match") << w << QPoint(100, 100) << QPoint(140, 120) << true << 5
                                       << QPoint(120, 110) << QSize(200, 100 + R);
    // The present area is 20000 pixels. Zoom 3 would give 180 x 180 = 32400, off by 12400, while
    // zoom 2 gives 14400, off by 5600, so 2 wins.
    QTest::newRow("60x60 steps down") << w << QPoint(100, 100) << QPoint(160, 160) << true << 2
                                      << QPoint(130, 130) << QSize(120, 120 + R);
    // Zoom 1 gives 8000 and zoom 2 gives 32000, both 12000 away from 20000; on such a tie the
    // larger zoom must win.
    QTest::newRow("100x80 tie keeps larger") << w << QPoint(100, 100) << QPoint(200, 180) << true
                                             << 2 << QPoint(150, 140) << QSize(200, 160 + R);
    QTest::newRow("larger than area") << w << QPoint(100, 100) << QPoint(400, 300) << true << 1
                                      << QPoint(250, 200) << QSize(300, 200 + R);
    QTest::newRow("tiny clamped to 8")
        << QSize(1000, 700 + R) << QPoint(100, 100) << QPoint(111, 111) << true << 8
        << QPoint(105, 105) << QSize(88, 88 + R);
    // At zoom 4 the width is 1200, past the desktop's 1024, and the search stops there with 4
    // kept. Zoom 5 would come closer to the area of 700000 but is not reached.
    QTest::newRow("desktop width ends loop")
        << QSize(1000, 700 + R) << QPoint(100, 100) << QPoint(400, 111) << true << 4
        << QPoint(250, 105) << QSize(1200, 44 + R);
    QTest::newRow("11 and 11 fits") << w << QPoint(100, 100) << QPoint(111, 111) << true << 8
                                    << QPoint(105, 105) << QSize(88, 88 + R);
    // Both sides must be longer than 10 pixels to count as a drag. Otherwise the press point
    // becomes the centre and the window keeps its size, as the next two rows also check.
    QTest::newRow("11 and 10 does not")
        << w << QPoint(100, 100) << QPoint(111, 110) << false << 1 << QPoint(100, 100) << w;
    QTest::newRow("10 and 50 does not")
        << w << QPoint(100, 100) << QPoint(90, 150) << false << 1 << QPoint(100, 100) << w;
    QTest::newRow("same point") << w << QPoint(7, 9) << QPoint(7, 9) << false << 1 << QPoint(7, 9)
                                << w;
    // The drag may run in any direction: the three rows from here use the other corners of the
    // first row's rectangle and expect its result.
    QTest::newRow("40x20 reversed") << w << QPoint(140, 120) << QPoint(100, 100) << true << 5
                                    << QPoint(120, 110) << QSize(200, 100 + R);
    QTest::newRow("40x20 from top-right") << w << QPoint(140, 100) << QPoint(100, 120) << true << 5
                                          << QPoint(120, 110) << QSize(200, 100 + R);
    QTest::newRow("40x20 from bottom-left") << w << QPoint(100, 120) << QPoint(140, 100) << true
                                            << 5 << QPoint(120, 110) << QSize(200, 100 + R);
}

void TestMagnify::fitDrag()
{
    QFETCH(QSize, window);
    QFETCH(QPoint, press);
    QFETCH(QPoint, release);
    QFETCH(bool, fitted);
    QFETCH(int, zoom);
    QFETCH(QPoint, centre);
    QFETCH(QSize, windowSize);
    const DragFit fit = Magnify::fitDrag(press, release, window, R, QSize(1024, 768));
    QCOMPARE(fit.fitted, fitted);
    // Without a fit the zoom carries no meaning, so the 1 in those rows is only a filler. Centre
    // and window size are defined in both outcomes and are compared below.
    if (fitted)
        QCOMPARE(fit.zoom, zoom);
    QCOMPARE(fit.centre, centre);
    QCOMPARE(fit.windowSize, windowSize);
}

// The target area is widened to qint64 before it is multiplied, as 60000 * 60000 would itself
// overflow int.
void TestMagnify::fitZoomWideDesktop()
{
    // 20000^2 * 3^2 passes the range of int; the fit must still find the exact match.
    QCOMPARE(fitZoom(20000, 20000, qint64(60000) * 60000, QSize(65536, 65536)), 3);
}

void TestMagnify::replicate_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("zoom");
    QTest::newRow("2x2 by 3") << QSize(2, 2) << 3;
    QTest::newRow("by 1") << QSize(33, 5) << 1;
    QTest::newRow("by 16") << QSize(13, 7) << 16;
    // Where stepping through the source in fixed point drifts off exact replication.
    QTest::newRow("by 6, 8400 wide") << QSize(1400, 3) << 6;
    QTest::newRow("by 7, 16800 wide") << QSize(2400, 2) << 7;
    QTest::newRow("by 7, 16800 tall") << QSize(2, 2400) << 7;
    // Every factor, with rows that are no whole number of 16-byte groups.
    for (const int zoom : { 1, 2, 3, 4, 5, 6, 7, 8, 16 })
        for (const int width : { 1, 3, 7 })
            QTest::addRow("%d wide by %d", width, zoom) << QSize(width, 3) << zoom;
}

void TestMagnify::replicate()
{
    QFETCH(QSize, size);
    QFETCH(int, zoom);
    QImage source(size, QImage::Format_RGB32);
    // Each position gets its own colour, so a misplaced pixel cannot pass by chance. Red holds the
    // low byte of x, green the next bits of x below the low four bits of y, and blue the rest of
    // y; qRgb drops bits above the eighth. For x = 300, y = 18 this is 44, 33, 1.
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            source.setPixel(x, y, qRgb(x & 0xff, (x >> 8) | (y << 4), y >> 4));

    const QImage out = Magnify::replicate(source, zoom);
    QCOMPARE(out.size(), size * zoom);
    for (int y = 0; y < out.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(out.constScanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            // Whole pixel values are compared, including the top byte, which pixel() reports as
            // 0xff for RGB32; the enlargement must carry that byte too.
            if (line[x] != source.pixel(x / zoom, y / zoom))
                QFAIL(qPrintable(QStringLiteral("pixel (%1, %2) is off").arg(x).arg(y)));
        }
    }
}

// A refresh of the same size writes into the last enlargement, unless someone still holds it.
void TestMagnify::replicateReuses()
{
    QImage source(5, 4, QImage::Format_RGB32);
    source.fill(qRgb(10, 20, 30));
    QImage target;
    Magnify::replicate(source, 3, target);
    // constBits() reads the address without detaching; bits() could copy a shared image and so
    // change the very address being compared.
    const uchar *pixels = target.constBits();

    source.fill(qRgb(40, 50, 60));
    Magnify::replicate(source, 3, target);
    QCOMPARE(target.constBits(), pixels);
    QCOMPARE(target.pixel(14, 11), qRgb(40, 50, 60));

    // This copy shares the buffer with target, so the next call has to write elsewhere. If it
    // reused the buffer, the held image would change colour along with it.
    const QImage held = target;
    source.fill(qRgb(70, 80, 90));
    Magnify::replicate(source, 3, target);
    QCOMPARE(held.pixel(14, 11), qRgb(40, 50, 60));
    QCOMPARE(target.pixel(14, 11), qRgb(70, 80, 90));

    // Another size or zoom: a buffer of the new size.
    Magnify::replicate(source, 4, target);
    // 5 x 4 by 4 is 20 x 16, so (19, 15) is the last pixel and shows that the new buffer was
    // filled to its end.
    QCOMPARE(target.size(), QSize(20, 16));
    QCOMPARE(target.pixel(19, 15), qRgb(70, 80, 90));
}

void TestMagnify::replicateArea_data()
{
    QTest::addColumn<int>("zoom");
    QTest::addColumn<QRect>("area"); // in enlarged pixels; the source is 11 x 6
    QTest::newRow("whole, by 3") << 3 << QRect(0, 0, 33, 18);
    // The area may begin partway through a block: x = 4 by 3 is the second column of source pixel
    // 1, and y = 2 the last row of source pixel 0.
    QTest::newRow("inside blocks, by 3") << 3 << QRect(4, 2, 20, 13);
    QTest::newRow("inside one block, by 16") << 16 << QRect(17, 33, 5, 3);
    QTest::newRow("one column, by 7") << 7 << QRect(40, 0, 1, 42);
    QTest::newRow("offset, by 1") << 1 << QRect(3, 1, 5, 4);
    // The enlargement is 44 x 24, so only the first 14 columns and 4 rows of this area have
    // pixels; the rest must stay unwritten.
    QTest::newRow("past the far edges, by 4") << 4 << QRect(30, 20, 40, 30);
    QTest::newRow("before the near edges, by 2") << 2 << QRect(-5, -3, 10, 8);
    // Columns run from 0 to 21, so an area starting at 22 touches none of them.
    QTest::newRow("wholly outside, by 2") << 2 << QRect(22, 0, 5, 5);
}

// Every pixel of the area as the whole enlargement has it, and not one pixel outside it.
void TestMagnify::replicateArea()
{
    QFETCH(int, zoom);
    QFETCH(QRect, area);
    QImage source(11, 6, QImage::Format_RGB32);
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x)
            source.setPixel(x, y, qRgb(x * 20, y * 40, 7));

    // The area at (2, 2) of a canvas with a border of two pixels around it.
    constexpr QRgb untouched = 0xff123456;
    QImage canvas(area.size() + QSize(4, 4), QImage::Format_RGB32);
    // Source pixels all have a blue of 7 and this filler has 0x56, so a stray write cannot be
    // mistaken for an untouched pixel.
    canvas.fill(untouched);
    // The pointer is where the area's top-left pixel belongs: two rows down and two pixels of 4
    // bytes in. The canvas's own line length is the stride, as its rows are longer than the
    // area's.
    Magnify::replicateArea(source, zoom, area, canvas.scanLine(2) + 2 * 4, canvas.bytesPerLine());

    const QRect enlarged(0, 0, source.width() * zoom, source.height() * zoom);
    for (int y = 0; y < canvas.height(); ++y) {
        for (int x = 0; x < canvas.width(); ++x) {
            const QPoint at = area.topLeft() + QPoint(x - 2, y - 2);
            const bool written
                = canvas.rect().adjusted(2, 2, -2, -2).contains(x, y) && enlarged.contains(at);
            // The division is done only inside the enlargement. It rounds towards zero, so a
            // position of -1 would otherwise pass for source pixel 0.
            const QRgb expected = written ? source.pixel(at.x() / zoom, at.y() / zoom) : untouched;
            if (canvas.pixel(x, y) != expected)
                QFAIL(qPrintable(QStringLiteral("canvas pixel (%1, %2) is off").arg(x).arg(y)));
        }
    }
}

void TestMagnify::capturePixelAt_data()
{
    QTest::addColumn<QPoint>("pos");
    QTest::addColumn<int>("zoom");
    QTest::addColumn<QPoint>("pixel");
    // The 24 rows above the picture are taken off y alone, then both are divided, rounding down:
    // 41 / 4 = 10 and (49 - 24) / 4 = 6.
    QTest::newRow("zoom 4") << QPoint(41, 49) << 4 << QPoint(10, 6);
    QTest::newRow("zoom 1, first row") << QPoint(0, 24) << 1 << QPoint(0, 0);
    QTest::newRow("zoom 1") << QPoint(17, 30) << 1 << QPoint(17, 6);
    QTest::newRow("zoom 16, block's last") << QPoint(15, 24 + 15) << 16 << QPoint(0, 0);
    QTest::newRow("zoom 16, next block") << QPoint(16, 24 + 16) << 16 << QPoint(1, 1);
}

void TestMagnify::capturePixelAt()
{
    QFETCH(QPoint, pos);
    QFETCH(int, zoom);
    QFETCH(QPoint, pixel);
    QCOMPARE(Magnify::capturePixelAt(pos, 24, zoom), pixel);
}

void TestMagnify::readoutText_data()
{
    QTest::addColumn<QPoint>("screenPos");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QRgb>("colour");
    QTest::addColumn<QString>("text");
    QTest::newRow("pure red") << QPoint(510, 306) << true << qRgb(255, 0, 0)
                              << QStringLiteral("x=510, y=306  255,  0,  0  #ff0000");
    // Colour parts are padded with spaces to three places and hex parts with zeros to two, while
    // the coordinates are not padded.
    QTest::newRow("padded, hex below 16") << QPoint(1, 2) << true << qRgb(5, 42, 200)
                                          << QStringLiteral("x=1, y=2    5, 42,200  #052ac8");
    QTest::newRow("alpha not shown") << QPoint(0, 0) << true << qRgba(1, 2, 3, 4)
                                     << QStringLiteral("x=0, y=0    1,  2,  3  #010203");
    // Without a valid pixel the text ends after the coordinates and one space, whatever colour is
    // passed.
    QTest::newRow("invalid pixel")
        << QPoint(3, 4) << false << qRgb(255, 255, 255) << QStringLiteral("x=3, y=4 ");
}

void TestMagnify::readoutText()
{
    QFETCH(QPoint, screenPos);
    QFETCH(bool, valid);
    QFETCH(QRgb, colour);
    QFETCH(QString, text);
    QCOMPARE(Magnify::readoutText(screenPos, valid, colour), text);
}

// No application object is created, so no display is needed; QImage and the geometry types work
// without one.
QTEST_APPLESS_MAIN(TestMagnify)
#include "tst_magnify.moc"
