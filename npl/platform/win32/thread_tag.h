#pragma once

#include <cstdint>

namespace npl::platform {
/// A non-zero value that differs between the threads alive at the same time (the thread id).
std::uintptr_t CurrentThreadTag();
} // namespace npl::platform
