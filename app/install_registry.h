// The game's uninstall key (Windows only): where the game is installed, and where a patch run
// records the version it brought.
#pragma once

#include <string>
#include <utility>

#include "app/patch_procedure.h"

namespace patcher {

/// The install folder ending in a backslash, exactly as the registry holds it (UTF-16, a
/// REG_EXPAND_SZ expanded), or empty when the game is not installed or the location is not an
/// absolute path: a location is used exactly or not at all, never as a look-alike.
[[nodiscard]] std::u16string ReadInstallLocation();

/// "DisplayVersion" of the uninstall key, written only where the key exists.
class RegistryInstalledVersion final : public InstalledVersion {
public:
    RegistryInstalledVersion() = default;
    /// Records only when the key's install location names `folder` (a folder given on the
    /// command line): the version of the install the key describes is not that of another copy.
    explicit RegistryInstalledVersion(std::u16string folder)
        : onlyFor_(std::move(folder))
    {
    }
    void Record(const char* version) override;

private:
    std::u16string onlyFor_;
};

} // namespace patcher
