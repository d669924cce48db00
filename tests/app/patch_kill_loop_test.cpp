// The patch run as a program of its own (patch_run), ended as a kill from outside would end it
// at one request after another: for each kind of request of the fault-injection seam, at the
// first, the second, and so on to the last a clean run makes. After each kill every file of
// the install is wholly old or wholly new, the version is recorded only over a wholly new
// install, and the next run completes and leaves no temporary file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/app/folder_state.h"
#include "tests/app/patch_fixture.h"
#include "tests/tools/tool_runner.h"

namespace patcher::test {
namespace {

namespace fs = std::filesystem;
using archive_tool::test::ProgramPath;
using archive_tool::test::RunProgram;
using archive_tool::test::ToolRun;
using archive_tool::test::Utf8;
using npl::test::TempFolder;

/// Sets NPL_INJECT_FAULT for the processes this one starts, for the life of the object.
class FaultSettingForChildren {
public:
    explicit FaultSettingForChildren(const std::string& value) { Set(value); }
    ~FaultSettingForChildren() { Set(""); }
    FaultSettingForChildren(const FaultSettingForChildren&) = delete;
    FaultSettingForChildren& operator=(const FaultSettingForChildren&) = delete;

private:
    static void Set(const std::string& value)
    {
#if defined(_WIN32)
        static std::string entry; // _putenv keeps no copy of its own in every runtime
        entry = "NPL_INJECT_FAULT=" + value;
        _putenv(entry.c_str());
#else
        if (value.empty())
            unsetenv("NPL_INJECT_FAULT");
        else
            setenv("NPL_INJECT_FAULT", value.c_str(), 1);
#endif
    }
};

const char* const kKinds[] = { "create", "write", "flush", "rename", "link", "delete", "times", "status", "alloc" };

// Kills past this many steps of one kind are sampled as the fault loops sample theirs: the first
// half of the budget in full, the rest spread evenly to the last request. A process under Wine
// takes a good part of a second to start, and each kill is followed by a clean run.
#if defined(_WIN32)
constexpr std::uint32_t kMaxKillsPerKind = 6;
#else
constexpr std::uint32_t kMaxKillsPerKind = 100;
#endif

std::vector<std::uint32_t> StepsToKill(std::uint32_t requests)
{
    std::vector<std::uint32_t> steps;
    if (requests <= kMaxKillsPerKind) {
        for (std::uint32_t step = 1; step <= requests; ++step)
            steps.push_back(step);
        return steps;
    }
    const std::uint32_t full = kMaxKillsPerKind / 2;
    for (std::uint32_t step = 1; step <= full; ++step)
        steps.push_back(step);
    const std::uint32_t spread = kMaxKillsPerKind - full;
    for (std::uint32_t i = 1; i <= spread; ++i)
        steps.push_back(full + static_cast<std::uint32_t>((std::uint64_t { requests - full } * i) / spread));
    return steps;
}

class PatchKillLoop : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(WritePatchArchive(temp_.Path() / "patch.ovra"));
        MakeOldInstall(older_);
        oldTree_ = Snapshot(older_, false);
        ResetInstall();
        const ToolRun clean = Patch();
        ASSERT_EQ(clean.status, 0) << clean.out << clean.err;
        newTree_ = Snapshot(install_, false);
    }

    void ResetInstall()
    {
        fs::remove_all(install_);
        fs::copy(older_, install_, fs::copy_options::recursive);
        npl::test::WriteWholeFile(versionFile_, "1.00");
    }

    ToolRun Patch()
    {
        return RunProgram(ProgramPath(NPL_PATCH_RUN_PATH), temp_,
            { Utf8(temp_.Path() / "patch.ovra"), Utf8(install_), Utf8(versionFile_) });
    }

    std::uint32_t CountRequests(const std::string& kind)
    {
        ResetInstall();
        const FaultSettingForChildren setting(kind + ":4294967295:io-error");
        const ToolRun run = Patch();
        EXPECT_EQ(run.status, 0) << run.err;
        const std::string marker = "npl: injected fault not reached: ";
        const std::size_t at = run.err.find(marker);
        if (at == std::string::npos) {
            ADD_FAILURE() << "the run does not report its requests (built without the seam?): " << run.err;
            return 0;
        }
        return static_cast<std::uint32_t>(std::strtoul(run.err.c_str() + at + marker.size(), nullptr, 10));
    }

    /// Every file old or new as a whole: its state now is the one before or the one after.
    void ExpectEachFileWhole()
    {
        const auto now = Snapshot(install_, false);
        std::map<std::string, bool> paths;
        using Tree = std::map<std::string, std::string>;
        for (const Tree* tree : std::initializer_list<const Tree*> { &oldTree_, &newTree_, &now })
            for (const auto& [path, state] : *tree)
                paths[path] = true;
        for (const auto& entry : paths) {
            // A named copy: a lambda may not capture a structured binding before C++20's full support.
            const std::string& path = entry.first;
            const auto state = [&](const std::map<std::string, std::string>& tree) {
                const auto found = tree.find(path);
                return found == tree.end() ? std::string("<missing>") : found->second;
            };
            EXPECT_TRUE(state(now) == state(oldTree_) || state(now) == state(newTree_))
                << path << " is " << state(now) << ", neither old (" << state(oldTree_) << ") nor new ("
                << state(newTree_) << ")";
        }
        // The version goes in last: a new version over files not all new would hide them.
        const std::string version = npl::test::ReadWholeFile(versionFile_);
        EXPECT_TRUE(version == "1.00" || version == "1.01") << version;
        if (version == "1.01") {
            EXPECT_EQ(now, newTree_);
        }
    }

    TempFolder temp_;
    fs::path older_ = temp_.Path() / "older";
    fs::path install_ = temp_.Path() / "Velmora";
    fs::path versionFile_ = temp_.Path() / "installed-version";
    std::map<std::string, std::string> oldTree_;
    std::map<std::string, std::string> newTree_;
};

TEST_P(PatchKillLoop, EachFileWholeAndTheNextRunCompletes)
{
    const std::string kind = GetParam();
    const auto started = std::chrono::steady_clock::now();
    const std::uint32_t requests = CountRequests(kind);
    const std::vector<std::uint32_t> steps = StepsToKill(requests);
    std::uint32_t mixed = 0;
    for (const std::uint32_t step : steps) {
        const std::string setting = kind + ":" + std::to_string(step) + ":kill";
        SCOPED_TRACE(setting);
        ResetInstall();
        ToolRun killed;
        {
            const FaultSettingForChildren inject(setting);
            killed = Patch();
        }
        const std::string marker = "npl: injected fault reached: " + setting;
        const std::size_t at = killed.err.find(marker);
        ASSERT_TRUE(at != std::string::npos && at + marker.size() < killed.err.size()
            && (killed.err[at + marker.size()] == '\n' || killed.err[at + marker.size()] == '\r'))
            << killed.err;
        // Killed, not ended: no outcome was told.
        EXPECT_TRUE(killed.status != 0 && killed.status != 1 && killed.out.empty())
            << killed.status << " " << killed.out;
        ExpectEachFileWhole();
        if (Snapshot(install_, false) != oldTree_ && Snapshot(install_, false) != newTree_)
            ++mixed;
        const ToolRun next = Patch();
        EXPECT_EQ(next.status, 0) << next.out << next.err;
        EXPECT_EQ(Snapshot(install_, false), newTree_);
        EXPECT_EQ(npl::test::ReadWholeFile(versionFile_), "1.01");
        EXPECT_EQ(Leftovers(temp_.Path()), std::vector<std::string>());
    }
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%-7s %5u requests reached, %3u kills, %3u left some files new and some old (%.1f s)\n", kind.c_str(),
        requests, static_cast<unsigned>(steps.size()), mixed, seconds);
}

std::string KindName(const ::testing::TestParamInfo<const char*>& param) { return param.param; }

INSTANTIATE_TEST_SUITE_P(EveryKind, PatchKillLoop, ::testing::ValuesIn(kKinds), KindName);

} // namespace
} // namespace patcher::test
