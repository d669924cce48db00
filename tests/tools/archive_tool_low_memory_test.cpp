// The archive tool run as a program with its address space limited, as on a machine short of
// memory: at every limit, from one where the work fits down to one where the program cannot
// even be started, a run either completes or fails with one line and leaves the target as it
// was, with no temporary file. It is never ended by a signal (an abort included).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"
#include "tests/tools/tool_runner.h"

namespace archive_tool {
namespace {

namespace fs = std::filesystem;
using npl::test::ReadWholeFile;
using npl::test::TempFolder;
using npl::test::WriteWholeFile;
using test::RunTool;

// Under qemu-i386 an address-space limit bounds the emulator (its own code, its translation cache
// and the whole 32-bit space it maps for the program), not the tool's memory: no limit stands
// for a machine with that little memory.
constexpr const char* kLimitBindsTheEmulator
    = "under emulation the address-space limit binds the emulator, not the tool's own memory";
using test::ToolRun;

using Snapshot = std::map<std::string, std::string>;

constexpr rlim_t kMegabyte = 1024 * 1024;

/// Every file and folder below `root`: relative path -> contents ("<folder>" for one).
Snapshot Take(const fs::path& root)
{
    Snapshot result;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        result[fs::relative(entry.path(), root).generic_string()]
            = entry.is_directory() ? "<folder>" : ReadWholeFile(entry.path());
    return result;
}

/// Writes the game tree: kFolders folders of kFilesPerFolder small files, each file's content
/// telling its name and `version`, the first few of each folder left out when `partial` (an
/// older installation, which had fewer files).
void WriteTree(const fs::path& root, const std::string& version, bool partial)
{
    constexpr int kFolders = 10;
    constexpr int kFilesPerFolder = 30;
    for (int folder = 0; folder < kFolders; ++folder) {
        fs::path at = root / ("data" + std::to_string(folder));
        fs::create_directories(at);
        for (int file = partial ? 5 : 0; file < kFilesPerFolder; ++file) {
            std::string name = "file" + std::to_string(file) + ".dat";
            WriteWholeFile(at / name, version + " " + at.filename().string() + "/" + name + std::string(file * 7, 'x'));
        }
    }
}

struct LimitedRun {
    bool started = true; ///< false when the system could not even load the program
    bool signalled = false;
    int signal = 0;
    int status = -1;
    std::string err;
};

/// Runs the tool with `arguments` in a child whose address space is limited to `limit` bytes
/// (set between fork and exec, so that only the tool is limited).
LimitedRun RunLimited(rlim_t limit, const std::vector<std::string>& arguments, const fs::path& outputs)
{
    std::vector<std::string> words = test::ProgramCommand(test::ToolPath());
    const std::string program = words.front();
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string outPath = (outputs / "limited.out").string();
    const std::string errPath = (outputs / "limited.err").string();

    // A failed exec is told through a pipe that a successful one closes.
    LimitedRun run;
    int execReport[2];
    if (pipe2(execReport, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2: " << errno;
        return run;
    }
    pid_t child = fork();
    if (child < 0) {
        ADD_FAILURE() << "fork: " << errno;
        close(execReport[0]);
        close(execReport[1]);
        return run;
    }
    if (child == 0) {
        close(execReport[0]);
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(126);
        struct rlimit bound {
            limit, limit
        };
        if (setrlimit(RLIMIT_AS, &bound) != 0)
            _exit(126);
        execv(program.c_str(), argv.data());
        int error = errno;
        (void)!write(execReport[1], &error, sizeof error);
        _exit(127);
    }
    close(execReport[1]);
    int execError = 0;
    bool execFailed = read(execReport[0], &execError, sizeof execError) == sizeof execError;
    close(execReport[0]);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    run.err = ReadWholeFile(errPath);
    if (WIFSIGNALED(status)) {
        run.signalled = true;
        run.signal = WTERMSIG(status);
    } else {
        run.status = WEXITSTATUS(status);
    }
    // The system's loader, not the tool, gives up when the libraries cannot be mapped.
    if (execFailed || (run.status == 127 && run.err.find("error while loading shared libraries") != std::string::npos))
        run.started = false;
    fs::remove(outPath);
    fs::remove(errPath);
    return run;
}

/// True when the tool's own run can be measured: the sanitizers reserve terabytes of address
/// space at start, so no limit leaves them room.
bool AddressSpaceIsMeaningful()
{
#if defined(NPL_SANITIZE)
    return false;
#else
    return true;
#endif
}

// The limits step down through the range where the tool first has room for its threads, then
// only for its work on one thread, then not for its work, then not even for itself. Fine steps
// at the low end, where each megabyte moves the failure to another allocation.
std::vector<rlim_t> Limits()
{
    std::vector<rlim_t> limits;
    for (rlim_t megabytes = 96; megabytes > 32; megabytes -= 8)
        limits.push_back(megabytes * kMegabyte);
    for (rlim_t kilobytes = 32 * 1024; kilobytes >= 512; kilobytes -= 512)
        limits.push_back(kilobytes * 1024);
    return limits;
}

// An extraction over an older copy of the game tree, 300 files in 10 folders, some replaced,
// some new, with an unrelated file beside them.
TEST(ArchiveToolLowMemoryTest, ExtractCompletesOrRollsBackAtEveryAddressSpaceLimit)
{
    if (npl::test::RunningUnderEmulation())
        GTEST_SKIP() << kLimitBindsTheEmulator;
    if (!AddressSpaceIsMeaningful())
        GTEST_SKIP() << "built with sanitizers, which reserve far more address space than any limit tried here";
    TempFolder folder;
    WriteTree(folder.Path() / "new", "1.01", false);
    const std::string archive = folder.Narrow("patch.ovra");
    ToolRun create = RunTool(folder, { "create", archive, folder.Narrow("new"), "--no-progress" });
    ASSERT_EQ(create.status, 0) << create.err;

    const fs::path target = folder.Path() / "game";
    auto writeOldGame = [&] {
        fs::remove_all(target);
        WriteTree(target, "1.00", true);
        WriteWholeFile(target / "keep.txt", "not in the archive");
    };
    writeOldGame();
    const Snapshot old = Take(target);
    Snapshot patched = Take(folder.Path() / "new");
    patched["keep.txt"] = "not in the archive";

    bool completed = false;
    bool failed = false;
    bool unstartable = false;
    for (rlim_t limit : Limits()) {
        SCOPED_TRACE("address space limit " + std::to_string(limit / 1024) + " KB");
        writeOldGame();
        LimitedRun run
            = RunLimited(limit, { "extract", archive, "-C", target.string(), "--no-progress" }, folder.Path());
        ASSERT_FALSE(run.signalled) << "ended by signal " << run.signal << ": " << run.err;
        if (!run.started) {
            // Below this limit nothing can be loaded either.
            EXPECT_EQ(Take(target), old);
            unstartable = true;
            break;
        }
        ASSERT_TRUE(run.status == 0 || run.status == 1) << "exit status " << run.status << ": " << run.err;
        if (run.status == 0) {
            EXPECT_EQ(Take(target), patched);
            EXPECT_EQ(run.err, "");
            completed = true;
        } else {
            EXPECT_EQ(Take(target), old) << "a failed run must leave the target as it was, with no temporary file";
            EXPECT_TRUE(run.err.rfind("ovra: ", 0) == 0 && run.err.find('\n') == run.err.size() - 1) << run.err;
            failed = true;
        }
    }
    // The limits must span the whole way down, or part of it went untried.
    EXPECT_TRUE(completed) << "no limit left room for the extraction";
    EXPECT_TRUE(failed) << "no limit made the extraction itself fail";
    EXPECT_TRUE(unstartable) << "the tool still started at the lowest limit";
}

// The old fault's own case: room for the work, but not for the helper threads that flush files
// to disk together. The extraction goes on without them.
TEST(ArchiveToolLowMemoryTest, ExtractWithoutRoomForHelperThreadsStillCompletes)
{
    if (npl::test::RunningUnderEmulation())
        GTEST_SKIP() << kLimitBindsTheEmulator;
    if (!AddressSpaceIsMeaningful())
        GTEST_SKIP() << "built with sanitizers, which reserve far more address space than any limit tried here";
    TempFolder folder;
    WriteTree(folder.Path() / "new", "1.01", false);
    const std::string archive = folder.Narrow("patch.ovra");
    ASSERT_EQ(RunTool(folder, { "create", archive, folder.Narrow("new"), "--no-progress" }).status, 0);
    const fs::path target = folder.Path() / "game";
    WriteTree(target, "1.00", true);

    LimitedRun run
        = RunLimited(40000 * 1024, { "extract", archive, "-C", target.string(), "--no-progress" }, folder.Path());
    ASSERT_FALSE(run.signalled) << "ended by signal " << run.signal << ": " << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Take(target), Take(folder.Path() / "new"));
}

} // namespace
} // namespace archive_tool
