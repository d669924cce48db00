#pragma once

#include <cstddef>

namespace npl::platform {
// The lock's room in the heap's region header: the room the Windows build gives it (the size of
// a critical section, 24 bytes on 32-bit builds, 40 on 64-bit ones), so that the header has one
// layout per pointer size on every system and the 32-bit layout is the shipped program's.
inline constexpr std::size_t kLockStorageSize = sizeof(void*) == 4 ? 24 : 40;
inline constexpr std::size_t kLockStorageAlign = sizeof(void*);
} // namespace npl::platform
