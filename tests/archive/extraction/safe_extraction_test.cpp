// Whole-archive extraction into real folders: the check pass refuses before anything is written,
// and a failure while writing puts every file back as it was.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "archive/extraction/entry_name_check.h"
#include "archive/extraction/safe_extraction.h"
#include "archive/extraction/staging_area.h"
#include "archive/extraction/utf16_text.h"
#include "archive/tovra_archive.h"
#include "file/raw_file.h"
#include "npl/platform/file_system.h"
#include "tests/support/crafted_archive.h"
#include "tests/support/temp_folder.h"

namespace extraction {
namespace {

namespace fs = std::filesystem;
using npl::test::CraftArchive;
using npl::test::CraftedEntry;
using npl::test::File;
using npl::test::Folder;
using npl::test::ReadWholeFile;
using npl::test::TempFolder;
using npl::test::WriteWholeFile;

using Snapshot = std::map<std::u16string, std::string>;

std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

/// Every file and folder below `root`: relative generic path -> contents ("<folder>", "<link>").
Snapshot Take(const fs::path& root)
{
    Snapshot result;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::u16string name = fs::relative(it->path(), root).generic_u16string();
        if (it->is_symlink()) {
            result[name] = "<link>";
            it.disable_recursion_pending();
        } else {
            result[name] = it->is_directory() ? "<folder>" : ReadWholeFile(it->path());
        }
    }
    return result;
}

/// The archive's files and folders as a snapshot of what extraction should give (UTF-8 names).
void Expected(const std::vector<CraftedEntry>& entries, const std::u16string& prefix, Snapshot& out)
{
    for (const CraftedEntry& entry : entries) {
        std::u16string name = prefix + fs::path(std::u8string(entry.name.begin(), entry.name.end())).u16string();
        out[name] = entry.folder ? "<folder>" : entry.content;
        if (entry.folder)
            Expected(entry.children, name + u"/", out);
    }
}

/// An archive file and the library objects reading it.
class ArchiveOnDisk {
public:
    ArchiveOnDisk(const TempFolder& folder, const std::vector<CraftedEntry>& root)
        : path_(folder.Narrow("test.ovra"))
    {
        CraftArchive(path_, root);
    }
    TOVRAArchive& Open()
    {
        archive_.Close();
        file_.Close();
        EXPECT_EQ(file_.Open(path_.c_str(), NPLFileObject::modeRead | NPLFileObject::modeShareRead), 0);
        EXPECT_EQ(archive_.Open(&file_, nullptr), 0);
        return archive_;
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    ERawFile file_;
    TOVRAArchive archive_;
};

int ExtractInto(TOVRAArchive& archive, const fs::path& target, ExtractionOptions options, std::u16string& reason)
{
    SafeExtraction extraction(options);
    int result = extraction.Extract(archive, target.u16string());
    reason = extraction.Reason();
    EXPECT_EQ(archive.GetDirectoryDepth(), 0u) << "the archive is back at its root";
    return result;
}

std::string Narrow(const std::u16string& text)
{
    std::u8string bytes = fs::path(text).u8string();
    return std::string(bytes.begin(), bytes.end());
}

struct LayoutCase {
    const char* name;
    std::vector<CraftedEntry> archive;
    std::function<bool(const fs::path& target, const fs::path& outside)> prepare; ///< false: skip
    bool createFolders;
    bool succeeds;
    const char* problem; ///< part of the reason when the extraction fails
    unsigned codePage = kNamesUtf8;
};

const std::vector<CraftedEntry> kTree = {
    File("a.txt", "new a"), Folder("empty", {}),
    Folder("sub", { File("b.txt", "new b"), File("\xE8\xA1\xA8.dat", "kanji") }), // 表.dat
};

/// `depth` folders of 250-byte names, one inside the other, with a file at the bottom: 17 of
/// them make a path past 4,095 bytes on their own.
CraftedEntry DeepFolders(int depth)
{
    CraftedEntry inner = File("f", "deep");
    for (int level = 0; level < depth; ++level)
        inner = Folder(std::string(250, 'd'), { inner });
    return inner;
}

bool Nothing(const fs::path&, const fs::path&) { return true; }

bool OldFiles(const fs::path& target, const fs::path&)
{
    fs::create_directories(target / "sub");
    fs::create_directories(target / "empty");
    WriteWholeFile(target / "a.txt", "old a");
    WriteWholeFile(target / "sub" / "b.txt", "old b");
    WriteWholeFile(target / "keep.txt", "not in the archive");
    return true;
}

bool LinkAtSub(const fs::path& target, const fs::path& outside)
{
    std::error_code ec;
    fs::create_directory_symlink(outside, target / "sub", ec);
    return !ec;
}

bool ReadOnlyB(const fs::path& target, const fs::path& outside)
{
    OldFiles(target, outside);
    fs::permissions(target / "sub" / "b.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    return true;
}

// The table covers the check pass: each failing layout must leave the target exactly as it was,
// though the archive's first entries are harmless and would have been written first.
TEST(SafeExtractionTest, TargetLayoutsAreCheckedBeforeAnythingIsWritten)
{
    const LayoutCase cases[] = {
        { "fresh target", kTree, Nothing, true, true, "" },
        { "old files replaced", kTree, OldFiles, true, true, "" },
        { "existing folders suffice", kTree, OldFiles, false, true, "" },
        { "missing folder is not created", kTree, Nothing, false, false, "empty: the folder does not exist" },
        { "folder where a file goes", kTree,
            [](const fs::path& t, const fs::path&) {
                fs::create_directories(t / "sub" / "b.txt" / "inner");
                return true;
            },
            true, false, "sub/b.txt: exists in the target folder and is a folder" },
        { "file where a folder goes", kTree,
            [](const fs::path& t, const fs::path&) {
                WriteWholeFile(t / "sub", "a file");
                return true;
            },
            true, false, "sub: exists in the target folder and is not a folder" },
        // On Windows a junction or directory symbolic link is a reparse point, the same test.
        { "link where a folder goes", kTree, LinkAtSub, true, false, "sub: is a link" },
        { "read-only file", kTree, ReadOnlyB, true, false, "sub/b.txt: cannot be replaced: the file is read-only" },
        { "names one file on Windows (Greek)",
            { File("a.txt", "a"), File("\xCE\x91.txt", "A"), File("\xCE\xB1.txt", "a") }, Nothing, true, false,
            "the names differ only in letter case" },
        { "names one file on Windows (full-width)", { File("\xEF\xBC\xA1", "A"), File("\xEF\xBD\x81", "a") }, Nothing,
            true, false, "the names differ only in letter case" },
        { "unsafe name after safe ones", { File("a.txt", "a"), File("z?.txt", "x") }, Nothing, true, false,
            "z?.txt: unsafe entry name" },
        { "device name in a folder", { File("a.txt", "a"), Folder("sub", { File("CONOUT$", "x") }) }, Nothing, true,
            false, "sub/CONOUT$: unsafe entry name: it is a Windows device name" },
        { "temporary name as an entry", { File("a.txt", "a"), File(".extract-1-1.part", "x") }, Nothing, true, false,
            "is a name kept for temporary files" },
        { "name of a file moved aside as an entry", { File("a.txt", "a"), File(".extract-1-2.a.txt.old", "x") },
            Nothing, true, false, "is a name kept for temporary files" },
        { "name of 256 bytes", { File("a.txt", "a"), File(std::string(256, 'n'), "x") }, Nothing, true, false,
            "unsafe entry name: it is longer than a file name may be" },
        { "path past what the system holds", { File("a.txt", "a"), DeepFolders(17) }, Nothing, true, false,
            "the path is too long for the file system" },
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        fs::path target = folder.Path() / "target";
        fs::path outside = folder.Path() / "outside";
        fs::create_directories(target);
        fs::create_directories(outside);
        if (!c.prepare(target, outside)) {
            std::cout << "skipped: " << c.name << " (the layout cannot be made here)\n";
            continue;
        }
        Snapshot before = Take(target);
        ArchiveOnDisk archive(folder, c.archive);
        ExtractionOptions options;
        options.namesCodePage = c.codePage;
        options.createFolders = c.createFolders;
        std::u16string reason;
        int result = ExtractInto(archive.Open(), target, options, reason);
        if (c.succeeds) {
            EXPECT_EQ(result, 0) << Narrow(reason);
            Snapshot expected = before;
            Expected(c.archive, u"", expected);
            EXPECT_EQ(Take(target), expected) << "the archive's files, the others untouched, no temporary files";
        } else {
            EXPECT_EQ(result, 1);
            EXPECT_NE(Narrow(reason).find(c.problem), std::string::npos) << Narrow(reason);
            EXPECT_EQ(Take(target), before);
        }
        EXPECT_TRUE(fs::is_empty(outside));
        std::error_code ec;
        fs::permissions(target / "sub" / "b.txt", fs::perms::owner_all, ec); // let the folder go
    }
}

// Every problem of the archive is found in one run, not only the first.
TEST(SafeExtractionTest, AllProblemsAreReportedInOneRun)
{
    TempFolder folder;
    ArchiveOnDisk archive(folder,
        { File("a?", "x"), File("b.", "x"),
            Folder("sub", { File("NUL", "x"), File("\xCE\x91", "1"), File("\xCE\xB1", "2") }) });
    ExtractionOptions options;
    options.namesCodePage = kNamesUtf8;
    SafeExtraction extraction(options);
    EXPECT_EQ(extraction.Check(archive.Open(), u""), 1);
    ASSERT_EQ(extraction.ProblemCount(), 4u);
    std::vector<std::string> paths;
    for (const ExtractionProblem& problem : extraction.Problems())
        paths.push_back(Narrow(problem.path));
    EXPECT_EQ(paths, (std::vector<std::string> { "a?", "b.", "sub/NUL", "sub/\xCE\xB1" }));
}

// The check without a target (as the archive tool's test runs it) refuses every name and path
// that the check with one refuses for its length: what the file systems cannot hold does not
// depend on where the archive is extracted. The target's own path only adds to a path's length.
TEST(SafeExtractionTest, LengthsAreCheckedWithoutATargetAsWithOne)
{
    TempFolder folder;
    ArchiveOnDisk archive(folder,
        { File("a.txt", "a"), File(std::string(256, 'n'), "x"), File(std::string(255, 'o'), "fits"), DeepFolders(17),
            Folder("shallow", { DeepFolders(3) }) });
    ExtractionOptions options;
    options.namesCodePage = kNamesUtf8;
    SafeExtraction withoutTarget(options);
    EXPECT_EQ(withoutTarget.Check(archive.Open(), u""), 1);
    SafeExtraction withTarget(options);
    fs::create_directories(folder.Path() / "target");
    EXPECT_EQ(withTarget.Check(archive.Open(), (folder.Path() / "target").u16string()), 1);
    for (const SafeExtraction* check : { &withoutTarget, &withTarget }) {
        std::vector<std::string> found;
        for (const ExtractionProblem& problem : check->Problems()) {
            const std::string detail = Narrow(problem.detail);
            const bool name = detail.find("unsafe entry name: it is longer than a file name may be") == 0;
            const bool path = detail.find("the path is too long for the file system") == 0;
            found.push_back(Narrow(problem.path).substr(0, 4) + ": " + (name ? "name" : path ? "path" : detail));
        }
        // The deep path is named once, where it passes the limit, not again for each entry below.
        EXPECT_EQ(found, (std::vector<std::string> { "nnnn: name", "dddd: path" }));
    }
    EXPECT_TRUE(fs::is_empty(folder.Path() / "target"));
}

/// Progress that fails as an allocation of the caller's can, at its `failAt`-th file.
class FailingProgress : public ExtractionProgress {
public:
    FailingProgress(int failAt, bool outOfMemory)
        : failAt_(failAt)
        , outOfMemory_(outOfMemory)
    {
    }
    void OnStart(const ExtractionTotals&) override { }
    void OnBytes(std::uint64_t) override { }
    void OnFile() override
    {
        if (++files_ != failAt_)
            return;
        if (outOfMemory_)
            throw std::bad_alloc();
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "no thread");
    }
    [[nodiscard]] int Files() const { return files_; }

private:
    int failAt_;
    bool outOfMemory_;
    int files_ = 0;
};

// Memory that runs out in the middle of the writing (any allocation of the run, or of a caller's
// progress report) fails the run like any other problem: nothing escapes the call, and the
// rollback leaves the target as it was, with no temporary file and no folder of the run. Each
// file of the archive in turn is the one at which memory runs out.
TEST(SafeExtractionTest, ExhaustedMemoryWhileWritingFailsTheRunAndRollsBack)
{
    TempFolder folder;
    fs::path target = folder.Path() / "target";
    ArchiveOnDisk archive(folder, kTree);
    for (bool outOfMemory : { true, false }) {
        for (int failAt = 1;; ++failAt) {
            SCOPED_TRACE((outOfMemory ? "out of memory at file " : "system error at file ") + std::to_string(failAt));
            fs::remove_all(target);
            OldFiles(target, target);
            const Snapshot before = Take(target);
            FailingProgress progress(failAt, outOfMemory);
            ExtractionOptions options;
            options.namesCodePage = kNamesUtf8;
            options.progress = &progress;
            SafeExtraction extraction(options);
            TOVRAArchive& opened = archive.Open();
            int result = extraction.Extract(opened, target.u16string());
            EXPECT_EQ(opened.GetDirectoryDepth(), 0u) << "the archive is back at its root";
            if (progress.Files() < failAt) {
                // Every file was written before the failure was due: the run completes.
                EXPECT_EQ(result, 0) << Narrow(extraction.Reason());
                EXPECT_GT(failAt, 1);
                break;
            }
            EXPECT_EQ(result, 1);
            // The system's own words for the error differ between C libraries.
            const std::string expected = outOfMemory ? "not enough memory" : "no thread: ";
            EXPECT_EQ(Narrow(extraction.Reason()).substr(0, expected.size()), expected);
            EXPECT_EQ(Take(target), before);
        }
    }
}

// A truncated archive: its first file is intact, the last one is cut short. The damage shows
// only while writing, after the first file was staged: that one is taken back too.
TEST(SafeExtractionTest, DamageFoundWhileWritingLeavesEverythingAsItWas)
{
    TempFolder folder;
    fs::path target = folder.Path() / "target";
    OldFiles(target, target);
    ArchiveOnDisk archive(
        folder, { File("a.txt", "new a"), Folder("new folder", {}), File("z.bin", std::string(100000, 'z')) });
    fs::resize_file(archive.Path(), fs::file_size(archive.Path()) - 50000);
    Snapshot before = Take(target);

    ExtractionOptions options;
    options.openEntriesInCheck = false; // as a caller that reads every entry itself would
    std::u16string reason;
    EXPECT_EQ(ExtractInto(archive.Open(), target, options, reason), 1);
    EXPECT_NE(Narrow(reason).find("z.bin: the entry is damaged"), std::string::npos) << Narrow(reason);
    EXPECT_EQ(Take(target), before) << "the new folder is removed again, no temporary file stays";

    // With the default the check pass already refuses the entry.
    EXPECT_EQ(ExtractInto(archive.Open(), target, ExtractionOptions {}, reason), 1);
    EXPECT_NE(Narrow(reason).find("z.bin: the entry is damaged (cannot be opened)"), std::string::npos);
    EXPECT_EQ(Take(target), before);
}

#if defined(NPL_LINK_LAYOUT)
// A link made by the host (see CMakeLists.txt): a folder entry of its name must not lead out.
TEST(SafeExtractionTest, LinkMadeByTheHostIsNotFollowed)
{
    TempFolder folder;
    fs::path layout = NPL_LINK_LAYOUT;
    ASSERT_TRUE(fs::exists(layout / "target"));
    ArchiveOnDisk archive(folder, kTree);
    std::u16string reason;
    EXPECT_EQ(ExtractInto(archive.Open(), layout / "target", ExtractionOptions {}, reason), 1);
    EXPECT_NE(Narrow(reason).find("sub: is a link"), std::string::npos) << Narrow(reason);
    EXPECT_TRUE(fs::is_empty(layout / "outside"));
    EXPECT_FALSE(fs::exists(layout / "target" / "a.txt"));
}
#endif

// A file another program holds open cannot be replaced on Windows (the C library opens files
// without letting them be deleted); POSIX replaces it, and the holder keeps the old content.
TEST(SafeExtractionTest, FileHeldOpenElsewhereIsRefusedOnWindowsOnly)
{
    TempFolder folder;
    fs::path target = folder.Path() / "target";
    OldFiles(target, target);
    Snapshot before = Take(target);
    ArchiveOnDisk archive(folder, kTree);
    std::ifstream holder(target / "sub" / "b.txt", std::ios::binary);
    ASSERT_TRUE(holder.is_open());
    std::u16string reason;
    int result = ExtractInto(archive.Open(), target, ExtractionOptions {}, reason);
#if defined(_WIN32)
    EXPECT_EQ(result, 1);
    EXPECT_NE(Narrow(reason).find("sub/b.txt: cannot be replaced: in use by another program"), std::string::npos)
        << Narrow(reason);
    EXPECT_EQ(Take(target), before);
#else
    EXPECT_EQ(result, 0) << Narrow(reason);
    EXPECT_EQ(ReadWholeFile(target / "sub" / "b.txt"), "new b");
    std::string held((std::istreambuf_iterator<char>(holder)), std::istreambuf_iterator<char>());
    EXPECT_EQ(held, "old b");
#endif
}

// A replacement that fails after others succeeded puts the replaced files back.
TEST(SafeExtractionTest, FailedCommitRestoresTheReplacedFiles)
{
    TempFolder folder;
    fs::path target = folder.Path() / "t";
    fs::create_directories(target);
    WriteWholeFile(target / "a", "old a");
    WriteWholeFile(target / "c", "old c");
    std::u16string base = target.u16string() + u"/";
    {
        StagingArea staging;
        for (const char16_t* name : { u"a", u"b", u"c" }) {
            bool replacing = fs::exists(target / name);
            ASSERT_EQ(staging.Begin(base, base + name, replacing), npl::platform::FileSystemResult::Ok);
            std::string content = "new " + fs::path(name).string();
            ASSERT_EQ(staging.Write(content.data(), static_cast<std::uint32_t>(content.size())),
                npl::platform::FileSystemResult::Ok);
            ASSERT_EQ(staging.Finish(false, 0), npl::platform::FileSystemResult::Ok);
        }
        // Between the check and the replacement, something takes b's place.
        fs::create_directories(target / "b" / "inner");
        std::u16string failed;
        EXPECT_NE(staging.Commit(failed), npl::platform::FileSystemResult::Ok);
        EXPECT_EQ(failed, base + u"b");
    }
    EXPECT_EQ(Take(target),
        (Snapshot { { u"a", "old a" }, { u"b", "<folder>" }, { u"b/inner", "<folder>" }, { u"c", "old c" } }));
}

// A writer that goes back over what it wrote (the archive writer) gets the staged file by name
// and writes it through a handle of its own; the file is then committed or rolled back like
// one written through the staging area.
TEST(SafeExtractionTest, FileHandedOverToAnotherWriterIsCommittedOrRolledBack)
{
    for (bool commit : { true, false }) {
        SCOPED_TRACE(commit ? "committed" : "rolled back");
        TempFolder folder;
        const fs::path destination = folder.Path() / "archive.ovra";
        WriteWholeFile(destination, "the old archive");
#if !defined(_WIN32)
        fs::permissions(destination, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
#endif
        const std::u16string base = folder.Path().u16string() + u"/";
        {
            StagingArea staging;
            ASSERT_EQ(staging.Begin(base, destination.u16string(), true), npl::platform::FileSystemResult::Ok);
            const std::u16string temporary = staging.HandOverBegunFile();
            ASSERT_FALSE(temporary.empty());
            EXPECT_TRUE(StagingArea::IsTemporaryName(fs::path(temporary).filename().u16string()));
            EXPECT_TRUE(staging.HandOverBegunFile().empty()) << "only an open file is handed over";
            {
                ERawFile file;
                ASSERT_EQ(file.OpenWide(temporary.c_str(), NPLFileObject::modeRead | NPLFileObject::modeWrite), 0);
                ASSERT_EQ(file.Write("????: the new archive", 21), 21u);
                ASSERT_EQ(file.Seek(0, NPLFileObject::FromBegin), 0u);
                ASSERT_EQ(file.Write("head", 4), 4u);
            }
            EXPECT_EQ(ReadWholeFile(destination), "the old archive") << "nothing in place before Commit";
            ASSERT_EQ(staging.Finish(false, 0), npl::platform::FileSystemResult::Ok);
            EXPECT_EQ(staging.Finish(false, 0), npl::platform::FileSystemResult::Failed) << "finished once";
            if (commit) {
                std::u16string failed;
                ASSERT_EQ(staging.Commit(failed), npl::platform::FileSystemResult::Ok);
                staging.DropKeptFiles();
            }
        } // a staging area destroyed without a commit rolls back
        EXPECT_EQ(Take(folder.Path()),
            (Snapshot { { u"archive.ovra", commit ? "head: the new archive" : "the old archive" } }));
#if !defined(_WIN32)
        EXPECT_EQ(fs::status(destination).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
#endif
    }
}

TEST(SafeExtractionTest, LeftoversOfFinishedRunsAreRemovedAndOthersKept)
{
    TempFolder folder;
    fs::path target = folder.Path() / "target";
    fs::create_directories(target / "sub");
    // Process id 0x7FFFFFF0 is far above what either system hands out.
    const std::string dead = ".extract-2147483632-7.part";
    const std::string deadKept = ".extract-2147483632-8.old";
    // A name of this process that the extraction's own live area may yet give.
    const std::string live = ".extract-" + std::to_string(npl::platform::CurrentProcessId()) + "-999999999999.part";
    for (const std::string& name : { dead, deadKept, live, std::string(".extract-x.part"), std::string("user.part") }) {
        WriteWholeFile(target / name, "left");
        WriteWholeFile(target / "sub" / name, "left");
    }
    ArchiveOnDisk archive(folder, { Folder("sub", { File("b", "b") }) });
    std::u16string reason;
    ASSERT_EQ(ExtractInto(archive.Open(), target, ExtractionOptions {}, reason), 0) << Narrow(reason);
    for (const fs::path& where : { target, target / "sub" }) {
        EXPECT_FALSE(fs::exists(where / dead));
        EXPECT_FALSE(fs::exists(where / deadKept));
        EXPECT_TRUE(fs::exists(where / live)) << "a running process's file stays";
        EXPECT_TRUE(fs::exists(where / ".extract-x.part"));
        EXPECT_TRUE(fs::exists(where / "user.part"));
    }
}

// Where hard links cannot be made, a replaced file is moved aside under a name that carries
// its own before the new one is renamed in. A run killed between the two steps leaves the
// file's name empty and the old file aside: the next run puts it back instead of deleting the
// only copy. The states such runs leave are laid out here by hand.
TEST(SafeExtractionTest, OldFileMovedAsideByAKilledRunGoesBack)
{
    const std::string dead = ".extract-2147483632-";
    // A run of this process still going, whose names may reach any serial from its first on.
    const StagingArea running;
    const std::string live = ".extract-" + std::to_string(npl::platform::CurrentProcessId()) + "-99999999999";
    struct Case {
        const char* what;
        Snapshot before;
        Snapshot after;
    };
    const Case cases[] = {
        { "killed before the new file was renamed in",
            { { Wide(dead + "3.data.bin.old"), "old data" }, { Wide(dead + "2.part"), "new data" } },
            { { u"data.bin", "old data" } } },
        { "killed after the new file was renamed in",
            { { Wide(dead + "3.data.bin.old"), "old" }, { u"data.bin", "new" } }, { { u"data.bin", "new" } } },
        { "Japanese name", { { Wide(dead + "5.") + u"\u8868\u793A.dat.old", "old" } },
            { { u"\u8868\u793A.dat", "old" } } },
        { "a folder took the name since", { { Wide(dead + "3.data.old"), "old" }, { u"data", "<folder>" } },
            { { Wide(dead + "3.data.old"), "old" }, { u"data", "<folder>" } } },
        { "the run is still going", { { Wide(live + "3.data.bin.old"), "old" } },
            { { Wide(live + "3.data.bin.old"), "old" } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const fs::path target = folder.Path() / "target";
        fs::create_directories(target);
        for (const auto& [name, content] : c.before) {
            if (content == "<folder>")
                fs::create_directories(target / name);
            else
                WriteWholeFile(target / name, content);
        }
        (void)StagingArea::RemoveLeftovers(target.u16string());
        EXPECT_EQ(Take(target), c.after);
    }
}

// A process may run one extraction after another (a patcher's retry, a test's loop): what an
// ended run of the same process left (a kept old file it could not remove) is a leftover like
// any other, while the names a live run may give stay.
TEST(SafeExtractionTest, LeftoversOfAnEndedRunOfThisProcessAreRemoved)
{
    TempFolder folder;
    const fs::path target = folder.Path() / "target";
    fs::create_directories(target);
    const std::u16string targetFolder = WithSeparator(target.u16string());
    const std::string own = ".extract-" + std::to_string(npl::platform::CurrentProcessId()) + "-";
    // The serial of this process's temporary name in `target`, 0 when there is none.
    const auto ownSerial = [&]() -> std::uint64_t {
        for (const auto& entry : fs::directory_iterator(target)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(own, 0) == 0)
                return std::stoull(name.substr(own.size()));
        }
        return 0;
    };
    std::uint64_t endedSerial = 0;
    {
        StagingArea ended;
        ASSERT_EQ(ended.Begin(targetFolder, targetFolder + u"a.txt", false), npl::platform::FileSystemResult::Ok);
        endedSerial = ownSerial();
        ended.Rollback();
    }
    ASSERT_NE(endedSerial, 0u);
    // The ended run's name, as a kept old file it could not remove would be left.
    const std::string endedKept = own + std::to_string(endedSerial) + ".old";
    WriteWholeFile(target / endedKept, "an old file the ended run kept");
    StagingArea live;
    ASSERT_EQ(live.Begin(targetFolder, targetFolder + u"b.txt", false), npl::platform::FileSystemResult::Ok);
    fs::remove(target / endedKept);
    const std::uint64_t liveSerial = ownSerial();
    WriteWholeFile(target / endedKept, "an old file the ended run kept");
    ASSERT_GT(liveSerial, endedSerial) << "serials are never given twice in a process";
    const std::string liveName = own + std::to_string(liveSerial) + ".part";
    const std::string laterName = own + std::to_string(liveSerial + 5) + ".part";
    WriteWholeFile(target / laterName, "what the live run may write next");
    (void)StagingArea::RemoveLeftovers(target.u16string());
    EXPECT_FALSE(fs::exists(target / endedKept));
    EXPECT_TRUE(fs::exists(target / liveName));
    EXPECT_TRUE(fs::exists(target / laterName));
    live.Rollback();
    EXPECT_FALSE(fs::exists(target / liveName));
}

std::chrono::system_clock::time_point StampTime()
{
    using namespace std::chrono;
    return sys_days { year { 2012 } / 3 / 4 } + hours { 5 } + minutes { 6 } + seconds { 7 };
}

// Folder times are set after the files inside are in place, so that placing them does not
// overwrite the restored time (on Windows as on Linux).
TEST(SafeExtractionTest, FilesAndFoldersGetTheirStoredTimes)
{
    TempFolder folder;
    fs::path target = folder.Path() / "target";
    fs::create_directories(target);
    ArchiveOnDisk archive(folder, kTree);
    std::u16string reason;
    ASSERT_EQ(ExtractInto(archive.Open(), target, ExtractionOptions {}, reason), 0) << Narrow(reason);
    for (const char* name : { "a.txt", "sub", "sub/b.txt", "empty" }) {
        auto written = fs::file_time_type::clock::to_sys(fs::last_write_time(target / name));
        EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(written), StampTime()) << name;
    }
}

// Each problem carries its kind, so that a caller can tell a person what to do without reading
// the English words; the kind is that of the first problem, found where the problem is found.
TEST(SafeExtractionTest, ProblemsCarryTheirKind)
{
    struct Case {
        const char* name;
        std::vector<CraftedEntry> archive;
        std::function<void(const fs::path& target)> prepare;
        bool createFolders;
        ProblemKind kind;
        const char* path; ///< the first problem's path
    };
    const Case cases[] = {
        { "UnsafeName", { File("../up.txt", "x") }, [](const fs::path&) {}, true, ProblemKind::DamagedData,
            "../up.txt" },
        { "DeviceName", { Folder("sub", { File("CON", "x") }) }, [](const fs::path&) {}, true, ProblemKind::DamagedData,
            "sub/CON" },
        { "FolderNotThere", kTree, [](const fs::path&) {}, false, ProblemKind::MissingFolder, "empty" },
        { "TargetNotThere", kTree, [](const fs::path& target) { fs::remove_all(target); }, true,
            ProblemKind::MissingFolder, "" },
        { "ReadOnlyTarget", kTree,
            [](const fs::path& target) {
                WriteWholeFile(target / "a.txt", "old a");
                fs::permissions(
                    target / "a.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
            },
            true, ProblemKind::ReadOnly, "a.txt" },
        { "ATargetIsAFolder", kTree, [](const fs::path& target) { fs::create_directories(target / "a.txt"); }, true,
            ProblemKind::Other, "a.txt" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const fs::path target = folder.Path() / "target";
        fs::create_directories(target);
        c.prepare(target);
        ArchiveOnDisk archive(folder, c.archive);
        ExtractionOptions options;
        options.namesCodePage = kNamesUtf8;
        options.createFolders = c.createFolders;
        SafeExtraction extraction(options);
        EXPECT_EQ(extraction.Extract(archive.Open(), target.u16string()), 1);
        ASSERT_FALSE(extraction.Problems().empty());
        EXPECT_EQ(extraction.Problems().front().kind, c.kind) << Narrow(extraction.Reason());
        EXPECT_EQ(Narrow(extraction.Problems().front().path), c.path);
        if (fs::exists(target / "a.txt"))
            fs::permissions(target / "a.txt", fs::perms::owner_all);
    }
}

// A stop asked for before the run, or from the progress while it writes, ends it with a Stopped
// problem and the target as it was; one asked once replacing has begun is not heeded.
TEST(SafeExtractionTest, StopIsHeededUntilReplacingBegins)
{
    class StopOnFirstBytes final : public ExtractionProgress {
    public:
        void OnStart(const ExtractionTotals&) override { }
        void OnBytes(std::uint64_t) override { stop.store(true); }
        void OnFile() override { }
        std::atomic<bool> stop { false };
    };
    TempFolder folder;
    const fs::path target = folder.Path() / "target";
    OldFiles(target, target);
    const Snapshot before = Take(target);
    ArchiveOnDisk archive(folder, kTree);
    for (bool fromTheStart : { true, false }) {
        SCOPED_TRACE(fromTheStart ? "asked before the run" : "asked while writing");
        StopOnFirstBytes progress;
        progress.stop.store(fromTheStart);
        ExtractionOptions options;
        options.namesCodePage = kNamesUtf8;
        options.progress = &progress;
        options.stop = &progress.stop;
        SafeExtraction extraction(options);
        EXPECT_EQ(extraction.Extract(archive.Open(), target.u16string()), 1);
        ASSERT_EQ(extraction.ProblemCount(), 1u) << Narrow(extraction.Reason());
        EXPECT_EQ(extraction.Problems().front().kind, ProblemKind::Stopped);
        EXPECT_EQ(Take(target), before);
    }
}

} // namespace
} // namespace extraction
