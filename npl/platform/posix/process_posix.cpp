/*
 * Small POSIX versions of the process and thread helpers: thread ids, sleeping, immediate exit,
 * the executable's path and reads of this process's own memory.
 */
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "npl/platform/process.h"

namespace npl::platform {

std::uint32_t CurrentThreadId() { return static_cast<std::uint32_t>(syscall(SYS_gettid)); }

void SleepMilliseconds(std::uint32_t milliseconds)
{
    // Example: 1500 ms gives 1 second and 500000000 nanoseconds.
    timespec wait { static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000 };
    // nanosleep writes back the time still left, so a signal only interrupts the wait and the loop
    // sleeps out the rest.
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) { }
}

// Only the low 8 bits of an exit status reach the parent, so the code is masked to them.
void EndProcessNow(std::uint32_t exitCode) { _exit(static_cast<int>(exitCode & 0xFF)); }

void GetMainModulePath(char* buffer, std::uint32_t capacity)
{
    if (capacity == 0)
        return;
    // readlink writes no terminating zero, so one byte is kept for it; on failure the buffer is
    // left as an empty string.
    ssize_t length = readlink("/proc/self/exe", buffer, capacity - 1);
    buffer[length > 0 ? length : 0] = '\0';
}

bool ReadProcessBytes(std::uint64_t address, void* buffer, std::size_t count)
{
    iovec local { buffer, count };
    iovec remote { reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)), count };
    // A read that stops early, for example at an unmapped page, returns fewer bytes and counts as
    // failure instead of faulting the caller.
    return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(count);
}

} // namespace npl::platform
