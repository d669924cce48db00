#pragma once

#include <cstddef>

namespace npl::platform {
// The lock's room in the heap's region header: the size of a critical section (24 bytes for
// 32-bit Windows, 40 for 64-bit), which the header's layout was made for.
inline constexpr std::size_t kLockStorageSize = sizeof(void*) == 4 ? 24 : 40;
inline constexpr std::size_t kLockStorageAlign = sizeof(void*);
} // namespace npl::platform
