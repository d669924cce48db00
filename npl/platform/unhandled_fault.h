// Faults that no handler of the program takes, handed to one process-wide filter.
#pragma once

#include <cstdint>

namespace npl::platform {

/// Win32 exception codes; POSIX signals are mapped to them.
enum FaultCode : std::uint32_t {
    FaultGuardPage = 0x80000001,
    FaultAlignment = 0x80000002,
    FaultBreakpoint = 0x80000003,
    FaultSingleStep = 0x80000004,
    FaultAccessViolation = 0xC0000005,
    FaultInPageError = 0xC0000006,
    FaultIllegalInstruction = 0xC000001D,
    FaultInvalidDisposition = 0xC0000026,
    FaultArrayBounds = 0xC000008C,
    FaultFloatDenormal = 0xC000008D,
    FaultFloatDivideByZero = 0xC000008E,
    FaultFloatInexact = 0xC000008F,
    FaultFloatInvalid = 0xC0000090,
    FaultFloatOverflow = 0xC0000091,
    FaultFloatStackCheck = 0xC0000092,
    FaultFloatUnderflow = 0xC0000093,
    FaultIntegerDivideByZero = 0xC0000094,
    FaultIntegerOverflow = 0xC0000095,
    FaultPrivilegedInstruction = 0xC0000096,
    FaultStackOverflow = 0xC00000FD,
};

/// The saved registers of the faulting thread. A 32-bit build fills the low halves; a 64-bit
/// build fills all, r8 to r15 included. POSIX has no saved DS and ES: they read 0.
struct FaultRegisters {
    std::uint64_t ip, flags;
    std::uint64_t ax, bx, cx, dx, si, di, bp, sp;
    std::uint64_t r8, r9, r10, r11, r12, r13, r14, r15;
    std::uint16_t cs, ds, es, fs, gs, ss;
};

struct FaultRecord {
    std::uint32_t code; ///< a FaultCode, or any other exception code
    std::uint64_t address; ///< where the fault happened
    FaultRegisters registers; ///< a filter may change ip and flags for the resumed thread
};

/// A filter's results, as the Win32 filter results.
inline constexpr int kFaultContinueExecution = -1; ///< resume with the (changed) registers
inline constexpr int kFaultContinueSearch = 0; ///< the system's default handling: the process ends

using FaultFilter = int (*)(FaultRecord* record);

/// True when the registers are 64 bits wide on this build.
inline constexpr bool kWideRegisters = sizeof(void*) == 8;

/// Makes `filter` the process's handler of last resort. Windows: the unhandled-exception
/// filter. POSIX: handlers of SIGSEGV, SIGILL, SIGFPE, SIGBUS and SIGTRAP that map the signal
/// to a fault code; when the filter answers kFaultContinueSearch the signal's default action
/// ends the process.
void InstallUnhandledFaultFilter(FaultFilter filter);

} // namespace npl::platform
