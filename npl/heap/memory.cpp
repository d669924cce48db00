/*
 * Fills and moves byte ranges, choosing per call between streaming and plain routines by size and
 * by whether the processor has SSE enabled; moves also pick a copy direction from the address
 * order.
 */
#include "npl/heap/memory.h"

#include "npl/base/processor.h"
#include "npl/heap/memory_plain.h"

using namespace npl::detail;

namespace {
// Below this size the set-up of the streaming loops costs more than it saves.
constexpr std::size_t kStreamingThreshold = 128;

bool UseStreaming(std::size_t count)
{
    // A count of 127 always goes plain; 128 or more streams only when SSE is enabled.
    return count >= kStreamingThreshold && (GetEnabledProcessorTypes() & ProcessorSSE) != 0;
}
} // namespace

void MemoryFill(void* destination, int value, std::size_t count)
{
    auto* out = static_cast<unsigned char*>(destination);
    auto byte = static_cast<unsigned char>(value);
    if (UseStreaming(count))
        FillStreaming(out, byte, count);
    else
        FillPlain(out, byte, count);
}

void MemoryMove(void* destination, const void* source, std::size_t count)
{
    auto* out = static_cast<unsigned char*>(destination);
    const auto* in = static_cast<const unsigned char*>(source);
    if (out == in || count == 0)
        return;
    bool streaming = UseStreaming(count);
    // A source above the destination is copied front to back, so overlapping bytes are read before
    // they are overwritten.
    if (in > out) {
        if (streaming)
            MoveForwardStreaming(out, in, count);
        else
            MoveForwardPlain(out, in, count);
    } else {
        // Otherwise copying runs back to front, and the backward routines take one-past-the-end
        // pointers.
        if (streaming)
            MoveBackwardStreaming(out + count, in + count, count);
        else
            MoveBackwardPlain(out + count, in + count, count);
    }
}
