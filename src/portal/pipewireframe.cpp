#include "portal/pipewireframe.h"

#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>

#include <cstring>

namespace PipeWireFrame {

namespace {

// The bytes from the chunk's offset that a picture of `size` takes, rows of `stride` bytes
// each, the last one whole: 0 where the stride is shorter than a row.
quint64 pictureBytes(const QSize &size, quint64 stride)
{
    const quint64 row = quint64(size.width()) * PipeWireFormat::bytesPerPixel;
    return stride < row ? 0 : stride * quint64(size.height());
}

quint64 strideOf(const Buffer &buffer, const QSize &size)
{
    // No stride told: rows without padding.
    return buffer.chunkStride == 0 ? quint64(size.width()) * PipeWireFormat::bytesPerPixel
                                   : quint64(qint64(buffer.chunkStride));
}

// The 8-bit channels of one pixel of `layout` at `in`, as 0xffRRGGBB: a 10-bit channel keeps
// its top 8 bits, as QImage's own conversion does.
quint32 opaquePixel(const uchar *in, PipeWireFormat::Layout layout)
{
    using PipeWireFormat::Layout;
    const auto rgb
        = [](quint32 r, quint32 g, quint32 b) { return 0xff000000u | (r << 16) | (g << 8) | b; };
    const quint32 word
        = quint32(in[0]) | quint32(in[1]) << 8 | quint32(in[2]) << 16 | quint32(in[3]) << 24;
    switch (layout) {
    case Layout::BGRx:
    case Layout::BGRA:
        return rgb(in[2], in[1], in[0]);
    case Layout::RGBx:
    case Layout::RGBA:
        return rgb(in[0], in[1], in[2]);
    case Layout::xRGB:
        return rgb(in[1], in[2], in[3]);
    case Layout::xBGR:
        return rgb(in[3], in[2], in[1]);
    case Layout::xRGB_210LE:
        return rgb((word >> 22) & 0xff, (word >> 12) & 0xff, (word >> 2) & 0xff);
    case Layout::xBGR_210LE:
        return rgb((word >> 2) & 0xff, (word >> 12) & 0xff, (word >> 22) & 0xff);
    }
    return 0xff000000u;
}

} // namespace

Buffer fromSpa(spa_buffer *buffer)
{
    Buffer plain;
    if (!buffer)
        return plain;
    if (buffer->n_datas >= 1 && buffer->datas) {
        const spa_data &data = buffer->datas[0];
        plain.data = data.data;
        plain.maxSize = data.maxsize;
        if (data.chunk) {
            plain.hasChunk = true;
            plain.chunkOffset = data.chunk->offset;
            plain.chunkSize = data.chunk->size;
            plain.chunkStride = data.chunk->stride;
            plain.chunkFlags = data.chunk->flags;
        }
    }
    if (const spa_meta *meta = spa_buffer_find_meta(buffer, SPA_META_Cursor)) {
        plain.cursor = meta->data;
        plain.cursorSize = meta->size;
    }
    return plain;
}

Content content(const Buffer &buffer, const QSize &size)
{
    if (!buffer.hasChunk || buffer.chunkSize == 0 || (buffer.chunkFlags & SPA_CHUNK_FLAG_CORRUPTED))
        return Content::NoPicture;
    if (!buffer.data || size.isEmpty() || size.width() > PipeWireFormat::maxSidePx
        || size.height() > PipeWireFormat::maxSidePx || buffer.chunkStride < 0)
        return Content::Unreadable;
    // Rows of 32-bit pixels begin on a 32-bit boundary, as every desktop maps them.
    const quint64 stride = strideOf(buffer, size);
    if (reinterpret_cast<quintptr>(buffer.data) % PipeWireFormat::bytesPerPixel != 0
        || buffer.chunkOffset % PipeWireFormat::bytesPerPixel != 0
        || stride % PipeWireFormat::bytesPerPixel != 0)
        return Content::Unreadable;
    const quint64 bytes = pictureBytes(size, stride);
    // Each sum is of 32-bit values, and each product of a 32-bit value and a side of at most
    // 2^14, in 64 bits: none overflows.
    const quint64 offset = buffer.chunkOffset;
    if (bytes == 0 || offset + buffer.chunkSize > buffer.maxSize || bytes > buffer.chunkSize)
        return Content::Unreadable;
    return Content::Picture;
}

QImage picture(const Buffer &buffer, const QSize &size, PipeWireFormat::Layout layout)
{
    if (content(buffer, size) != Content::Picture)
        return QImage();
    const auto stride = qsizetype(strideOf(buffer, size));
    const uchar *bits = static_cast<const uchar *>(buffer.data) + buffer.chunkOffset;
    const QImage::Format format = PipeWireFormat::imageFormat(layout);
    if (format != QImage::Format_Invalid)
        return QImage(bits, size.width(), size.height(), stride, format);
    QImage image(size, QImage::Format_RGB32);
    if (image.isNull())
        return image;
    for (int y = 0; y < size.height(); ++y) {
        const uchar *in = bits + qsizetype(y) * stride;
        auto *out = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x, in += PipeWireFormat::bytesPerPixel)
            out[x] = opaquePixel(in, layout);
    }
    return image;
}

QRect pointer(const void *cursor, quint64 cursorSize, QSize *imageSize)
{
    // Copied out rather than read in place: nothing says that the desktop aligned them.
    spa_meta_cursor meta;
    if (!cursor || cursorSize < sizeof meta)
        return QRect();
    std::memcpy(&meta, cursor, sizeof meta);
    if (meta.id == 0)
        return QRect();
    if (meta.bitmap_offset >= sizeof meta
        && quint64(meta.bitmap_offset) + sizeof(spa_meta_bitmap) <= cursorSize) {
        spa_meta_bitmap bitmap;
        std::memcpy(
            &bitmap, static_cast<const uchar *>(cursor) + meta.bitmap_offset, sizeof bitmap);
        // Its pixels, 4 bytes each, must lie in the metadata too, or its size is not to be
        // believed either.
        const quint64 row = quint64(bitmap.size.width) * 4;
        const quint64 stride = bitmap.stride == 0 ? row : quint64(qint64(bitmap.stride));
        const quint64 room = cursorSize - meta.bitmap_offset;
        const bool fits = bitmap.size.width > 0 && bitmap.size.height > 0
            && bitmap.size.width <= uint32_t(PipeWireFormat::maxSidePx)
            && bitmap.size.height <= uint32_t(PipeWireFormat::maxSidePx) && bitmap.stride >= 0
            && stride >= row && bitmap.offset >= sizeof bitmap && bitmap.offset <= room
            && stride * (bitmap.size.height - 1) + row <= room - bitmap.offset;
        if (fits)
            *imageSize = QSize(int(bitmap.size.width), int(bitmap.size.height));
    }
    // A place that no frame could have: not on this monitor.
    const qint64 x = qint64(meta.position.x) - meta.hotspot.x;
    const qint64 y = qint64(meta.position.y) - meta.hotspot.y;
    constexpr qint64 farthestPx = 4 * PipeWireFormat::maxSidePx;
    if (x < -farthestPx || x > farthestPx || y < -farthestPx || y > farthestPx)
        return QRect();
    // Until the desktop has told the image, as large as the room that it was given for one.
    constexpr int side = PipeWireFormat::cursorImageSidePx;
    const QSize size = imageSize->isEmpty() ? QSize(side, side) : *imageSize;
    return QRect(QPoint(int(x), int(y)), size);
}

} // namespace PipeWireFrame
