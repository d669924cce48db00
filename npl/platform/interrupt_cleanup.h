// Temporary files that must not outlive an interrupted process. While a path is registered, an
// interruption (SIGINT, SIGTERM or SIGHUP on POSIX; Ctrl+C, Ctrl+Break, closing the console,
// log-off or shut-down on Windows) removes it before the process ends as it otherwise would.
#pragma once

#include <cstdint>
#include <string>

namespace npl::platform {

/// Registers `path` (a file) for removal on interruption; installs the handlers on first use.
/// Returns an id for RemoveInterruptCleanup, or 0 when the path cannot be registered (the
/// caller goes on without the guarantee).
[[nodiscard]] std::uint64_t AddInterruptCleanup(const std::u16string& path);

/// Forgets the registration `id` (0 is ignored); the file itself is not touched.
void RemoveInterruptCleanup(std::uint64_t id);

} // namespace npl::platform
