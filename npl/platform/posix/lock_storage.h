#pragma once

#include <cstddef>

namespace npl::platform {
// The lock's room in the heap's region header: the size of a system mutex on the 64-bit hosts,
// so that the header keeps the layout it had with one.
inline constexpr std::size_t kLockStorageSize = 40;
inline constexpr std::size_t kLockStorageAlign = sizeof(void*);
} // namespace npl::platform
