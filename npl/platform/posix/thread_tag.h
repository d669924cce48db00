#pragma once

#include <cstdint>

namespace npl::platform {
/// A non-zero value that differs between the threads alive at the same time: the address of a
/// thread-local byte, read without a call so that the lock's uncontended path stays short.
inline std::uintptr_t CurrentThreadTag()
{
    static thread_local char tag;
    return reinterpret_cast<std::uintptr_t>(&tag);
}
} // namespace npl::platform
