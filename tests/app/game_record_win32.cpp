/*
 * Keeps the game record in the uninstall key of the local-machine registry of the test's prefix.
 * Install writes InstallLocation and DisplayVersion, while Location and the run's version go
 * through the patcher's own registry code, so the test sees exactly what the patcher reads.
 */
#include <windows.h>

#include "app/install_registry.h"
#include "tests/app/game_record.h"

namespace patcher::test {

namespace {

const wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velmora";

void SetText(const wchar_t* name, const std::wstring& value)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kUninstallKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr)
        != ERROR_SUCCESS)
        return;
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

} // namespace

struct GameRecord::State {
    RegistryInstalledVersion version;
};

GameRecord::GameRecord(const std::filesystem::path&)
    : state_(new State)
{
    // Deleting the key here and again in the destructor makes each test start with no game
    // installed, whatever an earlier test left.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kUninstallKey);
}

GameRecord::~GameRecord() { RegDeleteTreeW(HKEY_LOCAL_MACHINE, kUninstallKey); }

void GameRecord::Install(const std::filesystem::path& folder)
{
    SetText(L"InstallLocation", folder.wstring());
    SetText(L"DisplayVersion", L"1.00");
}

std::u16string GameRecord::Location() const { return ReadInstallLocation(); }

InstalledVersion& GameRecord::Version() { return state_->version; }

std::string GameRecord::RecordedVersion() const
{
    char value[64] = {};
    DWORD size = sizeof(value);
    if (RegGetValueA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velmora",
            "DisplayVersion", RRF_RT_REG_SZ, nullptr, value, &size)
        != ERROR_SUCCESS)
        return "<missing>";
    return value;
}

} // namespace patcher::test
