#include <sys/mman.h>

#include "npl/platform/system_pages.h"

namespace npl::platform {

namespace {

// Small areas (a heap's ordinary regions) are filled soon after they are made, so their pages
// are brought in by the one call instead of by a fault each; larger ones (dedicated blocks,
// big tables) take pages only as they are touched, as Windows does with committed memory.
constexpr std::size_t kPopulatedAreaLimit = 256 * 1024;

} // namespace

void* SystemAllocatePages(std::size_t size, PageAccess)
{
    // Executable heap pages are a Win32 legacy nothing here relies on; keep them read-write.
    int flags = MAP_PRIVATE | MAP_ANONYMOUS | (size <= kPopulatedAreaLimit ? MAP_POPULATE : 0);
    void* pages = mmap(nullptr, size, PROT_READ | PROT_WRITE, flags, -1, 0);
    return pages == MAP_FAILED ? nullptr : pages;
}

void SystemFreePages(void* address, std::size_t size) { munmap(address, size); }

} // namespace npl::platform
