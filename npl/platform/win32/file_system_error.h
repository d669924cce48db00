// The system's error codes as the file services report them, shared by the Win32 files of the
// platform layer that answer with a FileSystemResult.
#pragma once

#include <windows.h>

#include "npl/platform/file_system.h"

namespace npl::platform {

/// The FileSystemResult of a GetLastError() code (ERROR_SUCCESS gives Ok).
[[nodiscard]] FileSystemResult FileSystemResultOf(DWORD error);

} // namespace npl::platform
