/*
 * Tests the archive writer. The caller hands TOVRAArchive::Open a newly created file and an
 * EDirectory of FileInfo entries. Each entry's content is then written through OpenEntry, Write
 * and CloseEntry, and sub-directories are entered with DescendDirectory and left with
 * AscendDirectory, each with its own list. The bytes produced are compared with fixed layouts, or
 * read back through WalkArchive and a reading TOVRAArchive. Some tests run on both disk and memory
 * media; others check refused calls, the depth bound, and files that refuse bytes, which make
 * Close return 1.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "archive/tovra_archive.h"
#include "archive_examples.h"
#include "archive_test_support.h"
#include "archive_walker.h"
#include "tests/support/exhausted_heap.h"

using namespace npl::test;

namespace {

/// A caller's entry for a list handed to the writer.
FileInfo MakeInfo(const std::string& name, std::uint32_t attribute = 0)
{
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only compile in functions returning
    // void; a failed SetName is recorded and the entry is still returned.
    FileInfo info;
    EXPECT_EQ(info.SetName(name.c_str()), 0);
    info.attribute = attribute;
    return info;
}

// The ASSERT returns from Add alone, not from the calling test, so a refused entry is reported
// while the test carries on with a shorter list.
void Add(TOVRAArchive::EDirectory& list, const FileInfo& info) { ASSERT_EQ(list.AddEntry(info), 0); }

// Every writing use in these tests passes 0 as OpenEntry's last argument, and every reading use
// passes 1.
void WriteEntry(TOVRAArchive& archive, const char* name, const std::string& content)
{
    ASSERT_EQ(archive.OpenEntry(name, nullptr, 0), 0) << name;
    // Write must report the whole content taken; a short count here is a test failure, not a
    // retry.
    EXPECT_EQ(archive.Write(content.data(), static_cast<std::uint32_t>(content.size())), content.size());
    EXPECT_EQ(archive.CloseEntry(), 0);
}

class ArchiveWriteTest : public ::testing::TestWithParam<Medium> {
protected:
    // Built from the test parameter, so each TEST_P body runs once per medium with its own fresh
    // TestMedium.
    TestMedium medium_ { GetParam() };
};

// MediumName turns each Medium value into the suffix of the generated test names.
INSTANTIATE_TEST_SUITE_P(Media, ArchiveWriteTest, ::testing::Values(Medium::Disk, Medium::Memory), MediumName);

TEST_P(ArchiveWriteTest, OneEntryArchiveIsTheExampleByteForByte)
{
    TOVRAArchive::EDirectory list;
    FileInfo info = MakeInfo("a.txt");
    // The same stamp appears in DestroyingTheWriterFinishesTheFile, since both must produce
    // kOneEntryArchive.
    info.time = FileTime { 30, 15, 10, 2, 11, 12, 2012 };
    info.length = 12345; // replaced when the entry is written
    info.dataOffset = 999; // likewise
    Add(list, info);

    // The archive lives in the inner block so its destruction finishes the file before Contents
    // reads it.
    NPLFileObject& file = medium_.Create();
    {
        TOVRAArchive archive;
        ASSERT_EQ(archive.Open(&file, &list), 0);
        EXPECT_TRUE(archive.IsWriting());
        ASSERT_EQ(archive.OpenEntry("a.txt", nullptr, 0), 0);
        EXPECT_EQ(archive.Write("hel", 3), 3u);
        // Position and length are both 3 after the first piece, which shows the entry's length
        // follows the writes as they come.
        EXPECT_EQ(archive.GetLargePosition(), 3u);
        EXPECT_EQ(archive.GetLargeLength(), 3u);
        EXPECT_EQ(archive.Write("lo", 2), 2u);
        EXPECT_EQ(archive.CloseEntry(), 0);
        EXPECT_EQ(archive.Close(), 0);
    }
    const Bytes written = medium_.Contents();
    EXPECT_EQ(written, kOneEntryArchive);
    // The caller's list is the caller's.
    EXPECT_EQ(list.GetInfo(0)->length, 12345u);

    NPLFileObject& input = medium_.Load(written);
    // WalkArchive reopens the written bytes; each entry pairs a path with its content.
    const ArchiveWalk walk = WalkArchive(input, true);
    ASSERT_EQ(walk.openResult, 0);
    ASSERT_EQ(walk.entries.size(), 1u);
    EXPECT_EQ(walk.entries[0].first, "a.txt");
    EXPECT_EQ(ToString(walk.entries[0].second), "hello");
}

TEST_P(ArchiveWriteTest, TreeRoundTripsAndMatchesTheIndependentLayout)
{
    // Written in the order the independent layout lists them, so the bytes must agree.
    const std::vector<Node> tree = {
        FileNode("alpha", "first file"),
        DirectoryNode(
            "beta", { DirectoryNode("deep", { FileNode("x", "") }), FileNode("inner", std::string(70000, 'i')) }),
        FileNode("gamma", "last"),
    };
    NPLFileObject& file = medium_.Create();
    {
        // The root list is filled in reverse name order, while content is written alphabetically;
        // the bytes still match ArchiveBytes(tree), so the list order given by the caller does not
        // reach the file.
        TOVRAArchive::EDirectory root;
        Add(root, MakeInfo("gamma"));
        // 0x10 is the attribute these tests give to directory entries.
        Add(root, MakeInfo("beta", 0x10));
        Add(root, MakeInfo("alpha"));
        TOVRAArchive archive;
        ASSERT_EQ(archive.Open(&file, &root), 0);
        WriteEntry(archive, "alpha", "first file");
        TOVRAArchive::EDirectory beta;
        Add(beta, MakeInfo("inner"));
        Add(beta, MakeInfo("deep", 0x10));
        // beta's list names "inner" before "deep", but "deep" is entered first, as the independent
        // layout expects.
        ASSERT_EQ(archive.DescendDirectory("beta", &beta), 0);
        TOVRAArchive::EDirectory deep;
        Add(deep, MakeInfo("x"));
        ASSERT_EQ(archive.DescendDirectory("deep", &deep), 0);
        // Two descends from the root give depth 2.
        EXPECT_EQ(archive.GetDirectoryDepth(), 2u);
        // An empty content still makes an entry; the walk finds "beta/deep/x".
        WriteEntry(archive, "x", "");
        ASSERT_EQ(archive.AscendDirectory(), 0);
        WriteEntry(archive, "inner", std::string(70000, 'i'));
        ASSERT_EQ(archive.AscendDirectory(), 0);
        WriteEntry(archive, "gamma", "last");
    }
    Bytes written = medium_.Contents();
    // The independent layout lists directory lengths as 0, as the writer keeps the caller's.
    EXPECT_EQ(written, ArchiveBytes(tree));

    NPLFileObject& input = medium_.Load(written);
    const ArchiveWalk walk = WalkArchive(input, true);
    ASSERT_EQ(walk.openResult, 0);
    EXPECT_EQ(walk.refused, 0u);
    EXPECT_EQ(walk.shortReads, 0u);
    // Six paths come back depth first: the three directories' own entries end in '/', which is why
    // "beta/" and "beta/deep/" appear alongside the files.
    ASSERT_EQ(walk.entries.size(), 6u);
    EXPECT_EQ(walk.entries[0].first, "alpha");
    EXPECT_EQ(walk.entries[1].first, "beta/");
    EXPECT_EQ(walk.entries[2].first, "beta/deep/");
    EXPECT_EQ(walk.entries[3].first, "beta/deep/x");
    EXPECT_EQ(walk.entries[4].first, "beta/inner");
    // 70000 bytes checks that a large entry survives intact.
    EXPECT_EQ(walk.entries[4].second, Bytes(70000, 'i'));
    EXPECT_EQ(ToString(walk.entries[5].second), "last");
}

TEST(ArchiveWriteTest, EntriesAreListedInNameOrderAndStoredInWritingOrder)
{
    TOVRAArchive::EDirectory list;
    Add(list, MakeInfo("b"));
    Add(list, MakeInfo("a"));
    // The return value of Create is deliberately discarded; a memory file of initial size 0 is
    // enough here.
    EMemoryFile file;
    (void)file.Create(0);
    {
        TOVRAArchive archive;
        ASSERT_EQ(archive.Open(&file, &list), 0);
        WriteEntry(archive, "b", "BB");
        WriteEntry(archive, "a", "A");
    }
    Bytes bytes = MemoryFileBytes(file);
    // Entries at 64 + 16 + 4: a first, then b.
    const std::size_t first = 64 + 16 + 4;
    // An entry record takes 40 bytes plus the name plus one more byte, so 42 for "a"; the second
    // entry therefore begins at 126.
    const std::size_t second = first + 40 + 2;
    // The name sits 40 bytes into its entry record, and "a" is found in the first slot although it
    // was written second.
    EXPECT_EQ(bytes[first + 40], 'a');
    EXPECT_EQ(bytes[second + 40], 'b');
    // Each entry's data offset is a 64-bit value 16 bytes into its record.
    const std::uint64_t offsetA = GetU64(bytes, first + 16);
    const std::uint64_t offsetB = GetU64(bytes, second + 16);
    // "b" was written first, so its data comes right after the two entry records: 16 + 4 + 84 =
    // 104.
    EXPECT_EQ(offsetB, 16u + 4 + 2 * 42);
    // "a" follows b's 16-byte record header and its 2 bytes "BB": 104 + 18 = 122.
    EXPECT_EQ(offsetA, offsetB + 16 + 2);

    // The same memory file object is read back, so its position must return to the start first.
    file.Seek(0, NPLFileObject::FromBegin);
    TOVRAArchive archive;
    ASSERT_EQ(archive.Open(&file, nullptr), 0);
    // Asking for "A" finds the entry written as "a", so lookup ignores case.
    ASSERT_EQ(archive.OpenEntry("A", nullptr, 1), 0);
    EXPECT_EQ(ToString(ReadAll(archive)), "A");
    ASSERT_EQ(archive.OpenEntry("B", nullptr, 1), 0);
    EXPECT_EQ(ToString(ReadAll(archive)), "BB");
}

TEST(ArchiveWriteTest, EntryNeverWrittenKeepsTheCallersOffsetAndLength)
{
    TOVRAArchive::EDirectory list;
    FileInfo untouched = MakeInfo("untouched");
    // The list is taken as the caller gave it: an entry never written keeps length 7 and offset 0.
    untouched.length = 7;
    untouched.dataOffset = 0;
    Add(list, untouched);
    Add(list, MakeInfo("written"));
    FileInfo sub = MakeInfo("sub", 0x10);
    // A directory's length is also the caller's value; the walker in the tree test relies on that
    // too.
    sub.length = 1234;
    Add(list, sub);
    EMemoryFile file;
    (void)file.Create(0);
    {
        TOVRAArchive archive;
        ASSERT_EQ(archive.Open(&file, &list), 0);
        WriteEntry(archive, "written", "w");
        ASSERT_EQ(archive.DescendDirectory("sub", nullptr), 0); // no list: an empty directory
    }
    file.Seek(0, NPLFileObject::FromBegin);
    TOVRAArchive archive;
    ASSERT_EQ(archive.Open(&file, nullptr), 0);
    // The archive reopened for reading has its root list as the current directory.
    const FileInfo* info = archive.GetCurrentDirectory()->FindEntry("untouched");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->length, 7u);
    EXPECT_EQ(info->dataOffset, 0u);
    // The directory's length is the caller's; its offset is where its record went.
    const FileInfo* directory = archive.GetCurrentDirectory()->FindEntry("sub");
    EXPECT_EQ(directory->length, 1234u);
    ASSERT_EQ(archive.DescendDirectory("sub", nullptr), 0);
    // The directory entered with no list reads back empty.
    EXPECT_EQ(archive.GetCurrentDirectory()->GetCount(), 0u);
}

TEST(ArchiveWriteTest, WrongKindOfEntryWritesNothing)
{
    TOVRAArchive::EDirectory list;
    // One entry of each kind, so that each refused call below targets a name that really exists in
    // the list.
    Add(list, MakeInfo("dir", 0x10));
    Add(list, MakeInfo("file"));
    FileInfo coded = MakeInfo("coded");
    coded.encodeType = 0x40000001; // no such encode type
    Add(list, coded);
    EMemoryFile file;
    (void)file.Create(0);
    TOVRAArchive archive;
    ASSERT_EQ(archive.Open(&file, &list), 0);
    // The length is taken after Open has written whatever it writes, so any bytes added by a
    // refused call would show as a change.
    const std::uint32_t length = file.GetLength();
    // Each of the four calls below returns 1: opening a directory as a file, descending into a
    // file, a name not in the list, and an unknown encode type.
    EXPECT_EQ(archive.OpenEntry("dir", nullptr, 0), 1);
    EXPECT_EQ(archive.DescendDirectory("file", nullptr), 1);
    EXPECT_EQ(archive.OpenEntry("missing", nullptr, 0), 1);
    EXPECT_EQ(archive.OpenEntry("coded", nullptr, 0), 1);
    EXPECT_EQ(file.GetLength(), length);
    // Depth 1 is the root record alone: no refused call left a record open.
    EXPECT_EQ(archive.GetRecordDepth(), 1u);
}

// The directory points at the later copy; the earlier one stays as unused space.
TEST(ArchiveWriteTest, WritingAnEntryTwiceKeepsTheSecondContent)
{
    TOVRAArchive::EDirectory list;
    Add(list, MakeInfo("twice"));
    EMemoryFile file;
    (void)file.Create(0);
    {
        TOVRAArchive archive;
        ASSERT_EQ(archive.Open(&file, &list), 0);
        WriteEntry(archive, "twice", "first");
        WriteEntry(archive, "twice", "second!");
    }
    Bytes bytes = MemoryFileBytes(file);
    // The total is 64 + 16 + 4 + 46 + (16 + 5) + (16 + 7) = 174. Both contents stay in the file,
    // and only the list's offset and length move to the later copy.
    EXPECT_EQ(bytes.size(), 64u + 16 + 4 + 46 + 16 + 5 + 16 + 7);
    file.Seek(0, NPLFileObject::FromBegin);
    TOVRAArchive archive;
    ASSERT_EQ(archive.Open(&file, nullptr), 0);
    // The entry's length is 7, from "second!", not 5 from "first".
    EXPECT_EQ(archive.GetCurrentDirectory()->FindEntry("twice")->length, 7u);
    ASSERT_EQ(archive.OpenEntry("twice", nullptr, 1), 0);
    EXPECT_EQ(ToString(ReadAll(archive)), "second!");
}

TEST(ArchiveWriteTest, FileWithoutCreateModeIsReadInstead)
{
    TOVRAArchive::EDirectory list;
    Add(list, MakeInfo("ignored"));
    TempFolder folder;
    WriteWholeFile(folder.Path() / "a.bin", ToString(kOneEntryArchive));
    ERawFile file;
    // The file is opened for reading and writing but not for creating.
    ASSERT_EQ(file.Open(folder.Narrow("a.bin").c_str(), NPLFileObject::modeRead | NPLFileObject::modeWrite), 0);
    TOVRAArchive archive;
    // Without create mode, Open reads the existing archive and ignores the list it is given, so
    // "ignored" never appears in the directory.
    ASSERT_EQ(archive.Open(&file, &list), 0);
    EXPECT_FALSE(archive.IsWriting());
    ASSERT_NE(archive.GetCurrentDirectory()->FindEntry("a.txt"), nullptr);
    EXPECT_EQ(archive.GetCurrentDirectory()->FindEntry("ignored"), nullptr);
    archive.Close();
    file.Close();
    // The file's bytes are unchanged after Close, so the list was never written.
    EXPECT_EQ(ToBytes(ReadWholeFile(folder.Path() / "a.bin")), kOneEntryArchive);
}

// A file created without write access takes no bytes: the header cannot be written.
TEST(ArchiveWriteTest, FileThatTakesNoBytesCannotBecomeAnArchive)
{
    TOVRAArchive::EDirectory list;
    Add(list, MakeInfo("a"));
    TempFolder folder;
    ERawFile file;
    ASSERT_EQ(file.Open(folder.Narrow("ro.bin").c_str(), NPLFileObject::modeCreate | NPLFileObject::modeRead), 0);
    {
        TOVRAArchive archive;
        // Open fails and leaves no current directory, and later entry calls are refused too.
        EXPECT_EQ(archive.Open(&file, &list), 1);
        EXPECT_EQ(archive.GetCurrentDirectory(), nullptr);
        EXPECT_EQ(archive.OpenEntry("a", nullptr, 0), 1);
    }
    FileHeader header;
    // A bare UDVFile container on the same file fails the same way, and the file still has length
    // 0.
    UDVFile::SetFileHeader(&header, TOVRAArchive::FileTypeId, nullptr);
    UDVFile container;
    EXPECT_EQ(container.Open(&file, &header), 1);
    EXPECT_EQ(container.GetCurrentRecord(), nullptr);
    EXPECT_EQ(file.GetLargeLength(), 0u);
}

TEST(ArchiveWriteTest, SeekingInsideAnEntryBeingWrittenLengthensIt)
{
    TOVRAArchive::EDirectory list;
    Add(list, MakeInfo("sparse"));
    EMemoryFile file;
    (void)file.Create(0);
    {
        TOVRAArchive archive;
        ASSERT_EQ(archive.Open(&file, &list), 0);
        ASSERT_EQ(archive.OpenEntry("sparse", nullptr, 0), 0);
        EXPECT_EQ(archive.Write("ab", 2), 2u);
        // Seeking past the end while writing extends the entry to 10 bytes, although only 2 have
        // been written.
        EXPECT_EQ(archive.SeekLarge(10, NPLFileObject::FromBegin), 10u);
        EXPECT_EQ(archive.GetLargeLength(), 10u);
        // Seeking back and writing overwrites in place: the position becomes 2 while the length
        // stays 10.
        EXPECT_EQ(archive.Seek(0, NPLFileObject::FromBegin), 0u);
        EXPECT_EQ(archive.Write("AB", 2), 2u);
        EXPECT_EQ(archive.GetLargePosition(), 2u);
        EXPECT_EQ(archive.CloseEntry(), 0);
    }
    file.Seek(0, NPLFileObject::FromBegin);
    TOVRAArchive archive;
    ASSERT_EQ(archive.Open(&file, nullptr), 0);
    ASSERT_EQ(archive.OpenEntry("sparse", nullptr, 1), 0);
    EXPECT_EQ(archive.GetLargeLength(), 10u);
    Bytes content = ReadAll(archive);
    ASSERT_EQ(content.size(), 10u);
    // Only the two overwritten bytes are checked; bytes 2 to 9 were never written.
    EXPECT_EQ(content[0], 'A');
    EXPECT_EQ(content[1], 'B');
}

TEST(ArchiveWriteTest, WriterStopsAtTheDepthBound)
{
    EMemoryFile file;
    (void)file.Create(0);
    TOVRAArchive::EDirectory level;
    // The same list, holding one directory "d", is reused at every level, so each level can
    // descend again.
    Add(level, MakeInfo("d", 0x10));
    {
        TOVRAArchive archive;
        ASSERT_EQ(archive.Open(&file, &level), 0);
        // Exactly MaxDirectoryDepth descends succeed.
        for (std::uint32_t i = 0; i < TOVRAArchive::MaxDirectoryDepth; ++i)
            ASSERT_EQ(archive.DescendDirectory("d", &level), 0) << i;
        const std::uint32_t length = file.GetLength();
        // The next descend is refused without adding bytes.
        EXPECT_EQ(archive.DescendDirectory("d", &level), 1);
        EXPECT_EQ(file.GetLength(), length);
        // Close finishes all levels.
    }
    file.Seek(0, NPLFileObject::FromBegin);
    // The walk finds MaxDirectoryDepth directories, nested that deep, all finished by the
    // destructor.
    const ArchiveWalk walk = WalkArchive(file, false);
    EXPECT_EQ(walk.openResult, 0);
    EXPECT_EQ(walk.directories, TOVRAArchive::MaxDirectoryDepth);
    EXPECT_EQ(walk.deepest, TOVRAArchive::MaxDirectoryDepth);
}

// Many entries in scrambled order, with extra information and stamps, through a disk file.
TEST(ArchiveWriteTest, ManyEntriesWithAllFieldsRoundTripOnDisk)
{
    // A fixed seed makes the contents the same on every run.
    std::mt19937 random(1234);
    TOVRAArchive::EDirectory list;
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i)
        names.push_back("file" + std::to_string((i * 7919) % 300) + ".dat");
    for (std::size_t i = 0; i < names.size(); ++i) {
        FileInfo info = MakeInfo(names[i]);
        info.attribute = 0x20;
        // The year 1990 + i differs for every entry, so a time read back can be matched to its
        // entry.
        info.time = FileTime { 1, 2, 3, 4, 5, 6, static_cast<std::uint16_t>(1990 + i) };
        const std::string extra = "x" + std::to_string(i);
        ASSERT_EQ(info.SetExtraInfo(extra.data(), static_cast<std::uint32_t>(extra.size())), 0);
        Add(list, info);
    }
    ASSERT_EQ(list.GetCount(), 300u);
    std::vector<std::string> contents(names.size());
    TempFolder folder;
    ERawFile file;
    ASSERT_EQ(file.Open(folder.Narrow("many.bin").c_str(), kModeCreate), 0);
    {
        TOVRAArchive archive;
        ASSERT_EQ(archive.Open(&file, &list), 0);
        for (std::size_t i = 0; i < names.size(); ++i) {
            // Contents are 0 to 599 bytes long, so some entries are empty.
            contents[i].resize(random() % 600);
            for (char& c : contents[i])
                c = static_cast<char>(random());
            WriteEntry(archive, names[i].c_str(), contents[i]);
        }
    }
    // The archive is closed and the file reopened read-only, so everything checked below comes
    // from disk.
    file.Close();
    ASSERT_EQ(file.Open(folder.Narrow("many.bin").c_str(), kModeRead), 0);
    TOVRAArchive archive;
    ASSERT_EQ(archive.Open(&file, nullptr), 0);
    TOVRAArchive::EDirectory read;
    ASSERT_EQ(archive.GetFileEntries(&read), 0);
    ASSERT_EQ(read.GetCount(), 300u);
    // Each name must compare strictly below the next one ignoring case, which shows the list is
    // sorted and has no duplicates.
    for (std::uint32_t i = 1; i < read.GetCount(); ++i)
        EXPECT_LT(read.GetAt(i - 1)->CompareNoCase(read.GetInfo(i)->GetName()), 0);
    for (std::size_t i = 0; i < names.size(); ++i) {
        const FileInfo* info = read.FindEntry(names[i].c_str());
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->attribute, 0x20u);
        EXPECT_EQ(info->time.year, 1990 + i);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(info->GetExtraInfo()), info->GetExtraInfoLength()),
            "x" + std::to_string(i));
        ASSERT_EQ(archive.OpenEntry(names[i].c_str(), nullptr, 1), 0);
        EXPECT_EQ(ToString(ReadAll(archive, 97)), contents[i]);
    }
}

TEST(ArchiveWriteTest, DestroyingTheWriterFinishesTheFile)
{
    TOVRAArchive::EDirectory list;
    Add(list, MakeInfo("a.txt"));
    // Same name and stamp as the first test, so the bytes can be compared with kOneEntryArchive.
    list.GetInfo(0)->time = FileTime { 30, 15, 10, 2, 11, 12, 2012 };
    EMemoryFile file;
    (void)file.Create(0);
    {
        TOVRAArchive archive;
        ASSERT_EQ(archive.Open(&file, &list), 0);
        ASSERT_EQ(archive.OpenEntry("a.txt", nullptr, 0), 0);
        ASSERT_EQ(archive.Write("hello", 5), 5u);
        // Neither CloseEntry nor Close.
    }
    EXPECT_EQ(MemoryFileBytes(file), kOneEntryArchive);
}

// An entry whose content the file refuses (a memory file that cannot grow, as a full disk)
// leaves an archive that must not pass for finished: Close says so.
class ArchiveRefusedWriteTest : public ExhaustedHeapTest { };

TEST_F(ArchiveRefusedWriteTest, ContentTheFileRefusesMakesCloseFail)
{
    // 16 << 20 is 16,777,216 bytes, far more than the memory file can get once the heap is
    // exhausted.
    const std::string content(16 << 20, 'x');
    TOVRAArchive::EDirectory list;
    Add(list, MakeInfo("a"));
    Add(list, MakeInfo("b"));
    EMemoryFile file;
    (void)file.Create(4096);
    TOVRAArchive archive;
    ASSERT_EQ(archive.Open(&file, &list), 0);
    // "a" is written before the heap is exhausted, so only "b" meets the refusal.
    WriteEntry(archive, "a", "small");

    Exhaust();
    ASSERT_EQ(archive.OpenEntry("b", nullptr, 0), 0);
    // Write takes fewer bytes than asked for, yet CloseEntry still returns 0; the failure only
    // shows at Close.
    EXPECT_LT(archive.Write(content.data(), static_cast<std::uint32_t>(content.size())), content.size());
    EXPECT_EQ(archive.CloseEntry(), 0);
    EXPECT_EQ(archive.Close(), 1);
}

// A sub-directory whose list the file refuses after its record was started: the writer leaves
// that record again, so the archive stays at the level where it was, and Close still reports the
// file incomplete.
TEST_F(ArchiveRefusedWriteTest, SubDirectoryListTheFileRefusesLeavesTheArchiveAtItsLevel)
{
    // Larger than the container's buffer, so that the refusal shows while the list is written.
    const std::vector<std::uint8_t> extra(UDVFile::WriteBufferSize + 1, 'e');
    TOVRAArchive::EDirectory subList;
    FileInfo big = MakeInfo("big");
    ASSERT_EQ(big.SetExtraInfo(extra.data(), static_cast<std::uint32_t>(extra.size())), 0);
    Add(subList, big);
    TOVRAArchive::EDirectory list;
    Add(list, MakeInfo("dir", FileInfo::AttributeDirectory));
    Add(list, MakeInfo("file"));
    EMemoryFile file;
    (void)file.Create(4096);
    TOVRAArchive archive;
    ASSERT_EQ(archive.Open(&file, &list), 0);

    // The heap keeps the pages of the last large block released for the next one: the
    // sub-directory's copy of the entry takes them, and the file finds none to grow into.
    void* spare = nplHeapAllocate(nullptr, 2 * UDVFile::WriteBufferSize, 0);
    // The spare block is taken before Exhaust and freed after it, so that only the pages this
    // block leaves free remain to be allocated.
    ASSERT_NE(spare, nullptr);
    Exhaust();
    nplHeapFree(nullptr, spare, 0);
    // The descend fails after its record was started, and the archive returns to the root level.
    EXPECT_EQ(archive.DescendDirectory("dir", &subList), 1);
    EXPECT_EQ(archive.GetRecordDepth(), 1u);
    EXPECT_EQ(archive.GetDirectoryDepth(), 0u);
    ASSERT_NE(archive.GetCurrentDirectory(), nullptr);
    // The root list is still current and still holds "file".
    EXPECT_NE(archive.GetCurrentDirectory()->FindEntry("file"), nullptr);
    EXPECT_EQ(archive.Close(), 1);
}

TEST(ArchiveWriteTest, CallerListsReplaceEntriesOfTheSameName)
{
    TOVRAArchive::EDirectory list;
    FileInfo first = MakeInfo("Name");
    first.length = 1;
    FileInfo second = MakeInfo("NAME");
    second.length = 2;
    // "Name" and "NAME" differ only in case, so the second replaces the first: the count is 2 and
    // the survivor has length 2.
    Add(list, first);
    Add(list, MakeInfo("a"));
    Add(list, second);
    ASSERT_EQ(list.GetCount(), 2u);
    // The list is kept in name order, so "a" comes before "NAME".
    EXPECT_STREQ(list.GetInfo(1)->GetName(), "NAME");
    EXPECT_EQ(list.GetInfo(1)->length, 2u);

    TOVRAArchive::EDirectory copy;
    FileInfo extra = MakeInfo("b");
    Add(copy, extra);
    // AddEntries merges the other list into this one, keeping the name order.
    ASSERT_EQ(copy.AddEntries(&list), 0);
    ASSERT_EQ(copy.GetCount(), 3u);
    EXPECT_STREQ(copy.GetInfo(0)->GetName(), "a");
    EXPECT_STREQ(copy.GetInfo(1)->GetName(), "b");
    EXPECT_STREQ(copy.GetInfo(2)->GetName(), "NAME");
    // Copies are independent of their source.
    EXPECT_NE(copy.GetInfo(2), list.GetInfo(1));
    // The name pointers differ too, so each copy owns its own name storage.
    EXPECT_NE(copy.GetInfo(2)->GetName(), list.GetInfo(1)->GetName());
}

} // namespace
