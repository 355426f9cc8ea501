// The screen through KDE Plasma 6 as it ships: KWin 6 with two outputs side by side, the real
// portal and its KDE backend with its own "Screen Sharing" dialog, answered as a person with
// assistive technology would (tests/kde/kde6accept.py), and real pointer input through KWin's
// fake input (kfake). Runs inside the rig that tests/kde/run.sh boots; each case asks the
// desktop anew in several portal sessions, whose monitor order changes from one to the next.
#include "magnify.h"
#include "portal/portalcapture.h"
#include "screengrab.h"
#include "testmain.h"
#include "zoomlet.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QFile>
#include <QLabel>
#include <QMap>
#include <QProcess>
#include <QScreen>
#include <QTest>

#include <csignal>
#include <utility>

namespace {

// The rig's pattern (zlpattern with ZLPAT_SCRAMBLE): every pixel names its desktop position.
int scramble(int v)
{
    return ((v & 255) * 167 + 13) & 255;
}

QRgb patternAt(int x, int y)
{
    return qRgb(scramble(x), scramble(y), ((x >> 8) + 16 * (y >> 8)) & 255);
}

const QRect outputA(0, 0, 1280, 720);
const QRect outputB(1280, 0, 1280, 720);

QString rig()
{
    return qEnvironmentVariable("ZOOMLET_KDE_RIG", QStringLiteral("/opt/kde6"));
}

// The helper's wait before each of its clicks in the dialog, in seconds: a tick that follows
// another too soon makes the portal fail the Start ("Invalid screen!"), the sooner the slower
// the guest (ZOOMLET_KDE_PAUSE; 6 s unless told).
QString dialogPause()
{
    const int pause = qEnvironmentVariableIntValue("ZOOMLET_KDE_PAUSE");
    return QString::number(pause > 0 ? pause : 6);
}

int sessions()
{
    return qEnvironmentVariableIntValue("ZOOMLET_KDE_SESSIONS") > 0
        ? qEnvironmentVariableIntValue("ZOOMLET_KDE_SESSIONS")
        : 3;
}

// Which pixels of `image`, the desktop rectangle `rect`, differ from the pattern (black off
// `shared`): how many, and where (desktop coordinates).
struct Mismatch
{
    int count = 0;
    QRect bounds;
    int total = 0;
    QString text() const
    {
        return count == 0 ? QStringLiteral("0 of %1 pixels wrong").arg(total)
                          : QStringLiteral("%1 of %2 pixels wrong, within %3,%4 %5x%6")
                                .arg(count)
                                .arg(total)
                                .arg(bounds.x())
                                .arg(bounds.y())
                                .arg(bounds.width())
                                .arg(bounds.height());
    }
};

Mismatch mismatch(const QImage &image, const QRect &rect, const QList<QRect> &shared)
{
    Mismatch found;
    found.total = rect.width() * rect.height();
    for (int y = 0; y < rect.height(); ++y) {
        for (int x = 0; x < rect.width(); ++x) {
            const QPoint p = rect.topLeft() + QPoint(x, y);
            const bool on = std::any_of(
                shared.begin(), shared.end(), [&](const QRect &r) { return r.contains(p); });
            const QRgb want = on ? patternAt(p.x(), p.y()) : qRgb(0, 0, 0);
            if ((image.pixel(x, y) | 0xff000000u) != want) {
                ++found.count;
                found.bounds |= QRect(p, QSize(1, 1));
            }
        }
    }
    return found;
}

QString statusOf(MagWidget &w)
{
    return w.findChild<QLabel *>()->text();
}

// KWin's fake input, one command a line (see tests/kde/kfake.c).
class FakeInput
{
public:
    bool open()
    {
        process.start(rig() + QStringLiteral("/kfake"), {});
        return process.waitForStarted(5000) && readLine().contains("version");
    }
    bool send(const QString &command)
    {
        process.write(command.toUtf8() + '\n');
        return readLine().startsWith("ok");
    }
    // `p` in the test's desktop coordinates: through Xwayland on scaled outputs the X
    // screen's, which are KWin's layout times the outputs' scale (ZOOMLET_KDE_SCALE, the same
    // on every output); KWin's fake input takes the layout's, fractions too: the middle of
    // that X pixel.
    bool moveTo(const QPoint &p)
    {
        const double scale = QGuiApplication::platformName() == QLatin1String("xcb")
            ? qEnvironmentVariable("ZOOMLET_KDE_SCALE", QStringLiteral("1")).toDouble()
            : 1.0;
        if (scale <= 0 || scale == 1.0)
            return send(QStringLiteral("abs %1 %2").arg(p.x()).arg(p.y()));
        return send(QStringLiteral("abs %1 %2")
                        .arg((p.x() + 0.5) / scale, 0, 'f', 4)
                        .arg((p.y() + 0.5) / scale, 0, 'f', 4));
    }
    bool click(const QPoint &p)
    {
        return moveTo(p) && send(QStringLiteral("sleep 100")) && send(QStringLiteral("press"))
            && send(QStringLiteral("sleep 80")) && send(QStringLiteral("release"));
    }
    ~FakeInput()
    {
        process.closeWriteChannel();
        if (!process.waitForFinished(2000))
            process.kill();
        process.waitForFinished(1000);
    }

private:
    QByteArray readLine()
    {
        // The event loop runs meanwhile: the program under test answers KWin's events.
        // Long: a press that arms the first pick waits inside for the desktop's answer.
        if (!QTest::qWaitFor([&] { return process.canReadLine(); }, 200000))
            return QByteArray();
        return process.readLine();
    }
    QProcess process;
};

// The dialog's helper watching for dialogs that nobody asked for (kde6accept.py --watch): it
// runs while the program under test has its permission, and answers any dialog that comes, so
// that the run goes on, telling each one.
class DialogWatch
{
public:
    void start()
    {
        stop();
        process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(QStringLiteral("python3"),
            { rig() + QStringLiteral("/kde6accept.py"), QStringLiteral("--watch"),
                QStringLiteral("--timeout"), QStringLiteral("3600"), QStringLiteral("--pause"),
                dialogPause() });
        process->waitForStarted(5000);
    }
    // Ends the watch; the dialogs that came meanwhile, as the helper told them.
    QStringList stop()
    {
        QStringList seen;
        if (!process)
            return seen;
        process->terminate();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(2000);
        }
        for (const QByteArray &line : process->readAll().split('\n'))
            if (line.startsWith("unasked dialog"))
                seen.append(QString::fromUtf8(line));
        process.reset();
        return seen;
    }
    ~DialogWatch() { stop(); }

private:
    std::unique_ptr<QProcess> process;
};

// A native Wayland window does not know where it is, and KWin places it where it likes: a
// KWin script puts its client area where the test wants it and tells where that is, over
// the session bus (callDBus). Through Xwayland the window places itself.
class KWinPlacement : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.zoomlet.tstkde")

public:
    // Empty once the window of this process titled `caption` has its client area at
    // `topLeft`, else what went wrong.
    QString place(const QString &caption, const QPoint &topLeft)
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!registered) {
            registered = bus.registerService(QStringLiteral("org.zoomlet.tstkde"))
                && bus.registerObject(QStringLiteral("/"), this, QDBusConnection::ExportScriptableSlots);
            if (!registered)
                return QStringLiteral("could not take org.zoomlet.tstkde on the session bus");
        }
        const QString js = QStringLiteral("/tmp/tst_kde-place-%1.js").arg(QCoreApplication::applicationPid());
        QFile file(js);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return QStringLiteral("could not write %1").arg(js);
        file.write(QStringLiteral(
            "var ws = workspace.windowList(); var out = 'no window';\n"
            "for (var i = 0; i < ws.length; i++) {\n"
            "  var w = ws[i];\n"
            "  if (w.pid != %1 || w.caption != '%2') continue;\n"
            "  var f = w.frameGeometry, c = w.clientGeometry;\n"
            "  w.frameGeometry = { x: %3 - (c.x - f.x), y: %4 - (c.y - f.y), width: f.width, height: f.height };\n"
            "  c = w.clientGeometry;\n"
            "  out = c.x + ',' + c.y;\n"
            "}\n"
            "callDBus('org.zoomlet.tstkde', '/', 'org.zoomlet.tstkde', 'Report', out);\n")
                       .arg(QCoreApplication::applicationPid())
                       .arg(caption)
                       .arg(topLeft.x())
                       .arg(topLeft.y())
                       .toUtf8());
        file.close();
        QDBusInterface scripting(QStringLiteral("org.kde.KWin"), QStringLiteral("/Scripting"),
            QStringLiteral("org.kde.kwin.Scripting"), bus);
        const QString plugin = QStringLiteral("tstkdeplace%1").arg(++scripts);
        reported.clear();
        scripting.call(QStringLiteral("loadScript"), js, plugin);
        scripting.call(QStringLiteral("start"));
        const bool told = QTest::qWaitFor([&] { return !reported.isEmpty(); }, 10000);
        scripting.call(QStringLiteral("unloadScript"), plugin);
        QFile::remove(js);
        if (!told)
            return QStringLiteral("KWin's script told nothing");
        const QString want = QStringLiteral("%1,%2").arg(topLeft.x()).arg(topLeft.y());
        if (reported != want)
            return QStringLiteral("KWin put the window at %1, not at %2").arg(reported, want);
        return QString();
    }

public slots:
    Q_SCRIPTABLE void Report(const QString &where) { reported = where; }

private:
    bool registered = false;
    int scripts = 0;
    QString reported;
};

} // namespace

class TestKde : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void picks();
    void partialShare();
    void refusal();
    void resumes();
    void reopensWithoutDialog();
    void cleanup();
    void cleanupTestCase();

private:
    // A new window, so a new portal session, and the dialog answered with `answer`; empty once
    // the pick overlays are up, else what went wrong.
    QString armInNewSession(const QStringList &answer);
    // The same with a click in the present window, which must ask the desktop again.
    QString armAsking(const QStringList &answer);
    QString armAskingOnce(const QStringList &answer);
    void endSession();
    PortalCapture *portal() { return dynamic_cast<PortalCapture *>(&w->screenGrabber().backend()); }
    QString orderSeen();
    // A new process of the portal's KDE backend: within one process it listed the monitors
    // in one order, session after session, and another process may list them in another.
    // Empty when it is up again, else what went wrong.
    QString newBackend();
    // The picture captured anew with the pointer at `pointer` (desktop coordinates), checked
    // against the pattern on the outputs `shared`.
    Mismatch captureWithPointerAt(const QPoint &pointer, int zoomIndex, const QList<QRect> &shared);
    // Where `pos` in the window is on the desktop: as a native Wayland window, Qt takes the
    // window to be at 0,0, wherever KWin has it.
    QPoint onDesktop(const QPoint &pos) const
    {
        return windowAt.isNull() ? w->mapToGlobal(pos) : windowAt + pos;
    }
    // A place over the window's picture, where the pointer is in no capture.
    QPoint overWindow() const
    {
        return onDesktop(QPoint(w->width() / 2, w->pictureTop() + 30));
    }

    std::unique_ptr<MagWidget> w;
    QPoint windowAt; // as a native window: its client area on the desktop; else null
    std::unique_ptr<QProcess> accept;
    FakeInput input;
    QStringList orders;
    QString statusWhenAnswered;
    // Once the desktop has been asked and has answered, no dialog may come until the test asks
    // again: a person would be asked again.
    DialogWatch watch;
    QStringList unasked;
    KWinPlacement placement;
};

void TestKde::initTestCase()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"), "not inside the KDE rig");
    QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::screens().size(), 2, 5000);
    QVERIFY(PortalCapture::available());
    QVERIFY(input.open());
}

QString TestKde::armInNewSession(const QStringList &answer)
{
    w = std::make_unique<MagWidget>();
    if (QString::fromLatin1(w->screenGrabber().backend().name()) != QStringLiteral("portal"))
        return QStringLiteral("the backend is not the portal");
    const QPoint place(40, 60);
    windowAt = QPoint();
    w->move(place);
    w->resize(320, 200 + w->reserved());
    w->show();
    if (!QTest::qWaitForWindowExposed(w.get()))
        return QStringLiteral("the window was not shown");
    QTest::qWait(1000);
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        const QString placed = placement.place(w->windowTitle(), place);
        if (!placed.isEmpty())
            return placed;
        windowAt = place;
        QTest::qWait(500);
    }
    return armAsking(answer);
}

QString TestKde::armAsking(const QStringList &answer)
{
    // In a guest starved of time, KWin may create a stream later than the backend waits for
    // it (3 s), and the backend fails the Start ("Invalid screen!" in its log): Zoomlet says
    // so, and a person picks again, as the test then does.
    QString armed;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        armed = armAskingOnce(answer);
        if (!armed.contains(QStringLiteral("could not share the screen")))
            break;
        qInfo("attempt %d: %s; picking again", attempt, qPrintable(armed));
    }
    return armed;
}

QString TestKde::armAskingOnce(const QStringList &answer)
{
    unasked += watch.stop();
    const int askedBefore = portal()->portalSession().sessionsAsked();
    // What the status line says as the session fails (a click of the dialog's helper that
    // follows may take the focus, which clears it).
    statusWhenAnswered.clear();
    QObject context;
    connect(&portal()->portalSession(), &PortalSession::failed, &context,
        [this] { statusWhenAnswered = statusOf(*w); });
    accept = std::make_unique<QProcess>();
    accept->setProcessChannelMode(QProcess::ForwardedChannels);
    accept->start(QStringLiteral("python3"),
        QStringList { rig() + QStringLiteral("/kde6accept.py"), QStringLiteral("--timeout"),
            QStringLiteral("150"), QStringLiteral("--pause"), dialogPause() }
            + answer);
    // The press arms the pick, whose first overlay asks the desktop and waits for its answer
    // (15 to 120 s in the rig) inside the press's own handling.
    const QPoint inside = onDesktop(QPoint(w->width() / 2, w->pictureTop() + 20));
    const bool clicked = input.click(inside);
    // Done once the pick is up, or once the desktop's answer has failed the session.
    const bool answered = clicked
        && QTest::qWaitFor(
            [&] {
                return w->isPicking()
                    || portal()->portalSession().state() == PortalSession::State::Failed;
            },
            180000);
    accept->waitForFinished(150000);
    watch.start();
    if (!clicked)
        return QStringLiteral("the click in the window failed");
    if (portal()->portalSession().sessionsAsked() != askedBefore + 1)
        return QStringLiteral("the click did not ask the desktop (asked %1 times before, %2 now)")
            .arg(askedBefore)
            .arg(portal()->portalSession().sessionsAsked());
    if (!answered || !w->isPicking())
        return QStringLiteral("the click at %1,%2 did not arm the pick (window at %3,%4; %5)")
            .arg(inside.x())
            .arg(inside.y())
            .arg(w->geometry().x())
            .arg(w->geometry().y())
            .arg(portal()->problem());
    QTest::qWait(2000); // the overlays' frames on the screen
    if (!portal()->portalSession().isRunning())
        return QStringLiteral("no session: %1").arg(portal()->problem());
    return QString();
}

void TestKde::endSession()
{
    unasked += watch.stop();
    w.reset();
    accept.reset();
    QTest::qWait(500);
}

QString TestKde::orderSeen()
{
    QStringList order;
    for (const PortalSession::Monitor &monitor : portal()->portalSession().monitors())
        order.append(monitor.area.x() == 0 ? QStringLiteral("Virtual-0") : QStringLiteral("Virtual-1"));
    return order.join(QLatin1Char(','));
}

Mismatch TestKde::captureWithPointerAt(
    const QPoint &pointer, int zoomIndex, const QList<QRect> &shared)
{
    // A motion of its own first: KWin sends a frame for a pointer that moved.
    if (!input.moveTo(pointer + QPoint(3, 3)) || !input.moveTo(pointer))
        return Mismatch { -1, QRect(), 0 };
    QTest::qWait(1500);
    const auto frames = [this] {
        QStringList counts;
        for (const PortalSession::Monitor &monitor : portal()->portalSession().monitors())
            counts.append(QString::number(
                portal()->portalSession().pipewire()->framesReceived(monitor.stream)));
        return counts.join(QLatin1Char('+'));
    };
    const QString before = frames();
    w->setZoom(zoomIndex); // a capture now
    const Mismatch found = mismatch(w->capture(), w->captureArea(), shared);
    if (found.count != 0) {
        // Whether a later capture has it right: the desktop's frames came late, or not.
        const QString after = frames();
        QTest::qWait(3000);
        w->setZoom(zoomIndex);
        qInfo("frames %s before the capture, %s after; 3 s later %s, then %s", qPrintable(before),
            qPrintable(after), qPrintable(mismatch(w->capture(), w->captureArea(), shared).text()),
            qPrintable(frames()));
    }
    return found;
}

QString TestKde::newBackend()
{
    const QString name = QStringLiteral("org.freedesktop.impl.portal.desktop.kde");
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    const uint pid = bus->servicePid(name).value();
    if (pid == 0)
        return QStringLiteral("no %1 on the bus").arg(name);
    ::kill(pid_t(pid), SIGTERM);
    if (!QTest::qWaitFor([&] { return !bus->isServiceRegistered(name).value(); }, 20000))
        return QStringLiteral("the backend, process %1, did not end").arg(pid);
    // The bus starts it again from its service file, with the session's environment.
    if (!bus->startService(name).isValid() || !bus->isServiceRegistered(name).value())
        return QStringLiteral("the bus did not start %1 again").arg(name);
    qInfo("the portal's KDE backend is now process %u", bus->servicePid(name).value());
    return QString();
}

void TestKde::picks()
{
    struct Pick
    {
        const char *what;
        QPoint spot;
        int zoomIndex;
    };
    // Later picks of a session bring no dialog: each session takes every pick.
    const Pick picks[] = { { "first output, 100%", QPoint(1000, 600), 0 },
        { "second output, 400%", QPoint(1920, 360), 3 },
        { "across the seam, 1600%", QPoint(1275, 100), 8 } };
    const QList<QRect> both { outputA, outputB };
    for (int session = 0; session < sessions(); ++session) {
        if (session > 0)
            QCOMPARE(newBackend(), QString());
        QCOMPARE(armInNewSession({}), QString());
        orders.append(orderSeen());
        qInfo("session %d: the portal listed %s", session + 1, qPrintable(orders.last()));
        bool first = true;
        for (const Pick &pick : picks) {
            if (!first) {
                const QPoint inside = onDesktop(QPoint(w->width() / 2, w->pictureTop() + 20));
                QVERIFY(input.click(inside));
                QTRY_VERIFY_WITH_TIMEOUT(w->isPicking(), 10000);
                QTest::qWait(1500);
            }
            first = false;
            const QPoint spot = pick.spot;
            QVERIFY(input.click(spot));
            QTRY_VERIFY_WITH_TIMEOUT(!w->isPicking(), 10000);
            QCOMPARE(w->center(), spot);
            w->setZoom(pick.zoomIndex);
            const QRect rect = w->captureArea();
            QVERIFY(rect.contains(spot));
            // The picture, the pointer moved off the spot (onto the window): every pixel the
            // pattern's. (With the pointer on the spot, KWin's own pointer is in the picture.)
            const Mismatch exact = captureWithPointerAt(overWindow(), pick.zoomIndex, both);
            QCOMPARE(w->captureArea(), rect);
            qInfo("session %d, %s: %s", session + 1, pick.what, qPrintable(exact.text()));
            QCOMPARE(exact.count, 0);
            // The readout, with the pointer over that picture, names the pixel under it.
            const int zoom = w->zoom();
            for (const QPoint &at : { QPoint(0, 0), QPoint(41, 49), QPoint(170, 130) }) {
                const QPoint windowPos(at.x(), w->pictureTop() + at.y());
                QVERIFY(input.moveTo(onDesktop(windowPos)));
                const QPoint onScreen
                    = rect.topLeft() + Magnify::capturePixelAt(windowPos, w->pictureTop(), zoom);
                QTRY_COMPARE_WITH_TIMEOUT(statusOf(*w),
                    Magnify::readoutText(onScreen, true, patternAt(onScreen.x(), onScreen.y())),
                    3000);
            }
            // The pointer at the same place on the other output: KWin 6.3 drew it into this
            // output's picture, where it is not, when asked to leave it out of the pictures.
            const QPoint twin = spot + QPoint(spot.x() < 1280 ? 1280 : -1280, 0);
            const Mismatch elsewhere = captureWithPointerAt(twin, pick.zoomIndex, both);
            qInfo("session %d, %s, the pointer on the other output: %s", session + 1, pick.what,
                qPrintable(elsewhere.text()));
            QCOMPARE(elsewhere.count, 0);
            // The pointer on the picked spot itself, where it is: KWin 6.3 in the rig draws it
            // into the picture of its own output although it is asked for as metadata, so this
            // is told, not checked. Once it has gone from there, the picture is captured again
            // by itself ("No autorefresh"), without it.
            const Mismatch here = captureWithPointerAt(spot, pick.zoomIndex, both);
            const qint64 capturesBefore = w->screenGrabber().captureCount();
            QVERIFY(input.moveTo(overWindow()));
            if (here.count > 0)
                QTRY_VERIFY_WITH_TIMEOUT(
                    w->screenGrabber().captureCount() > capturesBefore, 5000);
            else
                QTest::qWait(1000);
            const Mismatch gone = mismatch(w->capture(), w->captureArea(), both);
            qInfo("session %d, %s, the pointer on the spot: %s; once it has gone: %s, %lld "
                  "captures by themselves",
                session + 1, pick.what, qPrintable(here.text()), qPrintable(gone.text()),
                w->screenGrabber().captureCount() - capturesBefore);
            QCOMPARE(gone.count, 0);
        }
        endSession();
    }
}

void TestKde::partialShare()
{
    for (int session = 0; session < sessions(); ++session) {
        QCOMPARE(armInNewSession({ QStringLiteral("--only"), QStringLiteral("Virtual-1") }), QString());
        QCOMPARE(orderSeen(), QStringLiteral("Virtual-1"));
        // The output that is not shared answers at once, and the pick stays up.
        QVERIFY(input.click(QPoint(900, 500)));
        QTRY_VERIFY_WITH_TIMEOUT(statusOf(*w).contains(QStringLiteral("not being shared")), 5000);
        QVERIFY(w->isPicking());
        const QPoint spot(1920, 500);
        QVERIFY(input.click(spot));
        QTRY_VERIFY_WITH_TIMEOUT(!w->isPicking(), 10000);
        QCOMPARE(w->center(), spot);
        const Mismatch exact = captureWithPointerAt(overWindow(), 0, { outputB });
        qInfo("session %d, only Virtual-1 shared: %s", session + 1, qPrintable(exact.text()));
        QCOMPARE(exact.count, 0);
        // The next pick asks again which monitors to share: now both, and the first output
        // is picked as well.
        QCOMPARE(armAsking({}), QString());
        orders.append(orderSeen());
        qInfo("session %d, asked again: the portal listed %s", session + 1,
            qPrintable(orders.last()));
        const QPoint other(900, 500);
        QVERIFY(input.click(other));
        QTRY_VERIFY_WITH_TIMEOUT(!w->isPicking(), 10000);
        QCOMPARE(w->center(), other);
        const Mismatch again = captureWithPointerAt(overWindow(), 0, { outputA, outputB });
        qInfo("session %d, asked again, first output: %s", session + 1, qPrintable(again.text()));
        QCOMPARE(again.count, 0);
        endSession();
    }
}

void TestKde::refusal()
{
    for (int session = 0; session < sessions(); ++session) {
        const QString armed = armInNewSession({ QStringLiteral("--refuse") });
        QVERIFY2(armed.contains(QStringLiteral("not allowed")), qPrintable(armed));
        QVERIFY2(statusWhenAnswered.contains(QStringLiteral("not allowed")),
            qPrintable(statusWhenAnswered));
        QVERIFY(w->capture().isNull());
        // One click asks again, and this time the desktop shares.
        QCOMPARE(armAsking({}), QString());
        orders.append(orderSeen());
        const QPoint spot(1500, 200);
        QVERIFY(input.click(spot));
        QTRY_VERIFY_WITH_TIMEOUT(!w->isPicking(), 10000);
        QCOMPARE(w->center(), spot);
        const Mismatch exact = captureWithPointerAt(overWindow(), 0, { outputA, outputB });
        qInfo("session %d, asked again after the refusal (the portal listed %s): %s",
            session + 1, qPrintable(orders.last()), qPrintable(exact.text()));
        QCOMPARE(exact.count, 0);
        endSession();
    }
}

void TestKde::resumes()
{
    // Captures across the seam, each after the pointer went from the second output onto the
    // first while the streams rested (KWin 6.3 then recorded no new frame of the first output
    // as its stream resumed): every capture must come from frames recorded after the pointer
    // moved, from streams that went on, resumed streams or a cast opened anew.
    QCOMPARE(newBackend(), QString());
    QCOMPARE(armInNewSession({}), QString());
    qInfo("the portal listed %s", qPrintable(orderSeen()));
    const QPoint spot(1275, 100);
    QVERIFY(input.click(spot));
    QTRY_VERIFY_WITH_TIMEOUT(!w->isPicking(), 10000);
    w->setZoom(8);
    const QPoint twin = spot + QPoint(1280, 0);
    int stale = 0;
    int opened = 0;
    const int rounds = 2 * sessions();
    for (int round = 0; round < rounds; ++round) {
        // The cast ends when nothing is expected, and a capture opens it again; the streams
        // rest after that capture.
        QTest::qWait(PortalSession::idleEndMs + 600);
        QVERIFY(input.moveTo(twin + QPoint(3, 3)) && input.moveTo(twin));
        QTest::qWait(1500);
        w->setZoom(8);
        // The frames so far are from before the pointer moved over.
        const PortalSession &session = portal()->portalSession();
        const int restoredBefore = session.sessionsRestored();
        QList<int> before;
        for (const PortalSession::Monitor &monitor : session.monitors())
            before.append(session.pipewire()->framesReceived(monitor.stream));
        QVERIFY(input.moveTo(spot + QPoint(3, 3)) && input.moveTo(spot));
        QTest::qWait(1500);
        w->setZoom(8);
        QVERIFY(session.isRunning());
        const bool reopened = session.sessionsRestored() > restoredBefore;
        QStringList counts;
        bool fresh = true;
        for (qsizetype i = 0; i < session.monitors().size(); ++i) {
            const int after = session.pipewire()->framesReceived(session.monitors()[i].stream);
            counts.append(QStringLiteral("%1>%2").arg(before.value(int(i))).arg(after));
            fresh = fresh && after > before.value(int(i));
        }
        opened += reopened ? 1 : 0;
        stale += fresh || reopened ? 0 : 1;
        qInfo("round %d: frames %s%s", round + 1, qPrintable(counts.join(QLatin1Char(' '))),
            reopened    ? ", the cast opened anew"
                : fresh ? ""
                        : ", STALE");
    }
    qInfo("%d of %d captures across the seam from a frame from before the pointer moved; %d "
          "from a cast opened anew",
        stale, rounds, opened);
    endSession();
    QCOMPARE(stale, 0);
}

void TestKde::reopensWithoutDialog()
{
    // Once the user has shared, the cast rests when nothing is captured, comes back for the
    // next capture, and is opened again at once for a picture without the pointer: each time
    // from the desktop's restore token, which the desktop honours only if it has it back from
    // the session before. One output shared, so that the Start has one stream to wait for.
    QCOMPARE(armInNewSession({ QStringLiteral("--only"), QStringLiteral("Virtual-1") }), QString());
    const QPoint spot(1920, 360);
    QVERIFY(input.click(spot));
    QTRY_VERIFY_WITH_TIMEOUT(!w->isPicking(), 10000);
    QCOMPARE(w->center(), spot);
    w->setZoom(3);
    const PortalSession &session = portal()->portalSession();
    const int rounds = 2 * sessions();
    for (int round = 0; round < rounds; ++round) {
        // Rested: the cast ends, and the next capture opens it again.
        QTest::qWait(PortalSession::idleEndMs + 1000);
        const int restored = session.sessionsRestored();
        const Mismatch rested = captureWithPointerAt(overWindow(), 3, { outputB });
        QVERIFY2(session.sessionsRestored() > restored, "the cast did not rest");
        // The pointer onto the picture and off it again: KWin drew it in, and the cast is
        // opened again at once for a picture without it.
        const Mismatch shown = captureWithPointerAt(spot, 3, { outputB });
        QVERIFY(input.moveTo(overWindow()));
        if (shown.count > 0)
            QTRY_VERIFY_WITH_TIMEOUT(
                !mismatch(w->capture(), w->captureArea(), { outputB }).count, 8000);
        qInfo("round %d: after resting %s; the pointer on the spot %s, once gone %s; cast "
              "opened %d times with the token",
            round + 1, qPrintable(rested.text()), qPrintable(shown.text()),
            qPrintable(mismatch(w->capture(), w->captureArea(), { outputB }).text()),
            session.sessionsRestored());
        QCOMPARE(rested.count, 0);
    }
    QCOMPARE(session.sessionsAsked(), 1);
    endSession();
}

void TestKde::cleanup()
{
    unasked += watch.stop();
    const QStringList seen = std::exchange(unasked, {});
    QVERIFY2(seen.isEmpty(), qPrintable(seen.join(QLatin1String("; "))));
}

void TestKde::cleanupTestCase()
{
    // Which orders came up: a lane that saw one order only has not shown the other.
    QMap<QString, int> seen;
    for (const QString &order : std::as_const(orders))
        ++seen[order];
    for (auto it = seen.cbegin(); it != seen.cend(); ++it)
        qInfo("the portal listed %s in %d of %d sessions with both shared", qPrintable(it.key()),
            it.value(), int(orders.size()));
}

ZOOMLET_TEST_MAIN(TestKde)
#include "tst_kde.moc"
