/*
 * Tests ScanFolder on real temporary folders: each test builds a tree on disk, scans it with an
 * EntryNameCodec and ScanOptions, then checks either the SourceTree (entry order, kinds, lengths,
 * totals) or the text of the ScanReport problems and warnings. Several tests scan the same root
 * more than once, reusing one tree and report, to show that changing only the codec or one option
 * turns a refusal into success.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/temp_folder.h"
#include "tools/archive_tool/folder_scan.h"

namespace archive_tool {
namespace {

using npl::test::TempFolder;
using npl::test::WriteWholeFile;

// Only maxNesting differs from a default ScanOptions; every other field keeps its default.
ScanOptions Nesting(int maxNesting)
{
    ScanOptions options;
    options.maxNesting = maxNesting;
    return options;
}

// Every line, the last included, ends in a newline, so an empty list gives an empty string; the
// result serves both as a failure message and as text to search.
std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

TEST(FolderScanTest, ListsInArchiveOrderWithKindsLengthsAndTotals)
{
    TempFolder folder;
    std::filesystem::path root = folder.Path() / "src";
    std::filesystem::create_directories(root / "b" / "inner");
    std::filesystem::create_directories(root / "empty");
    WriteWholeFile(root / "_under.txt", "12345");
    WriteWholeFile(root / "a.txt", "");
    WriteWholeFile(root / "b" / "inner" / "c.bin", std::string(70000, 'c'));
    WriteWholeFile(root / std::filesystem::path(u"\u65E5\u672C.txt"), "jp");

    SourceTree tree;
    ScanReport report;
    ASSERT_TRUE(ScanFolder(root, EntryNameCodec(kNamesShiftJis), ScanOptions {}, tree, report))
        << Joined(report.problems);
    ASSERT_EQ(tree.entries.size(), 5u);
    // 'a' folds to 'A' (0x41), below '_' (0x5F); the kanji bytes sort last.
    EXPECT_EQ(tree.entries[0].entryName, "a.txt");
    EXPECT_EQ(tree.entries[1].entryName, "b");
    EXPECT_EQ(tree.entries[2].entryName, "empty");
    EXPECT_EQ(tree.entries[3].entryName, "_under.txt");
    EXPECT_EQ(tree.entries[4].entryName, "\x93\xFA\x96\x7B.txt");
    EXPECT_TRUE(tree.entries[1].isFolder);
    EXPECT_TRUE(tree.entries[2].isFolder);
    EXPECT_TRUE(tree.entries[2].children.empty());
    ASSERT_EQ(tree.entries[1].children.size(), 1u);
    ASSERT_EQ(tree.entries[1].children[0].children.size(), 1u);
    EXPECT_EQ(tree.entries[1].children[0].children[0].length, 70000u);
    // Counts cover the whole tree, not just the top level: four files (the empty a.txt and the
    // nested c.bin included) and three folders (b, inner, empty); the scanned root itself is not
    // counted.
    EXPECT_EQ(tree.fileCount, 4u);
    EXPECT_EQ(tree.folderCount, 3u);
    // The empty a.txt adds nothing, so the total is 70000 + 5 + 2 = 70007.
    EXPECT_EQ(tree.totalBytes, 70000u + 5 + 2);
}

TEST(FolderScanTest, NameOutsideCodePage932IsRefusedWithAHintUnlessUtf8)
{
    TempFolder folder;
    std::filesystem::path root = folder.Path() / "src";
    std::filesystem::create_directories(root);
    WriteWholeFile(root / std::filesystem::path(u"caf\u00E9.txt"), "x");

    SourceTree tree;
    ScanReport report;
    // The é in the name has no code page 932 form, so the Shift_JIS scan fails and the problem
    // text points to the UTF-8 option.
    EXPECT_FALSE(ScanFolder(root, EntryNameCodec(kNamesShiftJis), ScanOptions {}, tree, report));
    EXPECT_NE(Joined(report.problems).find("--names utf-8"), std::string::npos) << Joined(report.problems);
    ASSERT_TRUE(ScanFolder(root, EntryNameCodec(kNamesUtf8), ScanOptions {}, tree, report)) << Joined(report.problems);
    ASSERT_EQ(tree.entries.size(), 1u);
    // Under the UTF-8 codec the é is stored as its two UTF-8 bytes C3 A9.
    EXPECT_EQ(tree.entries[0].entryName, "caf\xC3\xA9.txt");
}

TEST(FolderScanTest, NestingBeyondTheBoundIsRefused)
{
    TempFolder folder;
    std::filesystem::path root = folder.Path() / "src";
    std::filesystem::create_directories(root / "1" / "2" / "3");
    SourceTree tree;
    ScanReport report;
    // 1/2/3 lies three folders below the root, so a bound of 3 accepts the tree and a bound of 2
    // refuses it.
    EXPECT_TRUE(ScanFolder(root, EntryNameCodec(kNamesShiftJis), Nesting(3), tree, report)) << Joined(report.problems);
    EXPECT_FALSE(ScanFolder(root, EntryNameCodec(kNamesShiftJis), Nesting(2), tree, report));
    EXPECT_NE(Joined(report.problems).find("nested more than 2"), std::string::npos) << Joined(report.problems);
}

// Names that differ only in letter case are one file on Windows (and one name to the archive
// when the letters are ASCII); every such pair, and every other problem, is reported in one run.
TEST(FolderScanTest, EveryProblemIsReportedInOneRun)
{
    TempFolder folder;
    std::filesystem::path root = folder.Path() / "src";
    std::filesystem::create_directories(root / "sub");
    WriteWholeFile(root / "Read.me", "1");
    WriteWholeFile(root / "READ.ME", "2");
    WriteWholeFile(root / "sub" / std::filesystem::path(u"\u0391.txt"), "Greek capital alpha");
    WriteWholeFile(root / "sub" / std::filesystem::path(u"\u03B1.txt"), "Greek small alpha");
    WriteWholeFile(root / "sub" / "what?", "x");
    WriteWholeFile(root / "fine.txt", "x");
    // The root should hold four entries (Read.me, READ.ME, sub, fine.txt); a file system that
    // folds case merges the two Read names, leaving three, and the case under test cannot be
    // built.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(root))
        ++files;
    if (files < 4)
        GTEST_SKIP() << "this file system folds case itself";
    SourceTree tree;
    ScanReport report;
    EXPECT_FALSE(ScanFolder(root, EntryNameCodec(kNamesUtf8), ScanOptions {}, tree, report));
    // Three problems: the Read pair, the Greek alpha pair, and the name with '?'.
    ASSERT_EQ(report.problems.size(), 3u) << Joined(report.problems);
    std::string text = Joined(report.problems);
    EXPECT_NE(text.find("READ.ME and Read.me differ only in letter case"), std::string::npos) << text;
    // The phrase occurring at two different places shows that the Greek pair is reported too, not
    // only the ASCII one.
    EXPECT_NE(text.find("differ only in letter case"), text.rfind("differ only in letter case")) << text;
    EXPECT_NE(text.find("what?: the name contains a character Windows does not allow"), std::string::npos) << text;
}

// 表 is 95 5C and 表示 is 95 5C 8E A6: after the common prefix comes 0x8E, which a reader
// taking bytes as signed values orders before the end of the shorter name.
TEST(FolderScanTest, NamesContinuedByAHighByteAreRefusedUnlessAllowed)
{
    TempFolder folder;
    std::filesystem::path root = folder.Path() / "src";
    std::filesystem::create_directories(root);
    WriteWholeFile(root / std::filesystem::path(u"\u8868"), "1"); // 表
    WriteWholeFile(root / std::filesystem::path(u"\u8868\u793A"), "2"); // 表示
    WriteWholeFile(root / std::filesystem::path(u"\u8868.txt"), "3"); // continued by '.': no problem
    SourceTree tree;
    ScanReport report;
    EXPECT_FALSE(ScanFolder(root, EntryNameCodec(kNamesShiftJis), ScanOptions {}, tree, report));
    // Only the 表 and 表示 pair is a problem; 表.txt is continued by '.', not by a high byte.
    ASSERT_EQ(report.problems.size(), 1u) << Joined(report.problems);
    EXPECT_NE(report.problems[0].find("--allow-prefix-names"), std::string::npos) << report.problems[0];
    ScanOptions allowed;
    allowed.allowPrefixNames = true;
    EXPECT_TRUE(ScanFolder(root, EntryNameCodec(kNamesShiftJis), allowed, tree, report)) << Joined(report.problems);
    // With the option set, all three names are kept and the scan succeeds.
    EXPECT_EQ(tree.entries.size(), 3u);
}

TEST(FolderScanTest, LinksAreLeftOutWithAWarningUnlessFollowed)
{
    TempFolder folder;
    std::filesystem::path root = folder.Path() / "src";
    std::filesystem::create_directories(root);
    std::filesystem::create_directories(folder.Path() / "elsewhere");
    WriteWholeFile(folder.Path() / "elsewhere" / "x.txt", "x");
    std::error_code ec;
    // The error_code overload lets a system that forbids creating links skip the test instead of
    // throwing.
    std::filesystem::create_directory_symlink(folder.Path() / "elsewhere", root / "link", ec);
    if (ec)
        GTEST_SKIP() << "no symbolic links here: " << ec.message();
    SourceTree tree;
    ScanReport report;
    EXPECT_TRUE(ScanFolder(root, EntryNameCodec(kNamesShiftJis), ScanOptions {}, tree, report));
    // By default the link is left out entirely, and only a warning names the option that would
    // follow it.
    EXPECT_TRUE(tree.entries.empty());
    ASSERT_EQ(report.warnings.size(), 1u);
    EXPECT_NE(report.warnings[0].find("--follow-links"), std::string::npos) << report.warnings[0];

    ScanOptions follow;
    follow.followLinks = true;
    EXPECT_TRUE(ScanFolder(root, EntryNameCodec(kNamesShiftJis), follow, tree, report)) << Joined(report.problems);
    ASSERT_EQ(tree.entries.size(), 1u);
    // Followed, the link becomes one folder entry holding x.txt from the folder it points to.
    EXPECT_EQ(tree.entries[0].children.size(), 1u);

    // A link that leads nowhere is a problem only when links are followed.
    std::filesystem::create_symlink(folder.Path() / "missing", root / "dangling", ec);
    ASSERT_FALSE(ec);
    // Unfollowed, the dangling link is left out like the other link, so the scan still succeeds;
    // followed, it makes the scan fail.
    EXPECT_TRUE(ScanFolder(root, EntryNameCodec(kNamesShiftJis), ScanOptions {}, tree, report));
    EXPECT_FALSE(ScanFolder(root, EntryNameCodec(kNamesShiftJis), follow, tree, report));
    EXPECT_NE(Joined(report.problems).find("leads nowhere"), std::string::npos) << Joined(report.problems);
}

} // namespace
} // namespace archive_tool
