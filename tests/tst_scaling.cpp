// How the picture is cut for the X server, and when the server is asked at all: no server
// needed.
#include "x11/xrenderscaler.h"

#include <QTest>

// Tests two functions, scaleTiles and canScaleOnServer, against tables of inputs and expected
// results. Qt Test runs each test slot once for every row that its _data slot adds, and QFETCH
// reads the columns of the current row by name. The tile tests first compare exact lists, then
// check general properties over several zooms. The server test starts from traits that pass and
// alters them one at a time. Declaring the metatype lets XServerTraits be such a column.
Q_DECLARE_METATYPE(XServerTraits)

class TestScaling : public QObject
{
    Q_OBJECT

private slots:
    void tiles_data();
    void tiles();
    void tilesCoverOnce_data();
    void tilesCoverOnce();
    void serverCanScale_data();
    void serverCanScale();
};

void TestScaling::tiles_data()
{
    QTest::addColumn<QSize>("capture");
    QTest::addColumn<int>("zoom");
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QList<ScaleTile>>("expected");
    // The enlargement is 201x102 pixels, slightly more than the area, so the single tile is
    // clipped to the area.
    QTest::newRow("small, 300%") << QSize(67, 34) << 3 << QRect(0, 0, 200, 100)
                                 << QList<ScaleTile> { { QRect(0, 0, 200, 100), QPoint(0, 0) } };
    QTest::newRow("area beyond the enlargement")
        << QSize(10, 5) << 2 << QRect(0, 0, 50, 50)
        << QList<ScaleTile> { { QRect(0, 0, 20, 10), QPoint(0, 0) } };
    // 4096 / 6 * 6 = 4092: every tile starts on a whole captured pixel.
    QTest::newRow("wide, 600%") << QSize(1400, 3) << 6 << QRect(0, 0, 8400, 18)
                                << QList<ScaleTile> { { QRect(0, 0, 4092, 18), QPoint(0, 0) },
                                       { QRect(4092, 0, 4092, 18), QPoint(682, 0) },
                                       { QRect(8184, 0, 216, 18), QPoint(1364, 0) } };
    // The step is 4096 / 7 * 7 = 4095, so the ten columns from 4090 split into five and five. A
    // source is the captured pixel where the whole tile starts, not the one under the clipped
    // target: the first stays at 0 although its target begins at 4090.
    QTest::newRow("part of a wide one, 700%")
        << QSize(2400, 3) << 7 << QRect(4090, 1, 10, 2)
        << QList<ScaleTile> { { QRect(4090, 1, 5, 2), QPoint(0, 0) },
               { QRect(4095, 1, 5, 2), QPoint(585, 0) } };
    QTest::newRow("tall, 100%") << QSize(3, 5000) << 1 << QRect(0, 0, 3, 5000)
                                << QList<ScaleTile> { { QRect(0, 0, 3, 4096), QPoint(0, 0) },
                                       { QRect(0, 4096, 3, 904), QPoint(0, 4096) } };
    // A default QSize is -1x-1, which must yield no tiles.
    QTest::newRow("empty capture") << QSize() << 2 << QRect(0, 0, 10, 10) << QList<ScaleTile>();
    QTest::newRow("area outside") << QSize(10, 10) << 2 << QRect(30, 0, 10, 10)
                                  << QList<ScaleTile>();
}

void TestScaling::tiles()
{
    QFETCH(QSize, capture);
    QFETCH(int, zoom);
    QFETCH(QRect, area);
    QFETCH(QList<ScaleTile>, expected);
    QCOMPARE(scaleTiles(capture, zoom, area), expected);
}

void TestScaling::tilesCoverOnce_data()
{
    QTest::addColumn<int>("zoom");
    // 3, 5, 6 and 7 do not divide 4096, so their tiles are a little smaller than the limit.
    for (const int zoom : { 1, 2, 3, 4, 5, 6, 7, 8, 16 })
        QTest::addRow("%d00%%", zoom) << zoom;
}

// Whatever the zoom, the tiles cover the enlargement exactly once, none is larger than the
// limit, and each one's source is the captured pixel under its corner.
void TestScaling::tilesCoverOnce()
{
    QFETCH(int, zoom);
    // Adding one pixel after the division keeps the enlargement just over 20000x9000 at each zoom,
    // so it needs several tiles both ways, with partial ones at the far edges.
    const QSize capture(20000 / zoom + 1, 9000 / zoom + 1);
    const QRect whole(QPoint(0, 0), capture * zoom);
    QRegion covered;
    qint64 pixels = 0;
    for (const ScaleTile &tile : scaleTiles(capture, zoom, whole)) {
        QVERIFY(tile.target.width() <= maxScaleTile && tile.target.height() <= maxScaleTile);
        // Both sides are the distance from the tile's start to its target. At 600%, a target at
        // 4092 with source 682 gives 4092 - 682 * 6 = 0, and 4092 % 4092 = 0.
        QCOMPARE(tile.target.x() - tile.source.x() * zoom,
            tile.target.x() % (maxScaleTile / zoom * zoom));
        QCOMPARE(tile.target.y() - tile.source.y() * zoom,
            tile.target.y() % (maxScaleTile / zoom * zoom));
        covered += tile.target;
        pixels += qint64(tile.target.width()) * tile.target.height();
    }
    // The region shows gaps or excess but hides overlaps, since a union counts a pixel once. The
    // sum of the tile areas below exposes those.
    QCOMPARE(covered, QRegion(whole));
    QCOMPARE(pixels, qint64(whole.width()) * whole.height());
}

void TestScaling::serverCanScale_data()
{
    QTest::addColumn<XServerTraits>("traits");
    QTest::addColumn<bool>("expected");
    // The baseline that passes. Each later row resets t to it and changes one trait, so a failing
    // row points at a single condition.
    XServerTraits local;
    local.local = local.sharedMemory = local.sharedPixmaps = local.render = true;
    local.rootDepth = 24;
    local.bitsPerPixel24 = 32;
    local.lsbFirst = local.rgbFormat = true;
    QTest::newRow("local, 24 bits") << local << true;
    XServerTraits t = local;
    t.rootDepth = 32;
    QTest::newRow("32 bits deep") << t << true;
    t = local;
    t.rootDepth = 16;
    QTest::newRow("16 bits deep") << t << false;
    t = local;
    t.local = false;
    QTest::newRow("remote (TCP)") << t << false;
    t = local;
    t.sharedMemory = false;
    QTest::newRow("no MIT-SHM 1.2") << t << false;
    t = local;
    t.sharedPixmaps = false;
    QTest::newRow("no shared pixmaps") << t << false;
    t = local;
    t.render = false;
    QTest::newRow("no Render 0.6") << t << false;
    t = local;
    t.bitsPerPixel24 = 24;
    QTest::newRow("packed 24-bit pixels") << t << false;
    t = local;
    t.lsbFirst = false;
    QTest::newRow("most significant byte first") << t << false;
    t = local;
    t.rgbFormat = false;
    QTest::newRow("no x8r8g8b8 format") << t << false;
}

void TestScaling::serverCanScale()
{
    QFETCH(XServerTraits, traits);
    QFETCH(bool, expected);
    QCOMPARE(canScaleOnServer(traits), expected);
}

QTEST_APPLESS_MAIN(TestScaling)
#include "tst_scaling.moc"
