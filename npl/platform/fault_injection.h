// Faults on demand, for tests that fail every step of a run in turn: a countdown makes the N-th
// call of one kind of file-system or heap request fail with a chosen answer, as though the
// system had given it. The platform's file services and the library heap ask TakeInjectedFault
// once at the start of each request of a kind below.
//
// Test builds define NPL_FAULT_INJECTION (the CMake option of that name); in every other build
// TakeInjectedFault is a constant Ok that the compiler removes, so the shipped program carries
// neither the countdown nor the check.
//
// A whole process can be run with one fault set: NPL_INJECT_FAULT=kind:N:error in its
// environment, read once before main (kinds: create, write, flush, rename, link, delete, times,
// folder, status, alloc; errors: disk-full, access-denied, in-use, io-error, and kill, which
// ends the process there and then as a kill from outside would, before the request is made).
// When the N-th call is reached, the process writes "npl: injected fault reached: kind:N:error"
// on standard error; when it ends normally without reaching it, "npl: injected fault not
// reached: C calls of the kind", C being the number of requests of the kind it made.
#pragma once

#include <cstdint>

#include "npl/platform/file_system.h"

namespace npl::platform {

/// The requests that can be made to fail.
enum class FaultKind {
    FileCreate, ///< CreateNewFile; opening a file with DiskCreation::CreateAlways
    FileWrite, ///< WriteDiskFile (it writes nothing and answers 0)
    FileFlush, ///< FlushFile
    Rename, ///< RenameReplacing, RenameNoReplace
    Link, ///< AddHardLink
    Delete, ///< RemoveFile, RemoveFolder
    SetTimes, ///< SetModificationTime, CopyOwnerAndMode: what a written file is given after its bytes
    FolderCreate, ///< CreateFolder
    Status, ///< GetPathStatus, GetFileStamp, GetOpenFileStamp, CheckFileReplaceable, GetAvailableSpace, ListFolder
    HeapAllocation, ///< nplHeapAllocate, nplHeapReallocate, nplStackHeapAllocate (they answer null)
};

#if defined(NPL_FAULT_INJECTION)

/// What the current request of `kind` must answer instead of asking the system: Ok, except for
/// the one call the countdown chose, which gets the injected result. Safe from any thread.
[[nodiscard]] FileSystemResult TakeInjectedFault(FaultKind kind);

/// Test hook: the `step`-th request of `kind` from now on (1: the next one) fails with `result`
/// (NoSpace, AccessDenied, InUse, Failed for an I/O error, or any other value but Ok); every
/// other request goes to the system. Requests of the kind are counted from 0 again; step 0
/// ends the injection.
void InjectFault(FaultKind kind, std::uint32_t step, FileSystemResult result);

/// Test hook: the `step`-th request of `kind` from now on ends the process at once, before the
/// request is made, as a kill from outside would (no clean-up of any kind runs); step 0 ends
/// the injection.
void InjectKill(FaultKind kind, std::uint32_t step);

/// Test hook for faults that meet a run while it is already failing (a rollback): once the fault
/// set by InjectFault or InjectKill has been reached, the `step`-th request of `kind` after it
/// fails with `result` too. InjectFault and InjectKill end it; step 0 ends it alone.
void InjectFollowUpFault(FaultKind kind, std::uint32_t step, FileSystemResult result);

/// Requests of the follow-up fault's kind counted since the first fault was reached.
[[nodiscard]] std::uint32_t FollowUpFaultCalls();

/// Whether the follow-up fault was reached (and failed).
[[nodiscard]] bool FollowUpFaultReached();

/// Ends the calling process the way a kill from outside does (SIGKILL; TerminateProcess).
[[noreturn]] void KillThisProcess();

/// Requests of the injected kind counted since InjectFault, the chosen one included.
[[nodiscard]] std::uint32_t InjectedFaultCalls();

/// Whether the chosen request was reached (and failed) since InjectFault.
[[nodiscard]] bool InjectedFaultReached();

/// What NPL_INJECT_FAULT holds: "kind:N:error" taken apart. False for any other text (an
/// unknown kind or error, N of 0 or beyond 32 bits, anything more).
struct FaultSetting {
    FaultKind kind = FaultKind::FileCreate;
    std::uint32_t step = 0;
    FileSystemResult result = FileSystemResult::Failed;
    bool kill = false; ///< "kill": the process ends at the step; `result` is not used
};
[[nodiscard]] bool ParseFaultSetting(const char* text, FaultSetting* setting);

#else

constexpr FileSystemResult TakeInjectedFault(FaultKind) { return FileSystemResult::Ok; }

#endif

/// The same, for requests that answer a null or a count rather than a result: whether the
/// current request of `kind` is the one to fail.
[[nodiscard]] inline bool IsFaultInjected(FaultKind kind) { return TakeInjectedFault(kind) != FileSystemResult::Ok; }

} // namespace npl::platform
