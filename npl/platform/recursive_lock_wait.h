// What the re-entrant lock needs from the system: a tag for the calling thread (thread_tag.h), a way to
// sleep while the lock is held and to wake one sleeper, and a memory barrier in every thread
// for the lock's bias.
#pragma once

#include <atomic>
#include <cstdint>

#include "thread_tag.h" // CurrentThreadTag of the platform

namespace npl::platform {

inline constexpr std::uint32_t kLockFree = 0;
inline constexpr std::uint32_t kLockHeld = 1;
inline constexpr std::uint32_t kLockHeldWithWaiters = 2;

/// The system object sleepers wait on (null where the lock word itself serves, or when the
/// system refuses one: waiting then yields the processor instead).
void* CreateLockWaitObject();
void DestroyLockWaitObject(void* waitObject);
/// Sleeps while `word` is kLockHeldWithWaiters (it may return early; the caller checks again).
void WaitForLock(std::atomic<std::uint32_t>& word, void* waitObject);
/// Wakes one sleeper, after the lock word went back to free.
void WakeLockWaiter(std::atomic<std::uint32_t>& word, void* waitObject);

/// True when SystemMemoryBarrier works here; the answer never changes within a process.
bool SystemMemoryBarrierAvailable();
/// Makes every thread of the process run a full memory barrier before this returns: its
/// stores before the barrier are visible, its loads after it see what was visible before the
/// call. Only where SystemMemoryBarrierAvailable says so.
void SystemMemoryBarrier();

} // namespace npl::platform
