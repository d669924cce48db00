// The guard that holds a record of a container for the length of a scope: it leaves exactly the
// record it entered, never the one it stood in when it could not enter, and a kept or moved
// guard leaves nothing twice.
#include <gtest/gtest.h>

#include <utility>

#include "archive/record_guard.h"
#include "archive/udv_file.h"
#include "archive_test_support.h"

using namespace npl::test;

namespace {

/// The root holds "filedata" (5 bytes) and then "DirEntry" (3 bytes).
Bytes TwoRecordFile()
{
    Bytes root = RecordBytes("filedata", ToBytes("hello"));
    Append(root, RecordBytes("DirEntry", ToBytes("abc")));
    Bytes file = FileHeaderBytes(0x02000400, "TOVRA-Archive file", root.size());
    Append(file, root);
    return file;
}

constexpr std::uint64_t kAfterFiledata = 16 + 5;
constexpr std::uint64_t kAfterDirEntry = kAfterFiledata + 16 + 3;

class RecordGuardTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(container_.Open(file_.get(), nullptr), 0); }

    std::unique_ptr<EMemoryFile> file_ = MemoryFileWith(TwoRecordFile());
    UDVFile container_;
};

TEST_F(RecordGuardTest, LeavesItsRecordWhenTheScopeEnds)
{
    {
        RecordGuard guard(container_, "DirEntry");
        ASSERT_TRUE(guard.IsEntered());
        EXPECT_EQ(container_.GetRecordDepth(), 2u);
        EXPECT_EQ(container_.GetLargeLength(), 3u);
        char first = 0;
        EXPECT_EQ(container_.Read(&first, 1), 1u);
        EXPECT_EQ(first, 'a');
    }
    // Left as AscendRecord leaves it: just after the record, in the root.
    EXPECT_EQ(container_.GetRecordDepth(), 1u);
    EXPECT_EQ(container_.GetLargePosition(), kAfterDirEntry);
}

// The case that matters most: a descent that fails must not make the guard leave the record the
// container already stood in, which would unbalance every level above.
TEST_F(RecordGuardTest, GuardThatCouldNotEnterLeavesNothing)
{
    ASSERT_EQ(container_.DescendRecord("filedata"), 0);
    {
        RecordGuard guard(container_, "missing.");
        EXPECT_FALSE(guard.IsEntered());
        EXPECT_EQ(container_.GetRecordDepth(), 2u);
        guard.Leave();
        EXPECT_EQ(container_.GetRecordDepth(), 2u);
    }
    EXPECT_EQ(container_.GetRecordDepth(), 2u);
    EXPECT_EQ(std::string(container_.GetCurrentRecord()->header.id, 8), "filedata");
}

TEST_F(RecordGuardTest, KeptRecordStaysEntered)
{
    {
        RecordGuard guard(container_, nullptr);
        ASSERT_TRUE(guard.IsEntered());
        guard.Keep();
        EXPECT_FALSE(guard.IsEntered());
    }
    EXPECT_EQ(container_.GetRecordDepth(), 2u);
    EXPECT_EQ(std::string(container_.GetCurrentRecord()->header.id, 8), "filedata");
    EXPECT_EQ(ToString(ReadAll(container_)), "hello");
}

// Leaving early and then going out of scope leaves one record, not two.
TEST_F(RecordGuardTest, LeavingEarlyLeavesOnce)
{
    {
        RecordGuard guard(container_, "filedata");
        ASSERT_TRUE(guard.IsEntered());
        guard.Leave();
        EXPECT_FALSE(guard.IsEntered());
        EXPECT_EQ(container_.GetRecordDepth(), 1u);
        EXPECT_EQ(container_.GetLargePosition(), kAfterFiledata);
    }
    EXPECT_EQ(container_.GetRecordDepth(), 1u);
}

// A record handed on to a longer-lived guard (as an open entry's record is) is left once, by
// the guard that holds it last.
TEST_F(RecordGuardTest, MovedRecordIsLeftByItsLastHolder)
{
    RecordGuard holder;
    EXPECT_FALSE(holder.IsEntered());
    {
        RecordGuard inner(container_, "filedata");
        ASSERT_TRUE(inner.IsEntered());
        holder = std::move(inner);
        EXPECT_FALSE(inner.IsEntered());
    }
    EXPECT_EQ(container_.GetRecordDepth(), 2u);
    EXPECT_EQ(ToString(ReadAll(container_)), "hello");
    {
        RecordGuard last(std::move(holder));
        EXPECT_FALSE(holder.IsEntered());
        EXPECT_EQ(container_.GetRecordDepth(), 2u);
    }
    EXPECT_EQ(container_.GetRecordDepth(), 1u);
    EXPECT_EQ(container_.GetLargePosition(), kAfterFiledata);
    holder.Leave();
    EXPECT_EQ(container_.GetRecordDepth(), 1u);
}

// The record's final length reaches its header when the guard leaves it, as when a writer
// returns early.
TEST(RecordGuardWriteTest, GuardOfARecordBeingWrittenStoresItsLength)
{
    EMemoryFile file;
    (void)file.Create(0);
    FileHeader header;
    UDVFile::SetFileHeader(&header, 0x02000400, nullptr);
    {
        UDVFile container;
        ASSERT_EQ(container.Open(&file, &header), 0);
        {
            RecordGuard guard(container, "filedata");
            ASSERT_TRUE(guard.IsEntered());
            EXPECT_EQ(container.Write("hello", 5), 5u);
        }
        EXPECT_EQ(container.GetRecordDepth(), 1u);
        EXPECT_EQ(container.Close(), 0);
    }
    Bytes expected = FileHeaderBytes(0x02000400, "TOVRA-Archive file", 16 + 5);
    Append(expected, RecordBytes("filedata", ToBytes("hello")));
    EXPECT_EQ(MemoryFileBytes(file), expected);
}

} // namespace
