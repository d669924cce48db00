// The size of a context's input or output buffer.
#pragma once

#include <algorithm>
#include <cstdint>

/// `size` rounded up to whole 32-bit words, at least one word, never wrapping: the coder moves
/// its bits in whole words, so a buffer must hold at least one.
inline std::uint32_t CoderBufferCapacity(std::uint32_t size)
{
    const std::uint32_t rounded = size > 0xFFFFFFFCu ? 0xFFFFFFFCu : (size + 3) & ~3u;
    return std::max<std::uint32_t>(rounded, 4);
}
