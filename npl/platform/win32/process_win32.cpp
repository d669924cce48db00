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
    buffer[length < capacity ? length : capacity - 1] = '\0';
}

bool ReadProcessBytes(std::uint64_t address, void* buffer, std::size_t count)
{
    if (address > static_cast<std::uintptr_t>(-1))
        return false;
    SIZE_T read = 0;
    return ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<const void*>(static_cast<std::uintptr_t>(address)),
               buffer, count, &read)
        && read == count;
}

} // namespace npl::platform
