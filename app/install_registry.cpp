#include "app/install_registry.h"

#include "npl/runtime/registry_key.h"

namespace patcher {

namespace {

const char kUninstallKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velmora";
constexpr std::uint32_t kKeyAllAccess = npl::platform::RegistryAccessAll;

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// A drive path (C:\...) or a network path (\\server\share\...); anything else would be
// taken relative to whatever the current folder happens to be.
bool IsAbsolutePath(const std::u16string& path)
{
    const bool drive = path.size() >= 3
        && ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z')) && path[1] == u':'
        && IsSeparator(path[2]);
    const bool network = path.size() >= 3 && IsSeparator(path[0]) && IsSeparator(path[1]) && !IsSeparator(path[2]);
    return drive || network;
}

} // namespace

std::u16string ReadInstallLocation()
{
    std::u16string location;
    ERegistryKey key;
    if (key.Open(npl::platform::kRegistryLocalMachine, kUninstallKey, kKeyAllAccess) != 0
        || key.GetWideString(u"InstallLocation", &location) != 0 || !IsAbsolutePath(location))
        return std::u16string();
    if (!IsSeparator(location.back()))
        location += u'\\';
    return location;
}

void RegistryInstalledVersion::Record(const char* version)
{
    ERegistryKey key;
    if (key.Open(npl::platform::kRegistryLocalMachine, kUninstallKey, kKeyAllAccess) == 0)
        (void)key.SetString("DisplayVersion", version);
}

} // namespace patcher
