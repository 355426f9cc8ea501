// The screen through the ScreenCast portal on GNOME Shell as it ships (gnome-shell with two
// monitors side by side, xdg-desktop-portal-gnome and its own "Screen Share" dialog, run by
// tests/gnomeshell-run.sh): the dialog answered through AT-SPI as a person with assistive
// technology answers it, then picks on each monitor, every pixel of the picture and the
// readout checked with real pointer input; a refusal, after which one click asks again; and
// only one monitor shared, where a click on the other is answered at once.
#include "capture/capturebackend.h"
#include "magnify.h"
#include "mutterserver.h"
#include "portal/portalcapture.h"
#include "testmain.h"
#include "xtestserver.h"
#include "zoomlet.h"

#include <QProcess>
#include <QScreen>
#include <QTest>

#include <memory>

using XTestServer::patternAt;

namespace {

using namespace MutterServer;

// gnome-shell's top bar over the top of monitor A: nothing of the test's is known there.
constexpr int topBarHeightPx = 32;

// How many pixels of `actual` are not those of `expected`, of how many.
struct Count
{
    qint64 wrong = 0;
    qint64 all = 0;
};

Count countMismatches(const QImage &actual, const QImage &expected)
{
    Count count;
    if (actual.size() != expected.size()) {
        count.wrong = count.all = qint64(expected.width()) * expected.height();
        return count;
    }
    for (int y = 0; y < actual.height(); ++y)
        for (int x = 0; x < actual.width(); ++x) {
            ++count.all;
            if ((actual.pixel(x, y) & 0xffffff) != (expected.pixel(x, y) & 0xffffff))
                ++count.wrong;
        }
    return count;
}

// The dialog's helper (tests/portal/gnome-share-dialog.py), waiting for the next dialog.
class DialogAnswer
{
public:
    explicit DialogAnswer(const QStringList &answer)
    {
        helper.setProcessChannelMode(QProcess::MergedChannels);
        helper.start(QStringLiteral("/usr/bin/python3"),
            QStringList { qEnvironmentVariable("ZOOMLET_SHARE_DIALOG") } + answer);
    }
    ~DialogAnswer()
    {
        if (helper.state() != QProcess::NotRunning) {
            helper.kill();
            helper.waitForFinished(2000);
        }
    }
    // True once the helper has answered a dialog; what it said goes to the log.
    bool answered()
    {
        if (!QTest::qWaitFor([this] { return helper.state() == QProcess::NotRunning; }, 30000))
            return false;
        qInfo("%s", helper.readAll().trimmed().constData());
        return helper.exitStatus() == QProcess::NormalExit && helper.exitCode() == 0;
    }

private:
    QProcess helper;
};

const QStringList shareBoth = { QStringLiteral("--share"), QStringLiteral("0,1") };

// The dialog's helper watching, while the program has the desktop's permission, for dialogs
// that nobody asked for: it answers each one (so that the run goes on) and tells it.
class DialogWatch
{
public:
    void start()
    {
        stop();
        helper = std::make_unique<QProcess>();
        helper->setProcessChannelMode(QProcess::MergedChannels);
        helper->start(QStringLiteral("/usr/bin/python3"),
            QStringList { qEnvironmentVariable("ZOOMLET_SHARE_DIALOG"), QStringLiteral("--watch"),
                QStringLiteral("--timeout"), QStringLiteral("3600") }
                + shareBoth);
        helper->waitForStarted(5000);
    }
    // Ends the watch; the dialogs that came meanwhile, as the helper told them.
    QStringList stop()
    {
        QStringList seen;
        if (!helper)
            return seen;
        helper->kill();
        helper->waitForFinished(2000);
        for (const QByteArray &line : helper->readAll().split('\n'))
            if (line.contains("unasked dialog"))
                seen.append(QString::fromUtf8(line));
        helper.reset();
        return seen;
    }
    ~DialogWatch() { stop(); }

private:
    std::unique_ptr<QProcess> helper;
};

} // namespace

class TestGnomeShell : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void pickOnEachMonitor_data();
    void pickOnEachMonitor();
    void refusalThenOneClickAsksAgain();
    void partialShare();

private:
    // The capture against the pattern, and the window's picture on the screen against the
    // capture enlarged; counted, and told in the log.
    void checkPixels(const QList<QRect> &shared = { monitorA, monitorB });
    // Real motion over the picture at each zoom step: the status line names the pixel under
    // the pointer and its colour; and every pixel again at that zoom.
    void checkReadout(const QList<int> &zoomIndices);

    std::unique_ptr<MagWidget> w;
    std::vector<std::unique_ptr<PatternWindow>> patterns;
    RemoteInput input;
    // From the answer of the dialog that a test asked for until the test ends, no other may
    // come: a person would be asked again.
    DialogWatch watch;
};

void TestGnomeShell::initTestCase()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("ZOOMLET_SHARE_DIALOG"), "not inside gnomeshell-run.sh");
    QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::screens().size(), 2, 5000);
    QVERIFY(showPatterns(patterns));
    QVERIFY(input.open());
    QTest::qWait(200);
}

void TestGnomeShell::cleanupTestCase()
{
    input.close();
    patterns.clear();
}

void TestGnomeShell::init()
{
    w = std::make_unique<MagWidget>();
    QCOMPARE(QString::fromLatin1(w->screenGrabber().backend().name()), QStringLiteral("portal"));
    w->move(40, topBarHeightPx + 60);
    w->resize(320, 200 + w->reserved());
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    QTRY_VERIFY_WITH_TIMEOUT(w->geometry().top() > topBarHeightPx, 3000);
    QTest::qWait(100);
}

void TestGnomeShell::cleanup()
{
    const QStringList unasked = watch.stop();
    QVERIFY2(unasked.isEmpty(), qPrintable(unasked.join(QLatin1String("; "))));
    w.reset();
    QTest::qWait(50);
}

void TestGnomeShell::checkPixels(const QList<QRect> &shared)
{
    const QRect rect = w->captureArea();
    QVERIFY(rect.top() >= topBarHeightPx || !rect.intersects(monitorA));
    const Count capture = countMismatches(w->capture(), patternOver(rect, shared));
    qInfo("capture of %d,%d %dx%d at %d00%%: %lld of %lld pixels wrong", rect.x(), rect.y(),
        rect.width(), rect.height(), w->zoom(), capture.wrong, capture.all);
    QCOMPARE(firstMismatch(w->capture(), patternOver(rect, shared)), QString());

    // The picture as the compositor shows it, read back through the same cast; it shows a
    // repaint in its next frame.
    const QRect area = w->pictureArea().translated(w->mapToGlobal(QPoint(0, 0)));
    const QImage source = w->capture();
    const int zoom = w->zoom();
    QImage expected(area.size(), QImage::Format_RGB32);
    for (int y = 0; y < area.height(); ++y)
        for (int x = 0; x < area.width(); ++x)
            expected.setPixel(x, y, source.pixel(x / zoom, y / zoom));
    QImage shown;
    Count picture;
    (void)QTest::qWaitFor(
        [&] {
            if (!w->screenGrabber().grab(area, w->screenGrabber().desktopRect(), shown))
                return false;
            picture = countMismatches(shown, expected);
            return picture.wrong == 0;
        },
        3000);
    qInfo("picture on the screen: %lld of %lld pixels wrong", picture.wrong, picture.all);
    QCOMPARE(firstMismatch(shown, expected), QString());
}

void TestGnomeShell::checkReadout(const QList<int> &zoomIndices)
{
    for (int index : zoomIndices) {
        w->setZoom(index);
        QTRY_VERIFY_WITH_TIMEOUT(!w->capture().isNull(), 3000);
        const int zoom = w->zoom();
        const QRect rect = w->captureArea();
        int told = 0;
        const QRect picture = w->pictureArea();
        for (const QPoint &windowPos : { picture.topLeft(), picture.topLeft() + QPoint(5, 7),
                 picture.topLeft() + QPoint(41, 49), picture.topLeft() + QPoint(170, 130),
                 picture.bottomRight() }) {
            QVERIFY(input.moveTo(w->mapToGlobal(windowPos)));
            const QPoint pixel = Magnify::capturePixelAt(windowPos, w->pictureTop(), zoom);
            const QPoint onScreen = rect.topLeft() + pixel;
            const QString expected
                = Magnify::readoutText(onScreen, true, patternAt(onScreen.x(), onScreen.y()));
            QTRY_COMPARE_WITH_TIMEOUT(statusOf(*w), expected, 3000);
            ++told;
        }
        qInfo("readout at %d00%%: %d of %d places named with their colour", zoom, told, told);
        checkPixels();
    }
}

void TestGnomeShell::pickOnEachMonitor_data()
{
    QTest::addColumn<QPoint>("spot");
    QTest::newRow("monitor A") << QPoint(900, 500);
    QTest::newRow("monitor B") << QPoint(1900, 600);
}

void TestGnomeShell::pickOnEachMonitor()
{
    QFETCH(QPoint, spot);
    DialogAnswer answer(shareBoth);
    QVERIFY(realPick(*w, input, spot, spot));
    QVERIFY2(answer.answered(), "the Screen Share dialog was not answered");
    watch.start();
    QCOMPARE(w->center(), spot);
    QCOMPARE(w->screenGrabber().desktopRect(), monitorA | monitorB);
    checkPixels();
    checkReadout({ 0, 1, 2 });

    // A second pick keeps the permission: no second dialog (the watch tells any).
    const QPoint next = spot + QPoint(-50, -30);
    QVERIFY(realPick(*w, input, next, next));
    QCOMPARE(w->center(), next);
    checkPixels();

    // With nothing to capture the cast ends; the next capture opens it again with the
    // desktop's token, and no dialog either, twice over.
    const auto &session
        = dynamic_cast<PortalCapture &>(w->screenGrabber().backend()).portalSession();
    for (int round = 0; round < 2; ++round) {
        const int restored = session.sessionsRestored();
        QTRY_VERIFY_WITH_TIMEOUT(!session.isRunning(), PortalSession::idleEndMs + 3000);
        w->setZoom(1);
        QTRY_VERIFY_WITH_TIMEOUT(session.isRunning(), 10000);
        QCOMPARE(session.sessionsRestored(), restored + 1);
        QCOMPARE(session.sessionsAsked(), 1);
        checkPixels();
        w->setZoom(0);
    }
}

void TestGnomeShell::refusalThenOneClickAsksAgain()
{
    DialogAnswer cancel({ QStringLiteral("--cancel") });
    // The click that arms the pick asks; the refusal ends the pick, and says so.
    const QPoint inside = w->mapToGlobal(QPoint(w->width() / 2, w->pictureTop() + 4));
    QVERIFY(input.click(inside));
    QVERIFY2(cancel.answered(), "the Screen Share dialog was not cancelled");
    QTRY_VERIFY_WITH_TIMEOUT(statusOf(*w).contains(QStringLiteral("not allowed")), 5000);
    QVERIFY(!w->isPicking());
    QVERIFY(pickSurfaces().isEmpty());
    QVERIFY(w->capture().isNull());

    // One click asks again, and is allowed this time: the click that arms the pick brings
    // the dialog back, and once it is answered the pick is up on both monitors.
    DialogAnswer share(shareBoth);
    QVERIFY(arm(*w, input));
    QVERIFY2(share.answered(), "one click after the refusal brought no dialog");
    watch.start();
    const QPoint spot(1000, 300);
    QVERIFY(input.press(spot));
    QTRY_COMPARE_WITH_TIMEOUT(w->center(), spot, 5000);
    QVERIFY(input.release(spot));
    QTRY_VERIFY_WITH_TIMEOUT(!w->isPicking(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(pickSurfaces().isEmpty(), 3000);
    QCOMPARE(w->center(), spot);
    checkPixels();
}

void TestGnomeShell::partialShare()
{
    // The window on the monitor that will be shared, so that its picture can be read back.
    w->move(monitorB.topLeft() + QPoint(40, 60));
    QTRY_VERIFY_WITH_TIMEOUT(monitorB.contains(w->geometry()), 3000);
    // Only the second monitor ticked in the dialog.
    DialogAnswer onlyB({ QStringLiteral("--share"), QStringLiteral("1") });
    QVERIFY(arm(*w, input));
    QVERIFY2(onlyB.answered(), "the Screen Share dialog was not answered");
    // A click on the first picks nothing and is answered at once; the pick stays up for a
    // click on the shared one.
    const QPoint before = w->center();
    const QPoint onA(600, 400);
    QVERIFY(input.press(onA));
    QVERIFY(input.release(onA));
    QTRY_VERIFY_WITH_TIMEOUT(statusOf(*w).contains(QStringLiteral("not being shared")), 3000);
    qInfo("told: %s", qPrintable(statusOf(*w)));
    QVERIFY(w->isPicking());
    QCOMPARE(pickSurfaces().size(), 2);
    QCOMPARE(w->center(), before);
    // The second picks as ever.
    const QPoint onB(2000, 550); // clear of the window and its shadow
    QVERIFY(input.press(onB));
    QTRY_COMPARE_WITH_TIMEOUT(w->center(), onB, 5000);
    QVERIFY(input.release(onB));
    QTRY_VERIFY_WITH_TIMEOUT(!w->isPicking(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(pickSurfaces().isEmpty(), 3000);
    checkPixels({ monitorB });
    if (QTest::currentTestFailed())
        return;

    // The next pick asks again, and this time both are shared.
    DialogAnswer both(shareBoth);
    QVERIFY(realPick(*w, input, onA, onA));
    QVERIFY2(both.answered(), "the next pick brought no dialog");
    watch.start();
    QCOMPARE(w->center(), onA);
    QCOMPARE(w->screenGrabber().desktopRect(), monitorA | monitorB);
    checkPixels();
}

ZOOMLET_TEST_MAIN(TestGnomeShell)
#include "tst_gnomeshell.moc"
