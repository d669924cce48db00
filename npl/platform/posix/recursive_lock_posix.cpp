#include <linux/futex.h>
#include <linux/membarrier.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "npl/platform/recursive_lock_wait.h"

namespace npl::platform {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

// The futex sleeps on the lock word itself.
void* CreateLockWaitObject() { return nullptr; }
void DestroyLockWaitObject(void*) { }

void WaitForLock(std::atomic<std::uint32_t>& word, void*)
{
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, kLockHeldWithWaiters, nullptr,
        nullptr, 0);
}

void WakeLockWaiter(std::atomic<std::uint32_t>& word, void*)
{
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// The expedited private barrier interrupts only the processors that run this process's
// threads; a process must register once before it may ask for it.
bool SystemMemoryBarrierAvailable()
{
    static const bool available = syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
    return available;
}

void SystemMemoryBarrier() { syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0); }

} // namespace npl::platform
