#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "npl/platform/interrupt_cleanup.h"

namespace npl::platform {

namespace {

struct Registration {
    std::uint64_t id;
    std::u16string path;
};

// The console control handler runs on a thread of its own, so the list is shared under a lock.
CRITICAL_SECTION lock;
std::vector<Registration>* registrations = nullptr;
std::uint64_t lastId = 0;
INIT_ONCE initialised = INIT_ONCE_STATIC_INIT;

BOOL WINAPI OnControlEvent(DWORD)
{
    EnterCriticalSection(&lock);
    for (const Registration& registration : *registrations)
        DeleteFileW(reinterpret_cast<const wchar_t*>(registration.path.c_str()));
    LeaveCriticalSection(&lock);
    // Not handled: the next handler, finally the system's, ends the process as usual.
    return FALSE;
}

BOOL CALLBACK Initialise(PINIT_ONCE, PVOID, PVOID*)
{
    InitializeCriticalSection(&lock);
    registrations = new std::vector<Registration>();
    SetConsoleCtrlHandler(OnControlEvent, TRUE);
    return TRUE;
}

} // namespace

std::uint64_t AddInterruptCleanup(const std::u16string& path)
{
    if (path.empty())
        return 0;
    InitOnceExecuteOnce(&initialised, Initialise, nullptr, nullptr);
    EnterCriticalSection(&lock);
    registrations->push_back(Registration { ++lastId, path });
    std::uint64_t id = lastId;
    LeaveCriticalSection(&lock);
    return id;
}

void RemoveInterruptCleanup(std::uint64_t id)
{
    if (id == 0 || registrations == nullptr)
        return;
    EnterCriticalSection(&lock);
    for (std::size_t i = registrations->size(); i-- > 0;) {
        if ((*registrations)[i].id == id) {
            registrations->erase(registrations->begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    LeaveCriticalSection(&lock);
}

} // namespace npl::platform
