// The x86 instructions that processor detection and the floating-point reset are made of.
// Each call executes its instructions directly: one that the processor or the operating
// system refuses faults, so the probes run under RunGuarded (fault_guard.h).
#pragma once

#include <cstdint>

namespace npl::platform {

struct CpuidResult {
    std::uint32_t eax, ebx, ecx, edx;
};

/// Whether the alignment-check flag (EFLAGS bit 18) can be toggled, which every processor
/// with CPUID allows. Always true on x86-64. The flag is left as it was.
[[nodiscard]] bool CanToggleAlignmentCheck();

/// CPUID with `leaf` in EAX and 0 in ECX.
[[nodiscard]] CpuidResult ReadCpuid(std::uint32_t leaf);

/// Compares an MMX register with itself (pcmpeqb) and tells whether all 64 bits came out as
/// ones; the MMX state is emptied afterwards.
[[nodiscard]] bool MmxCompareGivesAllOnes();

/// Clears an SSE register (xorps), then inserts the word 0xFFFF into word 1 of a cleared MMX
/// register (pinsrw) and tells whether its low 32 bits read 0xFFFF0000.
[[nodiscard]] bool SseWordInsertGivesHighWord();

/// Re-initialises the x87 unit (fninit): all exceptions masked, 64-bit precision, rounding
/// to nearest.
void ResetX87();

/// Clears the rounding-control field of MXCSR (bits 13 and 14), keeping the other bits.
void ClearSseRoundingControl();

} // namespace npl::platform
