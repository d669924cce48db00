// A patch run as the player starts it: on a worker thread or the caller's, with its log, its
// progress and a stop asked for at each stage of the writing.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "app/patch_job.h"
#include "app/patch_log.h"
#include "npl/runtime/library.h"
#include "tests/app/folder_state.h"
#include "tests/app/game_record.h"
#include "tests/app/patch_fixture.h"

namespace patcher::test {
namespace {

namespace fs = std::filesystem;
using npl::test::ReadWholeFile;
using npl::test::TempFolder;
using npl::test::WriteWholeFile;

// Every file of the patch, as the log and the progress name them.
const char* const kPatchFiles[] = { "readme.txt", "empty.dat", "\xe3\x83\x87\xe3\x83\xbc\xe3\x82\xbf\\balance.ini",
    "\xe3\x83\x87\xe3\x83\xbc\xe3\x82\xbf\\added.bin", "sub\\inner.dat" };
// The content bytes of the patch's files.
constexpr std::uint64_t kPatchBytes = 14 + 0 + 9000 + 70000 + 3000;

class PatchJobTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { vexInitializeLibrary(); }
    static void TearDownTestSuite() { vexCloseLibrary(); }

    void SetUp() override
    {
        ASSERT_TRUE(WritePatchArchive(archive_));
        MakeOldInstall(install_);
        record_.Install(install_);
        fs::create_directories(logPath_.parent_path());
    }

    [[nodiscard]] std::string Log() const { return ReadWholeFile(logPath_); }

    TempFolder temp_;
    fs::path archive_ = temp_.Path() / "patch.ovra";
    fs::path install_ = temp_.Path() / "Velmora";
    fs::path logPath_ = temp_.Path() / "logs" / "VelmoraPatch.log";
    GameRecord record_ { temp_.Path() };
    ArchiveFileSource source_ { archive_.string() };
    PatchLog log_ { logPath_.u16string() };
};

// On its worker: the run ends, the finished event is signalled, every byte was counted and the
// log names the version, the folder, each file replaced and the outcome.
TEST_F(PatchJobTest, RunsOnItsWorkerAndLogsEachFileReplaced)
{
    WriteWholeFile(logPath_, "an earlier run's line\r\n");
    int notified = 0;
    {
        PatchJob job(source_, record_.Version(), log_, record_.Location());
        job.SetNotify([](void* count) { ++*static_cast<int*>(count); }, &notified);
        ASSERT_EQ(job.Start(), 0);
        ASSERT_NE(job.Finished(), nullptr);
        EXPECT_EQ(npl::platform::WaitForObject(job.Finished(), 30000), npl::platform::WaitResult::Signalled);
        EXPECT_EQ(job.Outcome(), PatchOutcome::Applied);
        const ProgressSnapshot progress = job.Progress();
        EXPECT_EQ(progress.bytesToWrite, kPatchBytes);
        EXPECT_EQ(progress.bytesWritten, kPatchBytes);
        EXPECT_FALSE(progress.file.empty());
    }
    // At the start of the writing and at the end, at least.
    EXPECT_GE(notified, 2);
    EXPECT_EQ(record_.RecordedVersion(), "1.01");
    const std::string log = Log();
    EXPECT_EQ(log.rfind("an earlier run's line\r\n", 0), 0u) << "appended, not replaced";
    EXPECT_NE(log.find(" VelmoraPatch 1.01: run started\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" install folder: " + install_.string()), std::string::npos) << log;
    for (const char* file : kPatchFiles)
        EXPECT_NE(log.find(std::string(" replaced: ") + file + "\r\n"), std::string::npos) << file << "\n" << log;
    EXPECT_NE(log.find(" outcome: patch applied (exit code 0)\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("reason:"), std::string::npos);
}

// A failure is logged with its reason in English, its kind, and the words the player was shown.
TEST_F(PatchJobTest, LogsTheReasonOfAFailure)
{
    fs::remove_all(install_ / "sub");
    PatchJob job(source_, record_.Version(), log_, record_.Location());
    EXPECT_EQ(job.Run(), PatchOutcome::Failed);
    EXPECT_EQ(job.Problem().kind, extraction::ProblemKind::MissingFolder);
    const std::string log = Log();
    EXPECT_NE(log.find(" outcome: the patch failed and nothing was changed (exit code 3)\r\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find(" reason: sub: the folder does not exist"), std::string::npos) << log;
    EXPECT_NE(log.find("[missing folder]\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" told the player: \xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0\xe3\x81\xae\xe3\x83\x95\xe3\x82\xa9"
                       "\xe3\x83\xab\xe3\x83\x80\xe3\x83\xbc\xe3\x81\x8c\xe8\xa6\x8b\xe3\x81\xa4\xe3\x81\x8b\xe3\x82"
                       "\x8a\xe3\x81\xbe\xe3\x81\x9b\xe3\x82\x93"),
        std::string::npos)
        << log; // ゲームのフォルダーが見つかりません
    EXPECT_EQ(log.find("replaced:"), std::string::npos) << "a failed run replaced nothing";
}

// A log that cannot be written does not stop the run.
TEST_F(PatchJobTest, ALogThatCannotBeWrittenDoesNotStopTheRun)
{
    PatchLog nowhere((temp_.Path() / "no such folder" / "x.log").u16string());
    PatchJob job(source_, record_.Version(), nowhere, record_.Location());
    EXPECT_EQ(job.Run(), PatchOutcome::Applied);
    EXPECT_FALSE(fs::exists(temp_.Path() / "no such folder"));
}

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

/// Asks the run to stop once the writing has reached `stage`.
class StopAt final : public extraction::ExtractionProgress {
public:
    enum class Stage { Start, FirstFileBegun, FirstBytes, LastFileWritten };
    explicit StopAt(Stage stage)
        : stage_(stage)
    {
    }
    void OnStart(const extraction::ExtractionTotals&) override { Reached(Stage::Start); }
    void OnFileStart(const std::u16string&) override { Reached(Stage::FirstFileBegun); }
    void OnBytes(std::uint64_t) override { Reached(Stage::FirstBytes); }
    void OnFile() override
    {
        if (++files_ == 5)
            Reached(Stage::LastFileWritten);
    }
    std::atomic<bool> stop { false };

private:
    void Reached(Stage stage)
    {
        if (stage == stage_)
            stop.store(true);
    }
    Stage stage_;
    int files_ = 0;
};

// A stop asked at any moment before the old files are replaced leaves the folder exactly as it
// was (times included) and records no version: even after the last file was written, the
// replacing has not begun.
TEST_F(PatchJobTest, StopBeforeReplacingChangesNothing)
{
    for (StopAt::Stage stage : { StopAt::Stage::Start, StopAt::Stage::FirstFileBegun, StopAt::Stage::FirstBytes,
             StopAt::Stage::LastFileWritten }) {
        SCOPED_TRACE(static_cast<int>(stage));
        const auto before = Snapshot(install_, true);
        {
            StopAt progress(stage);
            ArchiveFileSource source(archive_.string()); // a source serves one run
            PatchRun run(source, record_.Version());
            run.SetProgress(&progress);
            run.SetStopRequest(&progress.stop);
            EXPECT_EQ(run.Apply(record_.Location()), PatchOutcome::Stopped) << Narrow(run.FailureReason());
            EXPECT_EQ(run.FailureProblem().kind, extraction::ProblemKind::Stopped);
        }
        EXPECT_EQ(Snapshot(install_, true), before);
        EXPECT_EQ(record_.RecordedVersion(), "1.00");
        EXPECT_EQ(Leftovers(install_), std::vector<std::string>());
    }
}

// A stop asked before the run is stopped by the check pass; the log says so.
TEST_F(PatchJobTest, StopAskedBeforeTheRunIsLogged)
{
    const auto before = Snapshot(install_, true);
    PatchJob job(source_, record_.Version(), log_, record_.Location());
    job.RequestStop();
    EXPECT_EQ(job.Run(), PatchOutcome::Stopped);
    EXPECT_EQ(Snapshot(install_, true), before);
    EXPECT_EQ(record_.RecordedVersion(), "1.00");
    EXPECT_NE(Log().find(" outcome: stopped on request; nothing was changed (exit code 4)\r\n"), std::string::npos)
        << Log();
}

TEST(PatchLog, TimestampAndUtf8)
{
    // 2001-02-03 04:05:06 in the local zone, whatever it is.
    std::tm moment = {};
    moment.tm_year = 101;
    moment.tm_mon = 1;
    moment.tm_mday = 3;
    moment.tm_hour = 4;
    moment.tm_min = 5;
    moment.tm_sec = 6;
    moment.tm_isdst = -1;
    EXPECT_EQ(LogTimestamp(std::mktime(&moment)), "2001-02-03 04:05:06");
    EXPECT_EQ(Utf8Of(u"a\u00e9\u8868\U0001F600"), "a\xc3\xa9\xe8\xa1\xa8\xf0\x9f\x98\x80");
    // An unpaired surrogate (a name Windows allows) still gives valid UTF-8.
    EXPECT_EQ(Utf8Of(std::u16string(u"x") + char16_t(0xDC00) + u"y"), "x\xef\xbf\xbdy");
}

} // namespace
} // namespace patcher::test
