#ifndef PIPEWIREFORMAT_H
#define PIPEWIREFORMAT_H

#include <QImage>
#include <QSize>

struct spa_pod;
struct spa_pod_builder;

// The video format that a stream offers and the desktop agrees to: plain memory, 32 bits a
// pixel, in one of the layouts below.
namespace PipeWireFormat {

// The pixels' layouts that the stream takes, in the order that it prefers them: 8 bits a
// channel first, read as they are; then 10 bits, which KWin and Hyprland alone offer on a
// 10-bit or HDR desktop, each channel cut to its top 8 bits as QImage does. The names are
// PipeWire's: BGRx is the bytes B, G, R, x in memory; xRGB_210LE a little-endian 32-bit word
// of 2 bits x, then R, G and B of 10 bits each.
enum class Layout { BGRx, BGRA, RGBx, RGBA, xRGB, xBGR, xRGB_210LE, xBGR_210LE };

// Bytes a pixel, in every layout taken.
constexpr int bytesPerPixel = 4;
// The side of the room asked for the pointer's image in each buffer, in pixels.
constexpr int cursorImageSidePx = 64;
// The largest side that the stream takes, in pixels.
constexpr int maxSidePx = 16384;

// The format as the desktop fixed it.
struct Agreed
{
    bool valid = false; // a layout above, of a size that is neither empty nor larger than taken
    Layout layout = Layout::BGRx;
    QSize size; // in the frame's pixels
    double maxFramesPerSecond = 0; // 0: no limit told
};

// The EnumFormat that the stream offers, built in `builder`: every layout above, no modifier
// (so no dma-buf comes); `preferredSize` as the default, which a virtual monitor takes; at
// most `framesPerSecond` frames a second where that is not 0. Null when `builder` is too
// small.
const spa_pod *offer(spa_pod_builder &builder, const QSize &preferredSize, int framesPerSecond);

// What the stream asks for once the format is agreed, built in `builder` into `params`: plain
// memory, and room for the pointer's metadata beside the picture. Returns how many.
int bufferParams(spa_pod_builder &builder, const spa_pod *params[2]);

// What the Format param `param` fixes; invalid where it is not raw video in a layout above of
// a size taken, or cannot be read.
Agreed agreed(const spa_pod *param);

// The QImage format whose pixels are laid out as `layout` on this machine;
// QImage::Format_Invalid where there is none (xRGB, xBGR), which are converted by hand.
QImage::Format imageFormat(Layout layout);

} // namespace PipeWireFormat

#endif
