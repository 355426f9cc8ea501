// Two monitors side by side, L at the origin and R from x = 1024, on one 2048 x 768 X screen,
// run as it is and under Qt's scale settings: every capture, readout and save is in device
// pixels of the whole desktop, on either monitor and across the seam between them.
#include "filedialog.h"
#include "magnify.h"
#include "x11/x11capture.h"
#include "testmain.h"
#include "xtestserver.h"
#include "zoomlet.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using XTestServer::captureMismatch;
using XTestServer::moveTo;
using XTestServer::patternAt;
using XTestServer::pictureMismatch;

namespace {

const QRect desktop(0, 0, 2048, 768); // device pixels
const QRect leftMonitor(0, 0, 1024, 768);
const QRect rightMonitor(1024, 0, 1024, 768);
// Window positions, screen pixels: below every capture taken near the top, or on the other
// monitor from it.
const QPoint onLeft(100, 380);
const QPoint onRight(1100, 380);

QLabel *statusLine(MagWidget &w)
{
    return w.findChild<QLabel *>(QString(), Qt::FindDirectChildrenOnly);
}

QComboBox *zoomChooser(MagWidget &w)
{
    return w.findChildren<QComboBox *>(QString(), Qt::FindDirectChildrenOnly).value(0);
}

// Shows `w` at `pos` with a picture area of `area`.
bool showAt(MagWidget &w, const QPoint &pos, const QSize &area)
{
    // The controls row of a large font is wider than some picture areas here; the picture
    // is what counts.
    w.setMinimumSize(0, 0);
    return XTestServer::showWindow(w, pos, area);
}

// What the status line must say for the window position `pos` over the picture area.
QString readingAt(MagWidget &w, const QPoint &pos)
{
    const QPoint screen
        = w.captureArea().topLeft() + Magnify::capturePixelAt(pos, w.pictureTop(), w.zoom());
    return Magnify::readoutText(screen, true, patternAt(screen.x(), screen.y()));
}

// Runs `w.save()` and answers its file dialog with `fileName` from inside the dialog's modal
// loop. Returns what went wrong, or an empty string.
QString saveAs(MagWidget &w, const QString &fileName)
{
    QString trouble = QStringLiteral("no file dialog opened");
    QElapsedTimer clock;
    clock.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            trouble = box->text();
            box->reject();
            return;
        }
        const auto tops = QApplication::topLevelWidgets();
        for (QWidget *top : tops) {
            auto *dialog = qobject_cast<QFileDialog *>(top);
            if (!dialog || !dialog->isVisible())
                continue;
            if (clock.elapsed() > 20000) { // ms; a dialog left open would stop the program
                trouble = QStringLiteral("the file dialog did not close");
                dialog->reject();
            } else if (trouble.startsWith(QLatin1String("no file dialog"))) {
                trouble.clear();
                // Typed as the user types it: selectFile() does not always take a name that
                // does not exist yet while the dialog still reads its directory.
                if (QLineEdit *field = fileNameField(dialog)) {
                    field->setText(fileName);
                    QMetaObject::invokeMethod(dialog, "accept");
                } else {
                    trouble = notQtDialog();
                    dialog->reject();
                }
            }
        }
    });
    poll.start(20); // ms
    w.save();
    return trouble;
}

// A BMP file by its content.
QImage readBmp(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly) || file.read(2) != "BM")
        return QImage();
    file.close();
    QImageReader reader(fileName, "bmp");
    return reader.read().convertToFormat(QImage::Format_RGB32);
}

} // namespace

class TestMonitors : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void screensInDevicePixels();
    void pick_data();
    void pick();
    void readout_data();
    void readout();
    void save_data();
    void save();

private:
    QTemporaryDir dir;
};

void TestMonitors::initTestCase()
{
    QCOMPARE(XTestServer::rootSize(), desktop.size());
    QVERIFY(XTestServer::setRootPattern());
    QVERIFY(dir.isValid());
}

// Whatever the scale settings, Qt sees both monitors as X has them: no logical pixels and
// no gap between the monitors.
void TestMonitors::screensInDevicePixels()
{
    const auto screens = QGuiApplication::screens();
    QCOMPARE(screens.size(), 2);
    QCOMPARE(screens[0]->geometry(), leftMonitor);
    QCOMPARE(screens[1]->geometry(), rightMonitor);
    for (const QScreen *screen : screens)
        QCOMPARE(screen->devicePixelRatio(), 1.0);
    QCOMPARE(QGuiApplication::primaryScreen()->virtualGeometry(), desktop);
    QCOMPARE(X11Capture::rootDesktopRect(), desktop);

    // A window on the second monitor: where Qt puts it is where X shows it.
    MagWidget w;
    QVERIFY(showAt(w, onRight, QSize(300, 120)));
    QCOMPARE(w.screen(), screens[1]);
    QCOMPARE(w.devicePixelRatio(), 1.0);
    QCOMPARE(w.mapToGlobal(QPoint(0, 0)), onRight);
    QTRY_COMPARE(XTestServer::windowGeometry(quint32(w.winId())), QRect(onRight, w.size()));
    // A larger font makes the rows taller; the layout keeps its formulas.
    QLabel *label = statusLine(w);
    QCOMPARE(label->height(), label->fontMetrics().height() + 4);
    QCOMPARE(w.reserved(), zoomChooser(w)->height() + label->height() + 4);
}

void TestMonitors::pick_data()
{
    QTest::addColumn<QPoint>("windowPos");
    QTest::addColumn<QSize>("area"); // of the picture, before the pick
    QTest::addColumn<QPoint>("press"); // screen
    QTest::addColumn<QPoint>("release");
    QTest::addColumn<int>("zoomIndex"); // chosen after the pick; -1: keep what the pick gave
    QTest::addColumn<int>("zoom");
    QTest::addColumn<QSize>("newArea");
    QTest::addColumn<QRect>("rect"); // the capture afterwards, root coordinates

    const QSize area(300, 120);
    const QSize wide(600, 300);
    QTest::newRow("second monitor, 300%")
        << onLeft << area << QPoint(1500, 300) << QPoint(1500, 300) << 2 << 3 << area
        << QRect(1450, 280, 100, 40);
    QTest::newRow("on the seam, 100%") << onLeft << area << QPoint(1024, 150) << QPoint(1024, 150)
                                       << 0 << 1 << area << QRect(874, 90, 300, 120);
    QTest::newRow("on the seam, 1600%") << onRight << area << QPoint(1024, 150) << QPoint(1024, 150)
                                        << 8 << 16 << area << QRect(1015, 146, 19, 8);
    QTest::newRow("drag on the second monitor")
        << onLeft << wide << QPoint(1300, 100) << QPoint(1420, 160) << -1 << 5 << wide
        << QRect(1300, 100, 120, 60);
    QTest::newRow("drag across the seam, backwards")
        << onLeft << wide << QPoint(1084, 160) << QPoint(964, 100) << -1 << 5 << wide
        << QRect(964, 100, 120, 60);
    QTest::newRow("drag across the seam, steps down")
        << onLeft << wide << QPoint(924, 30) << QPoint(1124, 180) << -1 << 2 << QSize(400, 300)
        << QRect(924, 30, 200, 150);
    // Kept on the desktop: the capture ends at its far right edge, x = 2048.
    QTest::newRow("far right edge, 100%")
        << onLeft << area << QPoint(2047, 300) << QPoint(2047, 300) << 0 << 1 << area
        << QRect(1748, 240, 300, 120);
    QTest::newRow("far right edge, top, 300%")
        << onLeft << area << QPoint(2040, 5) << QPoint(2040, 5) << 2 << 3 << area
        << QRect(1948, 0, 100, 40);
    QTest::newRow("bottom right corner, 1600%")
        << onLeft << area << QPoint(2047, 767) << QPoint(2047, 767) << 8 << 16 << area
        << QRect(2029, 760, 19, 8);
}

// Every captured pixel is the screen's own, and exactly z x z device pixels on the screen.
void TestMonitors::pick()
{
    QFETCH(QPoint, windowPos);
    QFETCH(QSize, area);
    QFETCH(QPoint, press);
    QFETCH(QPoint, release);
    QFETCH(int, zoomIndex);
    QFETCH(int, zoom);
    QFETCH(QSize, newArea);
    QFETCH(QRect, rect);

    MagWidget w;
    QVERIFY(showAt(w, windowPos, area));
    QVERIFY(XTestServer::realPick(w, press, release));
    if (zoomIndex >= 0) {
        // As the user chooses: the chooser shows it, then tells the window.
        zoomChooser(w)->setCurrentIndex(zoomIndex);
        emit zoomChooser(w)->activated(zoomIndex);
    }
    QCOMPARE(w.zoom(), zoom);
    QCOMPARE(zoomChooser(w)->currentIndex(), zoomIndex >= 0 ? zoomIndex : zoom - 1);
    QCOMPARE(w.size(), QSize(newArea.width(), newArea.height() + w.reserved()));
    QCOMPARE(w.captureArea(), rect);
    QVERIFY(!w.frameGeometry().intersects(rect));
    QVERIFY(desktop.contains(w.frameGeometry()));
    QCOMPARE(captureMismatch(w.capture(), rect), QString());
    QCOMPARE(pictureMismatch(w, rect, zoom), QString());
}

void TestMonitors::readout_data()
{
    QTest::addColumn<QPoint>("windowPos");
    QTest::addColumn<QPoint>("centre"); // screen
    QTest::addColumn<int>("zoomIndex");
    QTest::addColumn<int>("lastX"); // screen column under the picture's last column

    QTest::newRow("far right edge, 100%") << onLeft << QPoint(2047, 300) << 0 << 2047;
    QTest::newRow("far right edge, 300%") << onLeft << QPoint(2047, 300) << 2 << 2047;
    QTest::newRow("far right edge, 700%") << onLeft << QPoint(2040, 700) << 6 << 2047;
    QTest::newRow("across the seam, 200%") << onRight << QPoint(1030, 100) << 1 << 1104;
    QTest::newRow("across the seam, 1600%") << onLeft << QPoint(1024, 100) << 8 << 1033;
}

// The status line names device-pixel coordinates of the whole desktop and the colour there.
void TestMonitors::readout()
{
    QFETCH(QPoint, windowPos);
    QFETCH(QPoint, centre);
    QFETCH(int, zoomIndex);
    QFETCH(int, lastX);

    MagWidget w;
    QVERIFY(showAt(w, windowPos, QSize(300, 120)));
    QVERIFY(XTestServer::realPick(w, centre));
    w.setZoom(zoomIndex);
    QVERIFY(!w.frameGeometry().intersects(w.captureArea()));
    QCOMPARE(captureMismatch(w.capture(), w.captureArea()), QString());

    // Every column of the picture area, on its first, middle and last rows.
    const int top = w.pictureTop();
    const int bottom = w.height() - w.reserved() - 1 + top;
    for (int y : { top, (top + bottom) / 2, bottom }) {
        for (int x = 0; x < w.width(); ++x) {
            const QString got = moveTo(w, QPoint(x, y));
            const QString expected = readingAt(w, QPoint(x, y));
            if (got != expected)
                QFAIL(qPrintable(QStringLiteral("at (%1, %2): \"%3\", expected \"%4\"")
                                     .arg(x)
                                     .arg(y)
                                     .arg(got, expected)));
        }
    }

    // The real pointer over the last column, where the desktop ends or past the seam.
    const QPoint last(w.width() - 1, (top + bottom) / 2);
    const QPoint onScreen = w.mapToGlobal(last);
    QVERIFY(XTestServer::xdotool(
        { "mousemove", QString::number(onScreen.x()), QString::number(onScreen.y()) }));
    QTRY_COMPARE(statusLine(w)->text(), readingAt(w, last));
    QVERIFY2(statusLine(w)->text().startsWith(QStringLiteral("x=%1, ").arg(lastX)),
        qPrintable(statusLine(w)->text()));
}

void TestMonitors::save_data()
{
    QTest::addColumn<QPoint>("centre"); // screen
    QTest::addColumn<int>("zoomIndex");
    QTest::addColumn<QRect>("rect"); // what is saved, root coordinates

    QTest::newRow("second monitor, 300%") << QPoint(1600, 200) << 2 << QRect(1550, 180, 100, 40);
    QTest::newRow("across the seam, 100%") << QPoint(1024, 100) << 0 << QRect(874, 40, 300, 120);
    QTest::newRow("far right edge, 800%") << QPoint(2047, 300) << 7 << QRect(2010, 293, 38, 15);
}

// The file holds the capture at its device-pixel size, with the screen's own pixels.
void TestMonitors::save()
{
    QFETCH(QPoint, centre);
    QFETCH(int, zoomIndex);
    QFETCH(QRect, rect);

    MagWidget w;
    QVERIFY(showAt(w, onLeft, QSize(300, 120)));
    QVERIFY(XTestServer::realPick(w, centre));
    w.setZoom(zoomIndex);
    QCOMPARE(w.captureArea(), rect);

    const QString fileName
        = dir.filePath(QStringLiteral("%1.bmp").arg(QString::fromLatin1(QTest::currentDataTag())));
    QCOMPARE(saveAs(w, fileName), QString());
    const QImage saved = readBmp(fileName);
    QVERIFY2(!saved.isNull(), "no BMP file was written");
    QCOMPARE(saved.size(), rect.size());
    QCOMPARE(captureMismatch(saved, rect), QString());
}

ZOOMLET_TEST_MAIN(TestMonitors)
#include "tst_monitors.moc"
