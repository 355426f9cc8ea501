#ifndef SHMPIXEL_H
#define SHMPIXEL_H

#include <QRgb>

#include <cstring>

#include <wayland-client-protocol.h>

// The formats beyond 8 bits a channel that a desktop at 10 bits a channel, or at 16 bits a
// pixel, sends.
struct ShmFormatName
{
    const char *name;
    quint32 format;
};
inline constexpr ShmFormatName widerShmFormats[] = {
    { "XRGB2101010", WL_SHM_FORMAT_XRGB2101010 },
    { "ARGB2101010", WL_SHM_FORMAT_ARGB2101010 },
    { "XBGR2101010", WL_SHM_FORMAT_XBGR2101010 },
    { "ABGR2101010", WL_SHM_FORMAT_ABGR2101010 },
    { "RGB565", WL_SHM_FORMAT_RGB565 },
};

// One pixel of `rgb` in the wl_shm `format`, at `p`, as a compositor lays it out. The bits
// that carry no colour (alpha, or X) are `unused8` in the 8-bit formats' top byte and
// `unused2` in the 10-bit formats' top two bits: what a reader must not show. The 10-bit
// channels hold the 8-bit value repeated into their low bits, as a 10-bit desktop draws an
// 8-bit picture; RGB565 keeps each channel's high bits.
inline void encodeShmPixel(uchar *p, quint32 format, QRgb rgb, quint32 unused8, quint32 unused2)
{
    const quint32 r = quint32(qRed(rgb)), g = quint32(qGreen(rgb)), b = quint32(qBlue(rgb));
    const auto ten = [](quint32 v) { return v << 2 | v >> 6; };
    quint32 value = 0;
    switch (format) {
    case WL_SHM_FORMAT_RGB565: {
        const quint16 v = quint16((r >> 3) << 11 | (g >> 2) << 5 | b >> 3);
        std::memcpy(p, &v, sizeof v);
        return;
    }
    case WL_SHM_FORMAT_XRGB2101010:
    case WL_SHM_FORMAT_ARGB2101010:
        value = (unused2 & 3u) << 30 | ten(r) << 20 | ten(g) << 10 | ten(b);
        break;
    case WL_SHM_FORMAT_XBGR2101010:
    case WL_SHM_FORMAT_ABGR2101010:
        value = (unused2 & 3u) << 30 | ten(b) << 20 | ten(g) << 10 | ten(r);
        break;
    case WL_SHM_FORMAT_XBGR8888:
    case WL_SHM_FORMAT_ABGR8888:
        value = (unused8 & 0xffu) << 24 | b << 16 | g << 8 | r;
        break;
    default:
        value = (unused8 & 0xffu) << 24 | r << 16 | g << 8 | b;
    }
    std::memcpy(p, &value, sizeof value);
}

// What a capture shows of `rgb` sent in `format`: each channel exactly, but for RGB565, whose
// channels QImage widens by repeating their high bits into the low ones.
inline QRgb shownFromShm(quint32 format, QRgb rgb)
{
    if (format != WL_SHM_FORMAT_RGB565)
        return rgb;
    const auto widen = [](int v, int bits) {
        v >>= 8 - bits;
        return (v << (8 - bits)) | (v >> (2 * bits - 8));
    };
    return qRgb(widen(qRed(rgb), 5), widen(qGreen(rgb), 6), widen(qBlue(rgb), 5));
}

#endif
