// `ovra extract` over an older copy of a tree, run as a program with one request failed at a
// time: for each kind of request (the platform's fault-injection seam, set through the tool's
// environment), the first one fails, then the second, and so on until a run makes fewer
// requests of the kind than the step chosen. Every run must end as a process that did not
// crash, and either fail with its one-line report and the target folder byte for byte as it
// was, or (where the step that failed is one the design does without) succeed with every file
// new; after a clean run no temporary file is left anywhere. The same countdown then kills the
// process at each step instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "archive/tovra_archive.h"
#include "file/raw_file.h"
#include "tests/archive/coded_archive.h"
#include "tests/support/temp_folder.h"
#include "tests/tools/tool_runner.h"

namespace archive_tool {
namespace {

namespace fs = std::filesystem;
using npl::test::CodedFile;
using npl::test::CodedFolder;
using npl::test::CodedNode;
using npl::test::ReadWholeFile;
using npl::test::SampleContent;
using npl::test::TempFolder;
using npl::test::WriteWholeFile;
using test::RunTool;
using test::ToolRun;
using test::Utf8;

// Every entry with a time stamp, so that files and folders are given times.
CodedNode Timed(CodedNode node)
{
    node.time = FileTime { 7, 6, 5, 0, 4, 3, 2012 }; // 2012-03-04 05:06:07, a Sunday
    for (CodedNode& child : node.children)
        child = Timed(std::move(child));
    return node;
}

// Raw and coded entries; files that replace old ones, files (an empty one too) and nested
// folders that are new, and folders that exist already.
const std::vector<CodedNode> kTree = {
    Timed(CodedFile("readme.txt", FileInfo::EncodeRaw, "version 2\r\n")),
    Timed(CodedFolder("data",
        {
            CodedFile("code.bin", FileInfo::EncodeTovraCode, SampleContent(20000, 1)),
            CodedFolder("deep", { CodedFile("level.txt", FileInfo::EncodeRaw, SampleContent(3000, 2)) }),
            CodedFile("fresh.bin", FileInfo::EncodeRaw, SampleContent(500, 3)),
        })),
    Timed(CodedFolder("added",
        {
            CodedFile("both.bin", FileInfo::EncodeTovraCrypt, SampleContent(5000, 4)),
            CodedFolder("inner", { CodedFile("empty.txt", FileInfo::EncodeRaw, "") }),
        })),
};

// The older copy: three of the files in an older version, and a file and a folder the archive
// does not hold, which the extraction leaves alone.
void MakeOlderCopy(const fs::path& root)
{
    fs::create_directories(root / "data" / "deep");
    fs::create_directories(root / "saves");
    WriteWholeFile(root / "readme.txt", "version 1\r\n");
    WriteWholeFile(root / "data" / "code.bin", SampleContent(15000, 11));
    WriteWholeFile(root / "data" / "deep" / "level.txt", SampleContent(2000, 12));
    WriteWholeFile(root / "data" / "kept.txt", "not in the archive");
    WriteWholeFile(root / "saves" / "slot1.sav", "player data");
}

constexpr char kTemporaryPrefix[] = ".extract-";

bool IsTemporary(const fs::path& path) { return path.filename().string().rfind(kTemporaryPrefix, 0) == 0; }

/// A file's bytes as a short text for failure reports: their length and a 64-bit FNV-1a hash.
std::string Digest(const std::string& bytes)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (const char byte : bytes)
        hash = (hash ^ static_cast<unsigned char>(byte)) * 1099511628211ull;
    char text[40];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return std::to_string(bytes.size()) + " bytes " + text;
}

/// Every file and folder below `root`, temporary files left out: relative path -> what it holds
/// ("<folder>", or the digest of the file's bytes), with `exact` also the file's modification
/// time and permissions, so that a file replaced and put back is told from one never touched.
std::map<std::string, std::string> Snapshot(const fs::path& root, bool exact)
{
    std::map<std::string, std::string> result;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (IsTemporary(entry.path()))
            continue;
        std::string state = entry.is_directory() ? "<folder>" : Digest(ReadWholeFile(entry.path()));
        if (exact && !entry.is_directory())
            state += " @" + std::to_string(fs::last_write_time(entry.path()).time_since_epoch().count()) + " mode "
                + std::to_string(static_cast<unsigned>(entry.status().permissions()));
        result[fs::relative(entry.path(), root).generic_string()] = state;
    }
    return result;
}

std::vector<std::string> TemporaryFiles(const fs::path& root)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (IsTemporary(entry.path()))
            found.push_back(fs::relative(entry.path(), root).generic_string());
    return found;
}

/// Sets NPL_INJECT_FAULT for the processes this one starts, for the life of the object. This
/// process read its own setting (none) before main, so it is not affected.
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

struct KindLoop {
    const char* kind;
    /// A reached fault of this kind must fail the run: every request of it is a step the
    /// extraction cannot do without. For the others a run may also succeed, with every file
    /// new: a hard link that cannot be made has the old file moved aside instead; a kept old
    /// file that cannot be removed after the replacement stays for the next run; a time that
    /// cannot be set is left alone; a folder that cannot be listed for leftovers, or a volume
    /// that does not tell its free space, is trusted; and a heap block the reader can do
    /// without (the name kept with a file object or a directory level for display, a decoder's
    /// read-ahead buffer, which then reads straight from its source) is done without.
    bool mustFail;
};

const KindLoop kKinds[] = {
    { "create", true },
    { "write", true },
    { "flush", true },
    { "rename", true },
    { "link", false },
    { "delete", false },
    { "times", false },
    { "folder", true },
    { "status", false },
    { "alloc", false },
};

// The answer of the failed request turns with the step, so that every error meets many steps
// without running each kind four times over.
const char* const kErrors[] = { "disk-full", "access-denied", "in-use", "io-error" };

// Runs past this many steps of one kind are sampled (see StepsToRun): the whole loop stays
// within about two minutes. A process under Wine takes a good part of a second to start.
#if defined(_WIN32)
constexpr std::uint32_t kMaxRunsPerKind = 40;
#else
constexpr std::uint32_t kMaxRunsPerKind = 300;
#endif

std::string KindName(const ::testing::TestParamInfo<KindLoop>& info) { return info.param.kind; }

class ExtractFaultLoop : public ::testing::TestWithParam<KindLoop> {
protected:
    void SetUp() override
    {
        ERawFile file;
        ASSERT_EQ(file.Open(folder_.Narrow("tree.ovra").c_str(),
                      NPLFileObject::modeCreate | NPLFileObject::modeRead | NPLFileObject::modeWrite),
            0);
        ASSERT_TRUE(npl::test::WriteCodedArchive(file, kTree));
        file.Close();
        MakeOlderCopy(older_);
        // What a clean extraction over the older copy makes, once.
        ResetTarget();
        const ToolRun clean = Extract();
        ASSERT_EQ(clean.status, 0) << clean.err;
        newTree_ = Snapshot(target_, false);
        ASSERT_EQ(newTree_.at("data/deep/level.txt"), Digest(SampleContent(3000, 2)));
        ASSERT_EQ(newTree_.at("saves/slot1.sav"), Digest("player data"));
    }

    void ResetTarget()
    {
        fs::remove_all(target_);
        fs::copy(older_, target_, fs::copy_options::recursive);
    }

    ToolRun Extract()
    {
        return RunTool(
            folder_, { "extract", Utf8(folder_.Path() / "tree.ovra"), "-C", Utf8(target_), "--no-progress" });
    }

    /// The number of requests of `kind` a clean run makes, as the tool reports it when its
    /// fault is never reached.
    std::uint32_t CountRequests(const std::string& kind)
    {
        ResetTarget();
        const FaultSettingForChildren setting(kind + ":4294967295:io-error");
        const ToolRun run = Extract();
        EXPECT_EQ(run.status, 0) << run.err;
        const std::string marker = "npl: injected fault not reached: ";
        const std::size_t at = run.err.find(marker);
        if (at == std::string::npos) {
            ADD_FAILURE() << "the tool does not report its requests (built without the seam?): " << run.err;
            return 0;
        }
        return static_cast<std::uint32_t>(std::strtoul(run.err.c_str() + at + marker.size(), nullptr, 10));
    }

    /// Every step up to kMaxRunsPerKind; beyond, the first half of the budget in full (the
    /// check pass and the first files) and the rest spread evenly to the last request, which is
    /// always run, followed by the step one past it, where no fault is reached.
    static std::vector<std::uint32_t> StepsToRun(std::uint32_t requests)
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

    TempFolder folder_;
    fs::path older_ = folder_.Path() / "older";
    fs::path target_ = folder_.Path() / "target";
    std::map<std::string, std::string> newTree_;
};

TEST_P(ExtractFaultLoop, EveryStepFailsWholeOrSucceedsWhole)
{
    const KindLoop& loop = GetParam();
    const auto started = std::chrono::steady_clock::now();
    const std::uint32_t requests = CountRequests(loop.kind);
    ASSERT_GT(requests, 0u) << "an extraction over an older copy makes requests of every kind";
    std::uint32_t failedRuns = 0;
    std::uint32_t succeededRuns = 0;
    for (const std::uint32_t step : StepsToRun(requests)) {
        const std::string setting = std::string(loop.kind) + ":" + std::to_string(step) + ":" + kErrors[step % 4];
        SCOPED_TRACE(setting);
        ResetTarget();
        const auto before = Snapshot(target_, true);
        ToolRun run;
        {
            const FaultSettingForChildren inject(setting);
            run = Extract();
        }
        ASSERT_TRUE(run.status == 0 || run.status == 1) << "crashed or ended oddly: " << run.status << "\n" << run.err;
        // The whole setting up to the line's end (\r\n on Windows): step 1 is not step 10.
        const std::string marker = "npl: injected fault reached: " + setting;
        const std::size_t at = run.err.find(marker);
        const bool reached = at != std::string::npos && at + marker.size() < run.err.size()
            && (run.err[at + marker.size()] == '\n' || run.err[at + marker.size()] == '\r');
        if (!reached) {
            // Only the step past the last request may miss: the runs are alike up to the fault.
            EXPECT_EQ(step, requests + 1) << run.err;
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(Snapshot(target_, false), newTree_);
            EXPECT_EQ(TemporaryFiles(folder_.Path()), std::vector<std::string>());
            continue;
        }
        if (run.status == 1) {
            ++failedRuns;
            EXPECT_NE(run.err.find("ovra: "), std::string::npos) << run.err;
            EXPECT_EQ(Snapshot(target_, true), before) << run.err;
            EXPECT_EQ(TemporaryFiles(folder_.Path()), std::vector<std::string>()) << run.err;
            continue;
        }
        ++succeededRuns;
        EXPECT_FALSE(loop.mustFail) << "the fault was reached and the run said it succeeded";
        EXPECT_EQ(Snapshot(target_, false), newTree_) << run.err;
        // What the fault left behind (a kept old file) goes with the next run.
        const ToolRun clean = Extract();
        EXPECT_EQ(clean.status, 0) << clean.err;
        EXPECT_EQ(Snapshot(target_, false), newTree_);
        EXPECT_EQ(TemporaryFiles(folder_.Path()), std::vector<std::string>());
    }
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%-7s %5u requests reached, %3u runs: %3u failed whole, %3u succeeded whole (%.1f s)\n", loop.kind,
        requests, static_cast<unsigned>(StepsToRun(requests).size()), failedRuns, succeededRuns, seconds);
}

// Kills past this many steps of one kind are sampled as StepsToRun samples: each kill is
// followed by a clean run, and a process under Wine takes a good part of a second to start, so
// there only the first and the last request of each kind are killed, within the same program's
// time limit as the fault loop above.
#if defined(_WIN32)
constexpr std::uint32_t kMaxKillsPerKind = 2;
#else
constexpr std::uint32_t kMaxKillsPerKind = 100;
#endif

std::vector<std::uint32_t> StepsToKill(std::uint32_t requests)
{
    std::vector<std::uint32_t> steps;
    const std::uint32_t full = std::min(requests, kMaxKillsPerKind / 2);
    for (std::uint32_t step = 1; step <= full; ++step)
        steps.push_back(step);
    if (requests <= kMaxKillsPerKind) {
        for (std::uint32_t step = full + 1; step <= requests; ++step)
            steps.push_back(step);
        return steps;
    }
    const std::uint32_t spread = kMaxKillsPerKind - full;
    for (std::uint32_t i = 1; i <= spread; ++i)
        steps.push_back(full + static_cast<std::uint32_t>((std::uint64_t { requests - full } * i) / spread));
    return steps;
}

// The same countdown, but the process ends at the chosen request as a kill from outside ends
// it: every file is wholly old or wholly new after it, and the next run completes and leaves
// no temporary file (what the killed run left is cleaned up by it).
TEST_P(ExtractFaultLoop, KilledAtEveryStepLeavesEachFileWholeAndTheNextRunCompletes)
{
    const KindLoop& loop = GetParam();
    const auto started = std::chrono::steady_clock::now();
    ResetTarget();
    const auto oldTree = Snapshot(target_, false);
    const std::uint32_t requests = CountRequests(loop.kind);
    ASSERT_GT(requests, 0u) << "an extraction over an older copy makes requests of every kind";
    const std::vector<std::uint32_t> steps = StepsToKill(requests);
    for (const std::uint32_t step : steps) {
        const std::string setting = std::string(loop.kind) + ":" + std::to_string(step) + ":kill";
        SCOPED_TRACE(setting);
        ResetTarget();
        ToolRun killed;
        {
            const FaultSettingForChildren inject(setting);
            killed = Extract();
        }
        const std::string marker = "npl: injected fault reached: " + setting;
        const std::size_t at = killed.err.find(marker);
        ASSERT_TRUE(at != std::string::npos && at + marker.size() < killed.err.size()
            && (killed.err[at + marker.size()] == '\n' || killed.err[at + marker.size()] == '\r'))
            << killed.err;
        EXPECT_TRUE(killed.status != 0 && killed.status != 1) << killed.status;
        const auto now = Snapshot(target_, false);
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
                << path << " is " << stateIn(now, path);
        const ToolRun next = Extract();
        EXPECT_EQ(next.status, 0) << next.err;
        EXPECT_EQ(Snapshot(target_, false), newTree_);
        EXPECT_EQ(TemporaryFiles(folder_.Path()), std::vector<std::string>());
    }
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%-7s %5u requests reached, %3u kills (%.1f s)\n", loop.kind, requests,
        static_cast<unsigned>(steps.size()), seconds);
}

INSTANTIATE_TEST_SUITE_P(EveryKind, ExtractFaultLoop, ::testing::ValuesIn(kKinds), KindName);

} // namespace
} // namespace archive_tool
