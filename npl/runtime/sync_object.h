// Owners of waitable kernel objects: the base that holds one handle, and a manual-reset event.
#pragma once

#include <cstdint>

#include "npl/object/object.h"
#include "npl/platform/waitable.h"

class NPLSyncObject : public NPLObject {
    NPL_DECLARE_CLASS(NPLObject)

public:
    enum : std::uint32_t {
        WaitSignalled = 0,
        WaitFailed = 1, ///< abandoned, refused, or no handle
        WaitTimedOut = 4,
    };

    NPLSyncObject() = default;
    NPLSyncObject(const NPLSyncObject&) = delete;
    NPLSyncObject& operator=(const NPLSyncObject&) = delete;
    /// Closes a handle still held.
    ~NPLSyncObject() override;

    /// Closes the handle: the platform's result (non-zero on success), 0 when none was held.
    virtual int Close();

    /// Waits up to `milliseconds` (0xFFFFFFFF: without limit) for the object to be signalled:
    /// WaitSignalled, WaitTimedOut, or WaitFailed (also at once without a handle).
    [[nodiscard]] std::uint32_t Wait(std::uint32_t milliseconds);

    [[nodiscard]] npl::platform::WaitHandle GetHandle() const { return handle_; }

protected:
    npl::platform::WaitHandle handle_ = nullptr;
};

class NPLEventObject : public NPLSyncObject {
    NPL_DECLARE_CLASS(NPLSyncObject)

public:
    /// Closes any event held, then makes a manual-reset event, signalled when the low byte of
    /// `initialState` is non-zero, with an 8-bit `name` and security `attributes` (both may be
    /// null). 0 on success, 1 on failure (no handle then).
    int Create(std::uint32_t initialState, const char* name, void* attributes);

    /// Signals the event: 0 on success, 1 without a handle or when the platform refuses.
    int Set();
};
