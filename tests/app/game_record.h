// Where the patch run under test finds the game and records its version: on Windows the
// uninstall key in the registry of the test's own prefix, read and written by the patcher's own
// code; elsewhere the folder as given and a file.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "app/patch_procedure.h"

namespace patcher::test {

class GameRecord {
public:
    /// No game installed and no version recorded; `scratch` is a folder of the test's own.
    explicit GameRecord(const std::filesystem::path& scratch);
    /// Removes what the record holds.
    ~GameRecord();
    GameRecord(const GameRecord&) = delete;
    GameRecord& operator=(const GameRecord&) = delete;

    /// Records `folder` as the install location and "1.00" as the installed version.
    void Install(const std::filesystem::path& folder);
    /// The install folder as the patcher finds it (empty when it finds none).
    [[nodiscard]] std::u16string Location() const;
    /// Where a run records its version.
    [[nodiscard]] InstalledVersion& Version();
    /// The version recorded now.
    [[nodiscard]] std::string RecordedVersion() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace patcher::test
