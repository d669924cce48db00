/*
 * Tests of the archive reader, run on archives built byte by byte by the test support helpers,
 * with some tests repeated on disk and in memory. Open must come first: it reads the root level's
 * "DirEntry" list. After that, OpenEntry, DescendDirectory and OpenRelative find entries by name,
 * folding only ASCII case. Calls return 0 on success and 1 when refused. OpenEntry enters the
 * entry's record one level below the directory; opening another entry or descending closes it
 * first. Damaged lists fail Open outright, while entries whose records cannot be where they claim
 * are still listed and fail only when entered.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "archive/tovra_archive.h"
#include "archive_examples.h"
#include "archive_test_support.h"
#include "archive_walker.h"

using namespace npl::test;

namespace {

// Fills an EDirectory through GetFileEntries and copies out the names in list order. EXPECT rather
// than ASSERT lets a failed listing give an empty vector so the calling test goes on and reports
// the difference.
std::vector<std::string> ListNames(const TOVRAArchive& archive)
{
    TOVRAArchive::EDirectory list;
    EXPECT_EQ(archive.GetFileEntries(&list), 0);
    std::vector<std::string> names;
    for (std::uint32_t i = 0; i < list.GetCount(); ++i)
        names.emplace_back(list.GetInfo(i)->GetName());
    return names;
}

// Opens, reads to the end and closes one entry, so the archive is back at its directory level with
// no entry open. The name is streamed into the failure message to show which open failed.
Bytes ReadEntry(TOVRAArchive& archive, const char* name)
{
    EXPECT_EQ(archive.OpenEntry(name, nullptr, 1), 0) << name;
    Bytes content = ReadAll(archive);
    EXPECT_EQ(archive.CloseEntry(), 0);
    return content;
}

// Takes the first buffer by value and returns the joined copy, so records can be chained inside
// brace initializers where Append's in-place form cannot be used.
Bytes Append2(Bytes first, const Bytes& second)
{
    Append(first, second);
    return first;
}

// The trailing zero is stored as part of the name, so "a.txt" gives a stored name length of 6, as
// the first test checks. A data offset counts from the start of the level, and attribute 0x10
// marks a folder in these tests.
EntryBytes Entry(const std::string& name, std::uint64_t length, std::uint64_t offset, std::uint32_t attribute = 0)
{
    EntryBytes entry;
    entry.name = name + std::string(1, '\0');
    entry.length = length;
    entry.dataOffset = offset;
    entry.attribute = attribute;
    return entry;
}

// Each TEST_P on this fixture runs once per medium; medium_ is built from the parameter before
// each test body runs.
class ArchiveReadTest : public ::testing::TestWithParam<Medium> {
protected:
    TestMedium medium_ { GetParam() };
};

INSTANTIATE_TEST_SUITE_P(Media, ArchiveReadTest, ::testing::Values(Medium::Disk, Medium::Memory), MediumName);

TEST_P(ArchiveReadTest, OneEntryExampleListsAndReadsItsFile)
{
    // The data offset 66 checked below follows the layout used throughout: 16 bytes of record
    // header, a 4-byte count, 40 fixed bytes per entry and then the 6 name bytes.
    ASSERT_EQ(kOneEntryArchive.size(), 151u);
    NPLFileObject& file = medium_.Load(kOneEntryArchive);
    TOVRAArchive archive;
    ASSERT_EQ(archive.Open(&file, nullptr), 0);

    TOVRAArchive::EDirectory list;
    ASSERT_EQ(archive.GetFileEntries(&list), 0);
    ASSERT_EQ(list.GetCount(), 1u);
    const FileInfo* info = list.GetInfo(0);
    EXPECT_STREQ(info->GetName(), "a.txt");
    EXPECT_EQ(info->GetNameLength(), 6u);
    EXPECT_EQ(info->length, 5u);
    EXPECT_EQ(info->dataOffset, 66u);
    EXPECT_EQ(info->attribute, 0u);
    EXPECT_EQ(info->time.second, 30);
    EXPECT_EQ(info->time.dayOfWeek, 2);
    EXPECT_EQ(info->time.month, 12);
    EXPECT_EQ(info->time.year, 2012);
    EXPECT_EQ(info->GetExtraInfo(), nullptr);

    ASSERT_EQ(archive.OpenEntry("a.txt", nullptr, 1), 0);
    EXPECT_EQ(archive.GetLargeLength(), 5u);
    EXPECT_EQ(archive.GetLength(), 5u);
    // Asking for 65536 bytes returns only 5, because reads stop at the entry's length.
    Bytes block(65536);
    ASSERT_EQ(archive.Read(block.data(), 65536), 5u);
    EXPECT_EQ(std::string(block.begin(), block.begin() + 5), "hello");
    EXPECT_EQ(archive.GetLargePosition(), 5u);
    EXPECT_EQ(archive.CloseEntry(), 0);
    EXPECT_EQ(archive.GetOpenEntry(), nullptr);
    // Closing when no entry is open still succeeds.
    EXPECT_EQ(archive.CloseEntry(), 0);
}

// Image views and other layered sources start the archive wherever the file stands.
TEST(ArchiveReadTest, OpensAtTheFilesCurrentPosition)
{
    // Eighteen bytes precede the archive, and the seek to 18 puts the file exactly at its start,
    // so offsets inside the archive do not count the leading bytes.
    Bytes bytes = ToBytes("some leading bytes");
    Append(bytes, kOneEntryArchive);
    auto file = MemoryFileWith(bytes);
    file->Seek(18, NPLFileObject::FromBegin);
    TOVRAArchive archive;
    ASSERT_EQ(archive.Open(file.get(), nullptr), 0);
    EXPECT_EQ(ToString(ReadEntry(archive, "a.txt")), "hello");
}

TEST(ArchiveReadTest, NamesAreFoundWithAsciiCaseFoldedAndNothingElse)
{
    Bytes archiveBytes = ArchiveBytes({ FileNode("a.txt", "A"), FileNode("ab", "B"), FileNode("abd", "D") });
    auto file = MemoryFileWith(archiveBytes);
    TOVRAArchive archive;
    ASSERT_EQ(archive.Open(file.get(), nullptr), 0);
    EXPECT_EQ(ToString(ReadEntry(archive, "A.TXT")), "A");
    // Neither a longer name, a shorter one nor a shared prefix matches; only ASCII case is
    // ignored, so "A.TXT" finds "a.txt".
    EXPECT_EQ(archive.OpenEntry("abc", nullptr, 1), 1);
    EXPECT_EQ(archive.GetCurrentDirectory()->FindEntry("abc"), nullptr);
    ASSERT_NE(archive.GetCurrentDirectory()->FindEntry("AbD"), nullptr);
    EXPECT_STREQ(archive.GetCurrentDirectory()->FindEntry("AbD")->GetName(), "abd");
    EXPECT_EQ(archive.OpenEntry("a.tx", nullptr, 1), 1);
    EXPECT_EQ(archive.OpenEntry("a.txt2", nullptr, 1), 1);
}

TEST(ArchiveReadTest, EntriesAreListedInNameOrderWhateverTheStoredOrder)
{
    // Stored as b, a, C; listed as a, b, C. Lower-case bytes above 'Z' fold, so C sorts after b;
    // a byte above 0x7F sorts after every letter.
    Bytes archiveBytes = ArchiveBytes(
        { FileNode("b", "2"), FileNode("a", "1"), FileNode("C", "3"), FileNode("\x83\x41", "4"), FileNode("_", "5") });
    auto file = MemoryFileWith(archiveBytes);
    TOVRAArchive archive;
    ASSERT_EQ(archive.Open(file.get(), nullptr), 0);
    // "_" is 0x5F, above every letter once lower case is folded, and below the byte 0x83.
    EXPECT_EQ(ListNames(archive), (std::vector<std::string> { "a", "b", "C", "_", "\x83\x41" }));
    EXPECT_EQ(ToString(ReadEntry(archive, "c")), "3");
    EXPECT_EQ(ToString(ReadEntry(archive, "\x83\x41")), "4");
}

// A root level whose first record is not the list fails Open, which leaves no directory and no
// record entered.
TEST(ArchiveReadTest, RootMustBeginWithTheDirectoryRecord)
{
    Bytes level = RecordBytes("filedata", ToBytes("x"));
    Append(level, RecordBytes("DirEntry", DirEntryData({})));
    auto file = MemoryFileWith(ArchiveWithRootLevel(level));
    TOVRAArchive archive;
    EXPECT_EQ(archive.Open(file.get(), nullptr), 1);
    EXPECT_EQ(archive.GetCurrentDirectory(), nullptr);
    EXPECT_EQ(archive.GetRecordDepth(), 0u);
}

TEST(ArchiveReadTest, EmptyDirectoryListsNothing)
{
    auto file = MemoryFileWith(ArchiveWithRootLevel(RecordBytes("DirEntry", DirEntryData({}))));
    TOVRAArchive archive;
    ASSERT_EQ(archive.Open(file.get(), nullptr), 0);
    TOVRAArchive::EDirectory list;
    EXPECT_EQ(archive.GetFileEntries(&list), 0);
    EXPECT_EQ(list.GetCount(), 0u);
}

TEST(ArchiveReadTest, NamesEndAtTheirFirstZeroAndMayBeEmpty)
{
    // Two entries: the unnamed one stores no name bytes and the cut one stores 8, so the list
    // record is 16 + 4 + 40 + 40 + 8 bytes long.
    const std::uint64_t dirSize = 16 + 4 + 40 + 40 + 8;
    EntryBytes unnamed = Entry("", 1, dirSize);
    unnamed.name.clear(); // name length field 0
    // Its data sits after the first data record, which is a 16-byte header plus one byte, hence
    // dirSize + 17.
    EntryBytes cut = Entry("", 1, dirSize + 17);
    cut.name = std::string("ab\0cdefg", 8); // stored length 8, zero after "ab"
    Bytes level = RecordBytes("DirEntry", DirEntryData({ unnamed, cut }));
    ASSERT_EQ(level.size(), dirSize);
    Append(level, RecordBytes("filedata", ToBytes("U")));
    Append(level, RecordBytes("filedata", ToBytes("C")));
    auto file = MemoryFileWith(ArchiveWithRootLevel(level));
    TOVRAArchive archive;
    ASSERT_EQ(archive.Open(file.get(), nullptr), 0);
    TOVRAArchive::EDirectory list;
    ASSERT_EQ(archive.GetFileEntries(&list), 0);
    ASSERT_EQ(list.GetCount(), 2u);
    EXPECT_STREQ(list.GetInfo(0)->GetName(), "");
    EXPECT_EQ(list.GetInfo(0)->GetNameLength(), 0u);
    EXPECT_STREQ(list.GetInfo(1)->GetName(), "ab");
    // The length counts "ab" and the zero that ends it, 3 bytes, not the 8 stored.
    EXPECT_EQ(list.GetInfo(1)->GetNameLength(), 3u);
    EXPECT_EQ(ToString(ReadEntry(archive, "")), "U");
    EXPECT_EQ(ToString(ReadEntry(archive, "AB")), "C");
}

TEST(ArchiveReadTest, ExtraInformationAndAllFieldsComeThrough)
{
    // The offset counts the 3 extra bytes and the 2 name bytes of "x" after the 40 fixed bytes.
    EntryBytes entry = Entry("x", 2, 16 + 4 + 40 + 3 + 2);
    entry.extra = std::string("\x01\x00\x02", 3);
    entry.attribute = 0x21; // other bits are carried
    entry.time[0] = 59;
    entry.year = 0xFFFF;
    Bytes level = RecordBytes("DirEntry", DirEntryData({ entry }));
    Append(level, RecordBytes("filedata", ToBytes("ok")));
    auto file = MemoryFileWith(ArchiveWithRootLevel(level));
    TOVRAArchive archive;
    ASSERT_EQ(archive.Open(file.get(), nullptr), 0);
    const FileInfo* info = archive.GetCurrentDirectory()->FindEntry("x");
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(info->GetExtraInfoLength(), 3u);
    EXPECT_EQ(std::memcmp(info->GetExtraInfo(), "\x01\x00\x02", 3), 0);
    EXPECT_EQ(info->attribute, 0x21u);
    EXPECT_EQ(info->time.second, 59);
    // The year comes through as stored, even at 0xFFFF.
    EXPECT_EQ(info->time.year, 0xFFFF);
    EXPECT_EQ(ToString(ReadEntry(archive, "x")), "ok");
}

// Two files in the root and a folder "sub" holding a file and a further folder "deeper", for tests
// that walk between levels.
Bytes TreeArchive()
{
    return ArchiveBytes({
        FileNode("root.txt", "root content"),
        DirectoryNode("sub", { FileNode("inner.bin", "inner"), DirectoryNode("deeper", { FileNode("z", "zz") }) }),
        FileNode("second", "22"),
    });
}

TEST_P(ArchiveReadTest, DescendingAndAscendingKeepsTheRootReadable)
{
    NPLFileObject& file = medium_.Load(TreeArchive());
    TOVRAArchive archive;
    ASSERT_EQ(archive.Open(&file, nullptr), 0);
    EXPECT_EQ(ToString(ReadEntry(archive, "root.txt")), "root content");

    // The directory name is matched with case folded, and the current directory keeps its stored
    // spelling "sub".
    ASSERT_EQ(archive.DescendDirectory("SUB", nullptr), 0);
    EXPECT_EQ(archive.GetDirectoryDepth(), 1u);
    EXPECT_EQ(std::string(archive.GetCurrentDirectory()->name.GetText()), "sub");
    EXPECT_EQ(ListNames(archive), (std::vector<std::string> { "deeper", "inner.bin" }));
    EXPECT_EQ(ToString(ReadEntry(archive, "inner.bin")), "inner");
    ASSERT_EQ(archive.DescendDirectory("deeper", nullptr), 0);
    EXPECT_EQ(ToString(ReadEntry(archive, "z")), "zz");
    // One record for the root level, one for each folder entered and one for the open entry "z":
    // three in all at this point.
    EXPECT_EQ(archive.GetRecordDepth(), 3u);
    EXPECT_EQ(archive.AscendDirectory(), 0);
    EXPECT_EQ(archive.AscendDirectory(), 0);
    EXPECT_EQ(archive.GetDirectoryDepth(), 0u);
    EXPECT_EQ(archive.GetRecordDepth(), 1u);

    EXPECT_EQ(ToString(ReadEntry(archive, "root.txt")), "root content");
    EXPECT_EQ(ToString(ReadEntry(archive, "second")), "22");
    // At the root there is nothing above: the archive stays where it is.
    EXPECT_EQ(archive.AscendDirectory(), 0);
    EXPECT_EQ(ListNames(archive), (std::vector<std::string> { "root.txt", "second", "sub" }));
}

// Opening a folder as a file, descending into a file, or naming something absent each return 1 and
// change neither the listing nor the record depth.
TEST(ArchiveReadTest, WrongKindOfEntryIsRefusedAndTheDirectoryStays)
{
    auto file = MemoryFileWith(TreeArchive());
    TOVRAArchive archive;
    ASSERT_EQ(archive.Open(file.get(), nullptr), 0);
    const std::vector<std::string> before = ListNames(archive);
    EXPECT_EQ(archive.OpenEntry("sub", nullptr, 1), 1);
    EXPECT_EQ(archive.GetOpenEntry(), nullptr);
    EXPECT_EQ(ListNames(archive), before);
    EXPECT_EQ(archive.DescendDirectory("root.txt", nullptr), 1);
    EXPECT_EQ(archive.DescendDirectory("missing", nullptr), 1);
    EXPECT_EQ(ListNames(archive), before);
    EXPECT_EQ(archive.GetRecordDepth(), 1u);
    EXPECT_EQ(ToString(ReadEntry(archive, "second")), "22");
}

TEST(ArchiveReadTest, OpeningAnotherEntryClosesTheFirst)
{
    auto file = MemoryFileWith(TreeArchive());
    TOVRAArchive archive;
    ASSERT_EQ(archive.Open(file.get(), nullptr), 0);
    ASSERT_EQ(archive.OpenEntry("root.txt", nullptr, 1), 0);
    char four[4];
    ASSERT_EQ(archive.Read(four, 4), 4u);
    // The open entry is one record below the root list.
    EXPECT_EQ(archive.GetRecordDepth(), 2u);
    ASSERT_EQ(archive.OpenEntry("second", nullptr, 1), 0);
    // Opening "second" first leaves "root.txt", so the depth stays at 2 instead of growing.
    EXPECT_EQ(archive.GetRecordDepth(), 2u);
    EXPECT_EQ(ToString(ReadAll(archive)), "22");
    // Moving down closes it as well.
    ASSERT_EQ(archive.DescendDirectory("sub", nullptr), 0);
    EXPECT_EQ(archive.GetOpenEntry(), nullptr);
    // Depth 2 here is the root plus "sub"'s level, with no entry open.
    EXPECT_EQ(archive.GetRecordDepth(), 2u);
}

TEST_P(ArchiveReadTest, OpenRelativeReadsStoredBytesAndLeavesTheArchiveAlone)
{
    NPLFileObject& file = medium_.Load(TreeArchive());
    TOVRAArchive archive;
    ASSERT_EQ(archive.Open(&file, nullptr), 0);
    ASSERT_EQ(archive.OpenEntry("root.txt", nullptr, 1), 0);
    char five[5];
    ASSERT_EQ(archive.Read(five, 5), 5u);

    // The name is matched with case folded, as for OpenEntry.
    FilePointer stored(archive.OpenRelative(u"SECOND", 0));
    ASSERT_NE(stored, nullptr);
    EXPECT_STREQ(stored->GetClassName(), "UDVFile");
    EXPECT_EQ(stored->GetLargeLength(), 2u);
    EXPECT_EQ(ToString(ReadAll(*stored)), "22");

    EXPECT_EQ(archive.GetOpenEntry(), archive.GetCurrentDirectory()->FindEntry("root.txt"));
    // "root " was read before the separate object was opened, so the archive's own entry goes on
    // from the same place.
    EXPECT_EQ(ToString(ReadAll(archive)), "content");
    EXPECT_EQ(archive.OpenRelative(u"missing", 0), nullptr);

    // A directory entry's record is its level, stored as it is.
    FilePointer level(archive.OpenRelative(u"sub", 0));
    ASSERT_NE(level, nullptr);
    Bytes levelBytes = ReadAll(*level);
    ASSERT_GE(levelBytes.size(), 8u);
    EXPECT_EQ(std::string(levelBytes.begin(), levelBytes.begin() + 8), "DirEntry");
}

TEST_P(ArchiveReadTest, SeeksInsideAnOpenEntryMoveTheNextRead)
{
    NPLFileObject& file = medium_.Load(TreeArchive());
    TOVRAArchive archive;
    ASSERT_EQ(archive.Open(&file, nullptr), 0);
    ASSERT_EQ(archive.OpenEntry("root.txt", nullptr, 1), 0);
    char text[16];
    ASSERT_EQ(archive.Read(text, 4), 4u);
    EXPECT_EQ(std::string(text, 4), "root");
    // After 4 bytes, moving one forward from the current position gives 5, skipping the space in
    // "root content".
    EXPECT_EQ(archive.Seek(1, NPLFileObject::FromCurrent), 5u);
    ASSERT_EQ(archive.Read(text, 3), 3u);
    EXPECT_EQ(std::string(text, 3), "con");
    // Three back from the end of the 12-byte entry is 9.
    EXPECT_EQ(archive.SeekLarge(-3, NPLFileObject::FromEnd), 9u);
    ASSERT_EQ(archive.Read(text, 16), 3u);
    EXPECT_EQ(std::string(text, 3), "ent");
    EXPECT_EQ(archive.GetLargePosition(), 12u);
    EXPECT_EQ(archive.Read(text, 16), 0u);
    // A seek past the end stops at the entry length, 12, and the read that follows returns
    // nothing.
    EXPECT_EQ(archive.SeekLarge(100, NPLFileObject::FromBegin), 12u);
    EXPECT_EQ(archive.Read(text, 16), 0u);
    EXPECT_EQ(archive.Seek(0, NPLFileObject::FromBegin), 0u);
    EXPECT_EQ(ToString(ReadAll(archive, 5)), "root content");
}

// The copy is a UDVFile over the entry's record that starts at the archive's position, 1, and
// reading it does not move the archive itself.
TEST(ArchiveReadTest, DuplicateOfAnOpenEntryReadsItsRecord)
{
    auto file = MemoryFileWith(kOneEntryArchive);
    TOVRAArchive archive;
    ASSERT_EQ(archive.Open(file.get(), nullptr), 0);
    ASSERT_EQ(archive.OpenEntry("a.txt", nullptr, 1), 0);
    archive.Seek(1, NPLFileObject::FromBegin);
    FilePointer copy(archive.Duplicate());
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy->GetClassName(), "UDVFile");
    EXPECT_EQ(ToString(ReadAll(*copy)), "ello");
    EXPECT_EQ(ToString(ReadAll(archive)), "ello");
}

TEST(ArchiveReadTest, ReadsStopAtTheEntryLengthEvenWhenTheRecordHoldsMore)
{
    // The entry says 3 bytes while its record holds 5; the entry length is what GetLargeLength
    // reports and where reads stop.
    Bytes level = RecordBytes("DirEntry", DirEntryData({ Entry("short", 3, 16 + 4 + 40 + 6) }));
    Append(level, RecordBytes("filedata", ToBytes("12345")));
    auto file = MemoryFileWith(ArchiveWithRootLevel(level));
    TOVRAArchive archive;
    ASSERT_EQ(archive.Open(file.get(), nullptr), 0);
    ASSERT_EQ(archive.OpenEntry("short", nullptr, 1), 0);
    EXPECT_EQ(archive.GetLargeLength(), 3u);
    EXPECT_EQ(ToString(ReadAll(archive, 1)), "123");
}

TEST(ArchiveReadTest, CodedEntriesAreRefusedUntilTheirDecodersExist)
{
    EntryBytes coded = Entry("coded", 5, 16 + 4 + 40 + 6);
    // Any entry with this coding type fails to open and leaves nothing entered.
    coded.encodeType = 0x80000010;
    Bytes level = RecordBytes("DirEntry", DirEntryData({ coded }));
    Append(level, RecordBytes("filedata", ToBytes("abcdefghi")));
    auto file = MemoryFileWith(ArchiveWithRootLevel(level));
    TOVRAArchive archive;
    ASSERT_EQ(archive.Open(file.get(), nullptr), 0);
    EXPECT_EQ(archive.OpenEntry("coded", nullptr, 1), 1);
    EXPECT_EQ(archive.GetRecordDepth(), 1u);
    EXPECT_EQ(archive.GetOpenEntry(), nullptr);
}

// Damage that a reader must refuse before it allocates for it or reads past what holds it.
TEST(ArchiveReadTest, DamagedRootDirectoryRecordsAreRefused)
{
    // Size of a list record holding one entry named "a": header, count, fixed part and 2 name
    // bytes.
    const std::uint64_t oneEntryDir = 16 + 4 + 40 + 2;
    struct Case {
        const char* what;
        Bytes level;
    };
    std::vector<Case> cases;
    {
        // Room for one entry, a count of a million.
        Bytes level = RecordBytes("DirEntry", DirEntryData({ Entry("a", 1, oneEntryDir) }, 1000000));
        Append(level, RecordBytes("filedata", ToBytes("x")));
        cases.push_back({ "count beyond the record", level });
    }
    {
        // No data follows the single entry for the other entries this count would need.
        Bytes level = RecordBytes("DirEntry", DirEntryData({ Entry("a", 1, oneEntryDir) }, 0xFFFFFFFF));
        cases.push_back({ "count of all ones", level });
    }
    {
        EntryBytes entry = Entry("a", 1, 0);
        entry.extraLength = 0x7FFFFFFF;
        cases.push_back({ "extra length beyond the record", RecordBytes("DirEntry", DirEntryData({ entry })) });
    }
    {
        EntryBytes entry = Entry("a", 1, 0);
        entry.extra = "ab";
        entry.extraLength = 4; // swallows the name length field
        cases.push_back({ "extra information over the name length", RecordBytes("DirEntry", DirEntryData({ entry })) });
    }
    {
        EntryBytes entry = Entry("a", 1, 0);
        // The stored name is "a" plus its zero, 2 bytes, so a length of 3 runs one byte past the
        // record.
        entry.nameLength = 3; // two name bytes stored
        cases.push_back({ "name length beyond the record", RecordBytes("DirEntry", DirEntryData({ entry })) });
    }
    {
        EntryBytes entry = Entry("a", 1, 0);
        entry.nameLength = 0xFFFFFFFF;
        cases.push_back({ "name length of all ones", RecordBytes("DirEntry", DirEntryData({ entry })) });
    }
    {
        Bytes data = DirEntryData({ Entry("a", 1, oneEntryDir) });
        // The record header declares one byte more than the data, and the data runs to the end of
        // the file, so the record cannot be all there.
        cases.push_back({ "directory record longer than the file", RecordBytes("DirEntry", data, data.size() + 1) });
    }
    {
        Bytes data = DirEntryData({ Entry("a", 1, oneEntryDir), Entry("b", 1, oneEntryDir) });
        // The last 3 bytes of the second entry are removed, so it ends past the record's end.
        data.resize(data.size() - 3);
        cases.push_back({ "entry cut off by the record end", RecordBytes("DirEntry", data) });
    }
    // Three bytes cannot hold the 4-byte count.
    cases.push_back({ "directory record without a count", RecordBytes("DirEntry", ToBytes("abc")) });
    cases.push_back({ "no directory record at all", Bytes() });

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto file = MemoryFileWith(ArchiveWithRootLevel(c.level));
        TOVRAArchive archive;
        // Each damaged list makes Open return 1 with no current directory.
        EXPECT_EQ(archive.Open(file.get(), nullptr), 1);
        EXPECT_EQ(archive.GetCurrentDirectory(), nullptr);
    }
}

TEST(ArchiveReadTest, EntriesWhoseDataCannotBeThereAreRefusedWhenOpened)
{
    // Three entries with 2 name bytes each after the count; a's record is 16 + 5 = 21 bytes long,
    // so b starts at dir + 21 and c 17 bytes after that.
    const std::uint64_t dir = 16 + 4 + 3 * 40 + 2 + 2 + 2;
    Bytes level = RecordBytes(
        "DirEntry", DirEntryData({ Entry("a", 6, dir), Entry("b", 1, dir + 21), Entry("c", 1, dir + 21 + 17) }));
    Append(level, RecordBytes("filedata", ToBytes("12345"))); // a: content shorter than its length
    Append(level, RecordBytes("filedata", ToBytes("1"))); // b: fine
    Append(level, RecordBytes("filedata", ToBytes("1"), 2)); // c: record runs past the file
    auto file = MemoryFileWith(ArchiveWithRootLevel(level));
    TOVRAArchive archive;
    ASSERT_EQ(archive.Open(file.get(), nullptr), 0);
    EXPECT_EQ(archive.OpenEntry("a", nullptr, 1), 1);
    EXPECT_EQ(archive.OpenEntry("c", nullptr, 1), 1);
    // Refused opens leave the archive at the root list, and the good entry b still reads.
    EXPECT_EQ(archive.GetRecordDepth(), 1u);
    EXPECT_EQ(ToString(ReadEntry(archive, "b")), "1");
}

// Entries whose records cannot be where their data offsets say, or that would read bytes of the
// archive out a second time, are listed with the rest; only entering them fails, and the
// others stay readable. Every level here has three entries named by one letter each, so its
// list ends at 20 + 3 * 42 bytes.
TEST(ArchiveReadTest, EntriesWhoseRecordsCannotBeThereAreListedAndRefusedAlone)
{
    // The list record ends 146 bytes into the level, where the first data record starts.
    const std::uint64_t list = 16 + 4 + 3 * 42;
    const Bytes subLevel = LevelBytes({ FileNode("z", "Z") });
    struct Case {
        const char* what;
        std::vector<EntryBytes> entries;
        Bytes records; ///< what follows the list in the level
        std::vector<std::string> refused;
    };
    // For each case, the entries listed in refused fail both to open and through OpenRelative, and
    // every other entry reads or descends normally.
    const std::vector<Case> cases = {
        { "data offset past the level",
            { Entry("a", 1, list), Entry("b", 1, list + 17 + 100), Entry("c", 1, list + 17) },
            Append2(RecordBytes("filedata", ToBytes("A")), RecordBytes("filedata", ToBytes("C"))), { "b" } },
        { "record header not whole inside the level",
            { Entry("a", 1, list), Entry("b", 1, list + 34 + 2), Entry("c", 1, list + 17) },
            Append2(Append2(RecordBytes("filedata", ToBytes("A")), RecordBytes("filedata", ToBytes("C"))), Bytes(10)),
            { "b" } },
        // What a writer leaves in an entry it listed and never wrote: the offset points at the
        // list itself, whose bytes must not come out as the entry's content.
        { "data offset 0", { Entry("a", 1, list), Entry("b", 7, 0), Entry("c", 1, list + 17) },
            Append2(RecordBytes("filedata", ToBytes("A")), RecordBytes("filedata", ToBytes("C"))), { "b" } },
        { "data offset inside the list", { Entry("a", 1, list), Entry("b", 1, 20), Entry("c", 1, list + 17) },
            Append2(RecordBytes("filedata", ToBytes("A")), RecordBytes("filedata", ToBytes("C"))), { "b" } },
        { "directory entry with data offset 0",
            { Entry("a", 1, list), Entry("b", 0, 0, 0x10), Entry("c", 1, list + 17) },
            Append2(RecordBytes("filedata", ToBytes("A")), RecordBytes("filedata", ToBytes("C"))), { "b" } },
        { "two files share one record", { Entry("a", 2, list), Entry("b", 2, list), Entry("c", 1, list + 18) },
            Append2(RecordBytes("filedata", ToBytes("AB")), RecordBytes("filedata", ToBytes("C"))), { "a", "b" } },
        { "two folders share one level",
            { Entry("a", 0, list, 0x10), Entry("b", 0, list, 0x10), Entry("c", 1, list + 16 + subLevel.size()) },
            Append2(RecordBytes("filedata", subLevel), RecordBytes("filedata", ToBytes("C"))), { "a", "b" } },
        // a's record says it runs on through b's.
        { "record reaching into the next one",
            { Entry("a", 5, list), Entry("b", 5, list + 21), Entry("c", 1, list + 42) },
            Append2(Append2(RecordBytes("filedata", ToBytes("AAAAA"), 21), RecordBytes("filedata", ToBytes("BBBBB"))),
                RecordBytes("filedata", ToBytes("C"))),
            { "a" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes level = RecordBytes("DirEntry", DirEntryData(c.entries));
        ASSERT_EQ(level.size(), list);
        Append(level, c.records);
        auto file = MemoryFileWith(ArchiveWithRootLevel(level));
        TOVRAArchive archive;
        ASSERT_EQ(archive.Open(file.get(), nullptr), 0);
        EXPECT_EQ(ListNames(archive), (std::vector<std::string> { "a", "b", "c" }));
        // Folder entries, attribute 0x10, are tried with DescendDirectory and the rest with
        // OpenEntry; a refused one must return 1 and any other 0.
        for (const EntryBytes& entry : c.entries) {
            const std::string name = entry.name.c_str();
            const bool refused = std::find(c.refused.begin(), c.refused.end(), name) != c.refused.end();
            const bool folder = entry.attribute == 0x10;
            SCOPED_TRACE(name);
            EXPECT_EQ(
                folder ? archive.DescendDirectory(name.c_str(), nullptr) : archive.OpenEntry(name.c_str(), nullptr, 1),
                refused ? 1 : 0);
            if (!refused) {
                if (folder)
                    EXPECT_EQ(ListNames(archive), (std::vector<std::string> { "z" }));
                else
                    EXPECT_EQ(ToString(ReadAll(archive)), std::string(entry.length, name[0] - 'a' + 'A'));
                EXPECT_EQ(folder ? archive.AscendDirectory() : archive.CloseEntry(), 0);
            }
            // After each entry, refused or not, the archive is back at the root with no entry
            // open.
            EXPECT_EQ(archive.GetRecordDepth(), 1u);
            EXPECT_EQ(archive.GetOpenEntry(), nullptr);
            // The names are plain ASCII, so widening byte by byte gives the same name for
            // OpenRelative.
            const std::u16string wide(name.begin(), name.end());
            std::unique_ptr<NPLFileObject> stored(archive.OpenRelative(wide.c_str(), 0));
            EXPECT_EQ(stored == nullptr, refused);
        }
    }
}

TEST(ArchiveReadTest, DamagedSubDirectoryIsRefusedAndTheArchiveStaysAtItsLevel)
{
    // The sub-directory's record holds a "DirEntry" record with a count it cannot hold.
    Bytes subLevel = RecordBytes("DirEntry", DirEntryData({}, 5));
    // Two entries: "bad" stores 4 name bytes and "f" 2, and f's record follows the 16-byte header
    // and body of bad's record.
    const std::uint64_t dir = 16 + 4 + 2 * 40 + 4 + 2;
    Bytes level = RecordBytes(
        "DirEntry", DirEntryData({ Entry("bad", 0, dir, 0x10), Entry("f", 1, dir + 16 + subLevel.size()) }));
    Append(level, RecordBytes("filedata", subLevel));
    Append(level, RecordBytes("filedata", ToBytes("F")));
    auto file = MemoryFileWith(ArchiveWithRootLevel(level));
    TOVRAArchive archive;
    ASSERT_EQ(archive.Open(file.get(), nullptr), 0);
    EXPECT_EQ(archive.DescendDirectory("bad", nullptr), 1);
    // The failed descent leaves the archive at the root, with f still readable.
    EXPECT_EQ(archive.GetDirectoryDepth(), 0u);
    EXPECT_EQ(archive.GetRecordDepth(), 1u);
    EXPECT_EQ(ListNames(archive), (std::vector<std::string> { "bad", "f" }));
    EXPECT_EQ(ToString(ReadEntry(archive, "f")), "F");
}

// A directory nested deeper than the bound is not entered, however the file was made.
TEST(ArchiveReadTest, NestingStopsAtTheDepthBound)
{
    Node node = FileNode("leaf", "L");
    // Two levels more than the bound, so the leaf lies out of reach.
    const std::uint32_t levels = TOVRAArchive::MaxDirectoryDepth + 2;
    for (std::uint32_t i = 0; i < levels; ++i)
        node = DirectoryNode("d", { node });
    auto file = MemoryFileWith(ArchiveBytes({ node }));
    TOVRAArchive archive;
    ASSERT_EQ(archive.Open(file.get(), nullptr), 0);
    std::uint32_t entered = 0;
    while (archive.DescendDirectory("d", nullptr) == 0)
        ++entered;
    EXPECT_EQ(entered, TOVRAArchive::MaxDirectoryDepth);
    EXPECT_EQ(archive.GetDirectoryDepth(), TOVRAArchive::MaxDirectoryDepth);
    // The root record plus one for each folder entered.
    EXPECT_EQ(archive.GetRecordDepth(), TOVRAArchive::MaxDirectoryDepth + 1);
    for (std::uint32_t i = 0; i < entered; ++i)
        EXPECT_EQ(archive.AscendDirectory(), 0);
    EXPECT_EQ(archive.GetRecordDepth(), 1u);

    archive.Close();

    // Open starts reading wherever the file stands, so the file is moved back to the archive's
    // start before the walk.
    file->Seek(0, NPLFileObject::FromBegin);
    const ArchiveWalk walk = WalkArchive(*file, false);
    EXPECT_EQ(walk.openResult, 0);
    EXPECT_EQ(walk.deepest, TOVRAArchive::MaxDirectoryDepth);
    // The walk stops at the folder past the bound and never reaches the leaf, so it counts no
    // files.
    EXPECT_EQ(walk.refused, 1u);
    EXPECT_EQ(walk.files, 0u);
}

TEST(ArchiveReadTest, EqualNamesInADamagedListAreAllKept)
{
    // Both names are 2 bytes with their zero; "X" starts after x's 17-byte record.
    const std::uint64_t dir = 16 + 4 + 2 * 40 + 2 + 2;
    Bytes level = RecordBytes("DirEntry", DirEntryData({ Entry("x", 1, dir), Entry("X", 1, dir + 17) }));
    Append(level, RecordBytes("filedata", ToBytes("1")));
    Append(level, RecordBytes("filedata", ToBytes("2")));
    auto file = MemoryFileWith(ArchiveWithRootLevel(level));
    TOVRAArchive archive;
    ASSERT_EQ(archive.Open(file.get(), nullptr), 0);
    // Both entries stay in the directory even though their names are equal once case is folded.
    EXPECT_EQ(archive.GetCurrentDirectory()->GetCount(), 2u);
    // A caller's list files entries by name, so the second replaces the first there.
    TOVRAArchive::EDirectory list;
    ASSERT_EQ(archive.GetFileEntries(&list), 0);
    EXPECT_EQ(list.GetCount(), 1u);
}

TEST(ArchiveReadTest, ClassIdentities)
{
    TOVRAArchive archive;
    EXPECT_STREQ(archive.GetClassName(), "TOVRAArchive");
    EXPECT_EQ(archive.IsKindOf("UDVFile"), 1);
    EXPECT_EQ(archive.IsKindOf("NPLFileObject"), 1);
    EXPECT_EQ(archive.DynamicCast(UDVFile::ClassName), &archive);

    // A FileInfo is built with a name before being handed with that name to the EFileName.
    auto* info = new FileInfo;
    ASSERT_EQ(info->SetName("n"), 0);
    TOVRAArchive::EFileName name("n", info);
    EXPECT_STREQ(name.GetClassName(), "TOVRAArchive::EFileName");
    EXPECT_EQ(name.IsKindOf("EString"), 1);
    EXPECT_EQ(name.IsKindOf("NPLObject"), 1);
    EXPECT_EQ(name.IsKindOf("EPtrArray"), 0);

    TOVRAArchive::EDirectory directory;
    // The directory list reports the class name of its base array rather than its own.
    EXPECT_STREQ(directory.GetClassName(), "EPtrArray");
    EXPECT_EQ(directory.IsKindOf("EPtrArray"), 1);
}

// With nothing opened, calls that need a directory return 1 or nullptr, while AscendDirectory and
// CloseEntry have nothing to undo and return 0.
TEST(ArchiveReadTest, ClosedArchiveRefusesEverything)
{
    TOVRAArchive archive;
    TOVRAArchive::EDirectory list;
    EXPECT_EQ(archive.GetFileEntries(&list), 1);
    EXPECT_EQ(archive.OpenEntry("a", nullptr, 1), 1);
    EXPECT_EQ(archive.DescendDirectory("a", nullptr), 1);
    EXPECT_EQ(archive.AscendDirectory(), 0);
    EXPECT_EQ(archive.CloseEntry(), 0);
    EXPECT_EQ(archive.OpenRelative(u"a", 0), nullptr);
    archive.Close();
}

} // namespace
