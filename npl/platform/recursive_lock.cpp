// The re-entrant lock: an owner tag and a depth for re-entry, and a three-state word that the
// uncontended enter and leave change with one atomic operation each. Only a thread that finds
// the lock held goes to the system to wait.
#include "npl/platform/recursive_lock.h"

#include <atomic>
#include <cstdint>
#include <new>

#include "npl/platform/recursive_lock_wait.h"

namespace npl::platform {

namespace {
struct LockState {
    std::atomic<std::uint32_t> word { kLockFree };
    std::uint32_t depth = 0; ///< re-entries of the owner; touched by the owner only
    std::atomic<std::uintptr_t> owner { 0 }; ///< tag of the owning thread, 0 when free
    void* waitObject = nullptr;
};
static_assert(sizeof(LockState) <= kLockStorageSize);
static_assert(alignof(LockState) <= kLockStorageAlign);

LockState& State(unsigned char* storage) { return *std::launder(reinterpret_cast<LockState*>(storage)); }
} // namespace

RecursiveLock::RecursiveLock()
{
    LockState* state = new (storage_) LockState();
    state->waitObject = CreateLockWaitObject();
}

RecursiveLock::~RecursiveLock()
{
    LockState& state = State(storage_);
    DestroyLockWaitObject(state.waitObject);
    state.~LockState();
}

void RecursiveLock::Enter()
{
    LockState& state = State(storage_);
    std::uintptr_t self = CurrentThreadTag();
    if (state.owner.load(std::memory_order_relaxed) == self) {
        ++state.depth;
        return;
    }
    std::uint32_t expected = kLockFree;
    if (!state.word.compare_exchange_strong(
            expected, kLockHeld, std::memory_order_acquire, std::memory_order_relaxed)) {
        // Contended: mark that someone waits, and sleep until the holder leaves.
        while (state.word.exchange(kLockHeldWithWaiters, std::memory_order_acquire) != kLockFree)
            WaitForLock(state.word, state.waitObject);
    }
    state.owner.store(self, std::memory_order_relaxed);
    state.depth = 1;
}

void RecursiveLock::Leave()
{
    LockState& state = State(storage_);
    if (--state.depth != 0)
        return;
    state.owner.store(0, std::memory_order_relaxed);
    if (state.word.exchange(kLockFree, std::memory_order_release) == kLockHeldWithWaiters)
        WakeLockWaiter(state.word, state.waitObject);
}

} // namespace npl::platform
