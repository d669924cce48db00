/*
 * Reads the install location from the game's uninstall key under the local-machine hive and writes
 * the patched version back to the same key. The recorder compares folders with SameFolder, which
 * ignores letter case, slash direction and trailing separators.
 */
#include "app/install_registry.h"

#include "app/command_line_options.h"
#include "npl/runtime/registry_key.h"

namespace patcher {

namespace {

const char kUninstallKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velmora";
constexpr std::uint32_t kKeyAllAccess = npl::platform::RegistryAccessAll;

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c; }

/// Two spellings of one folder, told apart by letter case and a closing separator only.
bool SameFolder(std::u16string a, std::u16string b)
{
    for (std::u16string* path : { &a, &b }) {
        while (!path->empty() && IsSeparator(path->back()))
            path->pop_back();
        for (char16_t& c : *path)
            c = c == u'/' ? u'\\' : Lower(c);
    }
    return a == b;
}

} // namespace

std::u16string ReadInstallLocation()
{
    std::u16string location;
    ERegistryKey key;
    if (key.Open(npl::platform::kRegistryLocalMachine, kUninstallKey, kKeyAllAccess) != 0
        || key.GetWideString(u"InstallLocation", &location) != 0 || !IsAbsoluteWindowsPath(location))
        return std::u16string();
    // The location cannot be empty here because it passed IsAbsoluteWindowsPath, so back() is
    // valid.
    if (!IsSeparator(location.back()))
        location += u'\\';
    return location;
}

void RegistryInstalledVersion::Record(const char* version)
{
    // When the registry names no valid location, ReadInstallLocation returns an empty string, the
    // given folder cannot match it, and nothing is recorded.
    if (!onlyFor_.empty() && !SameFolder(onlyFor_, ReadInstallLocation()))
        return;
    ERegistryKey key;
    if (key.Open(npl::platform::kRegistryLocalMachine, kUninstallKey, kKeyAllAccess) == 0)
        (void)key.SetString("DisplayVersion", version);
}

} // namespace patcher
