// The system's error numbers as the file services report them, shared by the POSIX files of
// the platform layer that answer with a FileSystemResult.
#pragma once

#include "npl/platform/file_system.h"

namespace npl::platform {

/// The FileSystemResult of an errno value (0 gives Ok).
[[nodiscard]] FileSystemResult FileSystemResultOfErrno(int error);

} // namespace npl::platform
