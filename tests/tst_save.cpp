// Saving the capture: the file dialog, the BMP file that it leads to, the refresh timer
// around it, the question whether to replace a file, and writes that fail (a missing,
// read-only or full file system, no permission, a directory in the way).
#include "filedialog.h"
#include "testmain.h"
#include "xtestserver.h"
#include "zoomlet.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageReader>
#include <QLineEdit>
#include <QMap>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <memory>
#include <optional>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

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

// What the user types into the dialog's file name field, then Save.
void typeAndAccept(QFileDialog *dialog, const QString &fileName)
{
    QLineEdit *field = fileNameField(dialog);
    QVERIFY2(field, qPrintable(notQtDialog()));
    field->setText(fileName);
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
    QStringList questions; // the file dialog's questions to replace a file, each answered Yes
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
        QWidget *modal = QApplication::activeModalWidget();
        if (clock.elapsed() > 20000 && modal) {
            // A dialog that no answer closes would stop the whole test program.
            qWarning("closing a dialog left open: %s", modal->metaObject()->className());
            if (auto *dialog = qobject_cast<QDialog *>(modal))
                dialog->reject();
            return;
        }
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            if (box->button(QMessageBox::Yes))
                return; // for the other timer
            run.warnings.append({ box->icon(), box->text() });
            if (QAbstractButton *ok = box->button(QMessageBox::Ok))
                ok->click();
            else
                box->reject();
            return;
        }
        if (answering)
            return;
        if (auto *dialog = qobject_cast<QFileDialog *>(modal); dialog && !run.dialogShown) {
            run.dialogShown = true;
            answering = true;
            answer(dialog);
            answering = false;
            if (QTest::currentTestFailed() && dialog->isVisible())
                dialog->reject();
        }
    });
    poll.start(20);
    // The file dialog asks whether to replace a file that exists from inside the answer's
    // accept(); a timer is not run again while it runs, so another one says Yes.
    QTimer questions;
    QObject::connect(&questions, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (QAbstractButton *yes = box ? box->button(QMessageBox::Yes) : nullptr) {
            run.questions.append(box->text());
            yes->click();
        }
    });
    questions.start(20);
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

QByteArray contentOf(const QString &fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A real click on `button`, made without waiting for it: the click may open a modal
// question, whose own event loop then runs until the question is answered.
bool clickLater(QAbstractButton *button)
{
    if (!button || !button->isVisible())
        return false;
    const QPoint at = button->mapToGlobal(button->rect().center());
    return QProcess::startDetached(QStringLiteral("xdotool"),
        { QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
            QStringLiteral("click"), QStringLiteral("1") });
}

// Every file and directory under `dir`, directories with a trailing slash, and what each
// file holds.
QMap<QString, QByteArray> contentsOf(const QString &dir)
{
    QMap<QString, QByteArray> contents;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(dir).relativeFilePath(path);
        if (it.fileInfo().isDir()) {
            contents.insert(relative + QLatin1Char('/'), QByteArray());
            continue;
        }
        QFile file(path);
        contents.insert(relative,
            file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArrayLiteral("(unreadable)"));
    }
    return contents;
}

// A file system of its own on the directory `path`, for as long as the object lives.
struct TmpfsMount
{
    TmpfsMount(const QString &path, unsigned long flags, const char *options)
        : target(QFile::encodeName(path))
    {
        mounted = ::mount("tmpfs", target.constData(), "tmpfs", flags, options) == 0;
        if (!mounted)
            error = QString::fromLocal8Bit(std::strerror(errno));
    }
    ~TmpfsMount()
    {
        if (mounted)
            umount2(target.constData(), MNT_DETACH);
    }
    QByteArray target;
    bool mounted = false;
    QString error;
};

// Writes `fileName` until its file system has no room left.
bool fillUp(const QString &fileName)
{
    const int fd = ::open(QFile::encodeName(fileName).constData(), O_WRONLY | O_CREAT, 0644);
    if (fd < 0)
        return false;
    const char block[4096] = {};
    for (size_t chunk : { sizeof block, size_t(1) }) {
        while (::write(fd, block, chunk) > 0) { }
    }
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full;
}

// While it lives, a test that runs as root acts as an unprivileged user, in no group of
// root's, so that file permissions apply to it as to the users of the program.
struct Unprivileged
{
    Unprivileged()
    {
        if (geteuid() != 0) {
            dropped = true;
            return;
        }
        constexpr uid_t nobody = 65534;
        constexpr gid_t nogroup = 65534;
        groups.resize(getgroups(0, nullptr));
        groups.resize(std::max(0, getgroups(int(groups.size()), groups.data())));
        dropped = setgroups(0, nullptr) == 0 && setegid(nogroup) == 0 && seteuid(nobody) == 0;
        restore = true;
    }
    ~Unprivileged()
    {
        if (restore
            && (seteuid(0) != 0 || setegid(0) != 0 || setgroups(groups.size(), groups.data()) != 0))
            qFatal("cannot become root again");
    }
    bool dropped = false;
    bool restore = false;
    std::vector<gid_t> groups;
};

// The names in `dir` as the file system holds them, byte for byte.
QList<QByteArray> rawNamesIn(const QString &dir)
{
    QList<QByteArray> names;
    DIR *d = opendir(QFile::encodeName(dir).constData());
    if (!d)
        return names;
    while (const dirent *entry = readdir(d)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(name);
    }
    closedir(d);
    return names;
}

} // namespace

class TestSave : public QObject
{
    Q_OBJECT

public:
    // What stands in the way of a write.
    enum Fault {
        NoFault,
        ReadOnlyFileSystem,
        NoWritePermission,
        FullFileSystem,
        BecomesDirectory, // the name turns into a directory after the dialog accepted it
    };
    Q_ENUM(Fault)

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
    void directoryNameOpensIt();
    void overwriteQuestion_data();
    void overwriteQuestion();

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
    QTest::newRow("umlauts") << QStringLiteral("Bildschirmfoto größer ä.bmp");
    QTest::newRow("cyrillic") << QStringLiteral("снимок экрана.bmp");
    QTest::newRow("chinese") << QStringLiteral("截图 2.bmp");
    // Not normalised: an e and a combining accent stay two code points.
    QTest::newRow("combining accent, emoji") << QStringLiteral("cafe\u0301 \U0001F50D.bmp");
}

void TestSave::keepsTheNameAsTyped()
{
    QFETCH(QString, name);
    MagWidget w;
    QVERIFY(magnifySpot(w));
    const QString fileName = dir.filePath(name);
    QVERIFY(pressSave(w, [&](QFileDialog *d) { typeAndAccept(d, fileName); }).dialogShown);
    QCOMPARE(filesIn(dir.path()), QStringList { name });
    // On disk the name is exactly its UTF-8 bytes, whatever the locale.
    QCOMPARE(rawNamesIn(dir.path()), QList<QByteArray> { name.toUtf8() });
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
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing directory") << QStringLiteral("missing/capture.bmp") << NoFault
                                       << QStringLiteral("No such file or directory");
    QTest::newRow("a file for a directory")
        << QStringLiteral("plain/capture.bmp") << NoFault << QStringLiteral("Not a directory");
    QTest::newRow("read-only file system") << QStringLiteral("ro/capture.bmp") << ReadOnlyFileSystem
                                           << QStringLiteral("Read-only file system");
    QTest::newRow("directory without write permission") << QStringLiteral(
        "locked/capture.bmp") << NoWritePermission << QStringLiteral("Permission denied");
    // The file itself may be written, but no new one beside it: it is not written in place.
    QTest::newRow("existing file in a directory without write permission") << QStringLiteral(
        "locked/existing.bmp") << NoWritePermission << QStringLiteral("Permission denied");
    QTest::newRow("full file system") << QStringLiteral("full/capture.bmp") << FullFileSystem
                                      << QStringLiteral("No space left on device");
    QTest::newRow("existing file on a full file system") << QStringLiteral(
        "full/existing.bmp") << FullFileSystem << QStringLiteral("No space left on device");
    QTest::newRow("a name that became a directory")
        << QStringLiteral("taken.bmp") << BecomesDirectory << QStringLiteral("directory");
}

void TestSave::failedWriteIsReported()
{
    QFETCH(QString, name);
    QFETCH(Fault, fault);
    QFETCH(QString, reason);
    QFile plain(dir.filePath(QStringLiteral("plain")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();

    std::unique_ptr<TmpfsMount> mount;
    const auto cleanup = qScopeGuard([&] {
        mount.reset();
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        for (const char *sub : { "ro", "locked", "full", "taken.bmp" }) {
            QFile::setPermissions(dir.filePath(QLatin1String(sub)),
                QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            QDir(dir.filePath(QLatin1String(sub))).removeRecursively();
        }
    });
    switch (fault) {
    case NoFault:
    case BecomesDirectory:
        break;
    case ReadOnlyFileSystem:
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("ro")));
        mount = std::make_unique<TmpfsMount>(dir.filePath(QStringLiteral("ro")), MS_RDONLY, "");
        if (!mount->mounted)
            QSKIP(qPrintable(QStringLiteral("cannot mount a file system here: ") + mount->error));
        break;
    case NoWritePermission: {
        // Anyone may look into the test's directory, and into this one, but not write there.
        const auto readable = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup
            | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
        QVERIFY(QFile::setPermissions(dir.path(), readable | QFile::WriteOwner));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("locked")));
        QFile existing(dir.filePath(QStringLiteral("locked/existing.bmp")));
        QVERIFY(existing.open(QIODevice::WriteOnly));
        QVERIFY(existing.write("an earlier file") > 0);
        existing.close();
        QVERIFY(existing.setPermissions(readable | QFile::WriteOwner | QFile::WriteGroup
            | QFile::WriteOther));
        QVERIFY(QFile::setPermissions(dir.filePath(QStringLiteral("locked")), readable));
        break;
    }
    case FullFileSystem: {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("full")));
        const QString full = dir.filePath(QStringLiteral("full"));
        mount = std::make_unique<TmpfsMount>(full, 0, "size=64k");
        if (!mount->mounted)
            QSKIP(qPrintable(QStringLiteral("cannot mount a file system here: ") + mount->error));
        QFile existing(full + QStringLiteral("/existing.bmp"));
        QVERIFY(existing.open(QIODevice::WriteOnly));
        QVERIFY(existing.write("an earlier file") > 0);
        existing.close();
        QVERIFY(fillUp(full + QStringLiteral("/filler")));
        break;
    }
    }

    MagWidget w;
    QVERIFY(magnifySpot(w));
    w.setRefresh(1);
    const QString fileName = dir.filePath(name);
    const bool existed = QFileInfo::exists(fileName);
    QMap<QString, QByteArray> expected = contentsOf(dir.path());
    if (fault == BecomesDirectory)
        expected.insert(name + QLatin1Char('/'), QByteArray());
    SaveRun run;
    {
        // Root may write anywhere; as any other user the permissions hold.
        std::optional<Unprivileged> user;
        if (fault == NoWritePermission) {
            user.emplace();
            if (!user->dropped)
                QSKIP("running as root without the right to act as another user");
        }
        run = pressSave(w, [&](QFileDialog *d) {
            typeAndAccept(d, fileName);
            // Another program takes the name between the dialog's checks and the write.
            if (fault == BecomesDirectory)
                QVERIFY(QDir().mkdir(fileName));
        });
    }
    QVERIFY(run.dialogShown);
    QCOMPARE(run.questions.size(), existed ? 1 : 0); // whether to replace it: yes
    QCOMPARE(run.warnings.size(), 1);
    QCOMPARE(run.warnings[0].icon, QMessageBox::Warning);
    const QString &text = run.warnings[0].text;
    QVERIFY2(text.contains(QDir::toNativeSeparators(fileName)) && text.contains(reason),
        qPrintable(text));
    // Nothing written, nothing left behind, and an existing file as it was.
    QCOMPARE(contentsOf(dir.path()), expected);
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
        QLineEdit *edit = fileNameField(d);
        QVERIFY2(edit, qPrintable(notQtDialog()));
        // With no window manager to hand it the keyboard, Qt asks for it when the dialog
        // is shown.
        QVERIFY(QTest::qWaitForWindowActive(d));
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

void TestSave::directoryNameOpensIt()
{
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    const auto cleanup
        = qScopeGuard([&] { QDir(dir.filePath(QStringLiteral("sub"))).removeRecursively(); });
    MagWidget w;
    QVERIFY(magnifySpot(w));
    w.setRefresh(1);
    const QString sub = dir.filePath(QStringLiteral("sub"));
    bool stayedOpen = false;
    QString shown;
    const SaveRun run = pressSave(w, [&](QFileDialog *d) {
        typeAndAccept(d, sub);
        // The toolkit's dialog opens a directory whose name is typed, and goes on asking.
        stayedOpen = d->isVisible() && d->result() != QDialog::Accepted;
        shown = d->directory().absolutePath();
        d->reject();
    });
    QVERIFY(run.dialogShown);
    QVERIFY(stayedOpen);
    QCOMPARE(shown, sub);
    QVERIFY(run.warnings.isEmpty());
    QCOMPARE(filesIn(dir.path()), QStringList { QStringLiteral("sub") });
    QVERIFY(filesIn(sub).isEmpty());
    QVERIFY(w.isRefreshing());
}

void TestSave::overwriteQuestion_data()
{
    // What the user clicks: Yes or No in the dialog's question whether to replace the file,
    // or Cancel in the dialog itself; Save in the dialog comes before each question.
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<bool>("replaced");
    QTest::newRow("no, then cancel") << QStringList { "No", "Cancel" } << false;
    QTest::newRow("yes") << QStringList { "Yes" } << true;
    QTest::newRow("no, then yes") << QStringList { "No", "Yes" } << true;
}

void TestSave::overwriteQuestion()
{
    QFETCH(QStringList, answers);
    QFETCH(bool, replaced);
    const QString fileName = dir.filePath(QStringLiteral("existing.bmp"));
    const QByteArray earlier("an earlier file");
    QFile existing(fileName);
    QVERIFY(existing.open(QIODevice::WriteOnly));
    QVERIFY(existing.write(earlier) == earlier.size());
    existing.close();

    MagWidget w;
    QVERIFY(magnifySpot(w));
    w.setRefresh(1);

    // Real clicks through the dialog and its question, one for each window that comes up.
    QStringList asked;
    QList<bool> keptAfterNo; // the file as it was when the dialog came back
    QStringList problems;
    int next = 0;
    QPointer<QWidget> clicked; // the window of the last click, until another one comes up
    QElapsedTimer clock;
    clock.start();
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        if (clock.elapsed() > 20000) {
            problems << QStringLiteral("left open: %1").arg(modal->metaObject()->className());
            qobject_cast<QDialog *>(modal)->reject();
            return;
        }
        if (auto *d = qobject_cast<QFileDialog *>(modal); d && !fileNameField(d)) {
            problems << notQtDialog();
            d->reject();
            return;
        }
        if (modal == clicked || !QTest::qWaitForWindowExposed(modal))
            return;
        clicked = modal;
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            asked << box->text();
            const auto button = answers.value(next++) == QLatin1String("Yes") ? QMessageBox::Yes
                                                                              : QMessageBox::No;
            if (!clickLater(box->button(button)))
                problems << QStringLiteral("no such button in the question");
        } else if (auto *d = qobject_cast<QFileDialog *>(modal)) {
            if (next > 0)
                keptAfterNo << (contentOf(fileName) == earlier);
            auto *buttons = d->findChild<QDialogButtonBox *>();
            if (answers.value(next) == QLatin1String("Cancel")) {
                ++next;
                clickLater(buttons->button(QDialogButtonBox::Cancel));
            } else {
                fileNameField(d)->setText(fileName);
                clickLater(buttons->button(QDialogButtonBox::Save));
            }
        }
    });
    driver.start(20);
    QPushButton *save = w.findChildren<QPushButton *>()[0];
    QTest::mouseClick(save, Qt::LeftButton);
    driver.stop();

    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1String("; "))));
    QCOMPARE(next, answers.size());
    QCOMPARE(asked.size(), int(answers.size() - answers.count(QStringLiteral("Cancel"))));
    for (const QString &question : asked)
        QVERIFY2(question.contains(QStringLiteral("existing.bmp"))
                && question.contains(QStringLiteral("already exists")),
            qPrintable(question));
    QCOMPARE(keptAfterNo, QList<bool>(answers.count(QStringLiteral("No")), true));
    if (replaced)
        QCOMPARE(readBmp(fileName), patternOver(w.captureArea()));
    else
        QCOMPARE(contentOf(fileName), earlier);
    QCOMPARE(filesIn(dir.path()), QStringList { QStringLiteral("existing.bmp") });
    // And the program goes on refreshing.
    QVERIFY(w.isRefreshing());
    QCOMPARE(timersOf(&w).size(), 1);
}

ZOOMLET_TEST_MAIN(TestSave)
#include "tst_save.moc"
