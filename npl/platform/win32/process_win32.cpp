/*
 * Thin process services over kernel32: the thread id, sleeping, immediate exit, the main module's
 * path, and reads of this process's own memory. ReadProcessBytes has IsReadable check every page
 * of the range first, so a dump of a wild address returns false instead of faulting again.
 */
#include <windows.h>

#include "npl/platform/process.h"

namespace npl::platform {

std::uint32_t CurrentThreadId() { return GetCurrentThreadId(); }

void SleepMilliseconds(std::uint32_t milliseconds) { Sleep(milliseconds); }

void EndProcessNow(std::uint32_t exitCode) { ExitProcess(exitCode); }

void GetMainModulePath(char* buffer, std::uint32_t capacity)
{
    if (capacity == 0)
        return;
    DWORD length = GetModuleFileNameA(nullptr, buffer, capacity);
    // A path longer than the buffer comes back cut off with a length equal to capacity and may
    // lack its terminator, so the last byte is set instead. Example: capacity 8 and a longer path
    // put the zero at buffer[7].
    buffer[length < capacity ? length : capacity - 1] = '\0';
}

namespace {
// Every page of the range committed and readable. ReadProcessMemory alone is not enough
// under Wine, which reads reserved and no-access pages of its own process as well.
bool IsReadable(std::uintptr_t address, std::size_t count)
{
    constexpr DWORD kUnreadable = PAGE_NOACCESS | PAGE_GUARD;
    std::uintptr_t end = address + count;
    // A range that wraps past the top of the address space is refused.
    if (end < address)
        return false;
    while (address < end) {
        MEMORY_BASIC_INFORMATION region {};
        if (VirtualQuery(reinterpret_cast<const void*>(address), &region, sizeof region) == 0
            || region.State != MEM_COMMIT || (region.Protect & kUnreadable) != 0)
            return false;
        address = reinterpret_cast<std::uintptr_t>(region.BaseAddress) + region.RegionSize;
    }
    return true;
}
} // namespace

bool ReadProcessBytes(std::uint64_t address, void* buffer, std::size_t count)
{
    if (address > static_cast<std::uintptr_t>(-1) || !IsReadable(static_cast<std::uintptr_t>(address), count))
        return false;
    SIZE_T read = 0;
    return ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<const void*>(static_cast<std::uintptr_t>(address)),
               buffer, count, &read)
        && read == count;
}

} // namespace npl::platform
