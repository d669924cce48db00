/*
 * Maps thread slots onto pthread keys, with kInvalidThreadSlot marking a slot that could not be
 * made.
 */
#include <pthread.h>

#include <type_traits>

#include "npl/platform/thread_slot.h"

namespace npl::platform {

// Linux numbers its keys from 0 upwards, far below the invalid index.
static_assert(std::is_integral_v<pthread_key_t> && sizeof(pthread_key_t) <= sizeof(ThreadSlot));

ThreadSlot AllocateThreadSlot()
{
    pthread_key_t key {};
    // Keys are made without a destructor, so a value still in a slot at thread end is not freed; a
    // key that would read as the invalid index is reported as failure.
    if (pthread_key_create(&key, nullptr) != 0 || static_cast<ThreadSlot>(key) == kInvalidThreadSlot)
        return kInvalidThreadSlot;
    return static_cast<ThreadSlot>(key);
}

void FreeThreadSlot(ThreadSlot slot)
{
    if (slot != kInvalidThreadSlot)
        pthread_key_delete(static_cast<pthread_key_t>(slot));
}

void* GetThreadSlotValue(ThreadSlot slot)
{
    // The invalid slot reads as null and cannot be set, so a bad key never reaches pthread.
    return slot == kInvalidThreadSlot ? nullptr : pthread_getspecific(static_cast<pthread_key_t>(slot));
}

bool SetThreadSlotValue(ThreadSlot slot, void* value)
{
    return slot != kInvalidThreadSlot && pthread_setspecific(static_cast<pthread_key_t>(slot), value) == 0;
}

} // namespace npl::platform
