/*
 * Exercises ERawFile against real files in a temporary folder. It covers opening by narrow and
 * UTF-16 paths, failed opens that leave the object closed, how the path is recorded, reads,
 * writes, seeks and truncation, 64-bit positions, Duplicate, share flags and OpenRelative. Files
 * are prepared and checked with WriteWholeFile and ReadWholeFile, apart from the object under
 * test, so each expectation compares the object's answers with what is actually on disk. Open
 * returns 0 on success and 1 on failure throughout. Several tests branch on _WIN32 or the ANSI
 * code page, because Windows and POSIX differ in sharing, drives and name conversion.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "file/memory_file.h"
#include "file/raw_file.h"
#include "npl/platform/code_page.h"
#include "npl/platform/disk_file.h"
#include "tests/support/file_object_helpers.h"
#include "tests/support/temp_folder.h"

using npl::test::ReadWholeFile;
using npl::test::TempFolder;
using npl::test::WriteWholeFile;

namespace {

// The mode masks combine NPLFileObject flag bits, and tests compare GetOpenMode with them, so the
// object must report back exactly the mask it was given.
constexpr std::uint32_t kModeReadShared = NPLFileObject::modeRead | NPLFileObject::modeShareRead; // 0x12
constexpr std::uint32_t kModeCreateWrite = NPLFileObject::modeCreate | NPLFileObject::modeWrite; // 5
constexpr std::uint32_t kModeCreateReadWrite
    = NPLFileObject::modeCreate | NPLFileObject::modeRead | NPLFileObject::modeWrite; // 7

class RawFileTest : public ::testing::Test {
protected:
    TempFolder folder_;
};

TEST_F(RawFileTest, CreateModeEmptiesAnExistingFile)
{
    // The file is filled first, so the zero length right after Open shows that modeCreate empties
    // it rather than opening at the old end.
    WriteWholeFile(folder_.Path() / "out.bin", "old contents");
    ERawFile file;
    ASSERT_EQ(file.Open(folder_.Narrow("out.bin").c_str(), kModeCreateWrite), 0);
    EXPECT_EQ(file.GetOpenMode(), kModeCreateWrite);
    EXPECT_EQ(file.GetLength(), 0u);
    EXPECT_EQ(file.Write("new", 3), 3u);
    file.Close();
    EXPECT_EQ(ReadWholeFile(folder_.Path() / "out.bin"), "new");
}

TEST_F(RawFileTest, OpenExistingOnMissingFileFailsAndLeavesTheFileClosed)
{
    ERawFile file;
    EXPECT_EQ(file.Open(folder_.Narrow("missing.bin").c_str(), kModeReadShared), 1);
    EXPECT_FALSE(file.IsOpen());
    // Every query on the closed object gives an empty or zero answer instead of touching a handle.
    EXPECT_EQ(file.GetOpenMode(), 0u);
    EXPECT_TRUE(file.GetPath().IsEmpty());
    char byte = 0;
    EXPECT_EQ(file.Read(&byte, 1), 0u);
    EXPECT_EQ(file.GetLargeLength(), 0u);
    // A read-only open must never create the file it failed to find.
    EXPECT_FALSE(std::filesystem::exists(folder_.Path() / "missing.bin"));
}

// A UTF-16 path reaches the system whole, even where the ANSI code page (932 under Wine) has no
// character for it; the recorded path is then empty rather than a '?' that names another file.
TEST_F(RawFileTest, WidePathOpensFilesTheAnsiCodePageCannotName)
{
    const std::filesystem::path name(u"caf\u00E9 \u0416.bin"); // é and Ж: not in code page 932
    WriteWholeFile(folder_.Path() / name, "wide");
    ERawFile file;
    // OpenWide takes the UTF-16 text directly, so no narrow conversion stands between the name and
    // the system.
    ASSERT_EQ(file.OpenWide((folder_.Path() / name).u16string().c_str(), kModeReadShared), 0);
    EXPECT_EQ(ReadString(file, 16), "wide");
    // Under code page 932 the name cannot be converted, so GetPath stays empty; with other code
    // pages it converts and a path is recorded.
    if (npl::platform::GetAnsiCodePage() == npl::platform::kCodePageShiftJis)
        EXPECT_TRUE(file.GetPath().IsEmpty());
    else
        EXPECT_FALSE(file.GetPath().IsEmpty());
    // Null, empty and missing wide paths fail the same way as their narrow forms.
    EXPECT_EQ(file.OpenWide(nullptr, kModeReadShared), 1);
    EXPECT_EQ(file.OpenWide(u"", kModeReadShared), 1);
    EXPECT_EQ(file.OpenWide((folder_.Path() / "missing.bin").u16string().c_str(), kModeReadShared), 1);
}

TEST_F(RawFileTest, NullAndEmptyPathsFail)
{
    ERawFile file;
    EXPECT_EQ(file.Open(nullptr, kModeCreateWrite), 1);
    EXPECT_EQ(file.Open("", kModeCreateWrite), 1);
    EXPECT_FALSE(file.IsOpen());
}

TEST_F(RawFileTest, WritingIntoAMissingFolderFailsWithoutCreatingIt)
{
    ERawFile file;
    // Creating makes only the file, never the folders above it.
    EXPECT_EQ(file.Open(folder_.Narrow("no-such-folder/out.bin").c_str(), kModeCreateWrite), 1);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(std::filesystem::exists(folder_.Path() / "no-such-folder"));
}

// Windows refuses to open a folder as a file; the POSIX layer must refuse it as well, or
// OpenRelative with an empty name would hand out an object over the folder.
TEST_F(RawFileTest, OpeningAFolderForReadingFails)
{
    ERawFile file;
    EXPECT_EQ(file.Open(folder_.Path().string().c_str(), kModeReadShared), 1);
    // Both spellings of the folder, with and without the separator, must be refused.
    EXPECT_EQ(file.Open(folder_.Narrow("").c_str(), kModeReadShared), 1); // with a trailing separator
    EXPECT_FALSE(file.IsOpen());
}

TEST_F(RawFileTest, ADriveTheSystemDoesNotKnowIsRefusedBeforeAnyOpen)
{
    char path[] = "Q:\\x.bin";
    char root[] = "Q:\\";
    // Tries the letters Q through Y and tests only the first one DiskDriveExists denies, rewriting
    // the first character of both buffers in place.
    for (char letter = 'Q'; letter <= 'Y'; ++letter) {
        root[0] = letter;
        if (!npl::platform::DiskDriveExists(root)) {
            path[0] = letter;
            ERawFile file;
            EXPECT_EQ(file.Open(path, kModeCreateWrite), 1);
            EXPECT_FALSE(file.IsOpen());
            EXPECT_EQ(file.Open(path, kModeReadShared), 1);
            // One unknown drive is enough, so the loop stops here rather than falling through to
            // the skip.
            return;
        }
    }
    GTEST_SKIP() << "every drive letter from Q to Y exists (POSIX has no drive letters)";
}

TEST_F(RawFileTest, FailedOpenKeepsTheRecordedPathAndCloseKeepsItToo)
{
    WriteWholeFile(folder_.Path() / "a.bin", "a");
    ERawFile file;
    ASSERT_EQ(file.Open(folder_.Narrow("a.bin").c_str(), kModeReadShared), 0);
    // The text is copied into a std::string because the later Open and Close must not be able to
    // change the value compared against.
    std::string recorded = file.GetPath().GetText();
    EXPECT_EQ(recorded, folder_.Narrow("a.bin"));
    // The failed Open leaves the path of the last successful Open in place rather than clearing
    // it.
    EXPECT_EQ(file.Open(folder_.Narrow("missing.bin").c_str(), kModeReadShared), 1);
    EXPECT_EQ(std::string(file.GetPath().GetText()), recorded);
    file.Close();
    EXPECT_EQ(std::string(file.GetPath().GetText()), recorded);
}

TEST_F(RawFileTest, OpenClosesThePreviousFileAndReadsTheNewOne)
{
    WriteWholeFile(folder_.Path() / "a.bin", "first");
    WriteWholeFile(folder_.Path() / "b.bin", "second");
    ERawFile file;
    ASSERT_EQ(file.Open(folder_.Narrow("a.bin").c_str(), NPLFileObject::modeRead), 0);
    // Opening again on the same object must release a.bin first; otherwise the second object below
    // would be refused, because modeRead alone asks for no sharing.
    ASSERT_EQ(file.Open(folder_.Narrow("b.bin").c_str(), NPLFileObject::modeRead), 0);
    EXPECT_EQ(ReadString(file, 100), "second");
    // The first file was opened without sharing: opening it again only works once it is closed.
    ERawFile again;
    EXPECT_EQ(again.Open(folder_.Narrow("a.bin").c_str(), NPLFileObject::modeRead), 0);
}

// A relative path is recorded absolute, "." steps dropped; a path longer than the first 256
// characters offered is recorded whole (the size the system asks for is offered next).
TEST_F(RawFileTest, RecordsTheAbsolutePathEvenBeyond256Characters)
{
    std::filesystem::path previous = std::filesystem::current_path();
    // The current folder is switched so that "./short.bin" and the bare long name resolve inside
    // the temporary folder; it is put back before the checks.
    std::filesystem::current_path(folder_.Path());
    std::string base = folder_.Path().string();
    // The name length makes base + separator + name exactly 258 characters: a 40-character base
    // gives a 217-character name, and 40 + 1 + 217 = 258, past the 256 offered first.
    std::string longName(258 - base.size() - 1, 'n');
    // Guards against a base so short that the single name component would reach 250 characters.
    ASSERT_LT(longName.size(), 250u);

    ERawFile file;
    EXPECT_EQ(file.Open("./short.bin", kModeCreateWrite), 0);
    std::string shortPath = file.GetPath().GetText();
    EXPECT_EQ(file.Open(longName.c_str(), kModeCreateWrite), 0);
    std::string longPath = file.GetPath().GetText();
    file.Close();
    std::filesystem::current_path(previous);

    EXPECT_EQ(shortPath, folder_.Narrow("short.bin"));
    EXPECT_EQ(longPath.size(), 258u);
    EXPECT_EQ(longPath, folder_.Narrow(longName));
}

TEST_F(RawFileTest, ReadsAndWritesReportTheBytesTheSystemMoved)
{
    WriteWholeFile(folder_.Path() / "data.bin", "abcdef");
    ERawFile reader;
    ASSERT_EQ(reader.Open(folder_.Narrow("data.bin").c_str(), kModeReadShared), 0);
    // Write on a read-only object reports 0 bytes moved.
    EXPECT_EQ(reader.Write("x", 1), 0u); // opened for reading only
    EXPECT_EQ(ReadString(reader, 4), "abcd");
    EXPECT_EQ(ReadString(reader, 100), "ef"); // short at the end
    EXPECT_EQ(ReadString(reader, 100), "");

    ERawFile writer;
    ASSERT_EQ(writer.Open(folder_.Narrow("w.bin").c_str(), kModeCreateWrite), 0);
    char byte = 0;
    // Read on a write-only object likewise reports 0.
    EXPECT_EQ(writer.Read(&byte, 1), 0u); // opened for writing only
}

TEST_F(RawFileTest, SeekFromTheEndIsSignExtended)
{
    WriteWholeFile(folder_.Path() / "data.bin", "abcdef");
    ERawFile file;
    ASSERT_EQ(file.Open(folder_.Narrow("data.bin").c_str(), kModeReadShared), 0);
    // From the end of a six-byte file, -1 lands at 5; read as an unsigned 32-bit value, that
    // offset would aim about 4 GiB past the end.
    EXPECT_EQ(file.Seek(-1, NPLFileObject::FromEnd), 5u);
    EXPECT_EQ(ReadString(file, 10), "f");
    // Reading "f" left the position at 6, and 6 - 4 = 2.
    EXPECT_EQ(file.Seek(-4, NPLFileObject::FromCurrent), 2u);
    EXPECT_EQ(ReadString(file, 1), "c");
    EXPECT_EQ(file.GetPosition(), 3u);
    EXPECT_EQ(file.GetLength(), 6u);
    EXPECT_EQ(file.GetLargeLength(), 6u);
}

TEST_F(RawFileTest, FailedSeeksGiveZeroAndKeepThePosition)
{
    WriteWholeFile(folder_.Path() / "data.bin", "abcdef");
    ERawFile file;
    ASSERT_EQ(file.Open(folder_.Narrow("data.bin").c_str(), kModeReadShared), 0);
    ASSERT_EQ(file.Seek(3, NPLFileObject::FromBegin), 3u);
    // -10 from the start and -10 from position 3 both land before zero, so both fail with 0.
    EXPECT_EQ(file.SeekLarge(-10, NPLFileObject::FromBegin), 0u);
    EXPECT_EQ(file.Seek(-10, NPLFileObject::FromCurrent), 0u);
    EXPECT_EQ(file.SeekLarge(1, 3), 0u); // no such origin
    // The failed seeks left the position at 3, so their 0 was the failure answer, not a move to
    // the start.
    EXPECT_EQ(file.GetLargePosition(), 3u);
    file.Close();
    // A closed object answers seeks and position queries with 0.
    EXPECT_EQ(file.SeekLarge(0, NPLFileObject::FromBegin), 0u);
    EXPECT_EQ(file.GetPosition(), 0u);
}

TEST_F(RawFileTest, SetEndOfFileCutsAtThePosition)
{
    ERawFile file;
    ASSERT_EQ(file.Open(folder_.Narrow("cut.bin").c_str(), kModeCreateReadWrite), 0);
    ASSERT_EQ(file.Write("0123456789", 10), 10u);
    ASSERT_EQ(file.Seek(4, NPLFileObject::FromBegin), 4u);
    // SetEndOfFile returns 0 on success and cuts at position 4, keeping "0123".
    EXPECT_EQ(file.SetEndOfFile(), 0);
    EXPECT_EQ(file.GetLength(), 4u);
    file.Close();
    EXPECT_EQ(ReadWholeFile(folder_.Path() / "cut.bin"), "0123");
    // With no file open it returns 1.
    EXPECT_EQ(file.SetEndOfFile(), 1);
}

// Files beyond 4 GiB, made sparse by writing one byte far out: every position and length is
// a full 64-bit value, and a low half of 0xFFFFFFFF is a position like any other, never the
// failure answer.
TEST_F(RawFileTest, PositionsAndLengthsBeyond4GiBAreFull64BitValues)
{
    constexpr std::uint64_t kFar = 0x100000007ull; // 4 GiB + 7: the low halves are small
    ERawFile file;
    ASSERT_EQ(file.Open(folder_.Narrow("big.bin").c_str(), kModeCreateReadWrite), 0);
    // Seeking past the end and writing one byte gives a length of kFar + 1 without writing the
    // bytes in between.
    ASSERT_EQ(file.SeekLarge(static_cast<std::int64_t>(kFar), NPLFileObject::FromBegin), kFar);
    ASSERT_EQ(file.Write("Z", 1), 1u);
    EXPECT_EQ(file.GetLargeLength(), kFar + 1);
    // The 32-bit getters give the low half: (0x100000007 + 1) & 0xFFFFFFFF = 8.
    EXPECT_EQ(file.GetLength(), 8u);
    EXPECT_EQ(file.GetLargePosition(), kFar + 1);
    EXPECT_EQ(file.GetPosition(), 8u);

    // 0xFFFFFFFF is a valid position here, and the call must return it rather than take it for the
    // failure value.
    EXPECT_EQ(file.SeekLarge(0xFFFFFFFFll, NPLFileObject::FromBegin), 0xFFFFFFFFull);
    EXPECT_EQ(file.GetLargePosition(), 0xFFFFFFFFull);
    EXPECT_EQ(file.GetPosition(), 0xFFFFFFFFu);
    // 0xFFFFFFFF + 0x100000000 = 0x1FFFFFFFF; the 32-bit Seek by 0 then reports only the low half,
    // 0xFFFFFFFF.
    EXPECT_EQ(file.SeekLarge(0x100000000ll, NPLFileObject::FromCurrent), 0x1FFFFFFFFull);
    EXPECT_EQ(file.GetLargePosition(), 0x1FFFFFFFFull);
    EXPECT_EQ(file.Seek(0, NPLFileObject::FromCurrent), 0xFFFFFFFFu);

    // -1 from an end of kFar + 1 gives kFar, whose low half is 7.
    EXPECT_EQ(file.Seek(-1, NPLFileObject::FromEnd), 7u);
    EXPECT_EQ(file.GetLargePosition(), kFar);
    EXPECT_EQ(ReadString(file, 4), "Z");
    // -(kFar + 1) from the end lands at 0, and the first byte, never written, reads back as zero.
    EXPECT_EQ(file.SeekLarge(-static_cast<std::int64_t>(kFar + 1), NPLFileObject::FromEnd), 0u);
    EXPECT_EQ(ReadString(file, 1), std::string(1, '\0'));
    file.Close();

    ERawFile reader;
    // Reopening shows that the 64-bit length was kept on disk, not just in the object.
    ASSERT_EQ(reader.Open(folder_.Narrow("big.bin").c_str(), kModeReadShared), 0);
    EXPECT_EQ(reader.GetLargeLength(), kFar + 1);
}

TEST_F(RawFileTest, DuplicateOfAReadableFileReadsFromTheStart)
{
    WriteWholeFile(folder_.Path() / "data.bin", "abcdef");
    auto source = std::make_unique<ERawFile>();
    ASSERT_EQ(source->Open(folder_.Narrow("data.bin").c_str(), kModeReadShared), 0);
    ASSERT_EQ(ReadString(*source, 4), "abcd");

    // Duplicate of a readable file reopens it: the copy starts at 0 with a position of its own,
    // while the source stays at 4.
    FilePointer copy(source->Duplicate());
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy->GetClassName(), "ERawFile");
    EXPECT_EQ(copy->GetOpenMode(), kModeReadShared);
    EXPECT_EQ(copy->GetPosition(), 0u);
    EXPECT_EQ(ReadString(*copy, 3), "abc");
    EXPECT_EQ(source->GetPosition(), 4u);
    EXPECT_EQ(ReadString(*source, 10), "ef");

    source.reset(); // the duplicate lives on by itself
    // The copy had read three bytes, so it continues with "def" after the source is gone.
    EXPECT_EQ(ReadString(*copy, 10), "def");
}

TEST_F(RawFileTest, DuplicateOfAWriteOnlyFileSharesThePositionAndNeverTruncates)
{
    ERawFile source;
    ASSERT_EQ(source.Open(folder_.Narrow("out.bin").c_str(), kModeCreateWrite), 0);
    ASSERT_EQ(source.Write("abc", 3), 3u);
    // For a write-only file the copy shares the source's position, so writes through either object
    // advance both, and the create flag does not empty the file a second time.
    FilePointer copy(source.Duplicate());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetOpenMode(), kModeCreateWrite);
    EXPECT_EQ(copy->GetPosition(), 3u);
    EXPECT_EQ(copy->Write("def", 3), 3u);
    EXPECT_EQ(source.GetPosition(), 6u);
    EXPECT_EQ(source.Write("g", 1), 1u);
    source.Close();
    // The copy keeps working after the source is closed; the final contents show all eight bytes
    // in write order.
    EXPECT_EQ(copy->Write("h", 1), 1u);
    copy.reset();
    EXPECT_EQ(ReadWholeFile(folder_.Path() / "out.bin"), "abcdefgh");
}

// Windows enforces the share flags; POSIX does not (see docs/platform.md).
TEST_F(RawFileTest, ShareFlagsDecideWhetherOthersMayOpenTheFile)
{
    WriteWholeFile(folder_.Path() / "data.bin", "abc");
    std::string path = folder_.Narrow("data.bin");
    ERawFile shared;
    ASSERT_EQ(shared.Open(path.c_str(), kModeReadShared), 0);
    ERawFile reader;
    // A second shared reader is allowed on every platform.
    EXPECT_EQ(reader.Open(path.c_str(), kModeReadShared), 0);
    reader.Close();
    ERawFile writer;
#ifdef _WIN32
    // Windows refuses the writer because the open holder shares only reading.
    EXPECT_EQ(writer.Open(path.c_str(), NPLFileObject::modeWrite | NPLFileObject::modeShareRead), 1);
#else
    EXPECT_EQ(writer.Open(path.c_str(), NPLFileObject::modeWrite | NPLFileObject::modeShareRead), 0);
#endif
    writer.Close();
    shared.Close();
    ERawFile exclusive;
    // modeRead alone asks for no sharing, so on Windows the later reader is refused.
    ASSERT_EQ(exclusive.Open(path.c_str(), NPLFileObject::modeRead), 0);
#ifdef _WIN32
    EXPECT_EQ(reader.Open(path.c_str(), kModeReadShared), 1);
#else
    EXPECT_EQ(reader.Open(path.c_str(), kModeReadShared), 0);
#endif
}

// A readable file whose sharing refuses the second open falls back to a duplicated handle,
// which shares the position. Only Windows refuses; POSIX reopens with a position of its own.
TEST_F(RawFileTest, DuplicateFallsBackToASharedHandleWhenTheReopenIsRefused)
{
    WriteWholeFile(folder_.Path() / "data.bin", "abcdef");
    ERawFile source;
    // Read and write without share flags, so Windows refuses a second open of the same file.
    ASSERT_EQ(source.Open(folder_.Narrow("data.bin").c_str(), NPLFileObject::modeRead | NPLFileObject::modeWrite), 0);
    ASSERT_EQ(ReadString(source, 2), "ab");
    FilePointer copy(source.Duplicate());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetOpenMode(), NPLFileObject::modeRead | NPLFileObject::modeWrite);
#ifdef _WIN32
    // The copy continues from the source's position 2, and reading through it moves the source to
    // 4.
    EXPECT_EQ(ReadString(*copy, 2), "cd");
    EXPECT_EQ(source.GetPosition(), 4u);
#else
    EXPECT_EQ(ReadString(*copy, 2), "ab");
    EXPECT_EQ(source.GetPosition(), 2u);
#endif
}

TEST_F(RawFileTest, DuplicateOfAClosedFileIsNull)
{
    WriteWholeFile(folder_.Path() / "data.bin", "abc");
    ERawFile file;
    // Duplicate answers null both before any Open and after Close.
    EXPECT_EQ(file.Duplicate(), nullptr);
    ASSERT_EQ(file.Open(folder_.Narrow("data.bin").c_str(), kModeReadShared), 0);
    file.Close();
    EXPECT_EQ(file.Duplicate(), nullptr);
}

class OpenRelativeTest : public RawFileTest {
protected:
    void SetUp() override
    {
        // Lays out game/patch.exe and game/data/a.bin and opens the exe, whose folder is the base
        // OpenRelative resolves names against.
        std::filesystem::create_directories(folder_.Path() / "game" / "data");
        WriteWholeFile(folder_.Path() / "game" / "patch.exe", "exe");
        WriteWholeFile(folder_.Path() / "game" / "data" / "a.bin", "entry a");
        ASSERT_EQ(exe_.Open((folder_.Path() / "game" / "patch.exe").string().c_str(), kModeReadShared), 0);
    }

    static std::u16string Wide(const std::string& text)
    {
        // Each char becomes one char16_t of the same value, which is UTF-16 only for ASCII text.
        return std::u16string(text.begin(), text.end()); // ASCII only
    }

    ERawFile exe_;
};

TEST_F(OpenRelativeTest, ANameWithFoldersIsTakenFromTheFilesFolder)
{
    FilePointer entry(exe_.OpenRelative(u"data\\a.bin", kModeReadShared));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(ReadString(*entry, 100), "entry a");
    EXPECT_EQ(entry->GetOpenMode(), kModeReadShared);

    // Slash and backslash both separate folders.
    FilePointer slashed(exe_.OpenRelative(u"data/a.bin", kModeReadShared));
    ASSERT_NE(slashed, nullptr);
    EXPECT_EQ(ReadString(*slashed, 100), "entry a");

    // A create mode through OpenRelative makes the file inside game/data.
    FilePointer created(exe_.OpenRelative(u"data\\new.bin", kModeCreateWrite));
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->Write("n", 1), 1u);
    created.reset();
    EXPECT_EQ(ReadWholeFile(folder_.Path() / "game" / "data" / "new.bin"), "n");
}

TEST_F(OpenRelativeTest, ARootedNameKeepsOnlyTheDrive)
{
    // The same file named from the root of its drive: "\...\game\data\a.bin".
    std::string absolute = (folder_.Path() / "game" / "data" / "a.bin").string();
    // Cuts the path at its first separator, dropping a drive prefix; a POSIX path already starts
    // with '/' and stays whole.
    std::string rooted = absolute.substr(absolute.find_first_of("\\/"));
    FilePointer entry(exe_.OpenRelative(Wide(rooted).c_str(), kModeReadShared));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(ReadString(*entry, 100), "entry a");
}

TEST_F(OpenRelativeTest, ANameWithADriveIsUsedUnchanged)
{
    // "X:y.bin" with X the current drive names y.bin in the current folder; POSIX has no
    // drives, and there the name is a plain relative file name "D:y.bin".
    std::string absolute = folder_.Path().string();
    // On Windows absolute[1] is ':', so the name is the drive letter and colon followed by y.bin,
    // and the file is written as y.bin in the current folder; elsewhere the file is literally
    // named "D:y.bin".
    std::string name = absolute[1] == ':' ? absolute.substr(0, 2) + "y.bin" : "D:y.bin";
    WriteWholeFile(folder_.Path() / (absolute[1] == ':' ? std::string("y.bin") : name), "drive relative");
    std::filesystem::path previous = std::filesystem::current_path();
    // The current folder is switched so that a drive-relative or plain relative name resolves into
    // the temporary folder.
    std::filesystem::current_path(folder_.Path());
    FilePointer entry(exe_.OpenRelative(Wide(name).c_str(), kModeReadShared));
    std::filesystem::current_path(previous);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(ReadString(*entry, 100), "drive relative");
}

TEST_F(OpenRelativeTest, AnEmptyNameNamesTheFolderAndYieldsNull)
{
    // The empty name resolves to the exe's folder, which cannot be opened as a file, so the answer
    // is null.
    EXPECT_EQ(exe_.OpenRelative(u"", kModeReadShared), nullptr);
    EXPECT_EQ(exe_.OpenRelative(nullptr, kModeReadShared), nullptr);
    EXPECT_EQ(exe_.OpenRelative(u"data\\missing.bin", kModeReadShared), nullptr);
}

// A file object without OpenRelative of its own hands the call to its parent file.
class ChildFile : public EMemoryFile {
public:
    // Sets the inherited parent_ member, which the default OpenRelative consults.
    void SetParent(NPLFileObject* parent) { parent_ = parent; }
};

TEST_F(OpenRelativeTest, TheDefaultDelegatesToTheParentFile)
{
    ChildFile child;
    // With no parent the default answers null.
    EXPECT_EQ(child.OpenRelative(u"data\\a.bin", kModeReadShared), nullptr);
    child.SetParent(&exe_);
    FilePointer entry(child.OpenRelative(u"data\\a.bin", kModeReadShared));
    ASSERT_NE(entry, nullptr);
    // The entry comes from the parent's own OpenRelative, so it is an ERawFile rather than a
    // memory file.
    EXPECT_STREQ(entry->GetClassName(), "ERawFile");
    EXPECT_EQ(ReadString(*entry, 100), "entry a");
}

// In code page 932 the trail byte of a double-byte character can be 0x5C, the backslash: it
// must not end the folder part of the recorded path.
TEST_F(RawFileTest, OpenRelativeKeepsDoubleByteCharactersWithBackslashTrailBytesWhole)
{
    unsigned previousCodePage = npl::platform::GetAnsiCodePage();
    // The test only runs when the process code page can be switched to 932.
    if (!npl::platform::SetAnsiCodePage(npl::platform::kCodePageShiftJis))
        GTEST_SKIP() << "the process code page is not 932";
    const char hyouSjis[] = "\x95\x5C"; // 表
#ifdef _WIN32
    // On Windows the folder name is built from the wide character; elsewhere the folder is named
    // with the same raw bytes the narrow path below uses.
    std::filesystem::path japanese = folder_.Path() / std::filesystem::path(L"\u8868");
#else
    std::filesystem::path japanese = folder_.Path() / std::filesystem::path(std::string(hyouSjis));
#endif
    std::filesystem::create_directories(japanese);
    WriteWholeFile(japanese / "patch.exe", "exe");
    WriteWholeFile(japanese / "a.bin", "inside");
    // A decoy a.bin one level up: if the 0x5C byte ended the folder part, OpenRelative would find
    // this file instead.
    WriteWholeFile(folder_.Path() / "a.bin", "outside");

    std::string exePath = folder_.Path().string() + static_cast<char>(std::filesystem::path::preferred_separator)
        + hyouSjis + static_cast<char>(std::filesystem::path::preferred_separator) + "patch.exe";
    ERawFile exe;
    ASSERT_EQ(exe.Open(exePath.c_str(), kModeReadShared), 0);
    FilePointer entry(exe.OpenRelative(u"a.bin", kModeReadShared));
    // A wide name that steps up and back into the same folder must also reach the inner file.
    FilePointer wideName(exe.OpenRelative(u"..\\\u8868\\a.bin", kModeReadShared));
    // The code page is restored before any assertion can return, so a failing check cannot leave
    // it set to 932.
    npl::platform::SetAnsiCodePage(previousCodePage);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(ReadString(*entry, 100), "inside");
    ASSERT_NE(wideName, nullptr);
    EXPECT_EQ(ReadString(*wideName, 100), "inside");
}

TEST(RawFileIdentity, AnswersAsADiskFileAndAFileObject)
{
    ERawFile file;
    EXPECT_STREQ(file.GetClassName(), "ERawFile");
    // IsKindOf answers 1 for the class's bases and 0 for a class outside its line; DynamicCast by
    // the base name returns the object's NPLFileObject view.
    EXPECT_EQ(file.IsKindOf("NPLFileObject"), 1);
    EXPECT_EQ(file.IsKindOf("NPLObject"), 1);
    EXPECT_EQ(file.IsKindOf("EMemoryFile"), 0);
    EXPECT_EQ(file.DynamicCast(NPLFileObject::ClassName), static_cast<NPLFileObject*>(&file));
    EXPECT_EQ(file.GetOpenMode(), 0u);
    EXPECT_FALSE(file.IsOpen());
}

} // namespace
