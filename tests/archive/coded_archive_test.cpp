// The mixed coded archive written at build time, read from every kind of byte source the
// patcher may meet: a disk file, memory, and the archive resource of real PE files, where the
// chained entry whose model stream is a whole number of cipher blocks ends the resource.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "archive/tovra_archive.h"
#include "archive_test_support.h"
#include "coded_archive.h"
#include "file/exe_image_file.h"
#include "file/raw_file.h"

using namespace npl::test;

namespace {

std::string FixturePath(const std::string& name) { return std::string(NPL_CODED_FIXTURE_DIR) + name; }

/// Reads every file of `nodes` below the archive's current directory, in both modes, and
/// compares its listing and content with the tree.
void ExpectLevel(TOVRAArchive& archive, const std::vector<CodedNode>& nodes, const std::string& path)
{
    TOVRAArchive::EDirectory list;
    ASSERT_EQ(archive.GetFileEntries(&list), 0);
    ASSERT_EQ(list.GetCount(), nodes.size()) << path;
    for (const CodedNode& node : nodes) {
        SCOPED_TRACE(path + node.name);
        const FileInfo* info = list.FindEntry(node.name.c_str());
        ASSERT_NE(info, nullptr);
        if (node.folder) {
            ASSERT_EQ(archive.DescendDirectory(node.name.c_str(), nullptr), 0);
            ExpectLevel(archive, node.children, path + node.name + "/");
            ASSERT_EQ(archive.AscendDirectory(), 0);
            continue;
        }
        EXPECT_EQ(info->encodeType, node.encodeType);
        EXPECT_EQ(info->length, node.content.size());
        for (std::uint32_t streaming : { 1u, 0u }) {
            ASSERT_EQ(archive.OpenEntry(node.name.c_str(), node.password, streaming), 0);
            EXPECT_EQ(ToString(ReadAll(archive, 65536)), node.content) << "streaming " << streaming;
            EXPECT_EQ(archive.CloseEntry(), 0);
        }
    }
}

void ExpectMixedTree(NPLFileObject& file)
{
    TOVRAArchive archive;
    ASSERT_EQ(archive.Open(&file, nullptr), 0);
    ExpectLevel(archive, MixedTree(), "");
}

Bytes FixtureBytes()
{
    std::ifstream in(FixturePath("coded.ovra"), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(CodedArchiveTest, MixedTreeReadsFromADiskFile)
{
    ERawFile disk;
    ASSERT_EQ(disk.Open(FixturePath("coded.ovra").c_str(), kModeRead), 0);
    ExpectMixedTree(disk);
}

TEST(CodedArchiveTest, MixedTreeReadsFromMemoryAndEndsWithTheChainedEntry)
{
    const Bytes bytes = FixtureBytes();
    ASSERT_GT(bytes.size(), 1000u);
    auto memory = MemoryFileWith(bytes);
    ExpectMixedTree(*memory);

    // The last entry's record ends the file: its checksum is the file's last 4 bytes.
    const std::string last = MixedTree().back().content;
    std::uint8_t sum[4] = {};
    for (std::size_t i = 0; i < last.size(); ++i)
        sum[i % 4] ^= static_cast<std::uint8_t>(last[i]);
    EXPECT_EQ(Bytes(bytes.end() - 4, bytes.end()), Bytes(sum, sum + 4));
}

class CodedArchiveResourceTest : public ::testing::TestWithParam<const char*> { };

INSTANTIATE_TEST_SUITE_P(Arch, CodedArchiveResourceTest, ::testing::Values("i686", "x86_64"));

TEST_P(CodedArchiveResourceTest, MixedTreeReadsFromTheArchiveResourceOfAPeFile)
{
    ERawFile disk;
    ASSERT_EQ(disk.Open(FixturePath(std::string("coded_") + GetParam() + ".exe").c_str(), kModeRead), 0);
    EXEImageFileObject image;
    ASSERT_EQ(image.OpenPEImageFile(&disk), nullptr);
    ASSERT_EQ(image.OpenResource("RT_RCDATA", "IDR_ARCHIVE", 1041), nullptr);
    ASSERT_EQ(image.GetLargeLength(), FixtureBytes().size());
    ExpectMixedTree(image);
}

} // namespace
