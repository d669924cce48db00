#include "npl/platform/timer_resolution.h"

namespace npl::platform {

// The request is accepted and ignored.
void RequestTimerResolution(std::uint32_t) { }

} // namespace npl::platform
