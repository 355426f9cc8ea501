// Which of Qt's platforms the program starts on, from what the session asks and which
// display servers open.
#include "platform.h"

#include <QTest>

// Runs Platform::choose() over a table of invented sessions and compares both halves of its
// answer, the platform to start on and the error. No display is opened: whether a server answers
// is a plain flag in each row, so the outcome does not hang on the machine that runs the test. Qt
// Test calls choose_data() first, then choose() once for each row. In each row exactly one of the
// expected platform and error is empty.
class TestPlatformChoice : public QObject
{
    Q_OBJECT

private slots:
    void choose_data();
    void choose();
};

void TestPlatformChoice::choose_data()
{
    QTest::addColumn<QByteArray>("requested");
    QTest::addColumn<QByteArray>("xDisplay");
    // Kept apart from the name, as an unset display and one that is named but shut give different
    // errors.
    QTest::addColumn<bool>("xOpens");
    QTest::addColumn<QByteArray>("waylandDisplay");
    QTest::addColumn<bool>("waylandOpens");
    QTest::addColumn<QByteArray>("platform");
    QTest::addColumn<QString>("error");

    // Compared word for word, so a new wording in the program must be repeated here. The shut
    // texts hold the display's name: rows that use them must name ":5" or "wayland-9".
    const QString noX = QStringLiteral("no X display: set DISPLAY or pass -display");
    const QString xShut = QStringLiteral("cannot open the X display \":5\"");
    const QString waylandShut = QStringLiteral("cannot open the Wayland display \"wayland-9\"");
    // Nothing asked: X where it opens, a native window where only Wayland does.
    QTest::newRow("X alone") << QByteArray() << QByteArray(":0") << true << QByteArray() << false
                             << QByteArray("xcb") << QString();
    QTest::newRow("both open") << QByteArray() << QByteArray(":0") << true
                               << QByteArray("wayland-1") << true << QByteArray("xcb") << QString();
    QTest::newRow("no X server") << QByteArray() << QByteArray() << false << QByteArray("wayland-1")
                                 << true << QByteArray("wayland") << QString();
    QTest::newRow("X display shut, Wayland open")
        << QByteArray() << QByteArray(":5") << false << QByteArray("wayland-1") << true
        << QByteArray("wayland") << QString();
    // A display that fails leaves no error behind once another one opens.
    QTest::newRow("Wayland left over, X open")
        << QByteArray() << QByteArray(":0") << true << QByteArray("wayland-9") << false
        << QByteArray("xcb") << QString();
    // Wayland goes unmentioned here because no display of it is named; "no X, Wayland shut" below
    // names one and gets both reasons.
    QTest::newRow("nothing") << QByteArray() << QByteArray() << false << QByteArray() << false
                             << QByteArray() << noX;
    QTest::newRow("X display shut") << QByteArray() << QByteArray(":5") << false << QByteArray()
                                    << false << QByteArray() << xShut;
    QTest::newRow("both shut") << QByteArray() << QByteArray(":5") << false
                               << QByteArray("wayland-9") << false << QByteArray()
                               << xShut + QStringLiteral(", and ") + waylandShut;
    QTest::newRow("no X, Wayland shut")
        << QByteArray() << QByteArray() << false << QByteArray("wayland-9") << false << QByteArray()
        << noX + QStringLiteral(", and ") + waylandShut;
    // Asked: the first that opens, in the order asked.
    QTest::newRow("wayland asked, both open")
        << QByteArray("wayland") << QByteArray(":0") << true << QByteArray("wayland-1") << true
        << QByteArray("wayland") << QString();
    QTest::newRow("wayland;xcb, both open")
        << QByteArray("wayland;xcb") << QByteArray(":0") << true << QByteArray("wayland-1") << true
        << QByteArray("wayland") << QString();
    // The list is split at the semicolon: wayland fails on "wayland-9", so xcb is taken.
    QTest::newRow("wayland;xcb, Wayland shut")
        << QByteArray("wayland;xcb") << QByteArray(":0") << true << QByteArray("wayland-9") << false
        << QByteArray("xcb") << QString();
    // The name comes back as asked, not shortened to "wayland".
    QTest::newRow("wayland-egl asked")
        << QByteArray("wayland-egl") << QByteArray() << false << QByteArray("wayland-1") << true
        << QByteArray("wayland-egl") << QString();
    QTest::newRow("xcb asked, both open")
        << QByteArray("xcb") << QByteArray(":0") << true << QByteArray("wayland-1") << true
        << QByteArray("xcb") << QString();
    // A request is binding: Wayland would open, and is taken in "no X server" above, but here it
    // is neither used nor mentioned.
    QTest::newRow("xcb asked, no X server")
        << QByteArray("xcb") << QByteArray() << false << QByteArray("wayland-1") << true
        << QByteArray() << noX;
    QTest::newRow("wayland asked, Wayland shut")
        << QByteArray("wayland") << QByteArray(":0") << true << QByteArray("wayland-9") << false
        << QByteArray() << waylandShut;
    // Once Wayland is asked for, a missing name is an error of its own.
    QTest::newRow("wayland asked, none named")
        << QByteArray("wayland") << QByteArray(":0") << true << QByteArray() << false
        << QByteArray() << QStringLiteral("no Wayland display: WAYLAND_DISPLAY is not set");
    QTest::newRow("xcb;wayland, both shut")
        << QByteArray("xcb;wayland") << QByteArray(":5") << false << QByteArray("wayland-9")
        << false << QByteArray() << xShut + QStringLiteral(", and ") + waylandShut;
    // Needs neither server, so it is chosen with both shut.
    QTest::newRow("offscreen") << QByteArray("offscreen") << QByteArray() << false << QByteArray()
                               << false << QByteArray("offscreen") << QString();
    // Not the same as an empty request, which would give xcb here since ":0" opens.
    QTest::newRow("only separators")
        << QByteArray(";") << QByteArray(":0") << true << QByteArray() << false << QByteArray()
        << QStringLiteral("QT_QPA_PLATFORM names no platform");
}

void TestPlatformChoice::choose()
{
    QFETCH(QByteArray, requested);
    QFETCH(QByteArray, xDisplay);
    QFETCH(bool, xOpens);
    QFETCH(QByteArray, waylandDisplay);
    QFETCH(bool, waylandOpens);
    QFETCH(QByteArray, platform);
    QFETCH(QString, error);
    Platform::Reach reach;
    reach.xDisplay = xDisplay;
    reach.xOpens = xOpens;
    reach.waylandDisplay = waylandDisplay;
    reach.waylandOpens = waylandOpens;
    const Platform::Choice choice = Platform::choose(requested, reach);
    // A failed QCOMPARE leaves the function, so a wrong platform hides the error text.
    QCOMPARE(choice.platform, platform);
    QCOMPARE(choice.error, error);
}

// Creates no application object, so choose() has to work without one.
QTEST_APPLESS_MAIN(TestPlatformChoice)
#include "tst_platformchoice.moc"
