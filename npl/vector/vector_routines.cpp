#include "npl/vector/vector_routines.h"

#include <atomic>

#include "npl/base/processor.h"

namespace {
// Relaxed, like the enabled word it follows: the table is chosen at start-up and when the
// enabled types change, and each reader only picks a code path with it.
std::atomic<const VectorRoutines*> selected { nullptr };
} // namespace

const VectorRoutines& GetVectorRoutines()
{
    const VectorRoutines* routines = selected.load(std::memory_order_relaxed);
    return routines != nullptr ? *routines : PlainVectorRoutines();
}

void SelectVectorRoutines(std::uint32_t enabledTypes)
{
    const VectorRoutines* routines = (enabledTypes & ProcessorSSE) != 0 ? &SseVectorRoutines() : &PlainVectorRoutines();
    selected.store(routines, std::memory_order_relaxed);
}
