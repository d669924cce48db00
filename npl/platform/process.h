// The running process and thread, as the crash reporter needs them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace npl::platform {

/// The system's identifier of the calling thread.
[[nodiscard]] std::uint32_t CurrentThreadId();

/// Suspends the calling thread for at least `milliseconds`.
void SleepMilliseconds(std::uint32_t milliseconds);

/// Ends the process at once with `exitCode`, running no clean-up of the program (POSIX sees
/// the low 8 bits of the code).
[[noreturn]] void EndProcessNow(std::uint32_t exitCode);

/// Writes the full path of the program's main executable, zero-terminated, into `buffer`
/// (room for `capacity` bytes); cut short when it does not fit, "" when it cannot be had.
void GetMainModulePath(char* buffer, std::uint32_t capacity);

/// Copies `count` bytes at `address` of this process into `buffer` through the system, so
/// that memory which is not readable gives false instead of a fault. Nothing is promised about
/// `buffer` after a failure.
[[nodiscard]] bool ReadProcessBytes(std::uint64_t address, void* buffer, std::size_t count);

} // namespace npl::platform
