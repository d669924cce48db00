// The heaps of the coder's tables.
#pragma once

#include <cstdint>

#include "npl/heap/heap.h"

/// The heap for sets of `SetSize` bytes (one kind of coder table). Its first region holds one
/// set, and it keeps its pages when the set is freed: a context that follows another (one per
/// archive entry) finds its tables mapped and warm instead of paying for fresh pages and for
/// unmapping them again. Sets beyond the first, for contexts alive at the same time, go into
/// further regions. The heap lives as long as the process; should it not be made, the global
/// heap serves.
template <std::uint32_t SetSize> NPLHeap CoderTableHeap()
{
    constexpr std::uint32_t kRegionSlack = 4096;
    constexpr std::uint32_t kRegionSize = (SetSize + kRegionSlack + 4095) / 4096 * 4096;
    // Blocks of half the grow size or more get regions of their own, which are unmapped on
    // release: the grow size keeps a set of tables below that.
    static const NPLHeap heap = nplHeapCreate(kRegionSize, 2 * kRegionSize, 0, nullptr);
    return heap;
}
