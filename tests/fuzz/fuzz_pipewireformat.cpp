// The Format param that the desktop fixes, as a hostile one may send it: the input is the
// param's bytes, as PipeWire hands them over once its protocol has taken them (a pod whose
// size fits the bytes that came, 8-byte aligned). Whatever it says, the format agreed is one
// that the stream offered, of a size that it takes, or none.
#include "portal/pipewireformat.h"

#include <spa/pod/pod.h>

#include <cstdint>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < sizeof(spa_pod) || size > 65536)
        return 0;
    // Exactly the bytes that came, so that a read past them is the sanitizer's to see.
    std::unique_ptr<uint64_t[]> aligned(new uint64_t[(size + 7) / 8]);
    std::memcpy(aligned.get(), data, size);
    auto *pod = reinterpret_cast<spa_pod *>(aligned.get());
    if (SPA_POD_SIZE(pod) > size)
        return 0;
    const PipeWireFormat::Agreed agreed = PipeWireFormat::agreed(pod);
    if (!agreed.valid)
        return 0;
    // Each layout is read as a QImage format, or by hand where QImage has none.
    const bool readable = PipeWireFormat::imageFormat(agreed.layout) != QImage::Format_Invalid
        || agreed.layout == PipeWireFormat::Layout::xRGB
        || agreed.layout == PipeWireFormat::Layout::xBGR;
    if (!readable || agreed.size.isEmpty() || agreed.size.width() > PipeWireFormat::maxSidePx
        || agreed.size.height() > PipeWireFormat::maxSidePx || agreed.maxFramesPerSecond < 0)
        __builtin_trap();
    return 0;
}
