#include "portal/pipewireformat.h"

#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>
#include <spa/param/buffers.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <cstring>

namespace PipeWireFormat {

namespace {

struct Known
{
    Layout layout;
    spa_video_format spa;
};

// In the order offered: the first one that the desktop has is taken.
constexpr Known known[] = {
    { Layout::BGRx, SPA_VIDEO_FORMAT_BGRx },
    { Layout::BGRA, SPA_VIDEO_FORMAT_BGRA },
    { Layout::RGBx, SPA_VIDEO_FORMAT_RGBx },
    { Layout::RGBA, SPA_VIDEO_FORMAT_RGBA },
    { Layout::xRGB, SPA_VIDEO_FORMAT_xRGB },
    { Layout::xBGR, SPA_VIDEO_FORMAT_xBGR },
    { Layout::xRGB_210LE, SPA_VIDEO_FORMAT_xRGB_210LE },
    { Layout::xBGR_210LE, SPA_VIDEO_FORMAT_xBGR_210LE },
};

} // namespace

// The desktop then sends a frame only when it has drawn, and no sooner than 1/framesPerSecond
// s after the last one.
const spa_pod *offer(spa_pod_builder &builder, const QSize &preferredSize, int framesPerSecond)
{
    spa_rectangle defaultSize
        = SPA_RECTANGLE(uint32_t(preferredSize.width()), uint32_t(preferredSize.height()));
    spa_rectangle minSize = SPA_RECTANGLE(1, 1);
    spa_rectangle maxSize = SPA_RECTANGLE(uint32_t(maxSidePx), uint32_t(maxSidePx));
    spa_fraction defaultRate = SPA_FRACTION(30, 1);
    spa_fraction minRate = SPA_FRACTION(0, 1);
    spa_fraction maxRate = SPA_FRACTION(1000, 1);
    spa_pod_frame frame;
    spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_add(&builder, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), 0);
    // An enumeration's first value is its default, and then come all the choices.
    spa_pod_frame choice;
    spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_format, 0);
    spa_pod_builder_push_choice(&builder, &choice, SPA_CHOICE_Enum, 0);
    spa_pod_builder_id(&builder, known[0].spa);
    for (const Known &format : known)
        spa_pod_builder_id(&builder, format.spa);
    spa_pod_builder_pop(&builder, &choice);
    spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_size,
        SPA_POD_CHOICE_RANGE_Rectangle(&defaultSize, &minSize, &maxSize),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&defaultRate, &minRate, &maxRate),
        0);
    if (framesPerSecond > 0) {
        spa_fraction cap = SPA_FRACTION(uint32_t(framesPerSecond), 1);
        spa_fraction least = SPA_FRACTION(1, 1);
        spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_maxFramerate,
            SPA_POD_CHOICE_RANGE_Fraction(&cap, &least, &cap), 0);
    }
    return static_cast<const spa_pod *>(spa_pod_builder_pop(&builder, &frame));
}

int bufferParams(spa_pod_builder &builder, const spa_pod *params[2])
{
    // No video damage is asked for: mutter 48, given it, leaves what lies outside the damage
    // in a buffer as that buffer last held it, so that a frame would show older pixels (the
    // pick's surfaces among them). Every frame is a whole one, and a refresh compares the
    // view's pixels instead.
    params[0] = static_cast<const spa_pod *>(spa_pod_builder_add_object(&builder,
        SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
    // Room for the pointer beside the picture, where the desktop puts it when it is asked for
    // as metadata: its place tells where a desktop that draws it anyway has drawn it.
    const auto cursorMetaBytes = [](int sidePx) {
        return int(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap)) + sidePx * sidePx * 4;
    };
    params[1] = static_cast<const spa_pod *>(
        spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta,
            SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size,
            SPA_POD_CHOICE_RANGE_Int(
                cursorMetaBytes(cursorImageSidePx), cursorMetaBytes(1), cursorMetaBytes(512))));
    return 2;
}

Agreed agreed(const spa_pod *param)
{
    Agreed result;
    if (!param || !spa_pod_is_object_type(param, SPA_TYPE_OBJECT_Format))
        return result;
    uint32_t mediaType = 0;
    uint32_t mediaSubtype = 0;
    if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video
        || mediaSubtype != SPA_MEDIA_SUBTYPE_raw)
        return result;
    spa_video_info_raw info {};
    if (spa_format_video_raw_parse(param, &info) < 0)
        return result;
    if (info.size.width < 1 || info.size.height < 1 || info.size.width > uint32_t(maxSidePx)
        || info.size.height > uint32_t(maxSidePx))
        return result;
    // As the number that came: a value that no spa_video_format has is not one to load as one.
    uint32_t formatId = 0;
    static_assert(sizeof formatId == sizeof info.format);
    std::memcpy(&formatId, &info.format, sizeof formatId);
    for (const Known &format : known) {
        if (uint32_t(format.spa) != formatId)
            continue;
        result.layout = format.layout;
        result.size = QSize(int(info.size.width), int(info.size.height));
        result.maxFramesPerSecond = info.max_framerate.denom > 0
            ? double(info.max_framerate.num) / info.max_framerate.denom
            : 0.0;
        result.valid = true;
        break;
    }
    return result;
}

QImage::Format imageFormat(Layout layout)
{
    // QImage's 32-bit formats are words in the machine's own order, and its 8888 ones bytes in
    // memory; PipeWire's 8-bit names are bytes in memory, its 210LE ones little-endian words.
    switch (layout) {
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    case Layout::BGRx:
        return QImage::Format_RGB32;
    case Layout::BGRA:
        return QImage::Format_ARGB32;
    case Layout::xRGB_210LE:
        return QImage::Format_RGB30;
    case Layout::xBGR_210LE:
        return QImage::Format_BGR30;
    case Layout::xRGB:
    case Layout::xBGR:
        return QImage::Format_Invalid;
#else
    case Layout::xRGB:
        return QImage::Format_RGB32;
    case Layout::BGRx:
    case Layout::BGRA:
    case Layout::xRGB_210LE:
    case Layout::xBGR_210LE:
    case Layout::xBGR:
        return QImage::Format_Invalid;
#endif
    case Layout::RGBx:
        return QImage::Format_RGBX8888;
    case Layout::RGBA:
        return QImage::Format_RGBA8888;
    }
    return QImage::Format_Invalid;
}

} // namespace PipeWireFormat
