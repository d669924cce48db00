/*
 * Routes every unhandled exception of the process to one installed FaultFilter, handing it the
 * code, address and registers in a platform-neutral FaultRecord. After the filter returns, only
 * the instruction pointer and the flags go back into the thread's context, and the filter's result
 * becomes the system filter's answer.
 */
#include <windows.h>

#include "npl/platform/unhandled_fault.h"

namespace npl::platform {

namespace {
FaultFilter installedFilter = nullptr;

FaultRegisters ReadRegisters(const CONTEXT& c)
{
    FaultRegisters r {};
#if defined(_WIN64)
    r = { c.Rip, c.EFlags, c.Rax, c.Rbx, c.Rcx, c.Rdx, c.Rsi, c.Rdi, c.Rbp, c.Rsp, c.R8, c.R9, c.R10, c.R11, c.R12,
        c.R13, c.R14, c.R15, 0, 0, 0, 0, 0, 0 };
#else
    // On 32-bit builds the extended registers are zero.
    r = { c.Eip, c.EFlags, c.Eax, c.Ebx, c.Ecx, c.Edx, c.Esi, c.Edi, c.Ebp, c.Esp, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0 };
#endif
    r.cs = static_cast<std::uint16_t>(c.SegCs);
    r.ds = static_cast<std::uint16_t>(c.SegDs);
    r.es = static_cast<std::uint16_t>(c.SegEs);
    r.fs = static_cast<std::uint16_t>(c.SegFs);
    r.gs = static_cast<std::uint16_t>(c.SegGs);
    r.ss = static_cast<std::uint16_t>(c.SegSs);
    return r;
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* pointers)
{
    CONTEXT& context = *pointers->ContextRecord;
    FaultRecord record { pointers->ExceptionRecord->ExceptionCode,
        reinterpret_cast<std::uintptr_t>(pointers->ExceptionRecord->ExceptionAddress), ReadRegisters(context) };
    // InstallUnhandledFaultFilter sets `installedFilter` before it registers this function with
    // the system.
    int result = installedFilter(&record);
#if defined(_WIN64)
    context.Rip = record.registers.ip;
#else
    context.Eip = static_cast<DWORD>(record.registers.ip);
#endif
    // Changes the filter makes to other registers are not carried back.
    context.EFlags = static_cast<DWORD>(record.registers.flags);
    return result;
}
} // namespace

void InstallUnhandledFaultFilter(FaultFilter filter)
{
    installedFilter = filter;
    SetUnhandledExceptionFilter(OnUnhandledException);
}

} // namespace npl::platform
