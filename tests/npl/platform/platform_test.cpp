#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "npl/platform/code_page.h"
#include "npl/platform/debug_output.h"
#include "npl/platform/disk_file.h"
#include "npl/platform/pages.h"
#include "npl/platform/recursive_lock.h"
#include "tests/support/shift_jis_code_page.h"
#include "tests/support/temp_folder.h"

using namespace npl::platform;

namespace {

// "表示" in code page 932: the trail byte of 表 is 0x5C, the backslash.
const char kHyoujiSjis[] = "\x95\x5C\x8E\xA6";

class ShiftJisCodePage : public ShiftJisCodePageTest { };

TEST_F(ShiftJisCodePage, ConvertsDoubleByteTextWithBackslashTrailBytes)
{
    ASSERT_EQ(MultiByteToWide(kHyoujiSjis, -1, nullptr, 0), 3);
    char16_t wide[3] = {};
    ASSERT_EQ(MultiByteToWide(kHyoujiSjis, -1, wide, 3), 3);
    EXPECT_EQ(wide[0], u'\u8868');
    EXPECT_EQ(wide[1], u'\u793A');
    EXPECT_EQ(wide[2], 0);

    char back[5] = {};
    ASSERT_EQ(WideToMultiByte(wide, -1, nullptr, 0), 5);
    ASSERT_EQ(WideToMultiByte(wide, -1, back, 5), 5);
    EXPECT_STREQ(back, kHyoujiSjis);
}

TEST_F(ShiftJisCodePage, TooSmallDestinationFailsWithZero)
{
    char16_t wide[2] = {};
    EXPECT_EQ(MultiByteToWide(kHyoujiSjis, -1, wide, 2), 0);
}

TEST_F(ShiftJisCodePage, LeadBytesAreThoseOfShiftJis)
{
    EXPECT_TRUE(IsLeadByte(0x81));
    EXPECT_TRUE(IsLeadByte(0x95));
    EXPECT_TRUE(IsLeadByte(0xE0));
    EXPECT_FALSE(IsLeadByte(0x5C));
    EXPECT_FALSE(IsLeadByte(0xA6)); // half-width katakana are single bytes
    EXPECT_FALSE(IsLeadByte('A'));
}

TEST(PlatformPages, InjectedFailuresRefuseExactlyThatManyRequests)
{
    InjectPageFailures(2);
    EXPECT_EQ(AllocatePages(kPageSize, PageAccess::ReadWrite), nullptr);
    EXPECT_EQ(AllocatePages(kPageSize, PageAccess::ReadWrite), nullptr);
    void* pages = AllocatePages(2 * kPageSize, PageAccess::ReadWrite);
    ASSERT_NE(pages, nullptr);
    auto* bytes = static_cast<unsigned char*>(pages);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[2 * kPageSize - 1], 0);
    bytes[2 * kPageSize - 1] = 1;
    FreePages(pages, 2 * kPageSize);
}

TEST(PlatformLock, IsReentrantAndExcludesOtherThreads)
{
    RecursiveLock lock;
    int shared = 0;
    lock.Enter();
    lock.Enter();
    std::thread other([&] {
        LockGuard guard(lock);
        shared = 2;
    });
    shared = 1;
    lock.Leave();
    EXPECT_EQ(shared, 1);
    lock.Leave();
    other.join();
    EXPECT_EQ(shared, 2);
}

// The first thread to enter may own the lock's bias and enter without atomic operations; the
// second thread must take that away while both count, and no count may get lost.
TEST(PlatformLock, CountsStayExactWhenASecondThreadArrives)
{
    RecursiveLock lock;
    long shared = 0;
    constexpr long kRounds = 200000;
    auto count = [&] {
        for (long i = 0; i < kRounds; ++i) {
            LockGuard outer(lock);
            LockGuard inner(lock);
            shared = shared + 1;
        }
    };
    lock.Enter();
    std::thread second(count);
    lock.Leave();
    count();
    second.join();
    std::thread third(count);
    count();
    third.join();
    EXPECT_EQ(shared, 4 * kRounds);
}

TEST(PlatformDebugOutput, SinkReceivesTextsInOrder)
{
    std::string captured;
    SetDebugOutputSink([](const char* text, void* context) { *static_cast<std::string*>(context) += text; }, &captured);
    WriteDebugOutput("one ");
    WriteDebugOutput(nullptr);
    WriteDebugOutput("two");
    SetDebugOutputSink(nullptr, nullptr);
    WriteDebugOutput("three");
    EXPECT_EQ(captured, "one two");
}

} // namespace

// The owner closes its file when it goes and hands it on when moved: reads through the raw
// handle work while some owner holds it and fail once the last one has let it go.
TEST(PlatformDiskFile, OwnerClosesItsFileWhenItGoesAndMovesItOn)
{
    npl::test::TempFolder folder;
    npl::test::WriteWholeFile(folder.Path() / "f", "ab");
    const std::u16string path = (folder.Path() / "f").u16string();
    DiskFileHandle raw = kInvalidDiskFile;
    DiskFile kept;
    {
        DiskFile opened = OpenDiskFileWide(path.c_str(), DiskAccessRead, 0, DiskCreation::OpenExisting);
        ASSERT_TRUE(opened.IsOpen());
        raw = opened.Get();
        kept = std::move(opened);
        EXPECT_FALSE(opened.IsOpen());
        EXPECT_EQ(kept.Get(), raw);
    } // the moved-from owner has nothing to close
    char byte = 0;
    EXPECT_EQ(ReadDiskFile(raw, &byte, 1), 1u);
    EXPECT_EQ(byte, 'a');
    kept = DiskFile(); // the file held is closed by the assignment
    EXPECT_FALSE(kept.IsOpen());
    EXPECT_EQ(ReadDiskFile(raw, &byte, 1), 0u);

    const std::u16string missing = (folder.Path() / "missing").u16string();
    EXPECT_FALSE(OpenDiskFileWide(missing.c_str(), DiskAccessRead, 0, DiskCreation::OpenExisting).IsOpen());
    EXPECT_FALSE(DuplicateDiskFile(kInvalidDiskFile).IsOpen());
}
