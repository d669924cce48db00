// Finding out which processor extensions the library's routines may use.
#pragma once

#include <cstdint>

#include "npl/platform/processor_x86.h"

/// The steps of detection, each executing real instructions; tests replace single steps to
/// reach the paths a given machine cannot show (a probe that faults, a missing leaf).
struct ProcessorProbes {
    bool (*canToggleAlignmentCheck)();
    npl::platform::CpuidResult (*readCpuid)(std::uint32_t leaf);
    bool (*mmxCompareGivesAllOnes)();
    bool (*sseWordInsertGivesHighWord)();
};

/// The probes of this processor.
[[nodiscard]] ProcessorProbes SystemProcessorProbes();

/// The processor types (ProcessorMMX, ProcessorSSE, ProcessorSSE2, ProcessorSSE3) that the
/// processor reports and that execute. Any fault during the probes ends detection with the
/// types found before it; detection itself never fails.
[[nodiscard]] std::uint32_t DetectProcessorTypes(const ProcessorProbes& probes = SystemProcessorProbes());
