// The patch run called as a library function with one request failed at a time: for each kind
// of request of the platform's fault-injection seam, the first one fails, then the second, and
// so on until a run makes fewer requests of the kind than the step chosen. Every run must
// either fail (or find no patch data) with the install folder byte for byte as it was, no
// version recorded and no leftover, or (where the step that failed is one the run can do
// without) succeed with every file new and leave nothing behind after one more clean run.
// On Windows the install location and the version are those of the registry of the test's own
// prefix.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/patch_procedure.h"
#include "npl/platform/fault_injection.h"
#include "tests/app/folder_state.h"
#include "tests/app/game_record.h"
#include "tests/app/patch_fixture.h"

namespace patcher::test {
namespace {

namespace fs = std::filesystem;
using npl::platform::FaultKind;
using npl::platform::FileSystemResult;
using npl::test::TempFolder;

struct KindLoop {
    const char* name;
    FaultKind kind;
    /// A reached fault of this kind must fail the run: every request of it is a step the
    /// extraction cannot do without. For the others a run may also succeed, with every file
    /// new: a hard link that cannot be made has the old file moved aside instead; a kept old
    /// file that cannot be removed after the replacement stays for the next run; a folder that
    /// cannot be listed for leftovers, or a volume that does not tell its free space, is
    /// trusted; a heap block the reader can do without is done without.
    bool mustFail;
};

const KindLoop kKinds[] = {
    { "create", FaultKind::FileCreate, true },
    { "write", FaultKind::FileWrite, true },
    { "flush", FaultKind::FileFlush, true },
    { "rename", FaultKind::Rename, true },
    { "link", FaultKind::Link, false },
    { "delete", FaultKind::Delete, false },
    { "times", FaultKind::SetTimes, false },
    { "folder", FaultKind::FolderCreate, true },
    { "status", FaultKind::Status, false },
    { "alloc", FaultKind::HeapAllocation, false },
};

// The answer of the failed request turns with the step, so that every error meets many steps
// without running each kind four times over.
const FileSystemResult kErrors[]
    = { FileSystemResult::NoSpace, FileSystemResult::AccessDenied, FileSystemResult::InUse, FileSystemResult::Failed };

// Runs past this many steps of one kind are sampled (see StepsToRun), so that the whole loop
// stays within about two minutes; a run under Wine costs several times one on Linux.
#if defined(_WIN32)
constexpr std::uint32_t kMaxRunsPerKind = 150;
#else
constexpr std::uint32_t kMaxRunsPerKind = 400;
#endif

/// Every step up to kMaxRunsPerKind; beyond, the first half of the budget in full (the check
/// pass and the first files) and the rest spread evenly to the last request, which is always
/// run, followed by the step one past it, where no fault is reached.
std::vector<std::uint32_t> StepsToRun(std::uint32_t requests)
{
    std::vector<std::uint32_t> steps;
    if (requests <= kMaxRunsPerKind) {
        for (std::uint32_t step = 1; step <= requests; ++step)
            steps.push_back(step);
    } else {
        const std::uint32_t full = kMaxRunsPerKind / 2;
        for (std::uint32_t step = 1; step <= full; ++step)
            steps.push_back(step);
        const std::uint32_t spread = kMaxRunsPerKind - full;
        for (std::uint32_t i = 1; i <= spread; ++i)
            steps.push_back(full + static_cast<std::uint32_t>((std::uint64_t { requests - full } * i) / spread));
    }
    steps.push_back(requests + 1);
    return steps;
}

class PatchLoopFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(WritePatchArchive(temp_.Path() / "patch.ovra"));
        MakeOldInstall(older_);
        ResetInstall();
        ASSERT_EQ(Run(), PatchOutcome::Applied);
        newTree_ = Snapshot(install_, false);
        ASSERT_EQ(record_.RecordedVersion(), "1.01");
    }

    // Any kind's step 0 ends every injection.
    void TearDown() override { npl::platform::InjectFault(FaultKind::Rename, 0, FileSystemResult::Ok); }

    void ResetInstall()
    {
        fs::remove_all(install_);
        fs::copy(older_, install_, fs::copy_options::recursive);
        record_.Install(install_);
    }

    /// One whole run, as the dialog makes it: the location found, the archive opened afresh.
    PatchOutcome Run()
    {
        ArchiveFileSource source((temp_.Path() / "patch.ovra").string());
        PatchRun run(source, record_.Version());
        const PatchOutcome outcome = run.Apply(record_.Location());
        reason_ = run.FailureReason();
        return outcome;
    }

    /// The requests of `kind` that a clean run makes.
    std::uint32_t CountRequests(FaultKind kind)
    {
        ResetInstall();
        npl::platform::InjectFault(kind, 0xFFFFFFFFu, FileSystemResult::Failed);
        const PatchOutcome outcome = Run();
        const std::uint32_t requests = npl::platform::InjectedFaultCalls();
        npl::platform::InjectFault(kind, 0, FileSystemResult::Ok);
        EXPECT_EQ(outcome, PatchOutcome::Applied);
        return requests;
    }

    TempFolder temp_;
    fs::path older_ = temp_.Path() / "older";
    fs::path install_ = temp_.Path() / "Velmora";
    GameRecord record_ { temp_.Path() };
    std::map<std::string, std::string> newTree_;
    std::u16string reason_;
};

class PatchFaultLoop : public PatchLoopFixture, public ::testing::WithParamInterface<KindLoop> { };

/// The forward faults' fixture, with the checks of a run that met a second fault on its way out.
class PatchRollbackFaultLoop : public PatchLoopFixture {
protected:
    void ExpectEachFileWhole(const std::map<std::string, std::string>& oldTree)
    {
        const auto now = Snapshot(install_, false);
        std::map<std::string, bool> paths;
        for (const auto& [path, state] : oldTree)
            paths[path] = true;
        for (const auto& [path, state] : newTree_)
            paths[path] = true;
        for (const auto& [path, state] : now)
            paths[path] = true;
        const auto stateIn = [](const std::map<std::string, std::string>& tree, const std::string& path) {
            const auto found = tree.find(path);
            return found == tree.end() ? std::string("<missing>") : found->second;
        };
        for (const auto& [path, unused] : paths)
            EXPECT_TRUE(stateIn(now, path) == stateIn(oldTree, path) || stateIn(now, path) == stateIn(newTree_, path))
                << path << " is " << stateIn(now, path) << ", neither old nor new";
    }

    static std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

    std::map<std::string, std::uint32_t> rollbackFigures_;
};

TEST_P(PatchFaultLoop, EveryStepFailsWholeOrSucceedsWhole)
{
    const KindLoop& loop = GetParam();
    const auto started = std::chrono::steady_clock::now();
    const std::uint32_t requests = CountRequests(loop.kind);
    std::uint32_t failedRuns = 0;
    std::uint32_t noDataRuns = 0;
    std::uint32_t succeededRuns = 0;
    const std::vector<std::uint32_t> steps = StepsToRun(requests);
    for (const std::uint32_t step : steps) {
        const FileSystemResult error = kErrors[step % 4];
        SCOPED_TRACE(
            std::string(loop.name) + ":" + std::to_string(step) + ":" + npl::platform::DescribeFileSystemResult(error));
        ResetInstall();
        const auto before = Snapshot(install_, true);
        npl::platform::InjectFault(loop.kind, step, error);
        const PatchOutcome outcome = Run();
        const bool reached = npl::platform::InjectedFaultReached();
        npl::platform::InjectFault(loop.kind, 0, FileSystemResult::Ok);
        if (!reached) {
            // Only the step past the last request may miss: the runs are alike up to the fault.
            EXPECT_EQ(step, requests + 1);
            EXPECT_EQ(outcome, PatchOutcome::Applied);
            EXPECT_EQ(Snapshot(install_, false), newTree_);
            EXPECT_EQ(record_.RecordedVersion(), "1.01");
            EXPECT_EQ(Leftovers(temp_.Path()), std::vector<std::string>());
            continue;
        }
        if (outcome != PatchOutcome::Applied) {
            // The archive itself may be what the fault kept from opening.
            EXPECT_TRUE(outcome == PatchOutcome::Failed || outcome == PatchOutcome::NoPatchData)
                << DescribePatchOutcome(outcome);
            ++(outcome == PatchOutcome::Failed ? failedRuns : noDataRuns);
            EXPECT_EQ(Snapshot(install_, true), before);
            EXPECT_EQ(record_.RecordedVersion(), "1.00");
            EXPECT_EQ(Leftovers(temp_.Path()), std::vector<std::string>());
            continue;
        }
        ++succeededRuns;
        EXPECT_FALSE(loop.mustFail) << "the fault was reached and the run said it succeeded";
        EXPECT_EQ(Snapshot(install_, false), newTree_);
        EXPECT_EQ(record_.RecordedVersion(), "1.01");
        // What the fault left behind (a kept old file) goes with the next run.
        EXPECT_EQ(Run(), PatchOutcome::Applied);
        EXPECT_EQ(Snapshot(install_, false), newTree_);
        EXPECT_EQ(Leftovers(temp_.Path()), std::vector<std::string>());
    }
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%-7s %5u requests reached, %3u runs: %3u failed whole, %3u without patch data, %3u succeeded "
                "whole (%.1f s)\n",
        loop.name, requests, static_cast<unsigned>(steps.size()), failedRuns, noDataRuns, succeededRuns, seconds);
}

// A fault that meets the run while it already fails: each step of a failing run's rollback (and
// of what comes after it) is failed in turn, after each forward step that leads to a rollback.
// Every file must still be wholly old or wholly new, no version may be recorded, and the next
// run must clean up whatever the rollback could not put back and complete.
TEST_F(PatchRollbackFaultLoop, EveryRollbackStepFailedLeavesEachFileWholeAndTheNextRunCompletes)
{
    struct FirstFault {
        const char* name;
        FaultKind kind;
    };
    // Replacements and flushes fail after files were written or put in place; a write fails
    // with files staged.
    const FirstFault firstFaults[] = {
        { "rename", FaultKind::Rename },
        { "flush", FaultKind::FileFlush },
        { "write", FaultKind::FileWrite },
    };
    const KindLoop followUps[] = {
        { "rename", FaultKind::Rename, true },
        { "delete", FaultKind::Delete, true },
        { "status", FaultKind::Status, true },
        { "alloc", FaultKind::HeapAllocation, true },
    };
    for (const FirstFault& first : firstFaults) {
        const std::uint32_t firstRequests = CountRequests(first.kind);
        for (std::uint32_t firstStep = 1; firstStep <= firstRequests; ++firstStep) {
            for (const KindLoop& followUp : followUps) {
                std::uint32_t reachedSteps = 0;
                for (std::uint32_t step = 1;; ++step) {
                    SCOPED_TRACE(std::string(first.name) + ":" + std::to_string(firstStep) + " then " + followUp.name
                        + ":" + std::to_string(step));
                    ResetInstall();
                    const auto before = Snapshot(install_, false);
                    npl::platform::InjectFault(first.kind, firstStep, FileSystemResult::Failed);
                    npl::platform::InjectFollowUpFault(followUp.kind, step, kErrors[step % 4]);
                    const PatchOutcome outcome = Run();
                    const bool reached = npl::platform::FollowUpFaultReached();
                    npl::platform::InjectFault(first.kind, 0, FileSystemResult::Ok);
                    EXPECT_EQ(outcome, PatchOutcome::Failed);
                    EXPECT_EQ(record_.RecordedVersion(), "1.00");
                    ExpectEachFileWhole(before);
                    // A step of the rollback that fails once is tried again: every file goes back.
                    EXPECT_EQ(Snapshot(install_, false), before);
                    ASSERT_EQ(Run(), PatchOutcome::Applied) << "the next run, after " << Narrow(reason_);
                    EXPECT_EQ(Snapshot(install_, false), newTree_);
                    EXPECT_EQ(Leftovers(temp_.Path()), std::vector<std::string>());
                    if (!reached)
                        break;
                    ++reachedSteps;
                }
                rollbackFigures_[followUp.name] += reachedSteps;
            }
        }
    }
    for (const auto& [kind, reachedSteps] : rollbackFigures_)
        std::printf("after a failure: %-7s %4u requests failed in turn\n", kind.c_str(), reachedSteps);
}

std::string CaseName(const ::testing::TestParamInfo<KindLoop>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(EveryKind, PatchFaultLoop, ::testing::ValuesIn(kKinds), CaseName);

} // namespace
} // namespace patcher::test
