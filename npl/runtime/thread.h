// A worker thread with its own message queue, running either a routine given to it or a
// message loop until the quit message.
#pragma once

#include <cstdint>

#include "npl/platform/thread_messages.h"
#include "npl/runtime/sync_object.h"

class NPLThread;

/// Runs on the new thread instead of Run; its result is the thread's exit code.
using ThreadRoutine = std::uint32_t (*)(NPLThread* thread, std::uintptr_t parameter);

class NPLThread : public NPLSyncObject {
    // Kind test and cast answer for this class and then directly for NPLObject.
    NPL_DECLARE_CLASS(NPLObject)

public:
    /// The Win32 creation flag that would start the thread suspended.
    static constexpr std::uint32_t CreateSuspended = 0x4;

    NPLThread() = default;
    /// Closes as Close does; neither stops the thread nor waits for it.
    ~NPLThread() override;

    /// Closes the started event and the thread handle and forgets the routine. Neither stops
    /// the thread nor waits for it; the result is that of closing the thread handle.
    int Close() override;

    /// Starts the thread and returns once it has its message queue (or has already ended):
    /// 0 when it runs, 1 when a thread is held already, when `creationFlags` ask for a
    /// suspended start (which could never report back), or when the system refuses.
    virtual int Start(
        std::uint32_t stackSize, std::uint32_t creationFlags, ThreadRoutine routine, std::uintptr_t parameter);
    /// Run on the new thread before its work, and after it.
    virtual void OnStart();
    virtual void OnExit();
    /// The message loop: dispatches every message of the thread's queue until the quit
    /// message (or until the queue fails) and returns 0.
    virtual std::uint32_t Run();
    /// Translates and dispatches one message of the thread's queue.
    virtual void DispatchThreadMessage(const npl::platform::ThreadMessage* message);

    /// The platform's identifier of the thread, for posting messages to it.
    [[nodiscard]] std::uint32_t GetThreadId() const { return threadId_; }
    /// The exit code of the ended thread; false while it runs or without a thread.
    bool GetExitCode(std::uint32_t* code) const;

private:
    static std::uint32_t Entry(void* thread);

    NPLEventObject started_;
    std::uint32_t threadId_ = 0;
    ThreadRoutine routine_ = nullptr;
    std::uintptr_t parameter_ = 0;
};
