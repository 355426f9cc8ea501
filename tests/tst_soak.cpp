// A soak at the fastest refresh rate with a full-HD picture area: resident memory and open
// file descriptors stay flat over thousands of refreshes.
//
// By default the refreshes are driven faster than real time, by delivering the refresh
// timer's own event back to back. ZOOMLET_SOAK_REFRESHES sets how many; ZOOMLET_SOAK_SECONDS
// instead runs the real timer for that long (an hour: 3600), printing the figures as it goes.
#include "testmain.h"
#include "xtestserver.h"
#include "zoomlet.h"

#include <QAbstractEventDispatcher>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <algorithm>

#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ASAN 1
#endif
#endif

namespace {

#ifdef UNDER_ASAN
// Each refresh is several times slower, and resident memory is mostly the sanitizer's own
// (its quarantine of freed blocks and their shadow), so it is not held to a bound there:
// LeakSanitizer checks for leaks at the end instead.
constexpr int defaultRefreshes = 300;
constexpr bool boundedMemory = false;
#else
constexpr int defaultRefreshes = 2000;
constexpr bool boundedMemory = true;
#endif
constexpr int warmUp = 200; // refreshes before the first reading, for caches and the heap
constexpr qint64 allowedGrowth = 2 * 1024; // kB of resident memory
const QSize picture(1920, 1080); // device pixels, the picture area during the soak

qint64 residentKb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toLongLong() * (sysconf(_SC_PAGESIZE) / 1024);
}

int openFiles()
{
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::NoDotAndDotDot | QDir::System)
                   .size());
}

// The most resident memory and open files seen over a stretch of the run: a capture lives
// next to the one that replaces it for a moment, and the heap may keep a freed one.
struct Peak
{
    qint64 rss = 0;
    int files = 0;
    void sample()
    {
        rss = std::max(rss, residentKb());
        files = std::max(files, openFiles());
    }
};

// Counts the timer events that reach the window.
class TickCounter : public QObject
{
public:
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Timer)
            ++count;
        return false;
    }
};

} // namespace

class TestSoak : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(XTestServer::setRootPattern()); }
    void fastestRefresh();
};

void TestSoak::fastestRefresh()
{
    MagWidget w;
    QVERIFY(XTestServer::showWindow(w, QPoint(0, 0), picture));
    QVERIFY(XTestServer::realPick(w, QPoint(960, 600)));
    w.setRefresh(1);
    const auto timers = QAbstractEventDispatcher::instance()->registeredTimers(&w);
    QCOMPARE(timers.size(), 1);
    QCOMPARE(timers[0].interval, timer[1]);
    const int timerId = timers[0].timerId;

    int refreshes = 0;
    const auto refresh = [&] {
        QTimerEvent tick(timerId);
        QCoreApplication::sendEvent(&w, &tick);
        // The pointer moves over the picture too, so the status line is rewritten each time.
        XTestServer::moveTo(
            w, QPoint(refreshes % picture.width(), w.pictureTop() + refreshes % 500));
        QCoreApplication::processEvents();
        ++refreshes;
    };
    for (int i = 0; i < warmUp; ++i)
        refresh();

    // The peaks over the first and the last tenth of the run are compared.
    Peak first, last;
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("ZOOMLET_SOAK_SECONDS", &ok);
    if (ok && seconds > 0) {
        // The real timer at its real rate.
        TickCounter ticks;
        w.installEventFilter(&ticks);
        QElapsedTimer clock;
        clock.start();
        const qint64 span = seconds * 1000LL; // ms
        qint64 report = 0;
        while (clock.elapsed() < span) {
            QTest::qWait(1000);
            const qint64 now = clock.elapsed();
            if (now <= span / 10)
                first.sample();
            if (now >= span - span / 10)
                last.sample();
            if (now >= report) {
                qInfo("%lld s: %d refreshes, RSS %lld kB, %d open files", now / 1000, ticks.count,
                    residentKb(), openFiles());
                report += 60000;
            }
        }
        w.removeEventFilter(&ticks);
        refreshes += ticks.count;
    } else {
        const int requested = qEnvironmentVariableIntValue("ZOOMLET_SOAK_REFRESHES", &ok);
        const int count = ok && requested > 0 ? requested : defaultRefreshes;
        const int tenth = std::max(1, count / 10);
        for (int i = 0; i < count; ++i) {
            refresh();
            if (i < tenth)
                first.sample();
            if (i >= count - tenth)
                last.sample();
        }
    }

    qInfo("%d refreshes of a %dx%d picture area (%d to warm up): peak RSS %lld kB at first, "
          "%lld kB at the end (%+lld kB); open files %d, then %d",
        refreshes, picture.width(), picture.height(), warmUp, first.rss, last.rss,
        last.rss - first.rss, first.files, last.files);
    QVERIFY(w.isRefreshing());
    QCOMPARE(w.capture().size(), picture);
    if (boundedMemory)
        QVERIFY2(last.rss - first.rss <= allowedGrowth, "resident memory grew");
    QCOMPARE(last.files, first.files);
}

ZOOMLET_TEST_MAIN(TestSoak)
#include "tst_soak.moc"
