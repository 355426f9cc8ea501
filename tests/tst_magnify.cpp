// The magnifier's arithmetic, without an X server.
#include "magnify.h"

#include <QTest>

using namespace Magnify;

namespace {
// Window heights below are written as picture height + R, so a window of 200 x (100 + R) has a 200
// x 100 picture area whatever R is. R goes to captureRect and fitDrag as their reserved rows.
constexpr int R = 48; // reserved window rows in these cases: any value serves
const QRect desktop1024(0, 0, 1024, 768);
} // namespace

// Qt Test calls a slot whose name ends in _data first, then the slot it is named after once for
// each row. A new case is therefore mostly a new row. The expected values are written out by hand
// for the geometry and worked out pixel by pixel in the image tests, so they do not depend on the
// code under test.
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
    void uncovered_data();
    void uncovered();
    void stillShown_data();
    void stillShown();
    void capturePixelAt_data();
    void capturePixelAt();
    void readoutText_data();
    void readoutText();
};

// Indexes 0 to 7 stand for zoom index + 1, and index 8 jumps to 16. The rows for 7 and 8 sit on
// either side of that jump.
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
    // QFETCH looks a column up by the variable's name and checks its type, so both must match the
    // addColumn call.
    QFETCH(int, index);
    QFETCH(int, zoom);
    // The qualifier is needed: inside the class the plain name finds this test slot, not the
    // function under test.
    QCOMPARE(Magnify::zoomForIndex(index), zoom);
}

// The capture is the picture area divided by the zoom, rounded up, put around the centre and then
// moved onto the desktop.
void TestMagnify::captureRect_data()
{
    QTest::addColumn<QSize>("window");
    QTest::addColumn<int>("zoom");
    QTest::addColumn<QPoint>("centre");
    QTest::addColumn<QRect>("desktop");
    QTest::addColumn<QRect>("expected");

    const QSize area200x100(200, 100 + R);
    // 200 / 3 and 100 / 3 round up to 67 and 34, so the enlargement leaves no uncovered strip.
    // Half of each, rounded down, is taken off the centre: 500 - 33 = 467 and 300 - 17 = 283.
    QTest::newRow("zoom 3 rounds up")
        << area200x100 << 3 << QPoint(500, 300) << desktop1024 << QRect(467, 283, 67, 34);
    QTest::newRow("zoom 1 exact") << area200x100 << 1 << QPoint(500, 300) << desktop1024
                                  << QRect(400, 250, 200, 100);
    QTest::newRow("zoom 16") << area200x100 << 16 << QPoint(500, 300) << desktop1024
                             << QRect(494, 297, 13, 7);
    // Unmoved, the capture would span x 987 to 1053 and start at y -12. It keeps its size and
    // moves to 1024 - 67 = 957 and to 0.
    QTest::newRow("top-right corner")
        << area200x100 << 3 << QPoint(1020, 5) << desktop1024 << QRect(957, 0, 67, 34);
    // Here the left and bottom edges are the ones passed: 3 - 50 = -47 becomes 0, and 766 - 25 =
    // 741 becomes 768 - 50 = 718.
    QTest::newRow("bottom-left corner")
        << area200x100 << 2 << QPoint(3, 766) << desktop1024 << QRect(0, 718, 100, 50);
    // A capture wider than the desktop cannot fit, so the edge it is lined up with depends on the
    // centre. From 600 - 650 = -50 it reaches 1250, past 1024, and is lined up with the right
    // edge: 1024 - 1300 = -276. The negative left is kept.
    QTest::newRow("wider, crosses right edge") << QSize(1300, 100 + R) << 1 << QPoint(600, 300)
                                               << desktop1024 << QRect(-276, 250, 1300, 100);
    // From 100 - 650 = -550 the capture ends at 750, short of the right edge, so it is lined up
    // with the left edge instead.
    QTest::newRow("wider, starts left of 0")
        << QSize(1300, 100 + R) << 1 << QPoint(100, 300) << desktop1024 << QRect(0, 250, 1300, 100);
    // The same rule for rows: 500 - 450 = 50 puts the bottom at 950, past 768, which gives 768 -
    // 900 = -132. With the centre at 300 the bottom is at 750, and the top goes to 0.
    QTest::newRow("taller, crosses bottom edge")
        << QSize(200, 900 + R) << 1 << QPoint(100, 500) << desktop1024 << QRect(0, -132, 200, 900);
    QTest::newRow("taller, starts above 0")
        << QSize(200, 900 + R) << 1 << QPoint(100, 300) << desktop1024 << QRect(0, 0, 200, 900);
    // The limits come from the desktop rectangle, not from 0: 1030 - 100 = 930 lies left of this
    // desktop and becomes 1024.
    QTest::newRow("desktop not at origin") << area200x100 << 1 << QPoint(1030, 5)
                                           << QRect(1024, 0, 1024, 768) << QRect(1024, 0, 200, 100);
    // A window of just the reserved rows, or of no width, has no picture to fill. The null
    // rectangle in these rows asks for an empty result.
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
    // A null expectation stands for any empty rectangle, so the position and exact form of an
    // empty result are left open.
    if (expected.isNull())
        QVERIFY(rect.isEmpty());
    else
        QCOMPARE(rect, expected);
}

// A fit picks the zoom whose enlarged drag comes closest in area to the present picture area, then
// sizes the window to that enlargement plus the reserved rows. Rows that do not fit still name a
// zoom, but it is a filler that is not compared.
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
    // 40 x 20 by 5 is 200 x 100, the picture area itself, so the window keeps its size.
    QTest::newRow("40x20 exact match") << w << QPoint(100, 100) << QPoint(140, 120) << true << 5
                                       << QPoint(120, 110) << QSize(200, 100 + R);
    // The area to match is 200 * 100 = 20000. By 2 the drag covers 14400, which is 5600 short; by
    // 3 it covers 32400, which is 12400 over. So 2 wins.
    QTest::newRow("60x60 steps down") << w << QPoint(100, 100) << QPoint(160, 160) << true << 2
                                      << QPoint(130, 130) << QSize(120, 120 + R);
    // By 1 the drag covers 8000 and by 2 it covers 32000, both 12000 away from 20000. The larger
    // zoom is kept.
    QTest::newRow("100x80 tie keeps larger") << w << QPoint(100, 100) << QPoint(200, 180) << true
                                             << 2 << QPoint(150, 140) << QSize(200, 160 + R);
    // 300 x 200 is already larger than the picture area at zoom 1, so the window grows to hold it.
    QTest::newRow("larger than area") << w << QPoint(100, 100) << QPoint(400, 300) << true << 1
                                      << QPoint(250, 200) << QSize(300, 200 + R);
    // 88 x 88 is still far below 1000 x 700, but a fit goes no higher than 8. The centre is (100 +
    // 111) / 2, rounded down to 105.
    QTest::newRow("tiny clamped to 8")
        << QSize(1000, 700 + R) << QPoint(100, 100) << QPoint(111, 111) << true << 8
        << QPoint(105, 105) << QSize(88, 88 + R);
    // By area alone a higher zoom would come closer to 1000 x 700. The search ends with the first
    // zoom whose width passes the desktop's: 900 at 3 is below 1024, 1200 at 4 is not, so 4 is the
    // result.
    QTest::newRow("desktop width ends loop")
        << QSize(1000, 700 + R) << QPoint(100, 100) << QPoint(400, 111) << true << 4
        << QPoint(250, 105) << QSize(1200, 44 + R);
    // Both sides must be longer than 10 pixels for a fit. The next rows have one side of exactly
    // 10, and there the centre is the press point and the window size stays as it was.
    QTest::newRow("11 and 11 fits") << w << QPoint(100, 100) << QPoint(111, 111) << true << 8
                                    << QPoint(105, 105) << QSize(88, 88 + R);
    QTest::newRow("11 and 10 does not")
        << w << QPoint(100, 100) << QPoint(111, 110) << false << 1 << QPoint(100, 100) << w;
    QTest::newRow("10 and 50 does not")
        << w << QPoint(100, 100) << QPoint(90, 150) << false << 1 << QPoint(100, 100) << w;
    QTest::newRow("same point") << w << QPoint(7, 9) << QPoint(7, 9) << false << 1 << QPoint(7, 9)
                                << w;
    // The drag may run in any direction: the remaining rows span the same rectangle from its other
    // corners and expect the same fit.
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
    // The zoom means something only after a fit, while the centre and window size are compared in
    // both cases.
    if (fitted)
        QCOMPARE(fit.zoom, zoom);
    QCOMPARE(fit.centre, centre);
    QCOMPARE(fit.windowSize, windowSize);
}

// 20000 * 20000 * 9 is 3600000000, above the int limit of 2147483647. The qint64 factor keeps the
// target area from overflowing here as well, and the 65536 desktop is wide enough not to end the
// search before 3.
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
    // Each source pixel gets a colour of its own, so a copy from a wrong row or column shows. Red
    // and the low half of green hold x; the high half of green and blue hold y. For x = 2399 that
    // is red 95 and green 9, since 9 * 256 + 95 = 2399. This serves for sides up to 4096.
    QImage source(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            source.setPixel(x, y, qRgb(x & 0xff, (x >> 8) | (y << 4), y >> 4));

    const QImage out = Magnify::replicate(source, zoom);
    QCOMPARE(out.size(), size * zoom);
    for (int y = 0; y < out.height(); ++y) {
        // The raw row is read, so the unused top byte of each pixel is compared too and must be
        // 0xff, as source.pixel() gives it.
        const auto *line = reinterpret_cast<const QRgb *>(out.constScanLine(y));
        for (int x = 0; x < out.width(); ++x) {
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
    // The address identifies the buffer. constBits() is used because it never detaches the image,
    // so asking does not change what is checked.
    const uchar *pixels = target.constBits();

    source.fill(qRgb(40, 50, 60));
    Magnify::replicate(source, 3, target);
    QCOMPARE(target.constBits(), pixels);
    // 5 x 4 by 3 is 15 x 12, so (14, 11) is the last pixel; it shows that the reused buffer was
    // filled to its end.
    QCOMPARE(target.pixel(14, 11), qRgb(40, 50, 60));

    // Copying a QImage shares its pixels. While this copy lives, writing in place would change it
    // too, so the enlargement must go to a separate buffer.
    const QImage held = target;
    source.fill(qRgb(70, 80, 90));
    Magnify::replicate(source, 3, target);
    QCOMPARE(held.pixel(14, 11), qRgb(40, 50, 60));
    QCOMPARE(target.pixel(14, 11), qRgb(70, 80, 90));

    // Another size or zoom: a buffer of the new size.
    Magnify::replicate(source, 4, target);
    QCOMPARE(target.size(), QSize(20, 16));
    QCOMPARE(target.pixel(19, 15), qRgb(70, 80, 90));
}

void TestMagnify::replicateArea_data()
{
    QTest::addColumn<int>("zoom");
    QTest::addColumn<QRect>("area"); // in enlarged pixels; the source is 11 x 6
    QTest::newRow("whole, by 3") << 3 << QRect(0, 0, 33, 18);
    // The area starts one column into a 3 x 3 block and on the last row of one, so the first block
    // in each direction is only partly drawn.
    QTest::newRow("inside blocks, by 3") << 3 << QRect(4, 2, 20, 13);
    // Columns 17 to 21 and rows 33 to 35 lie wholly in the block of source pixel (1, 2).
    QTest::newRow("inside one block, by 16") << 16 << QRect(17, 33, 5, 3);
    QTest::newRow("one column, by 7") << 7 << QRect(40, 0, 1, 42);
    QTest::newRow("offset, by 1") << 1 << QRect(3, 1, 5, 4);
    // The enlargement is 44 x 24, so only columns 30 to 43 and rows 20 to 23 of this area exist;
    // the rest must stay unwritten.
    QTest::newRow("past the far edges, by 4") << 4 << QRect(30, 20, 40, 30);
    // Only the last 5 columns and last 5 rows of this area have coordinates from 0 up.
    QTest::newRow("before the near edges, by 2") << 2 << QRect(-5, -3, 10, 8);
    // The enlargement is 22 pixels wide, so column 22 is the first one past it and nothing is
    // written.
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
    // The target pointer stands for the area's top left, two rows down and two pixels of 4 bytes
    // in, even where that corner lies outside the enlargement. For the area at (-5, -3), enlarged
    // pixel (0, 0) thus lands on canvas pixel (7, 5).
    QImage canvas(area.size() + QSize(4, 4), QImage::Format_RGB32);
    canvas.fill(untouched);
    Magnify::replicateArea(source, zoom, area, canvas.scanLine(2) + 2 * 4, canvas.bytesPerLine());

    const QRect enlarged(0, 0, source.width() * zoom, source.height() * zoom);
    for (int y = 0; y < canvas.height(); ++y) {
        for (int x = 0; x < canvas.width(); ++x) {
            const QPoint at = area.topLeft() + QPoint(x - 2, y - 2);
            // A pixel is expected to change only if it is inside the border and inside the
            // enlargement. The source's blue is 7 throughout, so no source colour can pass for the
            // untouched one.
            const bool written
                = canvas.rect().adjusted(2, 2, -2, -2).contains(x, y) && enlarged.contains(at);
            const QRgb expected = written ? source.pixel(at.x() / zoom, at.y() / zoom) : untouched;
            if (canvas.pixel(x, y) != expected)
                QFAIL(qPrintable(QStringLiteral("canvas pixel (%1, %2) is off").arg(x).arg(y)));
        }
    }
}

// The expected region is the old frame less the new one, cut to the capture and to the desktop. In
// the row partly off the desktop, the old frame leaves x 0 to 249 and y 720 to 767. The new frame
// still covers x 0 to 49 down to y 749, which leaves two rectangles.
void TestMagnify::uncovered_data()
{
    QTest::addColumn<QRect>("before"); // the window's frame
    QTest::addColumn<QRect>("after");
    QTest::addColumn<QRect>("capture");
    QTest::addColumn<QRect>("desktop");
    QTest::addColumn<QRegion>("expected");

    const QRect desktop(0, 0, 1024, 768);
    // The fit: the window shrinks from 1000 x 742 off the dragged rectangle.
    QTest::newRow("shrunk off the capture")
        << QRect(0, 0, 1000, 742) << QRect(0, 0, 800, 200) << QRect(100, 600, 300, 11) << desktop
        << QRegion(100, 600, 300, 11);
    QTest::newRow("shrunk off part of it")
        << QRect(0, 0, 1000, 742) << QRect(0, 0, 200, 742) << QRect(100, 600, 300, 11) << desktop
        << QRegion(200, 600, 200, 11);
    // The new frame contains the old one, so nothing is uncovered although the capture reaches
    // under both.
    QTest::newRow("grown") << QRect(0, 0, 200, 100) << QRect(0, 0, 400, 300)
                           << QRect(100, 50, 300, 100) << desktop << QRegion();
    QTest::newRow("capture clear of the window")
        << QRect(500, 500, 200, 100) << QRect(500, 500, 100, 50) << QRect(0, 0, 300, 100)
        << desktop << QRegion();
    // The frame moves: what it leaves, less what it covers again.
    QTest::newRow("moved") << QRect(0, 0, 100, 100) << QRect(50, 0, 100, 100)
                           << QRect(0, 0, 200, 200) << desktop << QRegion(0, 0, 50, 100);
    // Only what lies on the desktop is drawn again.
    QTest::newRow("partly off the desktop")
        << QRect(-50, 700, 300, 200) << QRect(-50, 700, 100, 50) << QRect(-100, 720, 400, 100)
        << desktop << (QRegion(0, 750, 250, 18) | QRegion(50, 720, 200, 30));
    QTest::newRow("same frame") << QRect(10, 10, 300, 300) << QRect(10, 10, 300, 300)
                                << QRect(20, 20, 50, 50) << desktop << QRegion();
    // A null frame covers nothing and so can uncover nothing.
    QTest::newRow("no frame before") << QRect() << QRect(10, 10, 300, 300)
                                     << QRect(20, 20, 50, 50) << desktop << QRegion();
}

void TestMagnify::uncovered()
{
    QFETCH(QRect, before);
    QFETCH(QRect, after);
    QFETCH(QRect, capture);
    QFETCH(QRect, desktop);
    QFETCH(QRegion, expected);
    QCOMPARE(Magnify::uncovered(before, after, capture, desktop), expected);
}

// A compared pixel counts as the same if it shows the last enlarged picture or the window's
// background. Pixels of the area outside the screen read are not compared at all.
void TestMagnify::stillShown_data()
{
    QTest::addColumn<QRect>("screenRect"); // the desktop's pixels read back
    QTest::addColumn<QRegion>("area");
    QTest::addColumn<QPoint>("pictureOrigin"); // of a 10 x 6 picture
    QTest::addColumn<int>("zoom");
    QTest::addColumn<QRegion>("changed"); // where the screen shows something else
    QTest::addColumn<QRegion>("background"); // where it shows the window's background
    // The counts are cast to qint64 in the rows because a row's values must have exactly the
    // column's type; a plain int would be refused.
    QTest::addColumn<qint64>("compared");
    QTest::addColumn<qint64>("same");
    QTest::addColumn<bool>("captured"); // false: no capture was shown yet

    const QRegion none;
    // At 400% the picture covers 40 x 24 pixels.
    QTest::newRow("all old") << QRect(100, 100, 40, 24) << QRegion(100, 100, 40, 24)
                             << QPoint(100, 100) << 4 << none << none << qint64(960) << qint64(960) << true;
    QTest::newRow("all new") << QRect(100, 100, 40, 24) << QRegion(100, 100, 40, 24)
                             << QPoint(100, 100) << 4 << QRegion(100, 100, 40, 24) << none
                             << qint64(960) << qint64(0) << true;
    QTest::newRow("one pixel new")
        << QRect(100, 100, 40, 24) << QRegion(100, 100, 40, 24) << QPoint(100, 100) << 4
        << QRegion(139, 123, 1, 1) << none << qint64(960) << qint64(959) << true;
    // Past the picture the window showed its background.
    QTest::newRow("area past the picture")
        << QRect(0, 0, 300, 300) << QRegion(80, 80, 100, 100) << QPoint(100, 100) << 4
        << QRegion(80, 80, 20, 100) << none << qint64(10000) << qint64(960) << true;
    // The picture accounts for 960 of the 10000 pixels and the background for the other 9040, so
    // the whole area still looks old. In the row before, those 9040 show other colours and only
    // 960 match.
    QTest::newRow("background past the picture")
        << QRect(0, 0, 300, 300) << QRegion(80, 80, 100, 100) << QPoint(100, 100) << 4 << none
        << (QRegion(80, 80, 100, 100) - QRegion(100, 100, 40, 24)) << qint64(10000)
        << qint64(10000) << true;
    // Of the 40 x 24 area only the 10 x 10 corner that was read can be compared.
    QTest::newRow("area past the screen read")
        << QRect(100, 100, 10, 10) << QRegion(100, 100, 40, 24) << QPoint(100, 100) << 4
        << none << none << qint64(100) << qint64(100) << true;
    // The parts hold 4 + 2 pixels and one of them has changed, which leaves 5 of 6. The gap
    // between the parts must not be counted.
    QTest::newRow("two parts, by 1")
        << QRect(0, 0, 50, 50) << (QRegion(5, 4, 2, 2) | QRegion(8, 3, 2, 1)) << QPoint(0, 0)
        << 1 << QRegion(9, 3, 1, 1) << none << qint64(6) << qint64(5) << true;
    // Only what the screen read holds.
    QTest::newRow("nothing in common") << QRect(0, 0, 50, 50) << QRegion(200, 200, 5, 5)
                                       << QPoint(0, 0) << 2 << none << none << qint64(0) << qint64(0) << true;
    QTest::newRow("empty area") << QRect(0, 0, 50, 50) << QRegion() << QPoint(0, 0) << 2 << none << none
                                << qint64(0) << qint64(0) << true;
    // The picture view shrunk first: the window's background shows where it was.
    QTest::newRow("background where the picture was")
        << QRect(100, 100, 40, 24) << QRegion(100, 100, 40, 24) << QPoint(100, 100) << 4 << none
        << QRegion(100, 110, 40, 14) << qint64(960) << qint64(960) << true;
    // The two changed rows of 40 pixels are the only mismatch: 960 - 80 = 880.
    QTest::newRow("background and new pixels")
        << QRect(100, 100, 40, 24) << QRegion(100, 100, 40, 24) << QPoint(100, 100) << 4
        << QRegion(100, 100, 40, 2) << QRegion(100, 110, 40, 14) << qint64(960) << qint64(880) << true;
    // Before the first capture the picture area showed only the background.
    QTest::newRow("nothing captured yet, window still there")
        << QRect(100, 100, 60, 40) << QRegion(100, 100, 60, 40) << QPoint(100, 100) << 4 << none
        << QRegion(100, 100, 60, 40) << qint64(2400) << qint64(2400) << false;
    // The picture is still drawn on this screen, but with a null image as the last one shown only
    // the background could match.
    QTest::newRow("nothing captured yet, window gone")
        << QRect(100, 100, 60, 40) << QRegion(100, 100, 60, 40) << QPoint(100, 100) << 4 << none
        << none << qint64(2400) << qint64(0) << false;
    // At zoom 0 there is no enlargement to compare with, so even an area inside the screen read
    // counts nothing.
    QTest::newRow("zoom 0") << QRect(0, 0, 50, 50) << QRegion(0, 0, 5, 5) << QPoint(0, 0) << 0
                            << none << none << qint64(0) << qint64(0) << true;
}

void TestMagnify::stillShown()
{
    QFETCH(QRect, screenRect);
    QFETCH(QRegion, area);
    QFETCH(QPoint, pictureOrigin);
    QFETCH(int, zoom);
    QFETCH(QRegion, changed);
    QFETCH(QRegion, background);
    QFETCH(qint64, compared);
    QFETCH(qint64, same);
    QFETCH(bool, captured);

    const QRgb windowGrey = 0xffefefef;
    QImage picture(10, 6, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(x * 20, y * 40, 7));
    const QImage shown = captured ? picture : QImage();
    // The screen: the picture enlarged where it was, another grey elsewhere, its complement
    // where something else is drawn now, and the window's grey where that shows. The alpha channel that X leaves undefined does not count.
    QImage screen(screenRect.size(), QImage::Format_RGB32);
    for (int y = 0; y < screen.height(); ++y)
        for (int x = 0; x < screen.width(); ++x) {
            const QPoint at = screenRect.topLeft() + QPoint(x, y);
            // Offsets left of or above the picture are negative. They have to be ruled out before
            // the division, which rounds toward zero: -1 / 4 is 0 and would wrongly pick the first
            // column.
            const QPoint inPicture = at - pictureOrigin;
            QRgb value = 0x00e0e0e0;
            if (zoom > 0 && inPicture.x() >= 0 && inPicture.y() >= 0
                && inPicture.x() < picture.width() * zoom && inPicture.y() < picture.height() * zoom)
                value = picture.pixel(inPicture.x() / zoom, inPicture.y() / zoom) & 0x00ffffffu;
            // The complement differs from the original in every colour bit, so a changed pixel
            // cannot match the picture by chance, and none of these complements equals the
            // window's grey.
            if (changed.contains(at))
                value = ~value & 0x00ffffffu;
            // This comes last, so the background wins where both regions hold a pixel.
            if (background.contains(at))
                value = windowGrey;
            screen.setPixel(x, y, value);
        }
    const Magnify::StillShown result
        = Magnify::stillShown(screen, screenRect.topLeft(), area, shown, pictureOrigin, zoom, windowGrey);
    QCOMPARE(result.compared, compared);
    QCOMPARE(result.same, same);
    // With nothing compared, 0 of 0 equal pixels must not pass as the old picture still being
    // shown.
    QCOMPARE(result.showsOld(), compared > 0 && same == compared);
}

void TestMagnify::capturePixelAt_data()
{
    QTest::addColumn<QPoint>("pos");
    QTest::addColumn<int>("zoom");
    QTest::addColumn<QPoint>("pixel");
    // 24 rows lie above the picture in these cases: 41 / 4 = 10 and (49 - 24) / 4 = 6, both
    // rounded down.
    QTest::newRow("zoom 4") << QPoint(41, 49) << 4 << QPoint(10, 6);
    QTest::newRow("zoom 1, first row") << QPoint(0, 24) << 1 << QPoint(0, 0);
    QTest::newRow("zoom 1") << QPoint(17, 30) << 1 << QPoint(17, 6);
    // Offset 15 is the last in a block of 16 and 16 the first of the next, so these two rows pin
    // the block's edge.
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
    // Decimal values are padded with spaces to three places and hex pairs with a zero: 5, 42 and
    // 200 become 05, 2a and c8.
    QTest::newRow("padded, hex below 16") << QPoint(1, 2) << true << qRgb(5, 42, 200)
                                          << QStringLiteral("x=1, y=2    5, 42,200  #052ac8");
    QTest::newRow("alpha not shown") << QPoint(0, 0) << true << qRgba(1, 2, 3, 4)
                                     << QStringLiteral("x=0, y=0    1,  2,  3  #010203");
    // Without a valid pixel the colour is left out, even though one is passed in, and the text
    // ends in a single space.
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

// This main creates no application object, which is enough for tests that use only value types
// such as QImage, QRect and QRegion.
QTEST_APPLESS_MAIN(TestMagnify)
#include "tst_magnify.moc"
