/*
 * Wraps one waitable platform handle, closing it on destruction and mapping platform wait results
 * to the class's codes. The event subclass creates manual-reset events into that same handle.
 */
#include "npl/runtime/sync_object.h"

NPL_DEFINE_CLASS(NPLSyncObject, NPLObject, "NPLSyncObject")
NPL_DEFINE_CLASS(NPLEventObject, NPLSyncObject, "NPLEventObject")

NPLSyncObject::~NPLSyncObject()
{
    if (handle_ != nullptr)
        NPLSyncObject::Close();
}

int NPLSyncObject::Close()
{
    if (handle_ == nullptr)
        return 0;
    bool closed = npl::platform::CloseWaitHandle(handle_);
    // Forgotten even when closing fails, so the destructor never retries it.
    handle_ = nullptr;
    return closed ? 1 : 0;
}

std::uint32_t NPLSyncObject::Wait(std::uint32_t milliseconds)
{
    if (handle_ == nullptr)
        return WaitFailed;
    switch (npl::platform::WaitForObject(handle_, milliseconds)) {
    case npl::platform::WaitResult::Signalled:
        return WaitSignalled;
    case npl::platform::WaitResult::TimedOut:
        return WaitTimedOut;
    default:
        return WaitFailed;
    }
}

int NPLEventObject::Create(std::uint32_t initialState, const char* name, void* attributes)
{
    Close();
    // Only the low byte counts: 0x100 creates an unsignalled event.
    handle_ = npl::platform::CreateManualEvent((initialState & 0xFF) != 0, name, attributes);
    return handle_ != nullptr ? 0 : 1;
}

int NPLEventObject::Set() { return handle_ != nullptr && npl::platform::SignalEvent(handle_) ? 0 : 1; }
