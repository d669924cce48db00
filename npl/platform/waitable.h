// Waitable system objects: manual-reset events and threads, whose handle becomes signalled
// when the thread ends.
#pragma once

#include <cstdint>

namespace npl::platform {

/// A waitable object (a Win32 HANDLE; on POSIX an object of this layer). Null names none.
using WaitHandle = void*;

enum class WaitResult { Signalled, TimedOut, Failed };

inline constexpr std::uint32_t kWaitForever = 0xFFFFFFFF;

/// A manual-reset event, signalled from the start when `signalled`. A `name` (8-bit, may be
/// null) already in use gives that event, whose state stays as it is. `attributes` are Win32
/// security attributes (may be null); POSIX ignores them and shares names within the process
/// only. Null when the system refuses.
[[nodiscard]] WaitHandle CreateManualEvent(bool signalled, const char* name, void* attributes);

/// Signals an event: every wait on it ends, until it is closed. False when the system refuses.
bool SignalEvent(WaitHandle event);

/// Closes the handle; the object goes when its last handle is closed and (for a thread) it
/// has ended. False when the system refuses.
bool CloseWaitHandle(WaitHandle handle);

/// Waits up to `milliseconds` (kWaitForever: without limit) for the object to be signalled.
[[nodiscard]] WaitResult WaitForObject(WaitHandle handle, std::uint32_t milliseconds);

/// Waits without limit until `first` or `second` is signalled; false when the system refuses.
bool WaitForEither(WaitHandle first, WaitHandle second);

using ThreadEntry = std::uint32_t (*)(void* argument);

/// Starts a thread running entry(argument) with `stackSize` bytes of stack (0: the default)
/// and Win32 `creationFlags` (POSIX ignores them); its exit code is the entry's result, and
/// its handle is signalled when it ends. Stores the thread's identifier (as CurrentThreadId
/// gives it on that thread) in `threadId`. Null when the system refuses.
[[nodiscard]] WaitHandle StartThread(
    std::uint32_t stackSize, std::uint32_t creationFlags, ThreadEntry entry, void* argument, std::uint32_t* threadId);

/// The exit code of an ended thread. False while it runs or when the system refuses.
bool GetThreadExitCode(WaitHandle thread, std::uint32_t* code);

} // namespace npl::platform
