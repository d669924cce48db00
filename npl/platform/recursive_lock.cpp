// The re-entrant lock: an owner tag and a depth for re-entry, and a three-state word that the
// uncontended enter and leave change with one atomic operation each. Only a thread that finds
// the lock held goes to the system to wait.
//
// Most locks are only ever taken by one thread (a heap made and used by one worker). Where the
// system can order the memory of all threads on request, the first thread to enter owns the
// lock's bias: it enters and leaves with plain stores and no atomic read-modify-write at all.
// The first other thread to come revokes the bias for good: it publishes the revocation,
// has the system put a full memory barrier into every running thread, and waits until the
// owner is outside; from then on everybody uses the lock word.
#include "npl/platform/recursive_lock.h"

#include <atomic>
#include <cstdint>
#include <new>
#include <thread>

#include "npl/platform/recursive_lock_wait.h"

namespace npl::platform {

namespace {
// The bias: kUnclaimed until the first enter, then the owning thread's tag; kRevoking while a
// revoker waits for the owner to come out, kRevoked for good after. No thread tag is 1 or 2.
constexpr std::uintptr_t kUnclaimed = 0;
constexpr std::uintptr_t kRevoked = 1;
constexpr std::uintptr_t kRevoking = 2;
// Set in the depth while the holder entered through its bias.
constexpr std::uint32_t kThroughBias = 0x80000000;

struct LockState {
    std::atomic<std::uint32_t> word { kLockFree };
    std::uint32_t depth = 0; ///< re-entries of the owner, and kThroughBias; touched by the owner only
    std::atomic<std::uintptr_t> owner { 0 }; ///< tag of the owning thread, 0 when free
    void* waitObject = nullptr;
    std::atomic<std::uintptr_t> bias { kUnclaimed };
    /// 1 while the bias owner holds the lock through its bias; written by that thread only.
    std::atomic<std::uint32_t> biasHeld { 0 };
};
static_assert(sizeof(LockState) <= kLockStorageSize);
static_assert(alignof(LockState) <= kLockStorageAlign);

LockState& State(unsigned char* storage) { return *std::launder(reinterpret_cast<LockState*>(storage)); }

/// Enters through the bias of `self`; false when it is being revoked.
bool EnterBiased(LockState& state, std::uintptr_t self)
{
    state.biasHeld.store(1, std::memory_order_relaxed);
    // Only the compiler must keep the store before the load: a revoker's system-wide barrier
    // orders them for the processor.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (state.bias.load(std::memory_order_relaxed) == self) {
        state.owner.store(self, std::memory_order_relaxed);
        state.depth = 1 | kThroughBias;
        return true;
    }
    state.biasHeld.store(0, std::memory_order_release);
    return false;
}

/// Ends the bias (`seen` is its last value read): once this returns, no thread holds the lock
/// through a bias or ever will again.
void RevokeBias(LockState& state, std::uintptr_t seen)
{
    while (seen != kRevoked) {
        if (seen == kRevoking) {
            // Another thread is revoking; it finishes once the owner is outside.
            std::this_thread::yield();
            seen = state.bias.load(std::memory_order_acquire);
            continue;
        }
        if (!state.bias.compare_exchange_strong(seen, kRevoking, std::memory_order_seq_cst))
            continue;
        // Every thread between its mark and its check of the bias now shows its mark, and
        // every later check sees the revocation.
        SystemMemoryBarrier();
        while (state.biasHeld.load(std::memory_order_acquire) != 0)
            std::this_thread::yield();
        state.bias.store(kRevoked, std::memory_order_release);
        return;
    }
}
} // namespace

RecursiveLock::RecursiveLock()
{
    LockState* state = new (storage_) LockState();
    state->waitObject = CreateLockWaitObject();
    if (!SystemMemoryBarrierAvailable())
        state->bias.store(kRevoked, std::memory_order_relaxed);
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
    std::uintptr_t bias = state.bias.load(std::memory_order_relaxed);
    if (bias == kUnclaimed && state.bias.compare_exchange_strong(bias, self, std::memory_order_relaxed))
        bias = self;
    if (bias == self) {
        if (EnterBiased(state, self))
            return;
        bias = state.bias.load(std::memory_order_acquire);
    }
    if (bias != kRevoked)
        RevokeBias(state, bias);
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
    std::uint32_t depth = --state.depth;
    if ((depth & ~kThroughBias) != 0)
        return;
    state.owner.store(0, std::memory_order_relaxed);
    // The holder's own record of how it entered: the bias owner may mark itself for a moment
    // even while another thread holds the lock word.
    if (depth == kThroughBias) {
        state.depth = 0;
        state.biasHeld.store(0, std::memory_order_release);
        return;
    }
    if (state.word.exchange(kLockFree, std::memory_order_release) == kLockHeldWithWaiters)
        WakeLockWaiter(state.word, state.waitObject);
}

} // namespace npl::platform
