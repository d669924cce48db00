/*
 * Starts and stops the library at two nesting levels: a process-wide count whose first start and
 * last close do the global work, and a per-thread task count whose record hangs off a thread slot.
 * Task calls do nothing until the library has allocated that slot, so vexInitializeLibrary sets it
 * up before starting the calling thread's task.
 */
#include "npl/runtime/library.h"

#include <new>

#include "npl/base/processor.h"
#include "npl/platform/processor_x86.h"
#include "npl/platform/thread_slot.h"
#include "npl/platform/timer_resolution.h"
#include "npl/runtime/crash_report.h"
#include "npl/runtime/processor_detection.h"
#include "npl/vector/cosine_tables.h"
#include "npl/vector/vector_routines.h"

namespace {

constexpr std::uint32_t kLibraryVersion = 0x310A0;

// Nesting depth of vexInitializeLibrary; only the step from 0 to 1 and the step back to 0 do any
// work.
npl::platform::AtomicCount libraryCount;
npl::platform::ThreadSlot taskSlot = npl::platform::kInvalidThreadSlot;
NPLHeap imageHeap = nullptr;

// Keeps the selected vector routines in step with the enabled processor types.
void SetProcessorTypes(std::uint32_t types)
{
    SetEnabledProcessorTypes(types);
    SelectVectorRoutines(types);
}

void ResetFloatingPoint()
{
    npl::platform::ResetX87();
    // Reads the enabled types, so at start this must follow SetProcessorTypes.
    if ((GetEnabledProcessorTypes() & ProcessorSSE) != 0)
        npl::platform::ClearSseRoundingControl();
}

NPLHeap CreateImageHeap() { return nplHeapCreate(0, 0, HeapZeroFill, nullptr); }

} // namespace

NPLTask* GetCurrentTask() { return static_cast<NPLTask*>(npl::platform::GetThreadSlotValue(taskSlot)); }

extern "C" {

std::uint32_t vexGetLibraryVersion() { return kLibraryVersion; }

void vexInitializeLibrary()
{
    if (taskSlot == npl::platform::kInvalidThreadSlot)
        taskSlot = npl::platform::AllocateThreadSlot();
    // Increment yields the new depth: a second nested call sees 2 and returns at once.
    if (libraryCount.Increment() != 1)
        return;
    SetProcessorTypes(DetectProcessorTypes());
    ResetFloatingPoint();
    FillCosineTables();
    (void)nplGetGlobalHeap();
    imageHeap = CreateImageHeap();
    vexInitializeTask();
    npl::platform::RequestTimerResolution(1);
}

void vexCloseLibrary()
{
    std::int32_t remaining = libraryCount.Decrement();
    if (remaining < 0) {
        // A close without a start: nothing was started, so nothing is torn down.
        libraryCount.Increment();
        return;
    }
    if (remaining != 0)
        return;
    // Ended before the slot is freed, since vexCloseTask finds the record through that slot.
    vexCloseTask();
    npl::platform::FreeThreadSlot(taskSlot);
    taskSlot = npl::platform::kInvalidThreadSlot;
    // The heap checks every link it follows, so listing and releasing them cannot fault on a
    // damaged chain.
    nplFreeGlobalHeap();
    if (imageHeap != nullptr) {
        nplHeapDump(imageHeap, 100);
        nplHeapDestroy(imageHeap);
    }
    // Cleared so that vexGetImageGlobalHeap creates a fresh heap later.
    imageHeap = nullptr;
}

void vexInitializeTask()
{
    if (taskSlot == npl::platform::kInvalidThreadSlot)
        return;
    NPLTask* task = GetCurrentTask();
    if (task == nullptr) {
        void* block = nplHeapAllocate(nullptr, sizeof(NPLTask), 0);
        if (block == nullptr)
            return;
        task = new (block) NPLTask { npl::platform::AtomicCount(0), nullptr };
        npl::platform::SetThreadSlotValue(taskSlot, task);
    }
    // Only a thread's first start resets its floating-point state and installs the report filter.
    if (task->count.Increment() == 1) {
        ResetFloatingPoint();
        InstallExceptionReportFilter();
    }
}

void vexCloseTask()
{
    NPLTask* task = GetCurrentTask();
    if (task == nullptr || task->count.Decrement() != 0)
        return;
    // Runs while the record is still valid, before it is destroyed and released.
    if (task->cleanup != nullptr)
        task->cleanup(task);
    task->~NPLTask();
    nplHeapFree(nullptr, task, 0);
    // Cleared so that a later vexInitializeTask on this thread builds a new record.
    npl::platform::SetThreadSlotValue(taskSlot, nullptr);
}

NPLHeap vexGetImageGlobalHeap()
{
    if (imageHeap == nullptr)
        imageHeap = CreateImageHeap();
    return imageHeap;
}

void vexEnableProcessorType(std::uint32_t types) { SetProcessorTypes(types != 0 ? types : DetectProcessorTypes()); }

void vexDisableProcessorType(std::uint32_t types) { SetProcessorTypes(GetEnabledProcessorTypes() & ~types); }

std::uint32_t vexGetEnabledProcessorType() { return GetEnabledProcessorTypes(); }

} // extern "C"
