// UTF-16 paths as the POSIX calls take them.
#pragma once

#include <string>

namespace npl::platform {

/// The UTF-8 bytes of `path` with every '\' made '/'. False for an empty path, a zero character
/// or an unpaired surrogate, which no POSIX path can hold.
[[nodiscard]] bool ToPosixPath(const std::u16string& path, std::string& native);

} // namespace npl::platform
