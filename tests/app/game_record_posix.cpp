/*
 * Keeps the game record without a registry. The install folder is held in memory, and the version
 * lives in an "installed-version" file in the test's scratch folder; Install writes "1.00" there,
 * and the run overwrites it.
 */
#include "tests/app/file_installed_version.h"
#include "tests/app/game_record.h"

namespace patcher::test {

struct GameRecord::State {
    std::filesystem::path versionFile;
    std::filesystem::path folder;
    // This is declared after versionFile because members are built in declaration order, so it
    // receives the path already set.
    FileInstalledVersion version { versionFile };
};

GameRecord::GameRecord(const std::filesystem::path& scratch)
    : state_(new State { scratch / "installed-version", {} })
{
}

GameRecord::~GameRecord()
{
    std::error_code ignored;
    std::filesystem::remove(state_->versionFile, ignored);
}

void GameRecord::Install(const std::filesystem::path& folder)
{
    state_->folder = folder;
    npl::test::WriteWholeFile(state_->versionFile, "1.00");
}

std::u16string GameRecord::Location() const { return state_->folder.u16string(); }

InstalledVersion& GameRecord::Version() { return state_->version; }

std::string GameRecord::RecordedVersion() const { return npl::test::ReadWholeFile(state_->versionFile); }

} // namespace patcher::test
