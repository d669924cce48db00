// Starting and stopping the library for the process and for each thread ("task"), its version,
// the image module's heap, and the processor extensions the optimised routines may use. The
// executable exports these functions by name so that other modules in the process share them.
#pragma once

#include <cstdint>

#include "npl/heap/heap.h"
#include "npl/platform/atomic_count.h"

extern "C" {
/// 0x310A0, whether the library is started or not.
std::uint32_t vexGetLibraryVersion();
/// Starts the library; calls nest, and only the outermost one does the work: processor
/// detection, floating-point reset, cosine and routine tables, the global and image heaps,
/// the calling thread's task, the timer resolution (1 ms) and the crash reporter.
void vexInitializeLibrary();
/// Ends what the matching outermost vexInitializeLibrary started: closes the calling thread's
/// task, lists the global heap's unreleased blocks on the debugger output and releases both heaps.
void vexCloseLibrary();
/// Starts the calling thread's task (nesting); every thread but the initialising one calls it
/// before using the library. Does nothing while the library is not started.
void vexInitializeTask();
/// Ends the calling thread's task when its count returns to 0: the cleanup routine runs and
/// the record is released. Does nothing on a thread without a task.
void vexCloseTask();
/// The image module's heap (zero-filled allocations), created when there is none.
NPLHeap vexGetImageGlobalHeap();
/// Replaces the enabled processor types with `types` as given (not checked against the
/// processor); 0 detects them again.
void vexEnableProcessorType(std::uint32_t types);
/// Clears `types` from the enabled processor types.
void vexDisableProcessorType(std::uint32_t types);
std::uint32_t vexGetEnabledProcessorType();
}

struct NPLTask;
using NPLTaskCleanup = void (*)(NPLTask* task);

/// One thread's task record, from the global heap.
struct NPLTask {
    npl::platform::AtomicCount count;
    NPLTaskCleanup cleanup; ///< called with the record when the task ends; null for none
};

/// The calling thread's task record; null when it has none.
[[nodiscard]] NPLTask* GetCurrentTask();
