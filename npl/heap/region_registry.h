// Every region of every library heap in the process, by address, so that a block can be told
// from any other address without knowing which heap it came from.
#pragma once

#include <cstdint>

#include "npl/heap/heap_region.h"

namespace npl::heap {

/// What nplHeapGetLength gives for an address that is not an allocated block.
inline constexpr std::uint32_t kNotABlock = 0xFFFFFFFF;

/// Adds a region that has joined its heap. False when the registry cannot grow; the region is
/// then not registered. Regions may nest (a child heap's region lies in a parent's block), but
/// two registered regions never overlap otherwise.
[[nodiscard]] bool RegisterRegion(RegionHeader* region);
/// Removes a region before its memory leaves its heap. Unknown regions are ignored.
void UnregisterRegion(RegionHeader* region);
/// The payload size of the allocated block at `address` in whichever heap holds it, or
/// kNotABlock. Holds the registry's lock while it reads the block header, so no region can be
/// released under it.
[[nodiscard]] std::uint32_t LiveBlockLength(const void* address);

} // namespace npl::heap
