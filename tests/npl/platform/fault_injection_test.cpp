// The fault-injection seam of the test builds: the chosen call of the chosen kind fails with the
// chosen answer without reaching the system, every other call does reach it, and the setting a
// whole process takes from its environment is read exactly.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "npl/heap/heap.h"
#include "npl/platform/disk_file.h"
#include "npl/platform/fault_injection.h"
#include "npl/platform/file_system.h"
#include "tests/support/temp_folder.h"

using namespace npl::platform;

namespace {

namespace fs = std::filesystem;
using npl::test::ReadWholeFile;
using npl::test::TempFolder;
using npl::test::WriteWholeFile;

/// Ends any injection when a test ends, however it ends.
class FaultInjectionTest : public ::testing::Test {
protected:
    void TearDown() override { InjectFault(FaultKind::FileCreate, 0, FileSystemResult::Ok); }

    TempFolder folder_;
};

/// Every name below `root` with its content ("<folder>" for a folder) and its modification
/// time: what a request that reached the system would have changed.
std::map<std::string, std::string> Listing(const fs::path& root)
{
    std::map<std::string, std::string> result;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const auto time = fs::last_write_time(entry.path()).time_since_epoch().count();
        result[fs::relative(entry.path(), root).generic_string()]
            = (entry.is_directory() ? "<folder>" : ReadWholeFile(entry.path())) + " @" + std::to_string(time);
    }
    return result;
}

std::u16string Wide(const fs::path& path) { return path.u16string(); }

struct RequestCase {
    const char* name;
    FaultKind kind;
    FileSystemResult injected;
    /// Makes the `call`-th request of the kind (1, 2, 3) on its own file or folder below `root`;
    /// Ok when it was done. Requests that answer a count give Failed for a short one.
    std::function<FileSystemResult(const fs::path& root, int call)> request;
};

FileSystemResult WriteRequest(const fs::path& root, int call)
{
    DiskFile file
        = OpenDiskFileWide(Wide(root / "written.bin").c_str(), DiskAccessWrite, 0, DiskCreation::OpenExisting);
    std::uint64_t end = 0;
    if (!file.IsOpen() || !SeekDiskFile(file.Get(), 0, 2, &end))
        return FileSystemResult::NotFound;
    const std::string bytes = "call " + std::to_string(call);
    return WriteDiskFile(file.Get(), bytes.data(), static_cast<std::uint32_t>(bytes.size())) == bytes.size()
        ? FileSystemResult::Ok
        : FileSystemResult::Failed;
}

FileSystemResult FlushRequest(const fs::path& root, int)
{
    DiskFile file
        = OpenDiskFileWide(Wide(root / "written.bin").c_str(), DiskAccessWrite, 0, DiskCreation::OpenExisting);
    return file.IsOpen() ? FlushFile(file.Get()) : FileSystemResult::NotFound;
}

const std::vector<RequestCase> kRequests = {
    { "CreateNewFile", FaultKind::FileCreate, FileSystemResult::NoSpace,
        [](const fs::path& root, int call) {
            DiskFile file;
            return CreateNewFile(Wide(root / ("new" + std::to_string(call))), &file);
        } },
    { "OpenDiskFileCreating", FaultKind::FileCreate, FileSystemResult::Failed,
        [](const fs::path& root, int call) {
            const std::string path = (root / ("made" + std::to_string(call))).string();
            return OpenDiskFile(path.c_str(), DiskAccessWrite, 0, DiskCreation::CreateAlways).IsOpen()
                ? FileSystemResult::Ok
                : FileSystemResult::Failed;
        } },
    { "WriteDiskFile", FaultKind::FileWrite, FileSystemResult::Failed, WriteRequest },
    { "FlushFile", FaultKind::FileFlush, FileSystemResult::Failed, FlushRequest },
    { "RenameReplacing", FaultKind::Rename, FileSystemResult::InUse,
        [](const fs::path& root, int call) {
            return RenameReplacing(Wide(root / ("from" + std::to_string(call))), Wide(root / "written.bin"));
        } },
    { "RenameNoReplace", FaultKind::Rename, FileSystemResult::AccessDenied,
        [](const fs::path& root, int call) {
            const std::string name = std::to_string(call);
            return RenameNoReplace(Wide(root / ("from" + name)), Wide(root / ("to" + name)));
        } },
    { "AddHardLink", FaultKind::Link, FileSystemResult::AccessDenied,
        [](const fs::path& root, int call) {
            return AddHardLink(Wide(root / "written.bin"), Wide(root / ("link" + std::to_string(call))));
        } },
    { "RemoveFile", FaultKind::Delete, FileSystemResult::InUse,
        [](const fs::path& root, int call) { return RemoveFile(Wide(root / ("from" + std::to_string(call)))); } },
    { "RemoveFolder", FaultKind::Delete, FileSystemResult::Failed,
        [](const fs::path& root, int call) { return RemoveFolder(Wide(root / ("folder" + std::to_string(call)))); } },
    { "SetModificationTime", FaultKind::SetTimes, FileSystemResult::AccessDenied,
        [](const fs::path& root, int call) {
            return SetModificationTime(Wide(root / "written.bin"), 1000000 * call);
        } },
    { "CreateFolder", FaultKind::FolderCreate, FileSystemResult::NoSpace,
        [](const fs::path& root, int call) {
            return CreateFolder(Wide(root / ("made-folder" + std::to_string(call))));
        } },
    { "GetPathStatus", FaultKind::Status, FileSystemResult::Failed,
        [](const fs::path& root, int) {
            PathStatus status;
            const FileSystemResult result = GetPathStatus(Wide(root / "written.bin"), &status);
            return result == FileSystemResult::Ok && status.kind != PathKind::File ? FileSystemResult::Failed : result;
        } },
    { "GetFileStamp", FaultKind::Status, FileSystemResult::InUse,
        [](const fs::path& root, int) {
            FileStamp stamp;
            return GetFileStamp(Wide(root / "written.bin"), &stamp);
        } },
    { "ListFolder", FaultKind::Status, FileSystemResult::AccessDenied,
        [](const fs::path& root, int) {
            return ListFolder(
                Wide(root), [](const std::u16string&, void*) {}, nullptr);
        } },
};

// The second request of each kind is the chosen one: the first and the third reach the system
// and change the folder as they should; the second answers the injected result and changes
// nothing at all.
TEST_F(FaultInjectionTest, TheChosenRequestFailsUnmadeAndTheOthersAreMade)
{
    for (const RequestCase& c : kRequests) {
        SCOPED_TRACE(c.name);
        const fs::path root = folder_.Path() / c.name;
        fs::create_directories(root / "folder1");
        fs::create_directories(root / "folder2");
        fs::create_directories(root / "folder3");
        WriteWholeFile(root / "written.bin", "start");
        for (const char* name : { "from1", "from2", "from3" })
            WriteWholeFile(root / name, name);

        InjectFault(c.kind, 2, c.injected);
        EXPECT_EQ(c.request(root, 1), FileSystemResult::Ok);
        EXPECT_FALSE(InjectedFaultReached());
        const auto before = Listing(root);
        const FileSystemResult second = c.request(root, 2);
        if (c.kind == FaultKind::FileWrite || c.name == std::string("OpenDiskFileCreating"))
            EXPECT_EQ(second, FileSystemResult::Failed); // a count or a handle carries no reason
        else
            EXPECT_EQ(second, c.injected);
        EXPECT_TRUE(InjectedFaultReached());
        EXPECT_EQ(Listing(root), before);
        EXPECT_EQ(c.request(root, 3), FileSystemResult::Ok);
        EXPECT_EQ(InjectedFaultCalls(), 3u);
    }
}

TEST_F(FaultInjectionTest, RequestsOfOtherKindsAreNeitherCountedNorFailed)
{
    WriteWholeFile(folder_.Path() / "file", "x");
    InjectFault(FaultKind::Delete, 1, FileSystemResult::InUse);
    PathStatus status;
    EXPECT_EQ(GetPathStatus(Wide(folder_.Path() / "file"), &status), FileSystemResult::Ok);
    EXPECT_EQ(CreateFolder(Wide(folder_.Path() / "folder")), FileSystemResult::Ok);
    void* block = nplHeapAllocate(nullptr, 32, 0);
    EXPECT_NE(block, nullptr);
    nplHeapFree(nullptr, block, 0);
    EXPECT_EQ(InjectedFaultCalls(), 0u);
    EXPECT_FALSE(InjectedFaultReached());
    EXPECT_EQ(RemoveFile(Wide(folder_.Path() / "file")), FileSystemResult::InUse);
    EXPECT_TRUE(fs::exists(folder_.Path() / "file"));
}

// The follow-up fault counts its kind only from the first fault on, that request excluded: a
// rollback's requests are then numbered from 1 whatever the run did before.
TEST_F(FaultInjectionTest, FollowUpFaultCountsOnlyAfterTheFirstFault)
{
    const fs::path root = folder_.Path();
    InjectFault(FaultKind::FolderCreate, 2, FileSystemResult::NoSpace);
    InjectFollowUpFault(FaultKind::FolderCreate, 2, FileSystemResult::AccessDenied);
    EXPECT_EQ(CreateFolder(Wide(root / "a")), FileSystemResult::Ok);
    EXPECT_EQ(CreateFolder(Wide(root / "b")), FileSystemResult::NoSpace);
    EXPECT_FALSE(FollowUpFaultReached());
    EXPECT_EQ(CreateFolder(Wide(root / "c")), FileSystemResult::Ok);
    EXPECT_EQ(CreateFolder(Wide(root / "d")), FileSystemResult::AccessDenied);
    EXPECT_TRUE(FollowUpFaultReached());
    EXPECT_EQ(CreateFolder(Wide(root / "e")), FileSystemResult::Ok);
    EXPECT_EQ(FollowUpFaultCalls(), 3u);
    for (const char* made : { "a", "c", "e" })
        EXPECT_TRUE(fs::exists(root / made)) << made;
    for (const char* refused : { "b", "d" })
        EXPECT_FALSE(fs::exists(root / refused)) << refused;
    // A new first fault ends the follow-up.
    InjectFault(FaultKind::FolderCreate, 1, FileSystemResult::NoSpace);
    EXPECT_EQ(CreateFolder(Wide(root / "f")), FileSystemResult::NoSpace);
    EXPECT_EQ(CreateFolder(Wide(root / "g")), FileSystemResult::Ok);
    EXPECT_EQ(CreateFolder(Wide(root / "h")), FileSystemResult::Ok);
    EXPECT_FALSE(FollowUpFaultReached());
}

TEST_F(FaultInjectionTest, StepZeroEndsTheInjection)
{
    InjectFault(FaultKind::FolderCreate, 1, FileSystemResult::NoSpace);
    InjectFault(FaultKind::FolderCreate, 0, FileSystemResult::NoSpace);
    EXPECT_EQ(CreateFolder(Wide(folder_.Path() / "made")), FileSystemResult::Ok);
    EXPECT_FALSE(InjectedFaultReached());
}

// An Ok asked for would make the chosen request neither fail nor do its work.
TEST_F(FaultInjectionTest, AnOkResultIsInjectedAsAnIoError)
{
    InjectFault(FaultKind::FolderCreate, 1, FileSystemResult::Ok);
    EXPECT_EQ(CreateFolder(Wide(folder_.Path() / "made")), FileSystemResult::Failed);
    EXPECT_FALSE(fs::exists(folder_.Path() / "made"));
}

// Library heap allocations, reallocations and stack heap allocations are one kind: the chosen
// one answers null and leaves the old block of a reallocation as it was.
TEST_F(FaultInjectionTest, TheChosenHeapAllocationAnswersNull)
{
    NPLStackHeap stack = nplStackHeapCreate(0, 0, 0);
    ASSERT_NE(stack, nullptr);
    InjectFault(FaultKind::HeapAllocation, 3, FileSystemResult::Failed);
    auto* block = static_cast<char*>(nplHeapAllocate(nullptr, 16, 0)); // 1
    ASSERT_NE(block, nullptr);
    block[0] = 'k';
    EXPECT_NE(nplStackHeapAllocate(stack, 64), nullptr); // 2
    EXPECT_EQ(nplHeapReallocate(nullptr, block, 4096, 0), nullptr); // 3: the chosen one
    EXPECT_EQ(block[0], 'k');
    EXPECT_LT(nplHeapGetLength(nullptr, block), 4096u);
    void* grown = nplHeapReallocate(nullptr, block, 4096, 0); // 4
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(static_cast<char*>(grown)[0], 'k');
    EXPECT_NE(nplStackHeapAllocate(stack, 64), nullptr); // 5
    EXPECT_EQ(InjectedFaultCalls(), 5u);
    nplHeapFree(nullptr, grown, 0);
    nplStackHeapDestroy(stack);
}

// Flushes run on several threads at once: exactly one request of all of them is the chosen one.
TEST_F(FaultInjectionTest, ThreadsTogetherMeetTheChosenRequestOnce)
{
    WriteWholeFile(folder_.Path() / "file", "x");
    constexpr int kThreads = 4;
    constexpr int kEach = 200;
    InjectFault(FaultKind::Status, 333, FileSystemResult::InUse);
    std::atomic<int> failures { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            FileStamp stamp;
            for (int i = 0; i < kEach; ++i)
                if (GetFileStamp(Wide(folder_.Path() / "file"), &stamp) != FileSystemResult::Ok)
                    ++failures;
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 1);
    EXPECT_EQ(InjectedFaultCalls(), static_cast<std::uint32_t>(kThreads * kEach));
}

TEST(FaultSetting, ReadsKindStepAndError)
{
    struct Case {
        const char* text;
        FaultKind kind;
        std::uint32_t step;
        FileSystemResult result;
        bool kill = false;
    };
    const Case cases[] = {
        { "create:1:disk-full", FaultKind::FileCreate, 1, FileSystemResult::NoSpace },
        { "write:17:io-error", FaultKind::FileWrite, 17, FileSystemResult::Failed },
        { "flush:2:io-error", FaultKind::FileFlush, 2, FileSystemResult::Failed },
        { "rename:3:in-use", FaultKind::Rename, 3, FileSystemResult::InUse },
        { "link:1:access-denied", FaultKind::Link, 1, FileSystemResult::AccessDenied },
        { "delete:9:in-use", FaultKind::Delete, 9, FileSystemResult::InUse },
        { "times:4:access-denied", FaultKind::SetTimes, 4, FileSystemResult::AccessDenied },
        { "folder:5:disk-full", FaultKind::FolderCreate, 5, FileSystemResult::NoSpace },
        { "status:6:io-error", FaultKind::Status, 6, FileSystemResult::Failed },
        { "alloc:4294967295:io-error", FaultKind::HeapAllocation, 4294967295u, FileSystemResult::Failed },
        { "write:007:disk-full", FaultKind::FileWrite, 7, FileSystemResult::NoSpace },
        { "rename:12:kill", FaultKind::Rename, 12, FileSystemResult::Failed, true },
        { "alloc:1:kill", FaultKind::HeapAllocation, 1, FileSystemResult::Failed, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        FaultSetting setting;
        ASSERT_TRUE(ParseFaultSetting(c.text, &setting));
        EXPECT_EQ(setting.kind, c.kind);
        EXPECT_EQ(setting.step, c.step);
        EXPECT_EQ(setting.result, c.result);
        EXPECT_EQ(setting.kill, c.kill);
    }
}

// A setting read wrongly would run the whole process without the fault and pass for a clean run.
TEST(FaultSetting, RefusesEverythingElse)
{
    for (const char* text : { "", "write", "write:", "write:3", "write:3:", ":3:disk-full", "writes:3:disk-full",
             "Write:3:disk-full", "write:0:disk-full", "write:-1:disk-full", "write:+1:disk-full", "write:3x:disk-full",
             "write:4294967296:disk-full", "write:99999999999:disk-full", "write:3:full",
             "write:3:disk-full:", "write:3:disk-full:x", "write:3:disk-fullx", "write::disk-full", "write:3:kil",
             "write:3:killed", "write:3:kill:", "write:0:kill", "Write:3:kill" }) {
        SCOPED_TRACE(text);
        FaultSetting setting;
        EXPECT_FALSE(ParseFaultSetting(text, &setting));
    }
}

} // namespace
