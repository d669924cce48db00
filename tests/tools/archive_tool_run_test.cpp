// The archive tool run as a program on real folders: round trips, names in code page 932 and
// UTF-8, error reports, damaged and hostile archives.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include "archive/tovra_archive.h"
#include "file/raw_file.h"
#include "npl/platform/file_system.h"
#include "tests/archive/archive_bytes.h"
#include "tests/support/crafted_archive.h"
#include "tests/support/temp_folder.h"
#include "tests/tools/tool_runner.h"
#include "tools/archive_tool/archive_tree.h"
#include "tools/archive_tool/path_text.h"

namespace archive_tool {
namespace {

namespace fs = std::filesystem;
using npl::test::CraftArchive;
using npl::test::CraftedEntry;
using npl::test::File;
using npl::test::Folder;
using npl::test::ReadWholeFile;
using npl::test::TempFolder;
using npl::test::WriteWholeFile;
using test::RunTool;
using test::ToolRun;

const fs::path kJapaneseFolder { u"\u65E5\u672C\u8A9E" }; // 日本語: 93 FA 96 7B 8C EA in code page 932
const fs::path kTrailByteFile { u"\u30BD\u30FC\u30B9.txt" }; // ソース.txt: ソ is 83 5C
const fs::path kKanjiFile { u"\u8868.dat" }; // 表.dat: 95 5C

// 2012-03-04 05:06:07 UTC, a Sunday: a time no test run is made at.
fs::file_time_type FixedTime()
{
    using namespace std::chrono;
    return file_clock::from_sys(sys_days { year { 2012 } / 3 / 4 } + hours { 5 } + minutes { 6 } + seconds { 7 });
}

/// Every file and folder below `root`: relative generic path -> contents ("<folder>" for one).
std::map<std::u16string, std::string> Snapshot(const fs::path& root)
{
    std::map<std::u16string, std::string> result;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::u16string name = fs::relative(entry.path(), root).generic_u16string();
        result[name] = entry.is_directory() ? "<folder>" : ReadWholeFile(entry.path());
    }
    return result;
}

/// A source tree with nested folders, Japanese names, an empty file and an empty folder.
fs::path MakeSourceTree(const TempFolder& folder)
{
    fs::path src = folder.Path() / "src";
    fs::create_directories(src / kJapaneseFolder / "deep" / "deeper");
    fs::create_directories(src / "empty folder");
    WriteWholeFile(src / "readme.txt", "read me\r\n");
    WriteWholeFile(src / "empty.bin", "");
    WriteWholeFile(src / kJapaneseFolder / kTrailByteFile, "\x83\x5C\x81\x5B\x83\x58");
    WriteWholeFile(src / kKanjiFile, "kanji");
    std::string big(300000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 131 % 251);
    WriteWholeFile(src / kJapaneseFolder / "deep" / "deeper" / "big.bin", big);
    for (const auto& entry : fs::recursive_directory_iterator(src))
        if (entry.is_regular_file())
            fs::last_write_time(entry.path(), FixedTime());
    return src;
}

/// The entry names of the archive's root, as stored.
std::vector<std::string> RootNames(const std::string& archivePath)
{
    OpenedArchive opened;
    std::string error;
    ArchiveTree tree;
    std::vector<std::string> names;
    if (!opened.OpenAndRead(archivePath, EntryNameCodec(kNamesShiftJis), tree, error))
        return { "<unreadable: " + error + ">" };
    for (const ArchiveEntry& entry : tree.entries)
        names.push_back(entry.name);
    return names;
}

TEST(ArchiveToolRunTest, RoundTripKeepsTreeContentsTimesAndCodePage932Names)
{
    TempFolder folder;
    fs::path src = MakeSourceTree(folder);
    std::string archive = folder.Narrow("patch.ovra");

    ToolRun create = RunTool(folder, { "create", archive, folder.Narrow("src") });
    ASSERT_EQ(create.status, 0) << create.err;
    EXPECT_EQ(create.err, "") << "quiet when the error stream is not a terminal";
    EXPECT_EQ(RootNames(archive),
        (std::vector<std::string> {
            "empty folder", "empty.bin", "readme.txt", "\x93\xFA\x96\x7B\x8C\xEA", "\x95\x5C.dat" }));

    ToolRun list = RunTool(folder, { "list", archive });
    ASSERT_EQ(list.status, 0) << list.err;
    std::string trailName = DisplayText(u"\u65E5\u672C\u8A9E/\u30BD\u30FC\u30B9.txt");
    EXPECT_NE(list.out.find(trailName), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("raw                 300000  2012-03-04 05:06:07  "), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("folder                   -"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("5 files, 4 folders, 300020 bytes"), std::string::npos) << list.out;

    ToolRun check = RunTool(folder, { "test", archive });
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_NE(check.out.find("intact"), std::string::npos) << check.out;

    ToolRun extract = RunTool(folder, { "extract", archive, "-C", folder.Narrow("out") });
    ASSERT_EQ(extract.status, 0) << extract.err;
    EXPECT_EQ(extract.err, "");
    EXPECT_EQ(Snapshot(folder.Path() / "out"), Snapshot(src));
    EXPECT_EQ(fs::last_write_time(folder.Path() / "out" / kJapaneseFolder / kTrailByteFile), FixedTime());

    // Extracting again over the first result replaces every file and leaves no stray files.
    ToolRun again = RunTool(folder, { "extract", archive, "-C", folder.Narrow("out") });
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(Snapshot(folder.Path() / "out"), Snapshot(src));
}

TEST(ArchiveToolRunTest, Utf8NamesKeepWhatCodePage932Lacks)
{
    TempFolder folder;
    fs::path src = folder.Path() / "src";
    fs::create_directories(src / u"\u00E9t\u00E9"); // été
    WriteWholeFile(src / u"\u00E9t\u00E9" / u"caf\u00E9.txt", "crema"); // café.txt
    WriteWholeFile(src / kKanjiFile, "kanji");
    std::string archive = folder.Narrow("names.ovra");

    ToolRun refused = RunTool(folder, { "create", archive, folder.Narrow("src") });
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.OneErrorLine()) << refused.err;
    EXPECT_NE(refused.err.find("--names utf-8"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(folder.Path() / "names.ovra")) << "no archive from a failed run";

    ToolRun create = RunTool(folder, { "create", "--names", "utf-8", archive, folder.Narrow("src") });
    ASSERT_EQ(create.status, 0) << create.err;
    EXPECT_EQ(RootNames(archive), (std::vector<std::string> { "\xC3\xA9t\xC3\xA9", "\xE8\xA1\xA8.dat" }));

    ToolRun extract = RunTool(folder, { "extract", "--names", "utf-8", archive, "-C", folder.Narrow("out") });
    ASSERT_EQ(extract.status, 0) << extract.err;
    EXPECT_EQ(Snapshot(folder.Path() / "out"), Snapshot(src));
}

// Times far from the present: before 1970 and beyond what some file clocks span.
TEST(ArchiveToolRunTest, TimesOfAnyYearSurviveARoundTrip)
{
    TempFolder folder;
    fs::path src = folder.Path() / "src";
    fs::create_directories(src);
    WriteWholeFile(src / "old.txt", "1960");
    WriteWholeFile(src / "late.txt", "2400");
    const std::int64_t kOld = -315619200; // 1960-01-01 00:00:00 UTC
    const std::int64_t kLate = 13569465600; // 2400-01-01 00:00:00 UTC
    ASSERT_EQ(
        npl::platform::SetModificationTime((src / "old.txt").u16string(), kOld), npl::platform::FileSystemResult::Ok);
    if (npl::platform::SetModificationTime((src / "late.txt").u16string(), kLate)
        != npl::platform::FileSystemResult::Ok)
        GTEST_SKIP() << "this file system cannot hold the year 2400";
    std::string archive = folder.Narrow("times.ovra");
    ToolRun create = RunTool(folder, { "create", archive, folder.Narrow("src") });
    ASSERT_EQ(create.status, 0) << create.err;
    ToolRun list = RunTool(folder, { "list", archive });
    EXPECT_NE(list.out.find("1960-01-01 00:00:00  old.txt"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("2400-01-01 00:00:00  late.txt"), std::string::npos) << list.out;
    ToolRun extract = RunTool(folder, { "extract", archive, "-C", folder.Narrow("out") });
    ASSERT_EQ(extract.status, 0) << extract.err;
    npl::platform::FileStamp stamp;
    ASSERT_EQ(npl::platform::GetFileStamp((folder.Path() / "out" / "old.txt").u16string(), &stamp),
        npl::platform::FileSystemResult::Ok);
    EXPECT_EQ(stamp.modifiedSeconds, kOld);
    ASSERT_EQ(npl::platform::GetFileStamp((folder.Path() / "out" / "late.txt").u16string(), &stamp),
        npl::platform::FileSystemResult::Ok);
    EXPECT_EQ(stamp.modifiedSeconds, kLate);
}

/// Makes `folder` the current folder for the life of the scope, so that the tool, started by
/// the shell from here, reads relative paths against it.
class CurrentFolder {
public:
    explicit CurrentFolder(const fs::path& folder)
        : previous_(fs::current_path())
    {
        fs::current_path(folder);
    }
    ~CurrentFolder()
    {
        std::error_code ec;
        fs::current_path(previous_, ec);
    }
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

private:
    fs::path previous_;
};

// The archive would be packed into itself, or would overwrite a file it packs, however its path
// and the folder's are spelled: the two are compared as places, never as text. "a.ovra ." was
// let through once, since a bare name that does not exist yet has no real path of its own.
TEST(ArchiveToolRunTest, ArchiveInsideItsSourceFolderIsRefusedHoweverSpelled)
{
    TempFolder folder;
    const fs::path s = folder.Path() / "s";
    fs::create_directories(s / "sub" / "deeper");
    WriteWholeFile(s / "a", "source");
    WriteWholeFile(s / "sub" / "b", "source b");
    std::error_code ec;
    fs::create_directory_symlink(s, folder.Path() / "link-to-s", ec);
    const bool links = !ec;

    struct Spelling {
        const char* currentFolder; ///< relative to the test's folder
        std::string archive;
        std::string packed;
        bool needsLink;
    };
    const std::string absolute = test::Utf8(s);
    const Spelling spellings[] = {
        { "s", "a.ovra", ".", false }, // a bare name that does not exist yet
        { "s", "./a.ovra", ".", false },
        { "s", "a.ovra", "../s", false },
        { "s", "a.ovra", absolute, false },
        { "s", absolute + "/a.ovra", ".", false },
        { ".", absolute + "/a.ovra", absolute, false },
        { ".", "s/a.ovra", "s", false },
        { ".", "s/a", "s", false }, // would overwrite a file it packs
        { "s", "sub/a.ovra", ".", false }, // in a sub-folder
        { "s", "sub/deeper/a.ovra", "../s", false },
        { "s/sub", "a.ovra", "..", false },
        { "s/sub/deeper", "../a.ovra", "../..", false },
        { ".", "s/sub/../a.ovra", "s", false },
        { ".", "link-to-s/a.ovra", "s", true }, // the archive's folder through a link
        { ".", "s/a.ovra", "link-to-s", true }, // the packed folder through a link
        { "s", "a.ovra", "../link-to-s", true },
        { "link-to-s", "a.ovra", test::Utf8(folder.Path() / "s"), true },
    };
    const std::map<std::u16string, std::string> before = Snapshot(folder.Path());
    for (const Spelling& spelling : spellings) {
        SCOPED_TRACE(
            std::string("in ") + spelling.currentFolder + ": create " + spelling.archive + " " + spelling.packed);
        if (spelling.needsLink && !links)
            continue; // no symbolic links here; the other spellings still count
        ToolRun create;
        {
            CurrentFolder inside(folder.Path() / spelling.currentFolder);
            create = RunTool(folder, { "create", spelling.archive, spelling.packed, "--no-progress" });
        }
        EXPECT_EQ(create.status, 1);
        EXPECT_TRUE(create.OneErrorLine()) << create.err;
        EXPECT_NE(create.err.find("would lie inside the folder it packs"), std::string::npos) << create.err;
        EXPECT_EQ(Snapshot(folder.Path()), before) << "nothing may be written";
    }
    EXPECT_EQ(ReadWholeFile(s / "a"), "source");

    // Beside the folder, however spelled, the archive is made.
    {
        CurrentFolder inside(s);
        ToolRun beside = RunTool(folder, { "create", "../beside.ovra", ".", "--no-progress" });
        EXPECT_EQ(beside.status, 0) << beside.err;
    }
    ToolRun list = RunTool(folder, { "list", folder.Narrow("beside.ovra") });
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("sub/b"), std::string::npos) << list.out;
    {
        CurrentFolder inside(folder.Path());
        ToolRun sibling = RunTool(folder, { "create", "s.ovra", "s", "--no-progress" });
        EXPECT_EQ(sibling.status, 0) << sibling.err;
    }
    EXPECT_TRUE(fs::is_regular_file(folder.Path() / "s.ovra"));
    EXPECT_FALSE(fs::exists(s / "a.ovra"));
}

#if !defined(_WIN32)
// A replaced archive or extracted file keeps its permissions; Windows has none to keep.
TEST(ArchiveToolRunTest, ReplacedFilesKeepTheirPermissions)
{
    TempFolder folder;
    fs::create_directories(folder.Path() / "src");
    WriteWholeFile(folder.Path() / "src" / "a.txt", "new");
    WriteWholeFile(folder.Path() / "private.ovra", "old archive");
    fs::permissions(folder.Path() / "private.ovra", fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(RunTool(folder, { "create", folder.Narrow("private.ovra"), folder.Narrow("src") }).status, 0);
    EXPECT_EQ(fs::status(folder.Path() / "private.ovra").permissions(), fs::perms::owner_read | fs::perms::owner_write);

    fs::create_directories(folder.Path() / "out");
    WriteWholeFile(folder.Path() / "out" / "a.txt", "old");
    fs::permissions(folder.Path() / "out" / "a.txt", fs::perms::owner_all | fs::perms::group_read);
    ToolRun extract = RunTool(folder, { "extract", folder.Narrow("private.ovra"), "-C", folder.Narrow("out") });
    ASSERT_EQ(extract.status, 0) << extract.err;
    EXPECT_EQ(ReadWholeFile(folder.Path() / "out" / "a.txt"), "new");
    EXPECT_EQ(fs::status(folder.Path() / "out" / "a.txt").permissions(), fs::perms::owner_all | fs::perms::group_read);
}
#endif

// A file system that refuses to replace `path` for as long as the object lives: on Windows a
// handle that does not let the file be deleted, as another program reading it would hold; on
// POSIX the immutable attribute (ext4 and the like; root can set it). Empty when neither is
// possible here.
class ReplacementRefusal {
public:
    explicit ReplacementRefusal(const fs::path& path)
        : path_(path)
    {
#if defined(_WIN32)
        holder_.open(path, std::ios::binary);
        refusing_ = holder_.is_open();
#else
        refusing_ = SetImmutable(true);
#endif
    }
    ~ReplacementRefusal()
    {
#if !defined(_WIN32)
        if (refusing_)
            (void)SetImmutable(false);
#endif
    }
    ReplacementRefusal(const ReplacementRefusal&) = delete;
    ReplacementRefusal& operator=(const ReplacementRefusal&) = delete;
    [[nodiscard]] bool Refusing() const { return refusing_; }

private:
#if defined(_WIN32)
    std::ifstream holder_;
#else
    bool SetImmutable(bool on)
    {
        int fd = open(path_.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd < 0)
            return false;
        int flags = 0;
        bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        close(fd);
        return done;
    }
#endif
    fs::path path_;
    bool refusing_ = false;
};

// `create` over an existing archive puts the new one in its place once it is complete (and on
// disk); when that last step is refused, the old archive stays as it was, and the temporary
// file the new one was written to is gone.
TEST(ArchiveToolRunTest, CreateReplacesAnExistingArchiveOnlyWhenComplete)
{
    TempFolder folder;
    fs::create_directories(folder.Path() / "src");
    WriteWholeFile(folder.Path() / "src" / "a.txt", "first");
    const fs::path archive = folder.Path() / "packed.ovra";
    ToolRun first = RunTool(folder, { "create", folder.Narrow("packed.ovra"), folder.Narrow("src") });
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string firstArchive = ReadWholeFile(archive);

    WriteWholeFile(folder.Path() / "src" / "a.txt", "second, and longer");
    ToolRun second = RunTool(folder, { "create", folder.Narrow("packed.ovra"), folder.Narrow("src") });
    ASSERT_EQ(second.status, 0) << second.err;
    ToolRun extract = RunTool(folder, { "extract", folder.Narrow("packed.ovra"), "-C", folder.Narrow("out") });
    ASSERT_EQ(extract.status, 0) << extract.err;
    const std::string secondArchive = ReadWholeFile(archive);
    EXPECT_EQ(Snapshot(folder.Path()),
        (std::map<std::u16string, std::string> { { u"out", "<folder>" }, { u"out/a.txt", "second, and longer" },
            { u"packed.ovra", secondArchive }, { u"src", "<folder>" }, { u"src/a.txt", "second, and longer" } }));
    fs::remove_all(folder.Path() / "out");

    WriteWholeFile(folder.Path() / "src" / "a.txt", "third");
    {
        ReplacementRefusal refusal(archive);
        if (!refusal.Refusing())
            GTEST_SKIP() << "this file system cannot be made to refuse a replacement";
        ToolRun refused = RunTool(folder, { "create", folder.Narrow("packed.ovra"), folder.Narrow("src") });
        EXPECT_EQ(refused.status, 1);
        EXPECT_TRUE(refused.OneErrorLine()) << refused.err;
        EXPECT_NE(refused.err.find("cannot replace " + folder.Narrow("packed.ovra")), std::string::npos) << refused.err;
    }
    EXPECT_NE(secondArchive, firstArchive);
    EXPECT_EQ(Snapshot(folder.Path()),
        (std::map<std::u16string, std::string> {
            { u"packed.ovra", secondArchive }, { u"src", "<folder>" }, { u"src/a.txt", "third" } }));
}

// Paths reach the tool whole on Windows too: neither the archive nor the target folder is
// changed into a name the ANSI code page can spell (é to e, an emoji to ??).
TEST(ArchiveToolRunTest, PathsOnTheCommandLineKeepEveryCharacter)
{
    TempFolder folder;
    fs::path src = folder.Path() / u"s\u00E9";
    fs::create_directories(src);
    WriteWholeFile(src / "a.txt", "alpha");
    std::string archive = test::Utf8(folder.Path() / u"caf\u00E9.ovra");
    ToolRun create = RunTool(folder, { "create", archive, test::Utf8(src) });
    ASSERT_EQ(create.status, 0) << create.err;
    EXPECT_TRUE(fs::exists(folder.Path() / u"caf\u00E9.ovra"));
    EXPECT_FALSE(fs::exists(folder.Path() / "cafe.ovra"));

    ToolRun list = RunTool(folder, { "list", archive });
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("a.txt"), std::string::npos) << list.out;

    for (const fs::path& target : { folder.Path() / u"caf\u00E9", folder.Path() / "d" / u"\U0001F600" }) {
        ToolRun extract = RunTool(folder, { "extract", archive, "-C", test::Utf8(target) });
        EXPECT_EQ(extract.status, 0) << extract.err;
        EXPECT_EQ(ReadWholeFile(target / "a.txt"), "alpha");
    }
    EXPECT_FALSE(fs::exists(folder.Path() / "cafe"));
    EXPECT_FALSE(fs::exists(folder.Path() / "d" / "??"));
}

TEST(ArchiveToolRunTest, FailuresGiveOneLineAndANonZeroStatus)
{
    TempFolder folder;
    WriteWholeFile(folder.Path() / "noise.ovra", std::string(200, 'x'));
    fs::create_directories(folder.Path() / "src");
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char* mentions;
    };
    const Case cases[] = {
        { { "list", folder.Narrow("missing.ovra") }, 1, "no such file" },
        { { "test", folder.Narrow("missing.ovra") }, 1, "missing.ovra" },
        { { "extract", folder.Narrow("missing.ovra"), "-C", folder.Narrow("out") }, 1, "missing.ovra" },
        { { "list", folder.Narrow("noise.ovra") }, 1, "not an archive" },
        { { "extract", folder.Narrow("noise.ovra") }, 1, "not an archive" },
        { { "create", folder.Narrow("a.ovra"), folder.Narrow("no-such-folder") }, 1, "not a folder" },
        { { "create", folder.Narrow("src"), folder.Narrow("src") }, 1, "is a folder" },
        { {}, 2, "--help" },
        { { "pack" }, 2, "--help" },
        { { "list" }, 2, "ARCHIVE" },
        { { "create", "--names", "latin-1", "a", "b" }, 2, "--names" },
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.arguments)
            shown += a + " ";
        ToolRun run = RunTool(folder, c.arguments);
        EXPECT_EQ(run.status, c.status) << shown << run.err;
        EXPECT_TRUE(run.OneErrorLine()) << shown << "\n" << run.err;
        EXPECT_EQ(run.err.rfind("ovra: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.mentions), std::string::npos) << shown << run.err;
    }
    EXPECT_FALSE(fs::exists(folder.Path() / "out")) << "no target folder made for an unreadable archive";

    ToolRun help = RunTool(folder, { "extract", "--help" });
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--directory"), std::string::npos) << help.out;
    EXPECT_EQ(help.err, "");
}

// A truncated archive: its first file is intact, its last one is cut short. The damage is
// reported, and nothing is extracted: neither the intact file nor the damaged one, whose old
// version stays as it was.
TEST(ArchiveToolRunTest, DamagedEntryIsReportedAndDoesNotReplaceAnExistingFile)
{
    TempFolder folder;
    fs::create_directories(folder.Path() / "src");
    WriteWholeFile(folder.Path() / "src" / "a.txt", "alpha");
    WriteWholeFile(folder.Path() / "src" / "z.bin", std::string(100000, 'z'));
    std::string archive = folder.Narrow("cut.ovra");
    ASSERT_EQ(RunTool(folder, { "create", archive, folder.Narrow("src") }).status, 0);
    fs::resize_file(folder.Path() / "cut.ovra", fs::file_size(folder.Path() / "cut.ovra") - 50000);

    ToolRun check = RunTool(folder, { "test", archive });
    EXPECT_EQ(check.status, 1);
    EXPECT_TRUE(check.OneErrorLine()) << check.err;
    EXPECT_NE(check.err.find("1 problem found"), std::string::npos) << check.err;
    EXPECT_NE(check.out.find("z.bin: damaged"), std::string::npos) << check.out;
    EXPECT_EQ(check.out.find("a.txt"), std::string::npos) << check.out;

    fs::create_directories(folder.Path() / "out");
    WriteWholeFile(folder.Path() / "out" / "z.bin", "the previous version");
    ToolRun extract = RunTool(folder, { "extract", archive, "-C", folder.Narrow("out") });
    EXPECT_EQ(extract.status, 1);
    EXPECT_TRUE(extract.OneErrorLine()) << extract.err;
    EXPECT_NE(extract.err.find("z.bin: the entry is damaged"), std::string::npos) << extract.err;
    EXPECT_EQ(Snapshot(folder.Path() / "out"),
        (std::map<std::u16string, std::string> { { u"z.bin", "the previous version" } }))
        << "no temporary file is left behind either";
}

// The encode type is the fourth field of the first entry of the root "DirEntry" record, which
// follows the 64-byte file header, its 16-byte record header and the 4-byte entry count.
TEST(ArchiveToolRunTest, EntryThatCannotBeDecodedIsListedAndReported)
{
    TempFolder folder;
    fs::create_directories(folder.Path() / "src");
    WriteWholeFile(folder.Path() / "src" / "coded.bin", "not really coded");
    std::string archive = folder.Narrow("coded.ovra");
    ASSERT_EQ(RunTool(folder, { "create", archive, folder.Narrow("src") }).status, 0);
    std::string bytes = ReadWholeFile(folder.Path() / "coded.ovra");
    ASSERT_GT(bytes.size(), 100u);
    ASSERT_EQ(bytes.substr(96, 4), std::string(4, '\0'));
    bytes.replace(96, 4, std::string("\x11\x00\x00\x80", 4)); // 0x80000011, no such encode type
    WriteWholeFile(folder.Path() / "coded.ovra", bytes);

    ToolRun list = RunTool(folder, { "list", archive });
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("0x80000011"), std::string::npos) << list.out;

    ToolRun check = RunTool(folder, { "test", archive });
    EXPECT_EQ(check.status, 1);
    EXPECT_TRUE(check.OneErrorLine()) << check.err;
    EXPECT_NE(check.out.find("coded.bin: cannot be decoded (encode type 0x80000011)"), std::string::npos) << check.out;

    ToolRun extract = RunTool(folder, { "extract", archive, "-C", folder.Narrow("out") });
    EXPECT_EQ(extract.status, 1);
    EXPECT_TRUE(extract.OneErrorLine()) << extract.err;
    EXPECT_FALSE(fs::exists(folder.Path() / "out" / "coded.bin"));
}

// An entry listed but never written keeps an offset beyond its directory's record: that entry
// alone is refused, the rest of the archive lists.
TEST(ArchiveToolRunTest, EntryWithABadOffsetSpoilsOnlyItself)
{
    TempFolder folder;
    std::string archive = folder.Narrow("holes.ovra");
    CraftArchive(archive, { File("a.txt", "alpha"), npl::test::Unwritten("b.txt", 1 << 20) });
    ToolRun list = RunTool(folder, { "list", archive });
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("a.txt"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("b.txt"), std::string::npos) << list.out;
    ToolRun check = RunTool(folder, { "test", archive });
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.out.find("b.txt: damaged (cannot be opened)"), std::string::npos) << check.out;
    EXPECT_EQ(check.out.find("a.txt"), std::string::npos) << check.out;
    fs::create_directories(folder.Path() / "out");
    ToolRun extract = RunTool(folder, { "extract", archive, "-C", folder.Narrow("out") });
    EXPECT_EQ(extract.status, 1);
    EXPECT_NE(extract.err.find("b.txt: the entry is damaged"), std::string::npos) << extract.err;
    EXPECT_TRUE(fs::is_empty(folder.Path() / "out"));
}

// Expansion bombs: entries that share one stored record stand for their content many times
// over, and folders that share one level make the tree double at every level (here 2^40
// folders from a few kilobytes). Each such entry is listed once and refused when entered, so
// the tool's work and memory follow the archive's size, not its claims.
TEST(ArchiveToolRunTest, EntriesSharingARecordAreListedAndRefused)
{
    using npl::test::Bytes;
    using npl::test::EntryBytes;
    const auto level = [](std::vector<EntryBytes> entries, const Bytes& record) {
        const std::uint64_t offset = 16 + npl::test::DirEntryData(entries).size();
        for (EntryBytes& entry : entries)
            entry.dataOffset = offset;
        Bytes out = npl::test::RecordBytes("DirEntry", npl::test::DirEntryData(entries));
        npl::test::Append(out, npl::test::RecordBytes("filedata", record));
        return out;
    };
    const auto entry = [](const std::string& name, std::uint64_t length, std::uint32_t attribute) {
        EntryBytes e;
        e.name = name + std::string(1, '\0');
        e.length = length;
        e.attribute = attribute;
        return e;
    };
    std::vector<EntryBytes> copies;
    for (int i = 0; i < 200; ++i)
        copies.push_back(entry("copy" + std::to_string(1000 + i) + ".bin", 4096, 0));
    Bytes nested = npl::test::LevelBytes({ npl::test::FileNode("leaf.txt", "leaf") });
    for (int i = 0; i < 40; ++i)
        nested = level({ entry("a", 0, 0x10), entry("b", 0, 0x10) }, nested);
    struct Bomb {
        const char* file;
        Bytes level;
        const char* firstEntry;
        std::uint64_t entries;
    };
    const Bomb bombs[] = {
        { "copies.ovra", level(copies, Bytes(4096, 'x')), "copy1000.bin: damaged (cannot be opened)", 200 },
        { "nested.ovra", nested, "a/: the folder entry is damaged", 2 },
    };
    for (const Bomb& bomb : bombs) {
        SCOPED_TRACE(bomb.file);
        TempFolder folder;
        std::string archive = folder.Narrow(bomb.file);
        const Bytes bytes = npl::test::ArchiveWithRootLevel(bomb.level);
        WriteWholeFile(folder.Path() / bomb.file, std::string(bytes.begin(), bytes.end()));

        ToolRun list = RunTool(folder, { "list", archive });
        EXPECT_EQ(list.status, 0) << list.err;
        EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), static_cast<std::ptrdiff_t>(bomb.entries + 2))
            << list.out;
        ToolRun check = RunTool(folder, { "test", archive });
        EXPECT_EQ(check.status, 1);
        EXPECT_NE(check.out.find(bomb.firstEntry), std::string::npos) << check.out;
        EXPECT_NE(check.err.find(std::to_string(bomb.entries) + " problems found"), std::string::npos) << check.err;
        fs::create_directories(folder.Path() / "out");
        ToolRun extract = RunTool(folder, { "extract", archive, "-C", folder.Narrow("out") });
        EXPECT_EQ(extract.status, 1);
        EXPECT_TRUE(fs::is_empty(folder.Path() / "out"));
    }
}

// Names that would reach out of the target folder, or that Windows would read as something
// else. The first entry of each archive is harmless and sorts first: nothing at all may be
// written, since every name is checked before extraction starts.
TEST(ArchiveToolRunTest, UnsafeNamesAreRefusedBeforeAnythingIsWritten)
{
    const std::vector<CraftedEntry> hostile[] = {
        { File("a.txt", "a"), Folder("..", { File("evil.txt", "x") }) },
        { File("a.txt", "a"), File("../evil.txt", "x") },
        { File("a.txt", "a"), File("..\\evil.txt", "x") },
        { File("a.txt", "a"), File("C:evil.txt", "x") },
        { File("a.txt", "a"), Folder("sub", { File("/evil.txt", "x") }) },
        { File("a.txt", "a"), File("NUL", "x") },
        { File("", "x"), File("a.txt", "a") },
    };
    int index = 0;
    for (const auto& root : hostile) {
        SCOPED_TRACE("archive " + std::to_string(index++));
        TempFolder folder;
        std::string archive = folder.Narrow("hostile.ovra");
        CraftArchive(archive, root);
        fs::create_directories(folder.Path() / "jail" / "out");

        ToolRun extract = RunTool(folder, { "extract", archive, "-C", folder.Narrow("jail/out") });
        EXPECT_EQ(extract.status, 1);
        EXPECT_TRUE(extract.OneErrorLine()) << extract.err;
        EXPECT_NE(extract.err.find("unsafe entry name"), std::string::npos) << extract.err;
        EXPECT_EQ(Snapshot(folder.Path() / "jail"), (std::map<std::u16string, std::string> { { u"out", "<folder>" } }));
        EXPECT_FALSE(fs::exists(folder.Path() / "evil.txt"));
        EXPECT_FALSE(fs::exists("C:evil.txt"));

        ToolRun check = RunTool(folder, { "test", archive });
        EXPECT_EQ(check.status, 1);
        EXPECT_NE(check.out.find("unsafe entry name"), std::string::npos) << check.out;
    }
}

/// `depth` folders named `name`, one inside the other, with the file "f" at the bottom.
CraftedEntry NestedFolders(const std::string& name, int depth)
{
    CraftedEntry inner = File("f", "deep");
    for (int level = 0; level < depth; ++level)
        inner = Folder(name, { inner });
    return inner;
}

/// `count` copies of `unit`.
std::string Repeated(const std::string& unit, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += unit;
    return text;
}

// `test` promises what `extract` will do, so the two apply one check: a name or a path that
// the file systems cannot hold is refused by both, before anything is written, and one they
// can hold is accepted by both. Lengths are counted in UTF-16 units (Windows) and in bytes of
// UTF-8 (Linux), never in the archive's own bytes: 表 is two bytes in code page 932 and three
// in UTF-8, ｱ one and three.
TEST(ArchiveToolRunTest, TestAndExtractAgreeOnNamesAndPathsTheSystemCannotHold)
{
    const std::string kanji = "\x95\x5C"; // 表
    const std::string halfWidth = "\xB1"; // ｱ
    struct Case {
        const char* what;
        CraftedEntry entry;
        const char* refusal; ///< a phrase both commands report; null when both accept
    };
    const char* kName = "longer than a file name may be";
    const char* kPath = "the path is too long for the file system";
    const Case cases[] = {
        { "a name of 255 bytes", File(std::string(255, 'n'), "x"), nullptr },
        { "a name of 256 bytes", File(std::string(256, 'n'), "x"), kName },
        { "a folder name of 256 bytes", Folder(std::string(256, 'd'), { File("a", "x") }), kName },
        { "85 kanji: 255 bytes of UTF-8", File(Repeated(kanji, 85), "x"), nullptr },
        { "86 kanji: 172 bytes here, 258 in UTF-8", File(Repeated(kanji, 86), "x"), kName },
        { "255 half-width katakana: 765 bytes of UTF-8", File(Repeated(halfWidth, 255), "x"), kName },
        { "3 folders of 250 bytes", NestedFolders(std::string(250, 'd'), 3), nullptr },
        { "17 folders of 250 bytes: a path past 4,095", NestedFolders(std::string(250, 'd'), 17), kPath },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        std::string archive = folder.Narrow("long.ovra");
        CraftArchive(archive, { File("a.txt", "a"), c.entry });
        fs::create_directories(folder.Path() / "out");

        ToolRun check = RunTool(folder, { "test", archive });
        ToolRun extract = RunTool(folder, { "extract", archive, "-C", folder.Narrow("out"), "--no-progress" });
        EXPECT_EQ(check.status, extract.status) << "test: " << check.out << check.err << "extract: " << extract.err;
        if (c.refusal == nullptr) {
            EXPECT_EQ(check.status, 0) << check.out << check.err;
            EXPECT_EQ(extract.status, 0) << extract.err;
            continue;
        }
        EXPECT_EQ(check.status, 1);
        EXPECT_NE(check.out.find(c.refusal), std::string::npos) << check.out;
        EXPECT_EQ(extract.status, 1);
        EXPECT_TRUE(extract.OneErrorLine()) << extract.err;
        EXPECT_NE(extract.err.find(c.refusal), std::string::npos) << extract.err;
        EXPECT_TRUE(fs::is_empty(folder.Path() / "out")) << "nothing may be written";
    }
}

// A link placed in the target folder under a folder entry's name must not carry the entries
// below it elsewhere.
TEST(ArchiveToolRunTest, LinkInTheTargetFolderIsNotFollowed)
{
    TempFolder folder;
    fs::create_directories(folder.Path() / "elsewhere");
    fs::create_directories(folder.Path() / "out");
    std::error_code ec;
    fs::create_directory_symlink(folder.Path() / "elsewhere", folder.Path() / "out" / "sub", ec);
    if (ec)
        GTEST_SKIP() << "no symbolic links here: " << ec.message();
    std::string archive = folder.Narrow("link.ovra");
    CraftArchive(archive, { Folder("sub", { File("planted.txt", "x") }) });

    ToolRun extract = RunTool(folder, { "extract", archive, "-C", folder.Narrow("out") });
    EXPECT_EQ(extract.status, 1);
    EXPECT_TRUE(extract.OneErrorLine()) << extract.err;
    EXPECT_NE(extract.err.find("sub: is a link"), std::string::npos) << extract.err;
    EXPECT_TRUE(fs::is_empty(folder.Path() / "elsewhere"));
}

} // namespace
} // namespace archive_tool
