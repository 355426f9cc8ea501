#ifndef CAPTUREIMAGE_H
#define CAPTUREIMAGE_H

#include <QImage>
#include <QSize>
#include <QtGlobal>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// Makes `image` a Format_RGB32 buffer of `size` for a capture, keeping the one it has when
// it has that size already and no other image shares it: a refresh allocates no new frame.
inline bool reuseCaptureImage(QImage &image, const QSize &size)
{
    if (image.size() != size || image.format() != QImage::Format_RGB32 || !image.isDetached())
        image = QImage(size, QImage::Format_RGB32);
    return !image.isNull();
}

// Copies `width` pixels of a 32-bit xRGB row, making each opaque: screens leave the top byte
// undefined (X servers and mutter send 0), while QImage::Format_RGB32 wants it 0xff.
inline void copyOpaqueRow(const quint32 *in, quint32 *out, int width)
{
    int x = 0;
#ifdef __SSE2__
    const __m128i opaque = _mm_set1_epi32(int(0xff000000u));
    for (; x + 4 <= width; x += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x),
            _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + x)), opaque));
#endif
    for (; x < width; ++x)
        out[x] = in[x] | 0xff000000u;
}

#endif
