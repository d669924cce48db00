// The stack heap: a bump allocator over system pages for short-lived scratch memory. It has
// no lock and belongs to one thread at a time.
#include <cstdint>

#include "npl/base/debug_trace.h"
#include "npl/heap/heap.h"
#include "npl/platform/fault_injection.h"
#include "npl/platform/pages.h"

namespace {

// Header at the start of each region's pages; allocations bump `used` through the bytes from
// dataStart to dataStart + capacity.
struct StackRegion {
    StackRegion* next; ///< next region of the extension chain
    StackRegion* current; ///< first region: the region allocated from now; extension: itself
    unsigned char* dataStart; ///< this region + kStackHeaderSize
    std::uint32_t growSize;
    std::uint32_t capacity; ///< region size - kStackHeaderSize
    std::uint32_t used;
};

constexpr std::uint32_t kGranule = 16;
// The header is rounded up to the 16-byte granule so that data after it keeps granule alignment
// relative to the region start; a 24-byte header becomes 32.
constexpr std::uint32_t kStackHeaderSize = (sizeof(StackRegion) + kGranule - 1) / kGranule * kGranule;
constexpr std::uint32_t kDefaultSize = 65536;
constexpr std::uint32_t kUnit = 4096;
// Keeps every size computation below inside 32 bits.
constexpr std::uint32_t kLargestRegion = 0x40000000;

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(kStackHeaderSize == 32);
#endif

std::uint32_t RoundUp(std::uint32_t value, std::uint32_t unit) { return (value + unit - 1) / unit * unit; }

// A nonzero size is rounded up to whole 4096-byte units (5000 becomes 8192, a capacity of 8160
// with a 32-byte header); zero means 65536 bytes, and a zero growSize likewise means 65536.
StackRegion* CreateStackRegion(std::uint32_t size, std::uint32_t growSize)
{
    if (size > kLargestRegion)
        return nullptr;
    size = size == 0 ? kDefaultSize : RoundUp(size, kUnit);
    auto* region = static_cast<StackRegion*>(npl::platform::AllocatePages(size, npl::platform::PageAccess::ReadWrite));
    if (region == nullptr)
        return nullptr;
    region->next = nullptr;
    region->current = region;
    region->dataStart = reinterpret_cast<unsigned char*>(region) + kStackHeaderSize;
    region->growSize = growSize == 0 ? kDefaultSize : growSize;
    region->capacity = size - kStackHeaderSize;
    region->used = 0;
    return region;
}

// capacity plus header gives back the rounded size that was passed to AllocatePages.
void ReleaseStackRegion(StackRegion* region) { npl::platform::FreePages(region, region->capacity + kStackHeaderSize); }

} // namespace

extern "C" {

// The third argument is ignored; the handle is the first region itself.
NPLStackHeap nplStackHeapCreate(std::uint32_t initialSize, std::uint32_t growSize, std::uint32_t)
{
    return CreateStackRegion(initialSize, growSize);
}

void* nplStackHeapAllocate(NPLStackHeap stackHeap, std::uint32_t size)
{
    if (npl::platform::IsFaultInjected(npl::platform::FaultKind::HeapAllocation))
        return nullptr;
    if (stackHeap == nullptr || size > kLargestRegion)
        return nullptr;
    auto* first = static_cast<StackRegion*>(stackHeap);
    StackRegion* current = first->current;
    // Sizes go up to the granule: a request of 20 takes 32 bytes.
    std::uint32_t n = RoundUp(size, kGranule);
    // When the current region lacks room, its remainder is abandoned and a region of at least
    // growSize, or the request plus a header, is chained after it; that region's capacity always
    // reaches n, so the loop runs at most once.
    while (current->capacity - current->used < n) {
        std::uint32_t regionSize = current->growSize > n + kStackHeaderSize ? current->growSize : n + kStackHeaderSize;
        StackRegion* extension = CreateStackRegion(regionSize, current->growSize);
        if (extension == nullptr)
            return nullptr;
        current->next = extension;
        current = extension;
        // Moving first->current lets later allocations and nplStackHeapLeave work on the newest
        // region.
        first->current = extension;
        DebugTrace("Extended stack heap.\n");
    }
    void* top = current->dataStart + current->used;
    current->used += n;
    return top;
}

void nplStackHeapLeave(NPLStackHeap stackHeap, void* address)
{
    if (stackHeap == nullptr)
        return;
    StackRegion* current = static_cast<StackRegion*>(stackHeap)->current;
    auto at = reinterpret_cast<std::uintptr_t>(address);
    auto start = reinterpret_cast<std::uintptr_t>(current->dataStart);
    // Only a granule-aligned address inside the current region's used bytes is accepted; it drops
    // that allocation and all later ones. Addresses in earlier regions are ignored.
    if (at < start || at >= start + current->used || at % kGranule != 0)
        return;
    current->used = static_cast<std::uint32_t>(at - start);
}

// Extensions go back to the system, but the first region's pages stay, so the handle remains
// usable and empty.
void nplStackHeapFree(NPLStackHeap stackHeap)
{
    if (stackHeap == nullptr)
        return;
    auto* first = static_cast<StackRegion*>(stackHeap);
    StackRegion* extension = first->next;
    while (extension != nullptr) {
        StackRegion* next = extension->next;
        ReleaseStackRegion(extension);
        extension = next;
    }
    first->next = nullptr;
    first->current = first;
    first->used = 0;
}

void nplStackHeapDestroy(NPLStackHeap stackHeap)
{
    if (stackHeap == nullptr)
        return;
    // Extensions must go first, because the first region's header holds the chain.
    nplStackHeapFree(stackHeap);
    ReleaseStackRegion(static_cast<StackRegion*>(stackHeap));
}

} // extern "C"
