#include <windows.h>

#include "npl/platform/recursive_lock_wait.h"

namespace npl::platform {

std::uintptr_t CurrentThreadTag() { return GetCurrentThreadId(); }

// An auto-reset event: a wake that comes before the sleeper waits is kept for it.
void* CreateLockWaitObject() { return CreateEventA(nullptr, FALSE, FALSE, nullptr); }

void DestroyLockWaitObject(void* waitObject)
{
    if (waitObject != nullptr)
        CloseHandle(waitObject);
}

void WaitForLock(std::atomic<std::uint32_t>&, void* waitObject)
{
    if (waitObject != nullptr)
        WaitForSingleObject(waitObject, INFINITE);
    else
        Sleep(1);
}

void WakeLockWaiter(std::atomic<std::uint32_t>&, void* waitObject)
{
    if (waitObject != nullptr)
        SetEvent(waitObject);
}

// FlushProcessWriteBuffers would serve, but Wine (which runs the tests) may answer it without
// a barrier, so locks here keep no bias.
bool SystemMemoryBarrierAvailable() { return false; }

void SystemMemoryBarrier() { }

} // namespace npl::platform
