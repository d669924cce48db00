// The patch run as a library function, on a real install folder and a real archive file: each
// outcome the dialog tells the player, what the folder holds after it, and the version record.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "app/patch_procedure.h"
#include "npl/platform/lock_file.h"
#include "tests/app/folder_state.h"
#include "tests/app/game_record.h"
#include "tests/app/patch_fixture.h"

namespace patcher::test {
namespace {

namespace fs = std::filesystem;
using npl::test::ReadWholeFile;
using npl::test::SampleContent;
using npl::test::TempFolder;

void ExpectPatched(const fs::path& root)
{
    const fs::path data = root / kDataFolderUtf8;
    EXPECT_EQ(ReadWholeFile(root / "readme.txt"), "version 1.01\r\n");
    EXPECT_EQ(ReadWholeFile(root / "empty.dat"), "");
    EXPECT_EQ(Digest(ReadWholeFile(data / "balance.ini")), Digest(SampleContent(9000, 1)));
    EXPECT_EQ(Digest(ReadWholeFile(data / "added.bin")), Digest(SampleContent(70000, 2)));
    EXPECT_EQ(Digest(ReadWholeFile(root / "sub" / "inner.dat")), Digest(SampleContent(3000, 3)));
    // The player's files stay as they were.
    EXPECT_EQ(ReadWholeFile(root / "game.exe"), "the game itself");
    EXPECT_EQ(ReadWholeFile(root / "saves" / "slot1.sav"), "player data");
    EXPECT_EQ(Leftovers(root), std::vector<std::string>());
}

class PatchRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(WritePatchArchive(archive_));
        MakeOldInstall(install_);
    }

    PatchOutcome Apply()
    {
        ArchiveFileSource source(archive_.string());
        PatchRun run(source, record_.Version());
        return run.Apply(record_.Location());
    }

    TempFolder temp_;
    fs::path archive_ = temp_.Path() / "patch.ovra";
    fs::path install_ = temp_.Path() / "Velmora";
    GameRecord record_ { temp_.Path() };
};

TEST_F(PatchRunTest, AppliesThePatchAndRecordsTheVersion)
{
    record_.Install(install_);
    EXPECT_EQ(Apply(), PatchOutcome::Applied);
    ExpectPatched(install_);
    EXPECT_EQ(record_.RecordedVersion(), "1.01");
    // A second run over the patched folder changes nothing and succeeds again.
    const auto patched = Snapshot(install_, false);
    EXPECT_EQ(Apply(), PatchOutcome::Applied);
    EXPECT_EQ(Snapshot(install_, false), patched);
}

// The folder is taken with or without its closing separator, '/' or '\'.
TEST_F(PatchRunTest, InstallFolderWithOrWithoutClosingSeparator)
{
    for (const char16_t* ending : { u"", u"/", u"\\" }) {
        SCOPED_TRACE(fs::path(ending).string());
        fs::remove_all(install_);
        MakeOldInstall(install_);
        {
            ArchiveFileSource source(archive_.string());
            PatchRun run(source, record_.Version());
            EXPECT_EQ(run.Apply(install_.u16string() + ending), PatchOutcome::Applied);
        }
        ExpectPatched(install_);
    }
}

// Folder names outside code page 932 (Latin, Cyrillic, an emoji as a surrogate pair) and a path
// past 260 characters: the location stays UTF-16 down to the file calls, so each is patched
// whole.
TEST_F(PatchRunTest, InstallFoldersOutsideTheCodePageOrPastThePathLimit)
{
    const std::string segment(60, 'v');
    const struct {
        const char* what;
        fs::path folder;
    } cases[] = {
        { "latin", temp_.Path() / u8"Velmoré" },
        { "cyrillic", temp_.Path() / u8"Велмора" },
        { "emoji", temp_.Path() / u8"Velmora \U0001F3AE" },
        { "long", temp_.Path() / segment / segment / segment / segment / u8"Велмора" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MakeOldInstall(c.folder);
        record_.Install(c.folder);
        EXPECT_EQ(Apply(), PatchOutcome::Applied);
        ExpectPatched(c.folder);
        EXPECT_EQ(record_.RecordedVersion(), "1.01");
    }
    EXPECT_GT((cases[3].folder / "sub" / "inner.dat").u16string().size(), 260u);
}

// The lock stays with the run until the run object ends, so that while the caller tells the
// player the outcome a second run is still turned away; after it, a run goes ahead.
TEST_F(PatchRunTest, RunLockLastsAsLongAsTheRun)
{
    record_.Install(install_);
    ArchiveFileSource source(archive_.string());
    {
        PatchRun first(source, record_.Version());
        ASSERT_EQ(first.Apply(record_.Location()), PatchOutcome::Applied);
        EXPECT_TRUE(fs::exists(install_ / ".velmora-patch.lock"));
        ArchiveFileSource otherSource(archive_.string());
        PatchRun second(otherSource, record_.Version());
        EXPECT_EQ(second.Apply(record_.Location()), PatchOutcome::AnotherRunRunning);
    }
    EXPECT_FALSE(fs::exists(install_ / ".velmora-patch.lock"));
    EXPECT_EQ(Apply(), PatchOutcome::Applied);
}

struct RefusedCase {
    const char* name;
    /// Prepares the case in the test's folder; the install is the older one and the game
    /// installed unless the case says otherwise.
    std::function<void(const fs::path& temp, GameRecord& record, npl::platform::LockFile& otherRun)> prepare;
    PatchOutcome outcome;
    /// What kind of problem a failure names.
    extraction::ProblemKind kind = extraction::ProblemKind::Other;
};

const RefusedCase kRefusedCases[] = {
    { "NotInstalled", [](const fs::path&, GameRecord&, npl::platform::LockFile&) {}, PatchOutcome::NotInstalled },
    { "AnotherRunHoldsTheFolder",
        [](const fs::path& temp, GameRecord& record, npl::platform::LockFile& otherRun) {
            record.Install(temp / "Velmora");
            ASSERT_EQ(otherRun.Acquire((temp / "Velmora" / ".velmora-patch.lock").u16string()),
                npl::platform::FileSystemResult::Ok);
        },
        PatchOutcome::AnotherRunRunning },
    { "NoArchiveFile",
        [](const fs::path& temp, GameRecord& record, npl::platform::LockFile&) {
            record.Install(temp / "Velmora");
            fs::remove(temp / "patch.ovra");
        },
        PatchOutcome::NoPatchData },
    { "DamagedArchive",
        [](const fs::path& temp, GameRecord& record, npl::platform::LockFile&) {
            record.Install(temp / "Velmora");
            fs::resize_file(temp / "patch.ovra", 40);
        },
        PatchOutcome::NoPatchData },
    { "FolderThePatchNeedsIsMissing",
        [](const fs::path& temp, GameRecord& record, npl::platform::LockFile&) {
            record.Install(temp / "Velmora");
            fs::remove_all(temp / "Velmora" / "sub");
        },
        PatchOutcome::Failed, extraction::ProblemKind::MissingFolder },
    { "InstallFolderIsMissing",
        [](const fs::path& temp, GameRecord& record, npl::platform::LockFile&) {
            record.Install(temp / "Velmora" / "gone");
        },
        PatchOutcome::Failed, extraction::ProblemKind::MissingFolder },
    { "ATargetIsAFolder",
        [](const fs::path& temp, GameRecord& record, npl::platform::LockFile&) {
            record.Install(temp / "Velmora");
            fs::create_directories(temp / "Velmora" / "empty.dat");
        },
        PatchOutcome::Failed },
};

class RefusedRunTest : public PatchRunTest, public ::testing::WithParamInterface<RefusedCase> { };

// Every outcome but success changes nothing in the folder and records no version.
TEST_P(RefusedRunTest, ChangesNothing)
{
    npl::platform::LockFile otherRun;
    GetParam().prepare(temp_.Path(), record_, otherRun);
    const std::string versionBefore = record_.RecordedVersion();
    const auto before = Snapshot(install_, true);
    {
        ArchiveFileSource source(archive_.string());
        PatchRun run(source, record_.Version());
        EXPECT_EQ(run.Apply(record_.Location()), GetParam().outcome);
        // A failure says why; the other outcomes need no reason.
        EXPECT_EQ(run.FailureReason().empty(), GetParam().outcome != PatchOutcome::Failed);
        EXPECT_EQ(run.FailureProblem().kind, GetParam().kind);
    }
    EXPECT_EQ(Snapshot(install_, true), before);
    EXPECT_EQ(record_.RecordedVersion(), versionBefore);
    EXPECT_FALSE(fs::exists(install_ / "gone"));
    // Once the run is over, not even its lock is left (unless it is another run's).
    if (!otherRun.IsHeld()) {
        EXPECT_EQ(Leftovers(install_), std::vector<std::string>());
    }
}

std::string CaseName(const ::testing::TestParamInfo<RefusedCase>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Cases, RefusedRunTest, ::testing::ValuesIn(kRefusedCases), CaseName);

TEST(PatchOutcome, EveryOutcomeIsDescribed)
{
    for (const PatchOutcome outcome : { PatchOutcome::Applied, PatchOutcome::NotInstalled,
             PatchOutcome::AnotherRunRunning, PatchOutcome::NoPatchData, PatchOutcome::Failed, PatchOutcome::Stopped })
        EXPECT_STRNE(DescribePatchOutcome(outcome), "unknown outcome");
}

} // namespace
} // namespace patcher::test
