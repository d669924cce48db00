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
using State = RecursiveLock::State;
// The bias: kUnclaimed until the first enter, then the owning thread's tag; kRevoking while a
// revoker waits for the owner to come out, kRevoked for good after. No thread tag is 1 or 2.
constexpr std::uintptr_t kUnclaimed = 0;
constexpr std::uintptr_t kRevoked = 1;
constexpr std::uintptr_t kRevoking = 2;
static_assert(sizeof(State) <= kLockStorageSize);
static_assert(alignof(State) <= kLockStorageAlign);

State& StateOf(unsigned char* storage) { return *std::launder(reinterpret_cast<State*>(storage)); }

/// Ends the bias (`seen` is its last value read): once this returns, no thread holds the lock
/// through a bias or ever will again.
void RevokeBias(State& state, std::uintptr_t seen)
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
    State* state = new (storage_) State();
    state->waitObject = CreateLockWaitObject();
    if (!SystemMemoryBarrierAvailable())
        state->bias.store(kRevoked, std::memory_order_relaxed);
}

RecursiveLock::~RecursiveLock()
{
    State& state = StateOf(storage_);
    DestroyLockWaitObject(state.waitObject);
    state.~State();
}

void RecursiveLock::EnterShared(std::uintptr_t self)
{
    State& state = StateOf(storage_);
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

void RecursiveLock::LeaveShared()
{
    State& state = StateOf(storage_);
    if (state.word.exchange(kLockFree, std::memory_order_release) == kLockHeldWithWaiters)
        WakeLockWaiter(state.word, state.waitObject);
}

} // namespace npl::platform
