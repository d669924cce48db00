// The resolution of the system's timers and sleeps.
#pragma once

#include <cstdint>

namespace npl::platform {

/// Asks for timers and sleeps accurate to `milliseconds` for the rest of the process's life.
/// Windows: timeBeginPeriod. POSIX timers are already that fine: nothing to do.
void RequestTimerResolution(std::uint32_t milliseconds);

} // namespace npl::platform
