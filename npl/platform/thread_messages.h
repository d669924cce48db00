// Each thread's queue of posted messages: Win32's thread message queue, or a queue of this
// layer on POSIX with the same rules (a thread has a queue only once it asked for one; posts
// to a thread without one fail; the queue goes with its thread).
#pragma once

#include <cstdint>

namespace npl::platform {

struct ThreadMessage {
    void* window; ///< null for a message posted to the thread
    std::uint32_t message;
    std::uintptr_t wParam;
    std::intptr_t lParam;
};

inline constexpr std::uint32_t kQuitMessage = 0x0012; ///< WM_QUIT

/// Gives the calling thread its message queue if it has none (a peek that removes nothing).
void EnsureThreadMessageQueue();

/// Appends a message to the queue of thread `threadId`; false when that thread has no queue.
bool PostThreadMessageTo(std::uint32_t threadId, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

/// Waits for the next message of the calling thread's queue and removes it: 1 for a message,
/// 0 for the quit message, -1 when the system refuses.
[[nodiscard]] int TakeThreadMessage(ThreadMessage* message);

/// Translates and dispatches a message to its window (Windows). POSIX has no windows: there is
/// nothing to dispatch to.
void DispatchToWindow(const ThreadMessage& message);

} // namespace npl::platform
