#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/tovra_archive.h"
#include "archive_test_support.h"
#include "codec/bshf_buffer.h"
#include "coded_archive.h"
#include "tests/codec/codec_streams.h"

using namespace npl::test;

namespace {

constexpr std::uint32_t kCodedTypes[]
    = { FileInfo::EncodeTovraCode, FileInfo::EncodeBshfCrypt, FileInfo::EncodeTovraCrypt };

std::string TypeName(std::uint32_t type) { return FileInfo::EncodeTypeKeyword(type); }

/// Writes `root` into a fresh memory file and opens the result for reading.
class MemoryArchive {
public:
    explicit MemoryArchive(const std::vector<CodedNode>& root)
    {
        (void)file_.Create(0);
        EXPECT_TRUE(WriteCodedArchive(file_, root));
        bytes_ = MemoryFileBytes(file_);
        (void)file_.Seek(0, NPLFileObject::FromBegin);
        EXPECT_EQ(archive.Open(&file_, nullptr), 0);
    }

    /// The stored bytes of the "filedata" record of the root entry `name`.
    Bytes RecordOf(const char* name) const
    {
        const FileInfo* info = archive.GetCurrentDirectory()->FindEntry(name);
        const std::size_t start = 64 + info->dataOffset; // the root level starts after the file header
        const std::uint64_t length = GetU64(bytes_, start + 8);
        return Bytes(bytes_.begin() + static_cast<std::ptrdiff_t>(start + 16),
            bytes_.begin() + static_cast<std::ptrdiff_t>(start + 16 + length));
    }
    const Bytes& ArchiveBytes() const { return bytes_; }

private:
    EMemoryFile file_;
    Bytes bytes_;

public:
    /// Declared after the file beneath it, so that it is closed first.
    TOVRAArchive archive;
};

/// The content of the open entry, asked for in pieces of `piece` bytes.
std::string ReadContent(TOVRAArchive& archive, std::uint32_t piece) { return ToString(ReadAll(archive, piece)); }

/// An archive whose root has one entry `name` with the given encode type and stored record.
Bytes ArchiveWithRecord(const std::string& name, std::uint32_t encodeType, std::uint64_t length, const Bytes& record)
{
    EntryBytes entry;
    entry.name = name + std::string(1, '\0');
    entry.encodeType = encodeType;
    entry.length = length;
    entry.dataOffset = 16 + 4 + 40 + entry.name.size();
    Bytes level = RecordBytes("DirEntry", DirEntryData({ entry }));
    Append(level, RecordBytes("filedata", record));
    return ArchiveWithRootLevel(level);
}

Bytes ChecksumOf(const std::string& content)
{
    Bytes sum(4, 0);
    for (std::size_t i = 0; i < content.size(); ++i)
        sum[i % 4] ^= static_cast<std::uint8_t>(content[i]);
    return sum;
}

// Every coded type, in both modes, at the sizes around the decoders' buffer and the cipher's
// block, read in pieces that end anywhere.
TEST(CodedEntryTest, EveryTypeReadsBackInBothModesAndAnyPieceSize)
{
    const std::size_t sizes[] = { 0, 1, 31, 32, 33, 65535, 65536, 65537, 200000 };
    for (std::uint32_t type : kCodedTypes) {
        std::vector<CodedNode> root;
        for (std::size_t size : sizes)
            root.push_back(CodedFile("f" + std::to_string(size), type, SampleContent(size, 7 + size)));
        MemoryArchive stored(root);
        for (const CodedNode& node : root) {
            SCOPED_TRACE(TypeName(type) + " " + node.name);
            EXPECT_EQ(stored.archive.GetCurrentDirectory()->FindEntry(node.name.c_str())->length, node.content.size());
            for (std::uint32_t piece : { 1u, 7u, 16384u, 65536u, 300000u }) {
                if (piece < 16384 && node.content.size() > 70000)
                    continue; // the small pieces are covered by the sizes around the buffer
                ASSERT_EQ(stored.archive.OpenEntry(node.name.c_str(), nullptr, 1), 0);
                EXPECT_EQ(stored.archive.GetLargeLength(), node.content.size());
                EXPECT_EQ(ReadContent(stored.archive, piece), node.content) << "piece " << piece;
                EXPECT_EQ(stored.archive.GetLargePosition(), node.content.size());
                EXPECT_EQ(stored.archive.CloseEntry(), 0);
            }
            ASSERT_EQ(stored.archive.OpenEntry(node.name.c_str(), nullptr, 0), 0);
            EXPECT_EQ(stored.archive.GetLargeLength(), node.content.size());
            EXPECT_EQ(ReadContent(stored.archive, 65536), node.content);
            EXPECT_EQ(stored.archive.CloseEntry(), 0);
            EXPECT_EQ(stored.archive.GetRecordDepth(), 1u);
        }
    }
}

TEST(CodedEntryTest, ChecksumIsStoredAfterTheStreamAndEnforced)
{
    const std::string content = "\x01\x02\x03\x04\x05";
    MemoryArchive stored(
        { CodedFile("five", FileInfo::EncodeTovraCode, content), CodedFile("empty", FileInfo::EncodeTovraCode, "") });
    const Bytes record = stored.RecordOf("five");
    EXPECT_EQ(Bytes(record.end() - 4, record.end()), (Bytes { 0x04, 0x02, 0x03, 0x04 }));
    const Bytes empty = stored.RecordOf("empty");
    EXPECT_EQ(Bytes(empty.end() - 4, empty.end()), Bytes(4, 0));

    // An entry not read to its end leaves a running checksum that differs.
    ASSERT_EQ(stored.archive.OpenEntry("five", nullptr, 1), 0);
    char four[4];
    ASSERT_EQ(stored.archive.Read(four, 4), 4u);
    EXPECT_EQ(stored.archive.GetLargePosition(), 4u);
    EXPECT_EQ(stored.archive.CloseEntry(), 1);
    EXPECT_EQ(stored.archive.GetOpenEntry(), nullptr);

    // An empty entry closes clean without a read; decoded whole it is an empty file.
    ASSERT_EQ(stored.archive.OpenEntry("empty", nullptr, 1), 0);
    EXPECT_EQ(stored.archive.CloseEntry(), 0);
    ASSERT_EQ(stored.archive.OpenEntry("empty", nullptr, 0), 0);
    EXPECT_EQ(stored.archive.GetLargeLength(), 0u);
    EXPECT_EQ(stored.archive.Read(four, 4), 0u);
    EXPECT_EQ(stored.archive.CloseEntry(), 0);
}

TEST(CodedEntryTest, EncipheredEntryIsWholeBlocksAndItsChecksum)
{
    const std::string content = SampleContent(40, 3);
    MemoryArchive stored({ CodedFile("forty", FileInfo::EncodeBshfCrypt, content) });
    const Bytes record = stored.RecordOf("forty");
    ASSERT_EQ(record.size(), 68u);
    EXPECT_EQ(Bytes(record.end() - 4, record.end()), ChecksumOf(content));
    ASSERT_EQ(stored.archive.OpenEntry("forty", nullptr, 1), 0);
    EXPECT_EQ(ReadContent(stored.archive, 1000), content);
    EXPECT_EQ(stored.archive.CloseEntry(), 0);
}

// One changed bit anywhere in the stored checksum fails the entry in either mode.
TEST(CodedEntryTest, FlippedChecksumBitFailsBothModes)
{
    for (std::uint32_t type : kCodedTypes) {
        SCOPED_TRACE(TypeName(type));
        const std::string content = SampleContent(5000, 11);
        MemoryArchive stored({ CodedFile("x", type, content) });
        Bytes bytes = stored.ArchiveBytes();
        bytes[bytes.size() - 2] ^= 0x10; // the entry's record ends the file
        auto file = MemoryFileWith(bytes);
        TOVRAArchive archive;
        ASSERT_EQ(archive.Open(file.get(), nullptr), 0);
        EXPECT_EQ(archive.OpenEntry("x", nullptr, 0), 1);
        EXPECT_EQ(archive.GetOpenEntry(), nullptr);
        EXPECT_EQ(archive.GetRecordDepth(), 1u);
        ASSERT_EQ(archive.OpenEntry("x", nullptr, 1), 0);
        EXPECT_EQ(ReadContent(archive, 4096), content);
        EXPECT_EQ(archive.CloseEntry(), 1);
        EXPECT_EQ(archive.GetRecordDepth(), 1u);
    }
}

// The pass phrase belongs to each entry; a wrong one is found by the checksum (or by the
// model decoder giving up), never by delivering wrong bytes as good.
TEST(CodedEntryTest, PassPhrasesArePerEntryAndAWrongOneFails)
{
    const std::string content = SampleContent(3000, 5);
    MemoryArchive stored({ CodedFile("a", FileInfo::EncodeBshfCrypt, content, "secret"),
        CodedFile("b", FileInfo::EncodeTovraCrypt, content, "other one"),
        CodedFile("c", FileInfo::EncodeTovraCrypt, content, nullptr) });
    TOVRAArchive& archive = stored.archive;
    const struct {
        const char* name;
        const char* right;
        const char* wrong;
    } cases[] = { { "a", "secret", "secreT" }, { "b", "other one", nullptr }, { "c", "V", "W" } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::uint32_t streaming : { 0u, 1u }) {
            ASSERT_EQ(archive.OpenEntry(c.name, c.right, streaming), 0);
            EXPECT_EQ(ReadContent(archive, 999), content);
            EXPECT_EQ(archive.CloseEntry(), 0);
        }
        EXPECT_EQ(archive.OpenEntry(c.name, c.wrong, 0), 1);
        EXPECT_EQ(archive.GetOpenEntry(), nullptr);
        ASSERT_EQ(archive.OpenEntry(c.name, c.wrong, 1), 0);
        EXPECT_NE(ReadContent(archive, 999), content);
        EXPECT_EQ(archive.CloseEntry(), 1);
    }
    // No pass phrase and an empty one both mean the default one.
    for (const char* none : { static_cast<const char*>(nullptr), "" }) {
        ASSERT_EQ(archive.OpenEntry("c", none, 0), 0);
        EXPECT_EQ(ReadContent(archive, 999), content);
        EXPECT_EQ(archive.CloseEntry(), 0);
    }
}

class StoppingArchive : public TOVRAArchive {
public:
    int OnProgress(std::uint32_t done, std::uint32_t total) override
    {
        calls.push_back(done);
        EXPECT_EQ(total, expectedTotal);
        return calls.size() == stopAtCall ? 7 : 0;
    }
    std::vector<std::uint32_t> calls;
    std::size_t stopAtCall = 0;
    std::uint32_t expectedTotal = 0;
};

TEST(CodedEntryTest, ProgressFollowsTheWholeEntryDecodingAndCanStopIt)
{
    const std::string content = SampleContent(40000, 9);
    EMemoryFile file;
    (void)file.Create(0);
    ASSERT_TRUE(WriteCodedArchive(file, { CodedFile("big", FileInfo::EncodeTovraCrypt, content) }));
    (void)file.Seek(0, NPLFileObject::FromBegin);
    StoppingArchive archive;
    archive.expectedTotal = 40000;
    ASSERT_EQ(archive.Open(&file, nullptr), 0);

    ASSERT_EQ(archive.OpenEntry("big", nullptr, 0), 0);
    EXPECT_EQ(archive.calls, (std::vector<std::uint32_t> { 16384, 32768, 40000 }));
    EXPECT_EQ(archive.CloseEntry(), 0);

    for (std::size_t stop : { 1u, 3u }) {
        archive.calls.clear();
        archive.stopAtCall = stop;
        EXPECT_EQ(archive.OpenEntry("big", nullptr, 0), 7);
        EXPECT_EQ(archive.calls.size(), stop);
        EXPECT_EQ(archive.GetOpenEntry(), nullptr);
        EXPECT_EQ(archive.GetRecordDepth(), 1u);
    }
    // Streaming never calls it.
    archive.calls.clear();
    ASSERT_EQ(archive.OpenEntry("big", nullptr, 1), 0);
    EXPECT_EQ(ReadContent(archive, 65536), content);
    EXPECT_EQ(archive.CloseEntry(), 0);
    EXPECT_TRUE(archive.calls.empty());
}

TEST(CodedEntryTest, WholeEntryIsSoughtFreelyWithinItsContent)
{
    const std::string content = SampleContent(1000, 13);
    MemoryArchive stored({ CodedFile("e", FileInfo::EncodeTovraCode, content) });
    TOVRAArchive& archive = stored.archive;
    ASSERT_EQ(archive.OpenEntry("e", nullptr, 0), 0);
    EXPECT_EQ(ReadContent(archive, 100), content);
    EXPECT_EQ(archive.SeekLarge(0, NPLFileObject::FromBegin), 0u);
    EXPECT_EQ(ReadContent(archive, 333), content);
    EXPECT_EQ(archive.Seek(-10, NPLFileObject::FromEnd), 990u);
    EXPECT_EQ(ReadContent(archive, 4), content.substr(990));
    // Beyond the end it stops at the end: the entry never grows.
    EXPECT_EQ(archive.SeekLarge(5000, NPLFileObject::FromBegin), 1000u);
    EXPECT_EQ(archive.GetLargeLength(), 1000u);
    EXPECT_EQ(archive.SeekLarge(-5000, NPLFileObject::FromCurrent), 0u);
    std::unique_ptr<NPLFileObject> copy(archive.Duplicate());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(ToString(ReadAll(*copy)), content);
    EXPECT_EQ(archive.CloseEntry(), 0);
}

// A streaming decoder runs front to back: a seek cannot move it, and a duplicate of the stored
// bytes would read coded bytes as content.
TEST(CodedEntryTest, StreamingEntryIsNeitherSoughtNorDuplicated)
{
    const std::string content = SampleContent(1000, 17);
    MemoryArchive stored({ CodedFile("s", FileInfo::EncodeBshfCrypt, content) });
    TOVRAArchive& archive = stored.archive;
    ASSERT_EQ(archive.OpenEntry("s", nullptr, 1), 0);
    char head[10];
    ASSERT_EQ(archive.Read(head, 10), 10u);
    EXPECT_EQ(archive.GetLargePosition(), 10u);
    EXPECT_EQ(archive.SeekLarge(0, NPLFileObject::FromBegin), 10u);
    EXPECT_EQ(archive.Seek(3, NPLFileObject::FromCurrent), 10u);
    EXPECT_EQ(archive.Duplicate(), nullptr);
    EXPECT_EQ(archive.Write("x", 1), 0u);
    EXPECT_EQ(std::string(head, 10) + ReadContent(archive, 77), content);
    EXPECT_EQ(archive.CloseEntry(), 0);
}

// What a coded record states is checked against the record before it is used.
TEST(CodedEntryTest, ImpossibleCodedRecordsAreRefused)
{
    const struct {
        const char* what;
        std::uint32_t type;
        std::uint64_t length;
        Bytes record;
        std::uint32_t streaming;
    } cases[] = {
        { "no room for the checksum", FileInfo::EncodeTovraCode, 0, Bytes(3, 0), 1 },
        { "empty record", FileInfo::EncodeBshfCrypt, 0, Bytes(), 0 },
        { "enciphered content longer than its blocks", FileInfo::EncodeBshfCrypt, 33, Bytes(36, 0), 1 },
        { "whole entry of 4 GiB", FileInfo::EncodeTovraCode, 0x100000000ull, Bytes(12, 0), 0 },
        { "whole entry beyond 4 GiB", FileInfo::EncodeTovraCrypt, 0x1234567890ull, Bytes(68, 0), 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto file = MemoryFileWith(ArchiveWithRecord("x", c.type, c.length, c.record));
        TOVRAArchive archive;
        ASSERT_EQ(archive.Open(file.get(), nullptr), 0);
        EXPECT_EQ(archive.OpenEntry("x", nullptr, c.streaming), 1);
        EXPECT_EQ(archive.GetOpenEntry(), nullptr);
        EXPECT_EQ(archive.GetRecordDepth(), 1u);
    }
}

// A damaged stream ends the content early: streaming reads fall short and whole-entry mode
// fails, whatever length the directory claims.
TEST(CodedEntryTest, DamagedStreamEndsEarly)
{
    const std::string content = SampleContent(20000, 21);
    Bytes stream = ToBytes(EncodeStream(content, CodecChain::Model, 1));
    stream.resize(stream.size() / 2);
    Append(stream, ChecksumOf(content));
    for (std::uint64_t claimed : { std::uint64_t { 20000 }, std::uint64_t { 0xFFFFFFFF } }) {
        auto file = MemoryFileWith(ArchiveWithRecord("x", FileInfo::EncodeTovraCode, claimed, stream));
        TOVRAArchive archive;
        ASSERT_EQ(archive.Open(file.get(), nullptr), 0);
        EXPECT_EQ(archive.OpenEntry("x", nullptr, 0), 1);
        ASSERT_EQ(archive.OpenEntry("x", nullptr, 1), 0);
        const std::string got = ReadContent(archive, 4096);
        EXPECT_LT(got.size(), content.size());
        EXPECT_EQ(got, content.substr(0, got.size()));
        EXPECT_EQ(archive.CloseEntry(), 1);
    }
}

// The writer gives the chained entry's decoder its last word in one more block, so that even
// a decoder that needs every word delivered finds it.
TEST(CodedEntryTest, ChainedEntryOfWholeBlocksGetsOneMoreBlock)
{
    const std::string content = ContentWithBlockLongModelStream();
    const std::string model = EncodeStream(content, CodecChain::Model, 1);
    MemoryArchive stored({ CodedFile("chain", FileInfo::EncodeTovraCrypt, content, "pw") });
    const Bytes record = stored.RecordOf("chain");
    ASSERT_EQ(record.size(), model.size() + TVIBshfBuffer::BlockSize + 4);
    const std::string blocks(record.begin(), record.end() - 4);
    const std::string deciphered = DecodeStream(blocks, CodecChain::Bshf, blocks.size(), 65536, "pw");
    EXPECT_EQ(deciphered.substr(0, model.size()), model);
    EXPECT_EQ(deciphered.substr(model.size(), 4), std::string(4, '\0'));

    for (std::uint32_t streaming : { 0u, 1u }) {
        ASSERT_EQ(stored.archive.OpenEntry("chain", "pw", streaming), 0);
        EXPECT_EQ(ReadContent(stored.archive, 65536), content);
        EXPECT_EQ(stored.archive.CloseEntry(), 0);
    }
}

// Archives from writers that did not add the block still read to their last byte, also when
// the entry is the last thing in the file and on disk.
TEST(CodedEntryTest, ChainedEntryWithoutTheExtraBlockReadsAtTheEndOfAFile)
{
    const std::string content = ContentWithBlockLongModelStream();
    Bytes record = ToBytes(EncodeStream(content, CodecChain::ModelThenBshf, 1));
    ASSERT_EQ(record.size() % TVIBshfBuffer::BlockSize, 0u);
    Append(record, ChecksumOf(content));
    for (Medium medium : { Medium::Disk, Medium::Memory }) {
        TestMedium place(medium);
        NPLFileObject& file
            = place.Load(ArchiveWithRecord("chain", FileInfo::EncodeTovraCrypt, content.size(), record));
        TOVRAArchive archive;
        ASSERT_EQ(archive.Open(&file, nullptr), 0);
        for (std::uint32_t streaming : { 0u, 1u }) {
            ASSERT_EQ(archive.OpenEntry("chain", nullptr, streaming), 0);
            EXPECT_EQ(ReadContent(archive, 65536), content);
            EXPECT_EQ(archive.CloseEntry(), 0);
        }
    }
}

TEST(CodedEntryTest, WritingReportsBytesTakenAndCannotSeek)
{
    EMemoryFile file;
    (void)file.Create(0);
    TOVRAArchive archive;
    TOVRAArchive::EDirectory list;
    ASSERT_TRUE(ListLevel({ CodedFile("c", FileInfo::EncodeTovraCrypt, "") }, list));
    ASSERT_EQ(archive.Open(&file, &list), 0);
    ASSERT_EQ(archive.OpenEntry("c", "pw", 0), 0);
    EXPECT_EQ(archive.Write("hello world", 11), 11u);
    EXPECT_EQ(archive.GetLargePosition(), 11u);
    EXPECT_EQ(archive.GetLargeLength(), 11u);
    EXPECT_EQ(archive.SeekLarge(0, NPLFileObject::FromBegin), 11u);
    EXPECT_EQ(archive.SetEndOfFile(), 1);
    EXPECT_EQ(archive.Duplicate(), nullptr);
    char back[4];
    EXPECT_EQ(archive.Read(back, 4), 0u);
    EXPECT_EQ(archive.Write("!", 1), 1u);
    EXPECT_EQ(archive.CloseEntry(), 0);
    EXPECT_EQ(archive.GetCurrentDirectory()->FindEntry("c")->length, 12u);
    ASSERT_EQ(archive.Close(), 0);

    (void)file.Seek(0, NPLFileObject::FromBegin);
    ASSERT_EQ(archive.Open(&file, nullptr), 0);
    ASSERT_EQ(archive.OpenEntry("c", "pw", 1), 0);
    EXPECT_EQ(ReadContent(archive, 5), "hello world!");
    EXPECT_EQ(archive.CloseEntry(), 0);
}

} // namespace
