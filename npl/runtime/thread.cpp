/*
 * Start creates the started_ event, launches Entry on the new thread and blocks until Entry
 * signals it or the thread ends. Entry then runs the given routine, or the message loop, between
 * OnStart and OnExit.
 */
#include "npl/runtime/thread.h"

NPL_DEFINE_CLASS(NPLThread, NPLObject, "NPLThread")

NPLThread::~NPLThread() { NPLThread::Close(); }

int NPLThread::Close()
{
    started_.Close();
    routine_ = nullptr;
    return NPLSyncObject::Close();
}

int NPLThread::Start(
    std::uint32_t stackSize, std::uint32_t creationFlags, ThreadRoutine routine, std::uintptr_t parameter)
{
    // A held handle means a thread is already owned. A suspended thread could never set started_,
    // so the wait below would not return.
    if (handle_ != nullptr || (creationFlags & CreateSuspended) != 0)
        return 1;
    routine_ = routine;
    parameter_ = parameter;
    if (started_.Create(0, nullptr, nullptr) != 0)
        return 1;
    handle_ = npl::platform::StartThread(stackSize, creationFlags, Entry, this, &threadId_);
    if (handle_ == nullptr) {
        started_.Close();
        return 1;
    }
    // The thread handle is waited on too, so Start still returns if the thread ends before
    // signalling.
    npl::platform::WaitForEither(started_.GetHandle(), handle_);
    return 0;
}

std::uint32_t NPLThread::Entry(void* raw)
{
    auto* thread = static_cast<NPLThread*>(raw);
    thread->OnStart();
    // The queue exists before the signal, so messages posted to GetThreadId once Start returns are
    // kept.
    npl::platform::EnsureThreadMessageQueue();
    // Taken before the creating thread runs on: from the signal on, it may close the object.
    ThreadRoutine routine = thread->routine_;
    std::uintptr_t parameter = thread->parameter_;
    thread->started_.Set();
    std::uint32_t result = routine != nullptr ? routine(thread, parameter) : thread->Run();
    thread->OnExit();
    return result;
}

void NPLThread::OnStart() { }

void NPLThread::OnExit() { }

std::uint32_t NPLThread::Run()
{
    npl::platform::ThreadMessage message {};
    while (npl::platform::TakeThreadMessage(&message) > 0)
        DispatchThreadMessage(&message);
    return 0;
}

void NPLThread::DispatchThreadMessage(const npl::platform::ThreadMessage* message)
{
    npl::platform::DispatchToWindow(*message);
}

bool NPLThread::GetExitCode(std::uint32_t* code) const
{
    return handle_ != nullptr && npl::platform::GetThreadExitCode(handle_, code);
}
