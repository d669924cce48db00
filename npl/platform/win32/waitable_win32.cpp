/*
 * Waitable handles over kernel32: manual-reset events, waits on one or two handles, and threads
 * whose entry gets its argument through a heap block. StartThread allocates the ThreadStart and
 * RunThread frees it before calling the entry, so a started thread frees it once, and a failed
 * CreateThread has it freed at once.
 */
#include <windows.h>

#include <new>

#include "npl/platform/waitable.h"

namespace npl::platform {

namespace {
struct ThreadStart {
    ThreadEntry entry;
    void* argument;
};

DWORD WINAPI RunThread(void* start)
{
    ThreadStart copy = *static_cast<ThreadStart*>(start);
    delete static_cast<ThreadStart*>(start);
    return copy.entry(copy.argument);
}
} // namespace

WaitHandle CreateManualEvent(bool signalled, const char* name, void* attributes)
{
    return CreateEventA(static_cast<SECURITY_ATTRIBUTES*>(attributes), TRUE, signalled, name);
}

bool SignalEvent(WaitHandle event) { return SetEvent(event) != 0; }

bool CloseWaitHandle(WaitHandle handle) { return CloseHandle(handle) != 0; }

WaitResult WaitForObject(WaitHandle handle, std::uint32_t milliseconds)
{
    switch (WaitForSingleObject(handle, milliseconds)) {
    case WAIT_OBJECT_0:
        return WaitResult::Signalled;
    case WAIT_TIMEOUT:
        return WaitResult::TimedOut;
    default:
        return WaitResult::Failed;
    }
}

bool WaitForEither(WaitHandle first, WaitHandle second)
{
    HANDLE handles[2] = { first, second };
    DWORD result = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    // True when either handle is signalled; a failed wait or an abandoned mutex gives false.
    return result == WAIT_OBJECT_0 || result == WAIT_OBJECT_0 + 1;
}

WaitHandle StartThread(
    std::uint32_t stackSize, std::uint32_t creationFlags, ThreadEntry entry, void* argument, std::uint32_t* threadId)
{
    auto* start = new (std::nothrow) ThreadStart { entry, argument };
    if (start == nullptr)
        return nullptr;
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, stackSize, RunThread, start, creationFlags, &id);
    if (thread == nullptr) {
        delete start;
        return nullptr;
    }
    *threadId = id;
    return thread;
}

bool GetThreadExitCode(WaitHandle thread, std::uint32_t* code)
{
    DWORD exitCode = 0;
    // A thread that really exits with STILL_ACTIVE's value reads as still running.
    if (GetExitCodeThread(thread, &exitCode) == 0 || exitCode == STILL_ACTIVE)
        return false;
    *code = exitCode;
    return true;
}

} // namespace npl::platform
