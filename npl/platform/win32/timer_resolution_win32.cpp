/*
 * Passes a timer resolution in milliseconds to timeBeginPeriod.
 */
#include <windows.h>

#include <timeapi.h>

#include "npl/platform/timer_resolution.h"

namespace npl::platform {

void RequestTimerResolution(std::uint32_t milliseconds) { timeBeginPeriod(milliseconds); }

} // namespace npl::platform
