// Clean-up steps that are worth trying but may fail, for want of memory too (the platform spells
// every path anew for the system): a step that cannot be done must not stop the steps after it,
// nor leave a destructor by exception.
#pragma once

namespace extraction {

/// Runs `step`; whatever it throws is dropped.
template <typename Step> void BestEffort(Step&& step) noexcept
{
    try {
        step();
    } catch (...) {
        // Nothing more can be done for this step; the next ones still run.
    }
}

} // namespace extraction
