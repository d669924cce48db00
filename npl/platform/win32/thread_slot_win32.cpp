/*
 * Thread-local slots over TlsAlloc; the invalid slot is skipped on free, reads as null and cannot
 * be set.
 */
#include <windows.h>

#include "npl/platform/thread_slot.h"

namespace npl::platform {

// The platform's out-of-indexes value is kInvalidThreadSlot, so TlsAlloc's result is returned
// unchanged.
static_assert(TLS_OUT_OF_INDEXES == kInvalidThreadSlot);

ThreadSlot AllocateThreadSlot() { return TlsAlloc(); }

void FreeThreadSlot(ThreadSlot slot)
{
    if (slot != kInvalidThreadSlot)
        TlsFree(slot);
}

void* GetThreadSlotValue(ThreadSlot slot) { return slot == kInvalidThreadSlot ? nullptr : TlsGetValue(slot); }

bool SetThreadSlotValue(ThreadSlot slot, void* value)
{
    return slot != kInvalidThreadSlot && TlsSetValue(slot, value) != 0;
}

} // namespace npl::platform
