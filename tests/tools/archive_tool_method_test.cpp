// The archive tool's coded entries, run as a program on real folders: every method packs and
// unpacks the same tree, pass phrases are needed where they were used, and a checksum that does
// not match is named by `test` and `cat` and stops `extract`.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_folder.h"
#include "tests/tools/tool_runner.h"

namespace archive_tool {
namespace {

namespace fs = std::filesystem;
using npl::test::ReadWholeFile;
using npl::test::TempFolder;
using npl::test::WriteWholeFile;
using test::RunTool;
using test::ToolRun;
using test::Utf8;

std::map<std::string, std::string> Snapshot(const fs::path& root)
{
    std::map<std::string, std::string> result;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        result[fs::relative(entry.path(), root).generic_string()]
            = entry.is_directory() ? "<folder>" : ReadWholeFile(entry.path());
    return result;
}

/// A tree with a compressible file larger than the coder's buffers, an empty file and a
/// nested one.
fs::path MakeTree(const TempFolder& folder)
{
    const fs::path src = folder.Path() / "src";
    fs::create_directories(src / "sub" / "deeper");
    std::string text;
    for (int i = 0; text.size() < 200000; ++i)
        text += "line " + std::to_string(i * 7 % 1000) + " of the patch\n";
    WriteWholeFile(src / "text.txt", text);
    WriteWholeFile(src / "sub" / "empty.bin", "");
    WriteWholeFile(src / "sub" / "deeper" / "five.bin", "\x01\x02\x03\x04\x05");
    return src;
}

struct MethodCase {
    const char* method;
    const char* keyword;
    bool enciphered;
};

const MethodCase kMethods[] = {
    { "raw", "raw", false },
    { "code", "tovra_code", false },
    { "crypt", "bshf_crypt", true },
    { "code+crypt", "tovra_crypt", true },
};

TEST(ArchiveToolMethodTest, EveryMethodPacksAndUnpacksTheSameTree)
{
    TempFolder folder;
    const fs::path src = MakeTree(folder);
    std::uintmax_t rawSize = 0;
    for (const MethodCase& c : kMethods) {
        SCOPED_TRACE(c.method);
        const std::string archive = folder.Narrow(std::string(c.keyword) + ".ovra");
        ToolRun create = RunTool(
            folder, { "create", "--no-progress", "--method", c.method, "--password", "s3cret", archive, Utf8(src) });
        ASSERT_EQ(create.status, 0) << create.err;
        const std::uintmax_t size = fs::file_size(archive);
        if (c.keyword == std::string("raw")) {
            rawSize = size;
        } else if (c.keyword != std::string("bshf_crypt")) {
            EXPECT_LT(size * 5, rawSize) << "the model coder shrinks the text";
        }

        ToolRun list = RunTool(folder, { "list", "--password", "s3cret", archive });
        EXPECT_EQ(list.status, 0) << list.err;
        EXPECT_NE(list.out.find(std::string(c.keyword) + " "), std::string::npos) << list.out;

        ToolRun check = RunTool(folder, { "test", "--no-progress", "-v", "--password", "s3cret", archive });
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        EXPECT_NE(check.out.find("intact"), std::string::npos) << check.out;
        // -v names each file as it is read, with its type and length.
        for (const auto& [path, length] : { std::pair { "sub/deeper/five.bin", 5 }, { "sub/empty.bin", 0 } }) {
            // Lines end in "\r\n" on Windows, whose standard output is in text mode.
            const std::size_t end = check.out.find(std::string("  ") + path);
            ASSERT_NE(end, std::string::npos) << check.out;
            const std::size_t after = end + 2 + std::string(path).size();
            ASSERT_TRUE(after < check.out.size() && (check.out[after] == '\n' || check.out[after] == '\r'))
                << check.out;
            const std::size_t start = check.out.rfind('\n', end) + 1;
            std::istringstream fields(check.out.substr(start, end - start));
            std::string type;
            int shownLength = -1;
            fields >> type >> shownLength;
            EXPECT_EQ(type, c.keyword);
            EXPECT_EQ(shownLength, length);
        }

        ToolRun cat = RunTool(folder, { "cat", "--password", "s3cret", archive, "sub/deeper/five.bin" });
        EXPECT_EQ(cat.status, 0) << cat.err;
        EXPECT_EQ(cat.out, "\x01\x02\x03\x04\x05");

        const fs::path out = folder.Path() / (std::string("out-") + c.keyword);
        ToolRun extract
            = RunTool(folder, { "extract", "--no-progress", "--password", "s3cret", archive, "-C", Utf8(out) });
        ASSERT_EQ(extract.status, 0) << extract.err;
        EXPECT_EQ(Snapshot(out), Snapshot(src));

        // Without the pass phrase, only the enciphered methods fail, each file named.
        ToolRun without = RunTool(folder, { "test", "--no-progress", archive });
        EXPECT_EQ(without.status, c.enciphered ? 1 : 0) << without.out;
        if (c.enciphered) {
            for (const char* name :
                { "text.txt: damaged or wrong pass phrase", "sub/deeper/five.bin: damaged or wrong pass phrase" })
                EXPECT_NE(without.out.find(name), std::string::npos) << without.out;
            EXPECT_TRUE(without.OneErrorLine()) << without.err;
            ToolRun refused
                = RunTool(folder, { "extract", "--no-progress", archive, "-C", Utf8(folder.Path() / "no") });
            EXPECT_EQ(refused.status, 1);
            EXPECT_NE(refused.err.find(": the entry is damaged or the pass phrase is wrong"), std::string::npos)
                << refused.err;
            EXPECT_FALSE(fs::exists(folder.Path() / "no" / "text.txt"));
        }
    }
}

// The last entry written ends the archive, and its checksum is its last 4 bytes: one flipped
// bit there is named by `test`, and `extract` leaves the target folder as it was.
TEST(ArchiveToolMethodTest, ChecksumMismatchIsNamedAndChangesNothing)
{
    TempFolder folder;
    const fs::path src = folder.Path() / "src";
    fs::create_directories(src);
    WriteWholeFile(src / "a.txt", std::string(5000, 'a'));
    WriteWholeFile(src / "z.txt", std::string(7000, 'z'));
    const std::string archive = folder.Narrow("coded.ovra");
    ASSERT_EQ(RunTool(folder, { "create", "--no-progress", "--method", "code", archive, Utf8(src) }).status, 0);
    std::string bytes = ReadWholeFile(archive);
    bytes[bytes.size() - 3] ^= 0x40;
    WriteWholeFile(archive, bytes);

    ToolRun check = RunTool(folder, { "test", "--no-progress", archive });
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.out.find("z.txt: damaged (checksum does not match)"), std::string::npos) << check.out;
    EXPECT_EQ(check.out.find("a.txt:"), std::string::npos) << check.out;

    // `cat` gives the decoded bytes, then says they are damaged.
    ToolRun cat = RunTool(folder, { "cat", archive, "z.txt" });
    EXPECT_EQ(cat.status, 1);
    EXPECT_EQ(cat.out, std::string(7000, 'z'));
    EXPECT_TRUE(cat.OneErrorLine()) << cat.err;
    EXPECT_NE(cat.err.find("z.txt: damaged"), std::string::npos) << cat.err;

    const fs::path out = folder.Path() / "out";
    fs::create_directories(out);
    WriteWholeFile(out / "z.txt", "old");
    ToolRun extract = RunTool(folder, { "extract", "--no-progress", archive, "-C", Utf8(out) });
    EXPECT_EQ(extract.status, 1);
    EXPECT_TRUE(extract.OneErrorLine()) << extract.err;
    EXPECT_NE(extract.err.find("checksum"), std::string::npos) << extract.err;
    EXPECT_EQ(ReadWholeFile(out / "z.txt"), "old");
    EXPECT_FALSE(fs::exists(out / "a.txt"));
}

TEST(ArchiveToolMethodTest, UnknownMethodIsAUsageError)
{
    TempFolder folder;
    fs::create_directories(folder.Path() / "src");
    ToolRun run
        = RunTool(folder, { "create", "--method", "zip", folder.Narrow("x.ovra"), Utf8(folder.Path() / "src") });
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.OneErrorLine()) << run.err;
    EXPECT_FALSE(fs::exists(folder.Path() / "x.ovra"));
}

} // namespace
} // namespace archive_tool
