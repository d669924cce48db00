// A re-entrant lock with storage of a fixed, known size, so that it can live inside
// structures whose layout is fixed (the heap's region header). Re-entry, and the enter and
// leave of the thread that owns the lock's bias, run inline without a call.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#include "lock_storage.h" // kLockStorageSize and kLockStorageAlign of the platform
#include "thread_tag.h" // CurrentThreadTag of the platform

namespace npl::platform {

class RecursiveLock {
public:
    RecursiveLock();
    ~RecursiveLock();
    RecursiveLock(const RecursiveLock&) = delete;
    RecursiveLock& operator=(const RecursiveLock&) = delete;

    /// Blocks until the lock is free or already held by the calling thread.
    void Enter()
    {
        State& state = Current();
        std::uintptr_t self = CurrentThreadTag();
        if (state.owner.load(std::memory_order_relaxed) == self) {
            ++state.depth;
            return;
        }
        if (state.bias.load(std::memory_order_relaxed) == self && EnterBiased(state, self))
            return;
        EnterShared(self);
    }
    /// Leaves one level of Enter; the caller must hold the lock.
    void Leave()
    {
        State& state = Current();
        std::uint32_t depth = --state.depth;
        if ((depth & ~kThroughBias) != 0)
            return;
        state.owner.store(0, std::memory_order_relaxed);
        // The holder's own record of how it entered: the bias owner may mark itself for a
        // moment even while another thread holds the lock word.
        if (depth == kThroughBias) {
            state.depth = 0;
            state.biasHeld.store(0, std::memory_order_release);
            return;
        }
        LeaveShared();
    }

    static constexpr std::size_t kStorageSize = kLockStorageSize;

    /// Set in the depth while the holder entered through its bias.
    static constexpr std::uint32_t kThroughBias = 0x80000000;

    struct State {
        std::atomic<std::uint32_t> word { 0 };
        std::uint32_t depth = 0; ///< re-entries of the owner, and kThroughBias; touched by the owner only
        std::atomic<std::uintptr_t> owner { 0 }; ///< tag of the owning thread, 0 when free
        void* waitObject = nullptr;
        /// Unclaimed (0) until the first enter, then the owning thread's tag; revoking (2) while
        /// a revoker waits for the owner to come out, revoked (1) for good after. No thread tag
        /// is 1 or 2.
        std::atomic<std::uintptr_t> bias { 0 };
        /// 1 while the bias owner holds the lock through its bias; written by that thread only.
        std::atomic<std::uint32_t> biasHeld { 0 };
    };

private:
    State& Current() { return *std::launder(reinterpret_cast<State*>(storage_)); }

    /// Enters through the bias of `self`; false when it is being revoked.
    static bool EnterBiased(State& state, std::uintptr_t self)
    {
        state.biasHeld.store(1, std::memory_order_relaxed);
        // Only the compiler must keep the store before the load: a revoker's system-wide
        // barrier orders them for the processor.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (state.bias.load(std::memory_order_relaxed) == self) {
            state.owner.store(self, std::memory_order_relaxed);
            state.depth = 1 | kThroughBias;
            return true;
        }
        state.biasHeld.store(0, std::memory_order_release);
        return false;
    }
    /// Enter of a thread that is not re-entering and not in its own bias: claims the bias,
    /// revokes another thread's, or takes the lock word.
    void EnterShared(std::uintptr_t self);
    /// Leave of a holder of the lock word.
    void LeaveShared();

    alignas(kLockStorageAlign) unsigned char storage_[kLockStorageSize];
};

/// Holds a lock for the life of a scope.
class LockGuard {
public:
    explicit LockGuard(RecursiveLock& lock)
        : lock_(lock)
    {
        lock_.Enter();
    }
    ~LockGuard() { lock_.Leave(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    RecursiveLock& lock_;
};

} // namespace npl::platform
