#include "npl/runtime/processor_detection.h"

#include "npl/base/processor.h"
#include "npl/platform/fault_guard.h"

namespace {

constexpr std::uint32_t kMmxBit = 1u << 23; // leaf 1, EDX
constexpr std::uint32_t kSseBit = 1u << 25; // leaf 1, EDX
constexpr std::uint32_t kSse2Bit = 1u << 26; // leaf 1, EDX
constexpr std::uint32_t kSse3Bit = 1u << 0; // leaf 1, ECX

struct Detection {
    const ProcessorProbes* probes;
    // Volatile: a fault leaves the probe through a jump, and the types found before it must
    // already be in memory.
    volatile std::uint32_t types;
};

void Probe(void* context)
{
    auto& detection = *static_cast<Detection*>(context);
    const ProcessorProbes& probes = *detection.probes;
    if (probes.readCpuid(0).eax < 1)
        return;
    npl::platform::CpuidResult features = probes.readCpuid(1);
    if ((features.edx & kMmxBit) != 0 && probes.mmxCompareGivesAllOnes())
        detection.types = detection.types | ProcessorMMX;
    if ((features.edx & kSseBit) == 0 || !probes.sseWordInsertGivesHighWord())
        return;
    detection.types = detection.types | ProcessorSSE;
    if ((features.edx & kSse2Bit) == 0)
        return;
    detection.types = detection.types | ProcessorSSE2;
    if ((features.ecx & kSse3Bit) != 0)
        detection.types = detection.types | ProcessorSSE3;
}

} // namespace

ProcessorProbes SystemProcessorProbes()
{
    using namespace npl::platform;
    return { CanToggleAlignmentCheck, ReadCpuid, MmxCompareGivesAllOnes, SseWordInsertGivesHighWord };
}

std::uint32_t DetectProcessorTypes(const ProcessorProbes& probes)
{
    // Processors whose alignment-check flag is fixed predate CPUID.
    if (!probes.canToggleAlignmentCheck())
        return 0;
    Detection detection { &probes, 0 };
    (void)npl::platform::RunGuarded(Probe, &detection);
    return detection.types;
}
