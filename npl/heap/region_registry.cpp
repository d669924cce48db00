// The process-wide registry of heap regions: a sorted array of region addresses under one
// lock. It starts in static storage, so that the first heaps of a process need no pages for
// it, and moves to pages of its own, doubling, when it outgrows that.
#include "npl/heap/region_registry.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "npl/platform/pages.h"

namespace npl::heap {

namespace {

constexpr std::size_t kStaticCapacity = 512;

struct Registry {
    std::mutex lock;
    RegionHeader* initial[kStaticCapacity] = {};
    RegionHeader** regions = initial;
    std::size_t count = 0;
    std::size_t capacity = kStaticCapacity;
    /// Registered regions that lie in a parent heap's block.
    std::size_t nested = 0;

    [[nodiscard]] bool Grow()
    {
        const std::size_t bytes = capacity * 2 * sizeof(RegionHeader*);
        auto* grown = static_cast<RegionHeader**>(platform::AllocatePages(bytes, platform::PageAccess::ReadWrite));
        if (grown == nullptr)
            return false;
        std::memcpy(grown, regions, count * sizeof(RegionHeader*));
        if (regions != initial)
            platform::FreePages(regions, capacity * sizeof(RegionHeader*));
        regions = grown;
        capacity *= 2;
        return true;
    }

    /// Position of the first region whose address is above `address`.
    [[nodiscard]] std::size_t UpperBound(const void* address) const
    {
        auto key = reinterpret_cast<std::uintptr_t>(address);
        return static_cast<std::size_t>(
            std::upper_bound(regions, regions + count, key,
                [](std::uintptr_t k, const RegionHeader* r) { return k < reinterpret_cast<std::uintptr_t>(r); })
            - regions);
    }
};

// Constructed on first use and never destroyed, so that heaps released during static
// destruction still find it.
Registry& TheRegistry()
{
    alignas(Registry) static unsigned char storage[sizeof(Registry)];
    static Registry* registry = new (storage) Registry();
    return *registry;
}

bool Contains(RegionHeader* region, const void* address)
{
    auto offset = reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(region);
    return offset < region->regionSize;
}

} // namespace

bool RegisterRegion(RegionHeader* region)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> hold(registry.lock);
    if (registry.count == registry.capacity && !registry.Grow())
        return false;
    std::size_t at = registry.UpperBound(region);
    std::memmove(registry.regions + at + 1, registry.regions + at, (registry.count - at) * sizeof(RegionHeader*));
    registry.regions[at] = region;
    ++registry.count;
    registry.nested += region->parent != nullptr ? 1 : 0;
    return true;
}

void UnregisterRegion(RegionHeader* region)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> hold(registry.lock);
    std::size_t at = registry.UpperBound(region);
    if (at == 0 || registry.regions[at - 1] != region)
        return;
    std::memmove(registry.regions + at - 1, registry.regions + at, (registry.count - at) * sizeof(RegionHeader*));
    --registry.count;
    registry.nested -= region->parent != nullptr ? 1 : 0;
}

std::uint32_t LiveBlockLength(const void* address)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> hold(registry.lock);
    // Without nesting only the nearest region below the address can hold it. A child heap's
    // region lies inside a parent's block, so with nesting the regions further down may enclose
    // the address too: they are tried nearest first, the innermost region before its parents.
    const std::size_t above = registry.UpperBound(address);
    const std::size_t lowest = registry.nested == 0 && above > 0 ? above - 1 : 0;
    for (std::size_t at = above; at > lowest; --at) {
        RegionHeader* region = registry.regions[at - 1];
        if (Contains(region, address) && IsAllocatedBlock(region, address))
            return BlockSize(BlockOf(address));
    }
    return kNotABlock;
}

} // namespace npl::heap
