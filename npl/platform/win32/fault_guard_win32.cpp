#include <windows.h>

#include "npl/platform/fault_guard.h"

namespace npl::platform {

// A vectored handler sees the fault before any frame-based handler. It does not jump out of
// the system's exception dispatch: it lets the dispatch finish by resuming the thread in
// LeaveGuardedWork, which then jumps back into RunGuarded with the builtin longjmp (a plain
// register restore that unwinds nothing).
namespace {
thread_local void** guardedResume = nullptr;

[[noreturn]] void LeaveGuardedWork() { __builtin_longjmp(guardedResume, 1); }

bool IsProcessorFault(DWORD code)
{
    switch (code) {
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_UNDERFLOW:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_STACK_CHECK:
    case STATUS_FLOAT_MULTIPLE_FAULTS:
    case STATUS_FLOAT_MULTIPLE_TRAPS:
        return true;
    default:
        return false;
    }
}

LONG CALLBACK OnFault(EXCEPTION_POINTERS* pointers)
{
    if (guardedResume == nullptr || !IsProcessorFault(pointers->ExceptionRecord->ExceptionCode))
        return EXCEPTION_CONTINUE_SEARCH;
    CONTEXT* context = pointers->ContextRecord;
    // Resume as if LeaveGuardedWork had been called from the faulting place, with the stack
    // aligned as a call leaves it.
#if defined(_WIN64)
    context->Rsp = (context->Rsp & ~static_cast<DWORD64>(15)) - 8;
    context->Rip = reinterpret_cast<DWORD64>(&LeaveGuardedWork);
#else
    context->Esp = (context->Esp & ~static_cast<DWORD>(15)) - 4;
    context->Eip = reinterpret_cast<DWORD>(&LeaveGuardedWork);
#endif
    return EXCEPTION_CONTINUE_EXECUTION;
}

// Separate so that the registers the builtin setjmp restores belong to this frame alone.
__attribute__((noinline)) bool RunWithResumePoint(GuardedWork work, void* context)
{
    void* resume[5] = {};
    if (__builtin_setjmp(resume) != 0) {
        guardedResume = nullptr;
        return false;
    }
    guardedResume = resume;
    work(context);
    guardedResume = nullptr;
    return true;
}
} // namespace

bool RunGuarded(GuardedWork work, void* context)
{
    void* handler = AddVectoredExceptionHandler(1, OnFault);
    bool completed = RunWithResumePoint(work, context);
    if (handler != nullptr)
        RemoveVectoredExceptionHandler(handler);
    return completed;
}

} // namespace npl::platform
