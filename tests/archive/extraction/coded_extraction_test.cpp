// Whole-archive extraction of coded entries: decoded on the way to their files, and a checksum
// that does not match (a damaged entry, a wrong pass phrase) fails the whole extraction.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/extraction/entry_name_check.h"
#include "archive/extraction/safe_extraction.h"
#include "archive/tovra_archive.h"
#include "file/raw_file.h"
#include "tests/archive/coded_archive.h"
#include "tests/support/temp_folder.h"

namespace extraction {
namespace {

namespace fs = std::filesystem;
using npl::test::CodedFile;
using npl::test::CodedFolder;
using npl::test::CodedNode;
using npl::test::ReadWholeFile;
using npl::test::SampleContent;
using npl::test::TempFolder;
using npl::test::WriteWholeFile;

// Tests reach entries by position (kTree[0], kTree[1].children[0] and [2]), so changing this order
// means updating those indexes; only the enciphered entries carry the pass phrase "pw".
const std::vector<CodedNode> kTree = {
    CodedFile("code.bin", FileInfo::EncodeTovraCode, SampleContent(70000, 1)),
    CodedFolder("sub",
        {
            CodedFile("crypt.bin", FileInfo::EncodeBshfCrypt, SampleContent(1000, 2), "pw"),
            CodedFile("raw.txt", FileInfo::EncodeRaw, "raw"),
            CodedFile("both.bin", FileInfo::EncodeTovraCrypt, SampleContent(90000, 3), "pw"),
        }),
};

class CodedExtractionTest : public ::testing::Test {
protected:
    // The archive is written to disk once per test, and a file "sub/crypt.bin" holding "old" is
    // placed in the target first, so the failure tests can see whether anything was overwritten.
    void SetUp() override
    {
        ERawFile file;
        ASSERT_EQ(file.Open(archivePath_.c_str(),
                      NPLFileObject::modeCreate | NPLFileObject::modeRead | NPLFileObject::modeWrite),
            0);
        ASSERT_TRUE(npl::test::WriteCodedArchive(file, kTree));
        fs::create_directories(folder_.Path() / "target" / "sub");
        WriteWholeFile(folder_.Path() / "target" / "sub" / "crypt.bin", "old");
    }

    // Each call reopens the archive read-only, so a test may rewrite the archive's bytes after
    // SetUp and before extracting; the result is SafeExtraction's, 0 meaning success, and its
    // reason text is handed back.
    int Extract(const char* password, std::u16string& reason)
    {
        ERawFile file;
        EXPECT_EQ(file.Open(archivePath_.c_str(), NPLFileObject::modeRead | NPLFileObject::modeShareRead), 0);
        TOVRAArchive archive;
        EXPECT_EQ(archive.Open(&file, nullptr), 0);
        ExtractionOptions options;
        // The coded archive helper is read with UTF-8 names here, so "sub" and the file names
        // decode as plain ASCII.
        options.namesCodePage = kNamesUtf8;
        options.password = password;
        SafeExtraction extraction(options);
        const int result = extraction.Extract(archive, (folder_.Path() / "target").u16string());
        reason = extraction.Reason();
        return result;
    }

    std::string Target(const std::string& path) { return ReadWholeFile(folder_.Path() / "target" / path); }

    TempFolder folder_;
    // Members start in declaration order, so folder_ exists before this path inside it is made.
    std::string archivePath_ = folder_.Narrow("coded.ovra");
};

TEST_F(CodedExtractionTest, EveryTypeIsDecodedIntoItsFile)
{
    std::u16string reason;
    // The reason is turned into a narrow string only to show it if the assertion fails.
    ASSERT_EQ(Extract("pw", reason), 0) << fs::path(reason).string();
    EXPECT_EQ(Target("code.bin"), kTree[0].content);
    EXPECT_EQ(Target("sub/crypt.bin"), kTree[1].children[0].content);
    EXPECT_EQ(Target("sub/raw.txt"), "raw");
    EXPECT_EQ(Target("sub/both.bin"), kTree[1].children[2].content);
}

TEST_F(CodedExtractionTest, WrongPassPhraseChangesNothing)
{
    std::u16string reason;
    EXPECT_NE(Extract("wrong", reason), 0);
    // Entries are written in name order: both.bin is the first enciphered one met.
    EXPECT_NE(reason.find(u"sub/both.bin"), std::u16string::npos) << fs::path(reason).string();
    // A failed extraction keeps the file that was already there and creates none of the others,
    // not even code.bin, whose entry is not enciphered.
    EXPECT_EQ(Target("sub/crypt.bin"), "old");
    EXPECT_FALSE(fs::exists(folder_.Path() / "target" / "code.bin"));
}

TEST_F(CodedExtractionTest, DamagedChecksumChangesNothing)
{
    // The last entry written ends the file; its stored checksum is the last 4 bytes.
    std::string bytes = ReadWholeFile(archivePath_);
    // Flipping one low bit corrupts only both.bin's stored checksum, so with the right pass phrase
    // the checksum check is the only thing that can fail.
    bytes[bytes.size() - 1] ^= 0x01;
    WriteWholeFile(archivePath_, bytes);
    std::u16string reason;
    EXPECT_NE(Extract("pw", reason), 0);
    EXPECT_NE(reason.find(u"both.bin"), std::u16string::npos) << fs::path(reason).string();
    EXPECT_NE(reason.find(u"checksum"), std::u16string::npos) << fs::path(reason).string();
    EXPECT_EQ(Target("sub/crypt.bin"), "old");
    EXPECT_FALSE(fs::exists(folder_.Path() / "target" / "code.bin"));
}

} // namespace
} // namespace extraction
