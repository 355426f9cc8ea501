/*
 * Recomputes the known picture pixel by pixel and compares an image with it, and where the caller
 * names a QImage format also with Qt's own reading of the same four bytes, stopping at the first
 * difference.
 */
#include "testproducer.h"

#include <QString>

namespace TestProducer {

QString firstWrongPixel(const QImage &image, spa_video_format format, QImage::Format qtFormat)
{
    // Checked first, so that the loops below stay inside the image.
    if (image.size() != frameSize)
        return QStringLiteral("an image of %1 x %2").arg(image.width()).arg(image.height());
    for (int y = 0; y < frameSize.height(); ++y) {
        for (int x = 0; x < frameSize.width(); ++x) {
            // qRgb() sets alpha to 0xff, so a filler byte that leaked into the alpha of `image`
            // counts as a wrong pixel too.
            const QRgb expected = qRgb(channel8(x, y, 0), channel8(x, y, 1), channel8(x, y, 2));
            const QRgb got = image.pixel(x, y);
            if (got != expected)
                return QStringLiteral("(%1, %2): %3, not %4")
                    .arg(x)
                    .arg(y)
                    .arg(got, 8, 16, QLatin1Char('0'))
                    .arg(expected, 8, 16, QLatin1Char('0'));
            if (qtFormat == QImage::Format_Invalid)
                continue;
            // The one-pixel QImage borrows this array without copying, so the conversion has to
            // finish while the array is in scope.
            uchar bytes[4];
            writePixel(bytes, x, y, format);
            const QRgb qt = QImage(bytes, 1, 1, 4, qtFormat)
                                .convertToFormat(QImage::Format_RGB32)
                                .pixel(0, 0);
            if (got != qt)
                return QStringLiteral("(%1, %2): %3, QImage gives %4")
                    .arg(x)
                    .arg(y)
                    .arg(got, 8, 16, QLatin1Char('0'))
                    .arg(qt, 8, 16, QLatin1Char('0'));
        }
    }
    return QString();
}

} // namespace TestProducer
