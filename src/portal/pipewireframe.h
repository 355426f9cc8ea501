#ifndef PIPEWIREFRAME_H
#define PIPEWIREFRAME_H

#include "portal/pipewireformat.h"

#include <QImage>
#include <QRect>
#include <QSize>
#include <QtGlobal>

struct spa_buffer;

// One PipeWire buffer as the desktop filled it, read without trusting any of its fields:
// whether it holds a picture and where, and where the desktop's pointer was. Plain values in,
// so that nothing here needs PipeWire running.
namespace PipeWireFrame {

// A buffer's first data plane and its cursor metadata, as PipeWire hands them over.
struct Buffer
{
    const void *data = nullptr; // the mapped plane, `maxSize` bytes; null: none, or not mapped
    quint64 maxSize = 0;
    bool hasChunk = false; // the fields below are the plane's chunk
    quint32 chunkOffset = 0;
    quint32 chunkSize = 0;
    qint32 chunkStride = 0;
    qint32 chunkFlags = 0;
    const void *cursor = nullptr; // the SPA_META_Cursor region, `cursorSize` bytes; null: none
    quint64 cursorSize = 0;
};

// The first plane and the cursor metadata of `buffer` as PipeWire handed it over; empty
// where it is null.
Buffer fromSpa(spa_buffer *buffer);

enum class Content {
    Picture, // a whole picture of the agreed size, inside the plane
    NoPicture, // none, as the desktop says: a buffer that only moves the pointer
    Unreadable, // one that claims a picture but whose fields do not fit the plane
};

// What `buffer` holds for a stream of the agreed `size` (invalid or empty: no format agreed).
Content content(const Buffer &buffer, const QSize &size);

// The picture of `buffer` where content() finds one, else null: a QImage over the plane
// itself in the layout's own QImage format, or, for a layout that has none, a copy in
// Format_RGB32. Either way valid only as long as the buffer is.
QImage picture(const Buffer &buffer, const QSize &size, PipeWireFormat::Layout layout);

// The pointer's box that the cursor metadata `cursor` of `cursorSize` bytes tells, in the
// frame's pixels (null: not on this monitor, or none told), its image's size kept in
// `imageSize` between the buffers that bring it (until then as large as the room asked for
// one). An image that does not fit in the metadata tells no size.
QRect pointer(const void *cursor, quint64 cursorSize, QSize *imageSize);

} // namespace PipeWireFrame

#endif
