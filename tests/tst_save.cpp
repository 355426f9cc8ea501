// Saving the capture: the file dialog, the BMP file that it leads to, the refresh timer
// around it, and a write that fails.
#include "testmain.h"
#include "xtestserver.h"
#include "zoomlet.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QImageReader>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

using XTestServer::patternAt;

namespace {

const QPoint windowPos(560, 420); // screen pixels; far from the spot, so never captured
const QPoint spot(220, 200); // screen pixels: the centre that every test magnifies

// The root pattern over `area`, as the screen shows it with no window on top.
QImage patternOver(const QRect &area, int seed = 0)
{
    QImage image(area.size(), QImage::Format_RGB32);
    for (int y = 0; y < area.height(); ++y)
        for (int x = 0; x < area.width(); ++x)
            image.setPixel(x, y, patternAt(area.x() + x, area.y() + y, seed));
    return image;
}

QList<QAbstractEventDispatcher::TimerInfo> timersOf(QObject *object)
{
    return QAbstractEventDispatcher::instance()->registeredTimers(object);
}

QLineEdit *fileNameEdit(QFileDialog *dialog)
{
    return dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
}

// What the user types into the dialog's file name field, then Save.
void typeAndAccept(QFileDialog *dialog, const QString &fileName)
{
    fileNameEdit(dialog)->setText(fileName);
    // QFileDialog's own accept(), with its checks of the name; it is protected there.
    static_cast<QDialog *>(dialog)->accept();
}

struct Warning
{
    QMessageBox::Icon icon;
    QString text;
};

// What one press of Save led to.
struct SaveRun
{
    bool dialogShown = false;
    QList<Warning> warnings; // message boxes after the file dialog, each closed with OK
};

// Runs `press` and lets `answer` deal with the file dialog once it is up, from inside the
// dialog's own modal loop.
SaveRun answerSave(
    const std::function<void()> &press, const std::function<void(QFileDialog *)> &answer)
{
    SaveRun run;
    bool answering = false;
    QElapsedTimer clock;
    clock.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (answering)
            return;
        QWidget *modal = QApplication::activeModalWidget();
        if (clock.elapsed() > 20000 && modal) {
            // A dialog that no answer closes would stop the whole test program.
            qWarning("closing a dialog left open: %s", modal->metaObject()->className());
            if (auto *dialog = qobject_cast<QDialog *>(modal))
                dialog->reject();
            return;
        }
        if (auto *dialog = qobject_cast<QFileDialog *>(modal); dialog && !run.dialogShown) {
            run.dialogShown = true;
            answering = true;
            answer(dialog);
            answering = false;
            if (QTest::currentTestFailed() && dialog->isVisible())
                dialog->reject();
        } else if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            run.warnings.append({ box->icon(), box->text() });
            if (QAbstractButton *ok = box->button(QMessageBox::Ok))
                ok->click();
            else
                box->reject();
        }
    });
    poll.start(20);
    press();
    return run;
}

// The same through a click on the Save button.
SaveRun pressSave(MagWidget &w, const std::function<void(QFileDialog *)> &answer)
{
    QPushButton *save = w.findChildren<QPushButton *>()[0];
    return answerSave([save] { QTest::mouseClick(save, Qt::LeftButton); }, answer);
}

// A BMP file by its content, whatever its name.
QImage readBmp(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly) || file.read(2) != "BM") {
        qWarning("%s is no BMP file", qPrintable(fileName));
        return QImage();
    }
    file.close();
    QImageReader reader(fileName);
    reader.setDecideFormatFromContent(true);
    if (reader.format() != "bmp") {
        qWarning("%s reads as \"%s\"", qPrintable(fileName), reader.format().constData());
        return QImage();
    }
    return reader.read().convertToFormat(QImage::Format_RGB32);
}

QStringList filesIn(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

class TestSave : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void savesTheCaptureAtItsOwnSize_data();
    void savesTheCaptureAtItsOwnSize();
    void keepsTheNameAsTyped_data();
    void keepsTheNameAsTyped();
    void noRefreshWhileTheDialogIsOpen_data();
    void noRefreshWhileTheDialogIsOpen();
    void nothingBeforeTheFirstCapture();
    void saveDuringPickKeepsOneTimer();
    void failedWriteIsReported_data();
    void failedWriteIsReported();
    void realDialog();

private:
    // Shows `w` away from the spot with a picture area of `picture`, and magnifies the spot.
    bool magnifySpot(MagWidget &w, const QSize &picture = QSize(240, 80));

    QTemporaryDir dir;
};

void TestSave::initTestCase()
{
    QVERIFY(dir.isValid());
}

void TestSave::init()
{
    QVERIFY(XTestServer::setRootPattern());
    for (const QString &name : filesIn(dir.path()))
        QVERIFY(QFile::remove(dir.filePath(name)));
}

bool TestSave::magnifySpot(MagWidget &w, const QSize &picture)
{
    // The controls row is wider than a small picture area; the picture is what counts here.
    w.setMinimumSize(0, 0);
    w.move(windowPos);
    w.resize(picture.width(), picture.height() + w.reserved());
    w.show();
    if (!QTest::qWaitForWindowExposed(&w) || !XTestServer::realPick(w, spot))
        return false;
    return !w.capture().isNull() && !w.frameGeometry().intersects(w.captureArea());
}

void TestSave::savesTheCaptureAtItsOwnSize_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<int>("zoomIndex");
    QTest::addColumn<QSize>("saved");
    QTest::newRow("200x100 at 300%") << QSize(200, 100) << 2 << QSize(67, 34);
    QTest::newRow("300x80 at 100%") << QSize(300, 80) << 0 << QSize(300, 80);
    QTest::newRow("300x64 at 800%") << QSize(300, 64) << 7 << QSize(38, 8);
    QTest::newRow("330x100 at 1600%") << QSize(330, 100) << 8 << QSize(21, 7);
}

void TestSave::savesTheCaptureAtItsOwnSize()
{
    QFETCH(QSize, picture);
    QFETCH(int, zoomIndex);
    QFETCH(QSize, saved);
    MagWidget w;
    QVERIFY(magnifySpot(w, picture));
    w.setZoom(zoomIndex);
    QCOMPARE(w.captureArea().size(), saved);

    const QString fileName = dir.filePath(QStringLiteral("capture.bmp"));
    const SaveRun run = pressSave(w, [&](QFileDialog *d) { typeAndAccept(d, fileName); });
    QVERIFY(run.dialogShown);
    QVERIFY(run.warnings.isEmpty());
    // The screen at 1:1: neither the enlarged picture nor any of the window around it.
    QCOMPARE(readBmp(fileName), patternOver(w.captureArea()));
}

void TestSave::keepsTheNameAsTyped_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow(".bmp") << QStringLiteral("capture.bmp");
    QTest::newRow("another extension") << QStringLiteral("capture.png");
    QTest::newRow("no extension") << QStringLiteral("capture");
    QTest::newRow("dots and spaces") << QStringLiteral("my.capture of today");
}

void TestSave::keepsTheNameAsTyped()
{
    QFETCH(QString, name);
    MagWidget w;
    QVERIFY(magnifySpot(w));
    const QString fileName = dir.filePath(name);
    QVERIFY(pressSave(w, [&](QFileDialog *d) { typeAndAccept(d, fileName); }).dialogShown);
    QCOMPARE(filesIn(dir.path()), QStringList { name });
    QCOMPARE(readBmp(fileName), patternOver(w.captureArea()));
}

void TestSave::noRefreshWhileTheDialogIsOpen_data()
{
    QTest::addColumn<int>("refreshIndex");
    QTest::addColumn<bool>("confirm");
    QTest::newRow("4 per second, saved") << 1 << true;
    QTest::newRow("4 per second, cancelled") << 1 << false;
    QTest::newRow("every ten seconds, cancelled") << 8 << false;
    QTest::newRow("no autorefresh, saved") << 0 << true;
    QTest::newRow("no autorefresh, cancelled") << 0 << false;
}

void TestSave::noRefreshWhileTheDialogIsOpen()
{
    QFETCH(int, refreshIndex);
    QFETCH(bool, confirm);
    MagWidget w;
    QVERIFY(magnifySpot(w));
    w.setRefresh(refreshIndex);
    const QRect area = w.captureArea();
    const QImage before = w.capture();

    const QString fileName = dir.filePath(QStringLiteral("capture.bmp"));
    bool refreshingInDialog = true;
    int timersInDialog = -1;
    bool keptInDialog = false;
    const SaveRun run = pressSave(w, [&](QFileDialog *d) {
        refreshingInDialog = w.isRefreshing();
        timersInDialog = timersOf(&w).size();
        // The screen changes under the open dialog, and stays open for a few ticks of the
        // fastest rate.
        QVERIFY(XTestServer::setRootPattern(1));
        if (refreshIndex == 1)
            QTest::qWait(3 * timer[1]);
        XTestServer::sync();
        keptInDialog = w.capture() == before && w.captureArea() == area;
        if (confirm)
            typeAndAccept(d, fileName);
        else
            d->reject();
    });
    QVERIFY(run.dialogShown);
    QVERIFY(!refreshingInDialog);
    QCOMPARE(timersInDialog, 0);
    QVERIFY(keptInDialog);

    // Closing the dialog captures nothing: the next capture waits for the new timer.
    QCOMPARE(w.capture(), before);
    const auto timers = timersOf(&w);
    if (refreshIndex == 0) {
        QVERIFY(!w.isRefreshing());
        QVERIFY(timers.isEmpty());
    } else {
        QVERIFY(w.isRefreshing());
        QCOMPARE(timers.size(), 1);
        QCOMPARE(timers[0].interval, timer[refreshIndex]);
    }

    QVERIFY(run.warnings.isEmpty());
    if (confirm) {
        // What was on the screen when Save was pressed, not what came after.
        QCOMPARE(readBmp(fileName), patternOver(area));
    } else {
        QVERIFY(filesIn(dir.path()).isEmpty());
    }

    if (refreshIndex == 1)
        QTRY_COMPARE(w.capture().convertToFormat(QImage::Format_RGB32), patternOver(area, 1));
}

void TestSave::nothingBeforeTheFirstCapture()
{
    MagWidget w;
    w.move(windowPos);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.setRefresh(1);
    QVERIFY(w.capture().isNull());
    const auto before = timersOf(&w);
    QCOMPARE(before.size(), 1);

    const SaveRun run = pressSave(w, [](QFileDialog *d) { d->reject(); });
    QVERIFY(!run.dialogShown);
    QVERIFY(run.warnings.isEmpty());
    // The same timer, neither stopped nor started again.
    const auto after = timersOf(&w);
    QCOMPARE(after.size(), 1);
    QCOMPARE(after[0].timerId, before[0].timerId);
    QVERIFY(w.isRefreshing());
}

void TestSave::saveDuringPickKeepsOneTimer()
{
    MagWidget w;
    QVERIFY(magnifySpot(w));
    w.setRefresh(1);

    // Pick mode armed by a real click; the grabbed mouse cannot reach the button, so the
    // slot is called.
    const QPoint inside = w.mapToGlobal(QPoint(w.width() / 2, w.pictureTop() + 2));
    QVERIFY(XTestServer::xdotool(
        { "mousemove", QString::number(inside.x()), QString::number(inside.y()), "click", "1" }));
    QTRY_VERIFY(w.isPicking());
    QVERIFY(!w.isRefreshing());
    // The dialog has the mouse meanwhile: a real click on Cancel closes it.
    const SaveRun run = answerSave([&] { w.save(); },
        [&](QFileDialog *d) {
            QVERIFY(QWidget::mouseGrabber() != &w);
            QAbstractButton *cancel
                = d->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel);
            const QPoint at = cancel->mapToGlobal(cancel->rect().center());
            QVERIFY(XTestServer::xdotool(
                { "mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1" }));
            QTRY_VERIFY(!d->isVisible());
        });
    QVERIFY(run.dialogShown);
    QCOMPARE(QWidget::mouseGrabber(), &w);
    QVERIFY(w.isPicking());
    QVERIFY(w.isRefreshing());
    QCOMPARE(timersOf(&w).size(), 1);

    const QPoint other = spot + QPoint(40, 30);
    QVERIFY(XTestServer::xdotool(
        { "mousemove", QString::number(other.x()), QString::number(other.y()), "click", "1" }));
    QTRY_VERIFY(!w.isPicking());
    QCOMPARE(w.center(), other);
    QCOMPARE(timersOf(&w).size(), 1);
    QVERIFY(w.isRefreshing());
}

void TestSave::failedWriteIsReported_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing directory")
        << QStringLiteral("missing/capture.bmp") << QStringLiteral("No such file or directory");
    QTest::newRow("a file for a directory")
        << QStringLiteral("plain/capture.bmp") << QStringLiteral("Not a directory");
}

void TestSave::failedWriteIsReported()
{
    QFETCH(QString, name);
    QFETCH(QString, reason);
    QFile plain(dir.filePath(QStringLiteral("plain")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();

    MagWidget w;
    QVERIFY(magnifySpot(w));
    w.setRefresh(1);
    const QString fileName = dir.filePath(name);
    const SaveRun run = pressSave(w, [&](QFileDialog *d) { typeAndAccept(d, fileName); });
    QVERIFY(run.dialogShown);
    QCOMPARE(run.warnings.size(), 1);
    QCOMPARE(run.warnings[0].icon, QMessageBox::Warning);
    const QString &text = run.warnings[0].text;
    QVERIFY2(text.contains(QDir::toNativeSeparators(fileName)) && text.contains(reason),
        qPrintable(text));
    QCOMPARE(filesIn(dir.path()), QStringList { QStringLiteral("plain") });
    QVERIFY(w.isRefreshing());
    QCOMPARE(timersOf(&w).size(), 1);

    // The program goes on: refreshing, and saving where it can.
    QVERIFY(XTestServer::setRootPattern(1));
    QTRY_COMPARE(
        w.capture().convertToFormat(QImage::Format_RGB32), patternOver(w.captureArea(), 1));
    const QString good = dir.filePath(QStringLiteral("capture.bmp"));
    const SaveRun second = pressSave(w, [&](QFileDialog *d) { typeAndAccept(d, good); });
    QVERIFY(second.warnings.isEmpty());
    QCOMPARE(readBmp(good), patternOver(w.captureArea(), 1));
}

void TestSave::realDialog()
{
    MagWidget w;
    QVERIFY(magnifySpot(w, QSize(180, 90)));
    w.setZoom(1);
    const QString fileName = dir.filePath(QStringLiteral("typed.bmp"));

    const SaveRun run = pressSave(w, [&](QFileDialog *d) {
        // With no window manager to hand it the keyboard, Qt asks for it when the dialog
        // is shown.
        QVERIFY(QTest::qWaitForWindowActive(d));
        QLineEdit *edit = fileNameEdit(d);
        QTRY_VERIFY(edit->hasFocus());
        QVERIFY(XTestServer::xdotool({ "type", "--delay", "10", fileName }));
        QTRY_COMPARE(edit->text(), fileName);
        QVERIFY(XTestServer::xdotool({ "key", "Return" }));
    });
    QVERIFY(run.dialogShown);
    QVERIFY(run.warnings.isEmpty());
    QCOMPARE(filesIn(dir.path()), QStringList { QStringLiteral("typed.bmp") });
    QCOMPARE(readBmp(fileName), patternOver(w.captureArea()));
}

ZOOMLET_TEST_MAIN(TestSave)
#include "tst_save.moc"
