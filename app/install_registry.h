// The game's uninstall key (Windows only): where the game is installed, and where a patch run
// records the version it brought.
#pragma once

#include <string>

#include "app/patch_procedure.h"

namespace patcher {

/// The install folder ending in a backslash, exactly as the registry holds it (UTF-16, a
/// REG_EXPAND_SZ expanded), or empty when the game is not installed or the location is not an
/// absolute path: a location is used exactly or not at all, never as a look-alike.
[[nodiscard]] std::u16string ReadInstallLocation();

/// "DisplayVersion" of the uninstall key.
class RegistryInstalledVersion final : public InstalledVersion {
public:
    void Record(const char* version) override;
};

} // namespace patcher
