// The PipeWire connection against a producer of the test's own, through a real PipeWire and
// its session manager (run by tests/pipewire-run.sh): a stream that offers one pixel layout
// alone, as 10-bit and HDR desktops do, each pixel of its known picture checked as the capture
// reads it; and buffers whose fields or cursor metadata do not fit the memory that they come
// in, which keep the last picture and are told as unreadable.
#include "portal/pipewireconnection.h"
#include "portal/pipewireframe.h"
#include "portal/portallayout.h"
#include "testproducer.h"

#include <QTest>

#include <memory>

Q_DECLARE_METATYPE(spa_video_format)

namespace {

using namespace TestProducer;

// The stream's latest frame as a capture reads it: Format_RGB32, every pixel opaque.
QImage captured(const PipeWireConnection &consumer, int index)
{
    QImage image;
    const QRect area(QPoint(0, 0), frameSize);
    if (!PortalLayout::copy(area, { { area, consumer.frame(index) } }, image))
        return QImage();
    return image;
}

} // namespace

class TestPipeWire : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void oneLayoutOffered_data();
    void oneLayoutOffered();
    void bufferThatDoesNotFit_data();
    void bufferThatDoesNotFit();
    void cursorBitmapOutsideMetadata();

private:
    // A producer of `format` and the connection's stream from it, with its first frame in.
    bool connectTo(spa_video_format format);
    // Has the producer fill the next buffers as told, and waits until the connection has
    // taken some of them.
    bool sendAndWait(const Fill &fill);

    std::unique_ptr<Producer> producer;
    std::unique_ptr<PipeWireConnection> consumer;
    int index = -1;
};

void TestPipeWire::initTestCase()
{
    pw_init(nullptr, nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(PipeWireConnection(-1).isConnected(), 5000);
}

void TestPipeWire::init()
{
    index = -1;
}

void TestPipeWire::cleanup()
{
    consumer.reset();
    producer.reset();
}

bool TestPipeWire::connectTo(spa_video_format format)
{
    producer = std::make_unique<Producer>(format);
    if (!QTest::qWaitFor([&] { return producer->nodeId() != SPA_ID_INVALID; }, 5000))
        return false;
    consumer = std::make_unique<PipeWireConnection>(-1);
    if (!consumer->isConnected())
        return false;
    index = consumer->addStream(producer->nodeId(), frameSize);
    return QTest::qWaitFor(
               [&] { return consumer->hasFrame(index) || consumer->streamEnded(index); }, 10000)
        && consumer->hasFrame(index);
}

bool TestPipeWire::sendAndWait(const Fill &fill)
{
    producer->setFill(fill);
    // Buffers filled before the change may still be on their way: a few more than PipeWire
    // holds.
    const int sent = producer->sent();
    const bool came = QTest::qWaitFor([&] { return producer->sent() >= sent + 12; }, 5000);
    consumer->dispatch();
    QTest::qWait(50);
    consumer->dispatch();
    return came;
}

void TestPipeWire::oneLayoutOffered_data()
{
    QTest::addColumn<spa_video_format>("format");
    QTest::addColumn<int>("qtFormat"); // QImage's own for those bytes, where it has one
    QTest::newRow("BGRx") << SPA_VIDEO_FORMAT_BGRx << int(QImage::Format_RGB32);
    QTest::newRow("BGRA") << SPA_VIDEO_FORMAT_BGRA << int(QImage::Format_ARGB32);
    QTest::newRow("RGBx") << SPA_VIDEO_FORMAT_RGBx << int(QImage::Format_RGBX8888);
    QTest::newRow("RGBA") << SPA_VIDEO_FORMAT_RGBA << int(QImage::Format_RGBA8888);
    QTest::newRow("xRGB") << SPA_VIDEO_FORMAT_xRGB << int(QImage::Format_Invalid);
    QTest::newRow("xBGR") << SPA_VIDEO_FORMAT_xBGR << int(QImage::Format_Invalid);
    QTest::newRow("xRGB_210LE") << SPA_VIDEO_FORMAT_xRGB_210LE << int(QImage::Format_RGB30);
    QTest::newRow("xBGR_210LE") << SPA_VIDEO_FORMAT_xBGR_210LE << int(QImage::Format_BGR30);
}

// A desktop that offers one layout alone: the stream takes it, and the capture shows the
// producer's picture exactly, each channel at 8 bits as QImage converts it.
void TestPipeWire::oneLayoutOffered()
{
    QFETCH(spa_video_format, format);
    QFETCH(int, qtFormat);
    QVERIFY(connectTo(format));
    QVERIFY(!consumer->frameUnreadable(index));
    QCOMPARE(consumer->frame(index).size(), frameSize);
    QCOMPARE(
        firstWrongPixel(captured(*consumer, index), format, QImage::Format(qtFormat)), QString());
}

void TestPipeWire::bufferThatDoesNotFit_data()
{
    QTest::addColumn<Fill>("fill");
    QTest::addColumn<bool>("unreadable"); // or a buffer without a picture, which is no fault
    const qint64 picture = qint64(strideBytes) * frameSize.height();
    Fill fill;
    fill.picture = false;
    Fill f = fill;
    f.stride = frameSize.width() * 4 - 4;
    QTest::newRow("rows shorter than the picture's") << f << true;
    f = fill;
    f.stride = -strideBytes;
    QTest::newRow("a stride below 0") << f << true;
    f = fill;
    f.stride = strideBytes - 2;
    QTest::newRow("a stride off 32-bit boundaries") << f << true;
    f = fill;
    f.stride = 0x40000000;
    QTest::newRow("a stride far past the plane") << f << true;
    f = fill;
    f.offset = picture;
    QTest::newRow("a chunk that begins past the plane") << f << true;
    f = fill;
    f.offset = 0xfffffffc;
    f.size = 8;
    QTest::newRow("an offset near 2^32") << f << true;
    f = fill;
    f.size = picture - 1;
    QTest::newRow("a chunk shorter than the picture") << f << true;
    f = fill;
    f.size = 0xffffffff;
    QTest::newRow("a chunk larger than the plane") << f << true;
    f = fill;
    f.size = 0;
    QTest::newRow("no picture: the pointer alone") << f << false;
    f = fill;
    f.flags = SPA_CHUNK_FLAG_CORRUPTED;
    QTest::newRow("no picture: marked corrupted") << f << false;
}

// Buffers whose chunk does not fit the memory that they come in: the frame stays the last one
// that could be read, told as unreadable, and the next good buffer is read again.
void TestPipeWire::bufferThatDoesNotFit()
{
    QFETCH(Fill, fill);
    QFETCH(bool, unreadable);
    QVERIFY(connectTo(SPA_VIDEO_FORMAT_BGRx));
    const QImage before = captured(*consumer, index);
    QCOMPARE(firstWrongPixel(before, SPA_VIDEO_FORMAT_BGRx, QImage::Format_RGB32), QString());

    // (Good buffers may still be on their way at first.)
    QVERIFY(sendAndWait(fill));
    const int frames = consumer->framesReceived(index);
    QVERIFY(sendAndWait(fill));
    QCOMPARE(consumer->frameUnreadable(index), unreadable);
    QCOMPARE(consumer->framesReceived(index), frames);
    QCOMPARE(captured(*consumer, index), before);

    QVERIFY(sendAndWait(Fill()));
    QVERIFY(consumer->framesReceived(index) > frames);
    QVERIFY(!consumer->frameUnreadable(index));
    QCOMPARE(
        firstWrongPixel(captured(*consumer, index), SPA_VIDEO_FORMAT_BGRx, QImage::Format_RGB32),
        QString());
}

// The pointer's image, where the metadata says that it lies outside the metadata, tells no
// size; the pointer's place still counts.
void TestPipeWire::cursorBitmapOutsideMetadata()
{
    QVERIFY(connectTo(SPA_VIDEO_FORMAT_BGRx));
    Fill fill;
    fill.cursor = true;
    fill.position = QPoint(30, 12);
    fill.hotspot = QPoint(2, 3);
    fill.bitmapSize = QSize(16, 20);
    QVERIFY(sendAndWait(fill));
    QCOMPARE(consumer->pointerInFrame(index), QRect(28, 9, 16, 20));
    // An image said to be larger than the room for it, then one past the metadata's end.
    fill.position = QPoint(40, 12);
    fill.bitmapSize = QSize(600, 600);
    QVERIFY(sendAndWait(fill));
    QCOMPARE(consumer->pointerInFrame(index), QRect(38, 9, 16, 20));
    fill.bitmapSize = QSize(8, 8);
    fill.bitmapOffset = 1u << 30;
    QVERIFY(sendAndWait(fill));
    QCOMPARE(consumer->pointerInFrame(index), QRect(38, 9, 16, 20));
    QVERIFY(!consumer->frameUnreadable(index));
}

QTEST_GUILESS_MAIN(TestPipeWire)
#include "tst_pipewire.moc"
