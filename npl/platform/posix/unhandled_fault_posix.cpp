/*
 * Turns the fault signals into Windows-style fault records for one installed filter. The handler
 * maps each signal and its si_code to a fault code, copies the saved x86 registers into the
 * record, moves a breakpoint's address back onto its int3 byte, and then calls the filter. The
 * instruction pointer and flags the filter leaves are written back into the saved context, so the
 * thread resumes there when the filter asks to continue. Otherwise the default action is restored
 * so that the fault ends the process.
 */
#include <signal.h>
#include <ucontext.h>

#include <cstring>

#include "npl/platform/process.h"
#include "npl/platform/unhandled_fault.h"

#if !defined(__x86_64__) && !defined(__i386__)
#error "the saved registers are read for x86 Linux only"
#endif

namespace npl::platform {

namespace {
constexpr int kSignals[] = { SIGSEGV, SIGILL, SIGFPE, SIGBUS, SIGTRAP };

FaultFilter installedFilter = nullptr;

std::uint32_t CodeOf(int signal, int reason)
{
    switch (signal) {
    case SIGSEGV:
        return FaultAccessViolation;
    case SIGILL:
        // A SIGILL with a privileged opcode or privileged register is a privileged instruction;
        // any other reason is an illegal instruction.
        return reason == ILL_PRVOPC || reason == ILL_PRVREG ? FaultPrivilegedInstruction : FaultIllegalInstruction;
    case SIGBUS:
        // A misaligned access is an alignment fault; any other SIGBUS is an in-page error.
        return reason == BUS_ADRALN ? FaultAlignment : FaultInPageError;
    case SIGTRAP:
        // A trace trap is a single step; any other trap, including int3, is a breakpoint.
        return reason == TRAP_TRACE ? FaultSingleStep : FaultBreakpoint;
    case SIGFPE:
        switch (reason) {
        case FPE_INTDIV:
            return FaultIntegerDivideByZero;
        case FPE_INTOVF:
            return FaultIntegerOverflow;
        case FPE_FLTDIV:
            return FaultFloatDivideByZero;
        case FPE_FLTOVF:
            return FaultFloatOverflow;
        case FPE_FLTUND:
            return FaultFloatUnderflow;
        case FPE_FLTRES:
            return FaultFloatInexact;
        case FPE_FLTSUB:
            // The subscript-out-of-range reason is reported as an array-bounds fault.
            return FaultArrayBounds;
        default:
            // An invalid operation, and any reason not listed above.
            return FaultFloatInvalid;
        }
    default:
        // Not reached for the installed signals, since each has its own case.
        return FaultIllegalInstruction;
    }
}

#if defined(__x86_64__)
constexpr int kIpRegister = REG_RIP;

FaultRegisters ReadRegisters(const mcontext_t& m)
{
    auto g = [&m](int index) { return static_cast<std::uint64_t>(m.gregs[index]); };
    std::uint64_t segments = g(REG_CSGSFS); // cs, gs, fs and (newer kernels) ss, 16 bits each
    // Example: segment(1) shifts right by 16 and keeps bits 16 to 31, the gs selector.
    auto segment = [segments](int index) { return static_cast<std::uint16_t>(segments >> (16 * index)); };
    // The fields go ip, flags, the general registers, then cs, ds, es, fs, gs and ss. The 64-bit
    // context saves no ds or es, so those are zero.
    return { g(REG_RIP), g(REG_EFL), g(REG_RAX), g(REG_RBX), g(REG_RCX), g(REG_RDX), g(REG_RSI), g(REG_RDI), g(REG_RBP),
        g(REG_RSP), g(REG_R8), g(REG_R9), g(REG_R10), g(REG_R11), g(REG_R12), g(REG_R13), g(REG_R14), g(REG_R15),
        segment(0), 0, 0, segment(2), segment(1), segment(3) };
}
#else
constexpr int kIpRegister = REG_EIP;

// The 32-bit context saves every segment register in a word of its own, and no r8 to r15.
FaultRegisters ReadRegisters(const mcontext_t& m)
{
    // Narrowing to 32 bits first makes the value zero-extended, so a value such as 0x80000000 is
    // not sign-extended.
    auto g = [&m](int index) { return static_cast<std::uint64_t>(static_cast<std::uint32_t>(m.gregs[index])); };
    // Only the low 16 bits of each word hold the selector.
    auto segment = [&m](int index) { return static_cast<std::uint16_t>(m.gregs[index]); };
    return { g(REG_EIP), g(REG_EFL), g(REG_EAX), g(REG_EBX), g(REG_ECX), g(REG_EDX), g(REG_ESI), g(REG_EDI), g(REG_EBP),
        g(REG_ESP), 0, 0, 0, 0, 0, 0, 0, 0, segment(REG_CS), segment(REG_DS), segment(REG_ES), segment(REG_FS),
        segment(REG_GS), segment(REG_SS) };
}
#endif

void OnSignal(int signal, siginfo_t* info, void* rawContext)
{
    mcontext_t& machine = static_cast<ucontext_t*>(rawContext)->uc_mcontext;
    // The fault address starts at zero and is set below from the adjusted ip.
    FaultRecord record { CodeOf(signal, info->si_code), 0, ReadRegisters(machine) };
    // Linux reports a breakpoint after its int3 byte; Windows reports it at the byte.
    unsigned char previous = 0;
    // ip moves back only for a trap the kernel sent whose previous byte is 0xCC. That byte is read
    // through ReadProcessBytes, so an unmapped address gives false instead of a second fault
    // inside the handler.
    if (signal == SIGTRAP && info->si_code == SI_KERNEL && ReadProcessBytes(record.registers.ip - 1, &previous, 1)
        && previous == 0xCC)
        --record.registers.ip;
    record.address = record.registers.ip;
    int result = installedFilter(&record);
    // Written back before the result is checked, so a filter that moved ip or changed the flags,
    // such as the trap flag, takes effect when execution continues.
    machine.gregs[kIpRegister] = static_cast<greg_t>(record.registers.ip);
    machine.gregs[REG_EFL] = static_cast<greg_t>(record.registers.flags);
    if (result == kFaultContinueExecution)
        return;
    // The default action: a fault comes back at once when the thread resumes; a signal sent
    // by another process is raised again.
    struct sigaction defaultAction { };
    defaultAction.sa_handler = SIG_DFL;
    // The handler and SA_SIGINFO are both dropped, so the next delivery of this signal ends the
    // process.
    sigaction(signal, &defaultAction, nullptr);
    // An si_code of zero or below marks a signal sent by a process rather than by a fault.
    if (info->si_code <= 0)
        raise(signal);
}
} // namespace

void InstallUnhandledFaultFilter(FaultFilter filter)
{
    // Stored before the handlers go in, because OnSignal calls the filter without checking for
    // null.
    installedFilter = filter;
    struct sigaction action { };
    action.sa_sigaction = OnSignal;
    // The empty mask leaves the other fault signals deliverable while the filter runs; without
    // SA_NODEFER the same signal stays blocked until the handler returns.
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO;
    for (int signal : kSignals)
        sigaction(signal, &action, nullptr);
}

} // namespace npl::platform
