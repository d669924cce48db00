/*
 * The calling thread's message queue: creating it, posting to a thread by id, blocking for the
 * next message, and handing one to its window procedure.
 */
#include <windows.h>

#include "npl/platform/thread_messages.h"

namespace npl::platform {

void EnsureThreadMessageQueue()
{
    MSG message;
    // Peeking makes the system create the queue, so PostThreadMessage to this thread succeeds
    // before the thread first waits.
    PeekMessageA(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
}

bool PostThreadMessageTo(std::uint32_t threadId, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam)
{
    return PostThreadMessageA(threadId, message, wParam, lParam) != 0;
}

int TakeThreadMessage(ThreadMessage* message)
{
    MSG taken {};
    BOOL result = GetMessageA(&taken, nullptr, 0, 0);
    *message = { taken.hwnd, taken.message, taken.wParam, taken.lParam };
    // 1 for a message, 0 for WM_QUIT, -1 for an error, in which case `message` holds the
    // zero-filled MSG.
    return result > 0 ? 1 : result == 0 ? 0 : -1;
}

void DispatchToWindow(const ThreadMessage& message)
{
    MSG dispatched {};
    dispatched.hwnd = static_cast<HWND>(message.window);
    dispatched.message = message.message;
    dispatched.wParam = message.wParam;
    dispatched.lParam = message.lParam;
    TranslateMessage(&dispatched);
    DispatchMessageA(&dispatched);
}

} // namespace npl::platform
