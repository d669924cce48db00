// The PE resource writer on real images made by windres and both mingw linkers (PE32 and
// PE32+, with the linker's default 512-byte and the patchers' page file alignment): what it
// writes is read back by the patcher's own reader, every other resource and every byte outside
// the resource section stays, and damaged or signed images are refused without output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "file/exe_image_file.h"
#include "file/memory_file.h"
#include "file/pe_checksum.h"
#include "file/pe_resource_writer.h"
#include "fixtures/pe_test_image.h"
#include "fixtures/pe_writable_image.h"
#include "npl/platform/code_page.h"

namespace {

using namespace npl::pe;
using pe_test::Bytes;
using pe_test::Get16;
using pe_test::Get32;
using pe_test::Put16;
using pe_test::Put32;

Bytes ReadFixture(const std::string& name)
{
    // A missing fixture reads as an empty vector, which tests such as ChecksumEqualsTheLinkers
    // assert against.
    std::ifstream in(std::string(NPL_EXE_FIXTURE_DIR) + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes Pattern(std::size_t size, unsigned seed)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 131 + seed * 17 + (i >> 9)) & 0xFF);
    return bytes;
}

// Renders a key for failure messages: identifiers as "#n" and names quoted, with every non-ASCII
// unit shown as '?'.
std::string Describe(const ResourceKey& key)
{
    if (!key.isName)
        return "#" + std::to_string(key.id);
    std::string text;
    for (const char16_t unit : key.name)
        text += unit < 0x80 ? static_cast<char>(unit) : '?';
    return "\"" + text + "\"";
}

/// A leaf with its own copy of the bytes, so trees of two images can be compared.
struct Leaf {
    ResourceKey type;
    ResourceKey name;
    ResourceKey language;
    std::uint32_t codePage = 0;
    Bytes data;

    std::string What() const { return Describe(type) + " / " + Describe(name) + " / " + Describe(language); }
    // Compares all five fields, so a leaf that keeps its bytes but changes its code page counts as
    // changed.
    friend bool operator==(const Leaf& a, const Leaf& b)
    {
        return a.type == b.type && a.name == b.name && a.language == b.language && a.codePage == b.codePage
            && a.data == b.data;
    }
};

std::vector<Leaf> Tree(const Bytes& image)
{
    // A ResourceLeaf's data points into the image buffer, as DataFileOffset relies on. Tree copies
    // the bytes out so the result can be compared after that buffer changes.
    std::vector<ResourceLeaf> leaves;
    const ResourceWriteResult result = ReadResources(image.data(), image.size(), &leaves);
    // A failed read is reported but is not fatal; callers then compare against whatever leaves
    // came back.
    EXPECT_EQ(result, ResourceWriteResult::Ok) << DescribeResourceWriteResult(result);
    std::vector<Leaf> tree;
    for (const ResourceLeaf& leaf : leaves)
        tree.push_back({ leaf.type, leaf.name, leaf.language, leaf.codePage, Bytes(leaf.data, leaf.data + leaf.size) });
    return tree;
}

ResourcePut Put(ResourceKey type, ResourceKey name, ResourceKey language, const Bytes& data)
{
    // The put points at the caller's bytes without copying them, so data must outlive the write.
    // The code page keeps the ResourcePut default.
    ResourcePut put;
    put.type = std::move(type);
    put.name = std::move(name);
    put.language = std::move(language);
    put.data = data.data();
    put.size = static_cast<std::uint32_t>(data.size());
    return put;
}

/// The tree `before` with `puts` applied, as the writer promises it.
std::vector<Leaf> Expected(std::vector<Leaf> before, const std::vector<ResourcePut>& puts)
{
    // Puts are applied in order. A matching triple is replaced where it stands and a new one is
    // appended, so for two puts with one triple the later wins.
    for (const ResourcePut& put : puts) {
        // The code page comes from the put, so a replaced leaf is expected to carry the put's code
        // page, not the old one.
        Leaf leaf { put.type, put.name, put.language, put.codePage, Bytes(put.data, put.data + put.size) };
        auto found = std::find_if(before.begin(), before.end(), [&](const Leaf& old) {
            return old.type == leaf.type && old.name == leaf.name && old.language == leaf.language;
        });
        if (found != before.end())
            *found = leaf;
        else
            before.push_back(leaf);
    }
    return before;
}

void SortTree(std::vector<Leaf>& tree)
{
    // Sorting both trees with the writer's own LeafBefore lets ExpectWritten compare them position
    // by position, whatever order the reader returned.
    std::sort(tree.begin(), tree.end(), [](const Leaf& a, const Leaf& b) {
        // Only the three keys are filled in; the code page and data fields of the temporaries are
        // zero.
        const ResourceLeaf left { a.type, a.name, a.language, 0, nullptr, 0 };
        const ResourceLeaf right { b.type, b.name, b.language, 0, nullptr, 0 };
        return LeafBefore(left, right);
    });
}

/// The key as the reader's 8-bit argument: an identifier, or the name in the ANSI code page.
struct ReaderArgument {
    explicit ReaderArgument(const ResourceKey& key)
    {
        if (!key.isName) {
            // The reader's ResourceId takes 16 bits, so a larger identifier is marked unusable and
            // its leaf is skipped.
            usable = key.id <= 0xFFFF;
            argument = EXEImageFileObject::ResourceId(static_cast<std::uint16_t>(key.id));
            return;
        }
        char buffer[256] = {};
        // Converting size + 1 units includes the terminator, so a success counts it and size - 1
        // drops it: "MULTI" gives 6 and text gets 5 characters. A result of 0 or 1 leaves usable
        // false.
        const int size = npl::platform::WideToMultiByte(
            key.name.c_str(), static_cast<int>(key.name.size()) + 1, buffer, sizeof buffer);
        text.assign(buffer, size > 0 ? static_cast<std::size_t>(size) - 1 : 0);
        usable = size > 1;
        // argument points into this object's own text, so it is used only while the ReaderArgument
        // exists.
        argument = text.c_str();
    }
    std::string text;
    const char* argument = nullptr;
    bool usable = false;
};

/// Every leaf of `tree` that the patcher's reader can name, read through it from `image`.
void ExpectReaderFinds(const Bytes& image, const std::vector<Leaf>& tree)
{
    // The reader works on a file object, so the image is copied into an in-memory file and rewound
    // before it is opened.
    EMemoryFile file;
    file.Create(static_cast<std::uint32_t>(image.size()));
    ASSERT_EQ(file.Write(image.data(), static_cast<std::uint32_t>(image.size())), image.size());
    file.Seek(0, NPLFileObject::FromBegin);
    EXEImageFileObject reader;
    // OpenPEImageFile returns null on success and a failure text otherwise; the same holds for
    // OpenResource below.
    ASSERT_EQ(reader.OpenPEImageFile(&file), nullptr);
    for (const Leaf& leaf : tree) {
        const ReaderArgument type(leaf.type);
        const ReaderArgument name(leaf.name);
        // Skips leaves the reader cannot address: names with no ANSI form, identifiers above 16
        // bits, named languages and language 0. Those leaves are still checked through Tree.
        if (!type.usable || !name.usable || leaf.language.isName || leaf.language.id == 0 || leaf.language.id > 0xFFFF)
            continue;
        const char* failure
            = reader.OpenResource(type.argument, name.argument, static_cast<std::uint16_t>(leaf.language.id));
        ASSERT_EQ(failure, nullptr) << leaf.What();
        // The length is checked before reading, so a size mismatch is reported as such rather than
        // as a short read.
        ASSERT_EQ(reader.GetLength(), leaf.data.size()) << leaf.What();
        Bytes read(leaf.data.size());
        ASSERT_EQ(reader.Read(read.data(), static_cast<std::uint32_t>(read.size())), read.size()) << leaf.What();
        EXPECT_EQ(read, leaf.data) << leaf.What();
    }
}

/// Offsets of the header fields of an image.
struct Fields {
    explicit Fields(const Bytes& image)
        : layout(pe_test::FindLayout(image))
    {
        // The optional header follows the 20-byte file header. PE32+ (magic 0x20B) has wider
        // fields before its data directories, which therefore start at 112 instead of 96.
        optional = layout.fileHeader + 20;
        const bool plus = Get16(image, optional) == 0x20B;
        directories = optional + (plus ? 112 : 96);
    }
    pe_test::Layout layout;
    std::uint32_t optional = 0;
    std::uint32_t directories = 0;
    // CheckSum lies 64 bytes into the optional header in both PE32 and PE32+.
    std::uint32_t CheckSum() const { return optional + 64; }
};

/// Checks what WriteResources promises about `out`, written from `in` with `puts`: the tree,
/// the reader's view, the bytes it may not touch, the header fields and the checksum.
void ExpectWritten(const Bytes& in, const Bytes& out, const std::vector<ResourcePut>& puts, ResourcePlacement placement)
{
    // The expectation is built from what the reader finds in the input, so the check does not
    // depend on a fixture's fixed contents.
    std::vector<Leaf> expected = Expected(Tree(in), puts);
    std::vector<Leaf> after = Tree(out);
    SortTree(expected);
    SortTree(after);
    ASSERT_EQ(after.size(), expected.size());
    for (std::size_t i = 0; i < after.size(); ++i)
        EXPECT_TRUE(after[i] == expected[i])
            << expected[i].What() << " became " << after[i].What() << " (" << expected[i].data.size()
            << " bytes, code page " << expected[i].codePage << " became " << after[i].data.size()
            << " bytes, code page " << after[i].codePage << ")";
    ExpectReaderFinds(out, expected);

    const Fields before(in);
    const Fields now(out);
    const std::uint32_t sectionsBefore = before.layout.sectionCount;
    // Marks the input bytes the writer may alter; every other input byte must come out identical.
    // Bytes beyond the input's end are checked separately below.
    std::vector<bool> mayChange(in.size(), false);
    const auto allow = [&](std::uint32_t at, std::uint32_t count) {
        // Clamped to in.size(), so a region reaching past the input does not index out of range.
        for (std::uint32_t i = at; i < at + count && i < in.size(); ++i)
            mayChange[i] = true;
    };
    allow(before.layout.resourceStart, before.layout.resourceRawSize);
    // The resource section's 40-byte header, whose sizes, offsets or name the writer may change.
    allow(before.layout.resourceHeader, 40);
    allow(before.layout.fileHeader + 2, 2); // NumberOfSections
    allow(before.optional + 8, 4); // SizeOfInitializedData
    allow(before.optional + 56, 4); // SizeOfImage
    allow(before.CheckSum(), 4);
    allow(before.directories + 16, 8); // the resource data directory
    // The free slot just after the last section header, where a new section's header is written.
    allow(before.layout.sectionTable + sectionsBefore * 40, 40); // a new section's header
    // ASSERT stops at the first changed byte instead of reporting every later one.
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (!mayChange[i]) {
            ASSERT_EQ(out[i], in[i]) << "byte " << i << " outside the resource section changed";
        }
    }

    const std::uint32_t fileAlignment = Get32(in, before.optional + 36);
    const std::uint32_t sectionAlignment = Get32(in, before.optional + 32);
    // Data directory entry 2 (offset 16) holds the resource RVA, and the size next to it must
    // equal the section's virtual size at header offset 8.
    EXPECT_EQ(Get32(out, now.directories + 16), now.layout.resourceAddress);
    EXPECT_EQ(Get32(out, now.directories + 20), Get32(out, now.layout.resourceHeader + 8));
    EXPECT_EQ(now.layout.resourceStart % fileAlignment, 0u);
    EXPECT_EQ(now.layout.resourceRawSize % fileAlignment, 0u);
    EXPECT_EQ(now.layout.resourceAddress % sectionAlignment, 0u);
    const std::uint32_t resourceEnd = now.layout.resourceAddress + Get32(out, now.layout.resourceHeader + 8);
    // SizeOfImage must cover the resource section's end in memory and stay a multiple of the
    // section alignment.
    EXPECT_GE(Get32(out, now.optional + 56), resourceEnd);
    EXPECT_EQ(Get32(out, now.optional + 56) % sectionAlignment, 0u);
    if (placement == ResourcePlacement::InPlace) {
        // In place, the file keeps its size and section count, the resource header stays in its
        // slot, and SizeOfInitializedData is unchanged.
        EXPECT_EQ(out.size(), in.size());
        EXPECT_EQ(now.layout.sectionCount, sectionsBefore);
        EXPECT_EQ(now.layout.resourceHeader, before.layout.resourceHeader);
        EXPECT_EQ(Get32(out, now.optional + 8), Get32(in, before.optional + 8));
    } else {
        // A new section takes the free slot, and its raw data starts at the input size rounded up
        // to the file alignment. For example, 0x5A30 with alignment 0x200 gives 0x5C00, and the
        // file ends where that raw data ends.
        EXPECT_EQ(now.layout.sectionCount, sectionsBefore + 1);
        EXPECT_EQ(now.layout.resourceHeader, before.layout.sectionTable + sectionsBefore * 40);
        EXPECT_EQ(now.layout.resourceStart, (in.size() + fileAlignment - 1) / fileAlignment * fileAlignment);
        EXPECT_EQ(out.size(), now.layout.resourceStart + now.layout.resourceRawSize);
        // The old resource section's header remains but carries the name .oldrsrc.
        EXPECT_EQ(std::memcmp(&out[before.layout.resourceHeader], ".oldrsrc", 8), 0);
        // SizeOfInitializedData grows by exactly the new section's raw size, and SizeOfImage
        // rounds the new end up to the section alignment.
        EXPECT_EQ(Get32(out, now.optional + 8), Get32(in, before.optional + 8) + now.layout.resourceRawSize);
        EXPECT_EQ(
            Get32(out, now.optional + 56), (resourceEnd + sectionAlignment - 1) / sectionAlignment * sectionAlignment);
        // The gap between the old end of the file and the new section's raw data must be zero
        // padding.
        for (std::size_t i = in.size(); i < now.layout.resourceStart; ++i)
            ASSERT_EQ(out[i], 0) << "padding byte " << i;
    }
    // The checksum is recomputed only when the input had one; an input checksum of 0 stays 0.
    if (Get32(in, before.CheckSum()) != 0)
        EXPECT_EQ(Get32(out, now.CheckSum()), ImageChecksum(out.data(), out.size(), now.CheckSum()));
    else
        EXPECT_EQ(Get32(out, now.CheckSum()), 0u);
}

/// The file offset of the first data entry's data of `type` / `name` / `language` in `image`.
std::uint32_t DataFileOffset(
    const Bytes& image, const ResourceKey& type, const ResourceKey& name, std::uint32_t language)
{
    std::vector<ResourceLeaf> leaves;
    EXPECT_EQ(ReadResources(image.data(), image.size(), &leaves), ResourceWriteResult::Ok);
    for (const ResourceLeaf& leaf : leaves) {
        // Takes the first leaf with this triple; leaf.data points into image, so the difference is
        // a file offset.
        if (leaf.type == type && leaf.name == name && leaf.language == ResourceKey::Id(language))
            return static_cast<std::uint32_t>(leaf.data - image.data());
    }
    // Returns 0 after recording the failure, so the caller's alignment checks still run.
    ADD_FAILURE() << "no leaf " << Describe(type) << " / " << Describe(name);
    return 0;
}

// A text name, distinct from any identifier type such as ResourceKey::Id(10) that the fixtures
// also use.
const ResourceKey kRcData = ResourceKey::Ascii("RT_RCDATA");
const ResourceKey kArchive = ResourceKey::Ascii("IDR_ARCHIVE");
const ResourceKey kJapanese = ResourceKey::Id(1041);

class PeResourceWriterTest : public ::testing::TestWithParam<std::string> { };

// The linker computes the checksum of what it writes: an independent answer to compare with.
TEST_P(PeResourceWriterTest, ChecksumEqualsTheLinkers)
{
    const Bytes image = ReadFixture(GetParam());
    ASSERT_FALSE(image.empty());
    const Fields fields(image);
    // A nonzero stored checksum is required, so a fixture the linker left without one fails
    // instead of passing trivially.
    ASSERT_NE(Get32(image, fields.CheckSum()), 0u);
    EXPECT_EQ(ImageChecksum(image.data(), image.size(), fields.CheckSum()), Get32(image, fields.CheckSum()));
}

TEST_P(PeResourceWriterTest, ReadsTheWholeTreeAsTheReaderFindsIt)
{
    const Bytes image = ReadFixture(GetParam());
    const std::vector<Leaf> tree = Tree(image);
    // The count is fixed by the fixtures; every leaf must be found, including those the checks
    // below do not name.
    ASSERT_EQ(tree.size(), 9u);
    const Bytes payload = ReadFixture("payload.bin");
    const auto find = [&](const ResourceKey& type, const ResourceKey& name, std::uint32_t language) -> const Leaf* {
        for (const Leaf& leaf : tree) {
            if (leaf.type == type && leaf.name == name && leaf.language == ResourceKey::Id(language))
                return &leaf;
        }
        return nullptr;
    };
    ASSERT_NE(find(kRcData, kArchive, 1041), nullptr);
    EXPECT_EQ(find(kRcData, kArchive, 1041)->data, payload);
    ASSERT_NE(find(ResourceKey::Id(10), kArchive, 1041), nullptr);
    EXPECT_EQ(find(ResourceKey::Id(10), kArchive, 1041)->data, payload);
    ASSERT_NE(find(ResourceKey::Id(10), ResourceKey::Id(7), 1033), nullptr);
    EXPECT_EQ(find(ResourceKey::Id(10), ResourceKey::Id(7), 1033)->data, Bytes({ 's', 'e', 'v', 'e', 'n' }));
    // A non-ASCII name. Whether ExpectReaderFinds can read it back depends on the ANSI code page,
    // since ReaderArgument skips names without a conversion.
    ASSERT_NE(find(kRcData, ResourceKey::Name(u"日本語"), 1041), nullptr);
    // "#10" is a text name here, kept apart from the identifier 10 used as a type above.
    ASSERT_NE(find(ResourceKey::Ascii("#10"), ResourceKey::Ascii("HASHTEN"), 1041), nullptr);
    for (const std::uint32_t language : { 1031u, 1033u, 1041u })
        EXPECT_NE(find(kRcData, ResourceKey::Ascii("MULTI"), language), nullptr) << language;
    ExpectReaderFinds(image, tree);
}

struct WriteCase {
    const char* what;
    // Builds the requests from data generated first, because a ResourcePut only points at its
    // bytes and the vector must outlive the write.
    std::vector<ResourcePut> (*puts)(const std::vector<Bytes>& data);
    std::vector<std::size_t> sizes; ///< of the data each put gets
    // The placement the writer must report for this case on every fixture.
    ResourcePlacement placement;
};

const WriteCase kWriteCases[] = {
    { "a small new leaf fits in place",
        [](const std::vector<Bytes>& d) {
            // Each expected placement depends on the room the fixtures' resource sections have: 40
            // bytes fit in place, 20000 need a new section.
            return std::vector<ResourcePut> { Put(kRcData, ResourceKey::Ascii("NOTES"), kJapanese, d[0]) };
        },
        { 40 }, ResourcePlacement::InPlace },
    { "a large new leaf needs a new section",
        [](const std::vector<Bytes>& d) {
            return std::vector<ResourcePut> { Put(kRcData, ResourceKey::Ascii("NOTES"), kJapanese, d[0]) };
        },
        { 20000 }, ResourcePlacement::NewSection },
    { "the archive replaced by a bigger one",
        [](const std::vector<Bytes>& d) {
            return std::vector<ResourcePut> { Put(kRcData, kArchive, kJapanese, d[0]) };
        },
        { 70000 }, ResourcePlacement::NewSection },
    { "the archive replaced by a smaller one",
        [](const std::vector<Bytes>& d) {
            return std::vector<ResourcePut> { Put(kRcData, kArchive, kJapanese, d[0]) };
        },
        { 9 }, ResourcePlacement::InPlace },
    { "an empty leaf",
        [](const std::vector<Bytes>& d) {
            return std::vector<ResourcePut> { Put(kRcData, kArchive, kJapanese, d[0]) };
        },
        { 0 }, ResourcePlacement::InPlace },
    { "several leaves at once: a new identifier type, a named language, a non-ASCII name, a replacement",
        [](const std::vector<Bytes>& d) {
            // 0x7FFFFFFF is the largest identifier the writer takes, since 0x80000000 is refused
            // below. Language 0 and the named language "xx" are checked through the tree only,
            // because ExpectReaderFinds skips them.
            return std::vector<ResourcePut> {
                Put(ResourceKey::Id(0x7FFFFFFF), ResourceKey::Id(1), ResourceKey::Id(0), d[0]),
                Put(kRcData, ResourceKey::Ascii("MULTI"), ResourceKey::Ascii("xx"), d[1]),
                Put(ResourceKey::Name(u"種類"), ResourceKey::Name(u"名前"), kJapanese, d[2]),
                Put(ResourceKey::Id(10), ResourceKey::Id(7), ResourceKey::Id(1033), d[3]),
            };
        },
        { 3, 17, 5000, 1 }, ResourcePlacement::NewSection },
    { "the same keys twice: the later put wins",
        [](const std::vector<Bytes>& d) {
            // Expected applies the puts in order, so the 6-byte second put replaces the 100-byte
            // first.
            return std::vector<ResourcePut> { Put(kRcData, ResourceKey::Ascii("FOUR"), kJapanese, d[0]),
                Put(kRcData, ResourceKey::Ascii("FOUR"), kJapanese, d[1]) };
        },
        { 100, 6 }, ResourcePlacement::InPlace },
};

TEST_P(PeResourceWriterTest, WritesLeavesAndKeepsEverythingElse)
{
    const Bytes image = ReadFixture(GetParam());
    for (const WriteCase& test : kWriteCases) {
        SCOPED_TRACE(test.what);
        std::vector<Bytes> data;
        for (std::size_t i = 0; i < test.sizes.size(); ++i)
            data.push_back(Pattern(test.sizes[i], static_cast<unsigned>(i + 1)));
        const std::vector<ResourcePut> puts = test.puts(data);
        Bytes out;
        ResourcePlacement placement = ResourcePlacement::InPlace;
        const ResourceWriteResult result = WriteResources(image.data(), image.size(), puts, &out, &placement);
        ASSERT_EQ(result, ResourceWriteResult::Ok) << DescribeResourceWriteResult(result);
        EXPECT_EQ(placement, test.placement);
        ExpectWritten(image, out, puts, placement);
    }
}

// Making a patcher twice from one stub, or from an already made patcher: only the last
// archive stays, and the new section of the first write takes the second in place when it fits.
TEST_P(PeResourceWriterTest, WritingTwiceLeavesTheSecondArchive)
{
    const Bytes image = ReadFixture(GetParam());
    const Bytes first = Pattern(30000, 1);
    const Bytes second = Pattern(25000, 2);
    const Bytes third = Pattern(90000, 3);
    Bytes once;
    Bytes twice;
    Bytes thrice;
    ResourcePlacement placement = ResourcePlacement::InPlace;
    const std::vector<ResourcePut> puts1 { Put(kRcData, kArchive, kJapanese, first) };
    // 30000 bytes do not fit the stub's section, so the first write adds a section.
    ASSERT_EQ(WriteResources(image.data(), image.size(), puts1, &once, &placement), ResourceWriteResult::Ok);
    EXPECT_EQ(placement, ResourcePlacement::NewSection);
    const std::vector<ResourcePut> puts2 { Put(kRcData, kArchive, kJapanese, second) };
    // 25000 bytes fit the section the first write made, so they go in place there.
    ASSERT_EQ(WriteResources(once.data(), once.size(), puts2, &twice, &placement), ResourceWriteResult::Ok);
    EXPECT_EQ(placement, ResourcePlacement::InPlace);
    ExpectWritten(once, twice, puts2, placement);
    const std::vector<ResourcePut> puts3 { Put(kRcData, kArchive, kJapanese, third) };
    // 90000 bytes exceed that section too, so a further section is added.
    ASSERT_EQ(WriteResources(twice.data(), twice.size(), puts3, &thrice, &placement), ResourceWriteResult::Ok);
    EXPECT_EQ(placement, ResourcePlacement::NewSection);
    ExpectWritten(twice, thrice, puts3, placement);

    // Against the stub itself: the stub's other resources, the last archive.
    std::vector<Leaf> expected = Expected(Tree(image), puts3);
    std::vector<Leaf> after = Tree(thrice);
    SortTree(expected);
    SortTree(after);
    EXPECT_TRUE(after == expected);
}

// The archive's data starts at a multiple of the file alignment (at most a page) in the file
// and in memory, so a patcher linked with page file alignment has it page-aligned; data shorter
// than the alignment gains nothing from it and is aligned to 8 only, to stay in place.
TEST_P(PeResourceWriterTest, WrittenDataIsAlignedToTheFileAlignment)
{
    const Bytes image = ReadFixture(GetParam());
    const Fields fields(image);
    // Capped at a page. For example, with file alignment 0x200 a 0x1FF-byte archive needs only
    // 8-byte alignment, and 0x200 bytes need 0x200.
    const std::uint32_t alignment = std::min<std::uint32_t>(Get32(image, fields.optional + 36), 0x1000);
    const struct {
        std::size_t size;
        std::uint32_t alignment;
    } cases[] = { { 20, 8 }, { alignment - 1, 8 }, { alignment, alignment }, { 50000, alignment } };
    for (const auto& test : cases) {
        const Bytes data = Pattern(test.size, 4);
        Bytes out;
        ASSERT_EQ(WriteResources(image.data(), image.size(), { Put(kRcData, kArchive, kJapanese, data) }, &out),
            ResourceWriteResult::Ok);
        const std::uint32_t offset = DataFileOffset(out, kRcData, kArchive, 1041);
        EXPECT_EQ(offset % test.alignment, 0u) << test.size;
        const Fields now(out);
        // Converts the file offset to an RVA (offset in section plus section address), which must
        // have the same alignment in memory.
        EXPECT_EQ((offset - now.layout.resourceStart + now.layout.resourceAddress) % test.alignment, 0u) << test.size;
    }
}

INSTANTIATE_TEST_SUITE_P(RealImages, PeResourceWriterTest,
    ::testing::Values(
        "resources_i686.exe", "resources_x86_64.exe", "resources_paged_i686.exe", "resources_paged_x86_64.exe"),
    [](const ::testing::TestParamInfo<std::string>& image) { return image.param.substr(0, image.param.find('.')); });

// Names that differ only in case are two leaves: both stay, each with its own bytes.
TEST(PeResourceWriter, NamesDifferingInCaseStayApart)
{
    for (const char* fixture : { "case_names_i686.exe", "case_names_x86_64.exe" }) {
        SCOPED_TRACE(fixture);
        const Bytes image = ReadFixture(fixture);
        const Bytes data = Pattern(33, 5);
        const std::vector<ResourcePut> puts { Put(kRcData, ResourceKey::Ascii("CASENAME"), kJapanese, data) };
        Bytes out;
        ResourcePlacement placement = ResourcePlacement::InPlace;
        ASSERT_EQ(WriteResources(image.data(), image.size(), puts, &out, &placement), ResourceWriteResult::Ok);
        ExpectWritten(image, out, puts, placement);
        // Three leaves afterwards show that none was merged with a name differing only in case, or
        // lost.
        EXPECT_EQ(Tree(out).size(), 3u);
    }
}

TEST(PeResourceWriter, KeyOrderIsTheLoaders)
{
    // Names before identifiers; names without case, then by their units; identifiers ascending.
    const ResourceKey ordered[] = { ResourceKey::Ascii("ALPHA"), ResourceKey::Ascii("Beta"), ResourceKey::Ascii("beta"),
        ResourceKey::Ascii("BETAS"), ResourceKey::Ascii("gamma"), ResourceKey::Id(1), ResourceKey::Id(10),
        ResourceKey::Id(0x7FFFFFFF) };
    // Checks every ordered pair, including i == j expecting false, so KeyBefore must be a strict
    // order that matches the array's order.
    for (std::size_t i = 0; i < std::size(ordered); ++i) {
        for (std::size_t j = 0; j < std::size(ordered); ++j)
            EXPECT_EQ(KeyBefore(ordered[i], ordered[j]), i < j) << Describe(ordered[i]) << " " << Describe(ordered[j]);
    }
}

// An image without resources gets its first resource section.
TEST(PeResourceWriter, AnImageWithoutResourcesGetsASection)
{
    for (const bool plus : { false, true }) {
        Bytes image = pe_test::BuildWritableImage(plus, 3000, 64, 0xAB);
        const Fields fields(image);
        // Renaming the section and clearing the resource directory makes the image look as if it
        // had no resources.
        std::memcpy(&image[fields.layout.resourceHeader], ".data2\0\0", 8);
        Put32(image, fields.directories + 16, 0);
        Put32(image, fields.directories + 20, 0);
        const Bytes data = Pattern(700, 6);
        Bytes out;
        ResourcePlacement placement = ResourcePlacement::InPlace;
        ASSERT_EQ(
            WriteResources(image.data(), image.size(), { Put(kRcData, kArchive, kJapanese, data) }, &out, &placement),
            ResourceWriteResult::Ok);
        EXPECT_EQ(placement, ResourcePlacement::NewSection);
        const std::vector<Leaf> tree = Tree(out);
        ASSERT_EQ(tree.size(), 1u);
        EXPECT_EQ(tree[0].data, data);
        ExpectReaderFinds(out, tree);
        // The renamed section's header must come out untouched.
        EXPECT_EQ(std::memcmp(&out[fields.layout.resourceHeader], ".data2\0\0", 8), 0);
        // The old sections' raw data stays where it was.
        EXPECT_TRUE(std::equal(image.begin() + 0x400, image.end(), out.begin() + 0x400));
    }
}

struct Refusal {
    const char* what;
    void (*damage)(Bytes& image, const Fields& fields);
    ResourceWriteResult expected;
    // 16 bytes fit in place. The header-room cases use 100000, so a new section is needed and the
    // room check is reached.
    std::size_t putSize = 16;
};

const Refusal kRefusals[] = {
    { "an empty file", [](Bytes& image, const Fields&) { image.clear(); }, ResourceWriteResult::NotPEImage },
    { "shorter than a DOS header", [](Bytes& image, const Fields&) { image.resize(63); },
        ResourceWriteResult::NotPEImage },
    { "no MZ", [](Bytes& image, const Fields&) { image[0] = 'Z'; }, ResourceWriteResult::NotPEImage },
    { "no PE signature", [](Bytes& image, const Fields& f) { image[f.layout.signature + 1] = 'X'; },
        ResourceWriteResult::NotPEImage },
    { "e_lfanew beyond the file", [](Bytes& image, const Fields&) { Put32(image, 60, 0xFFFFFFF0); },
        ResourceWriteResult::NotPEImage },
    { "a ROM optional header", [](Bytes& image, const Fields& f) { Put16(image, f.optional, 0x107); },
        ResourceWriteResult::NotPEImage },
    { "signed",
        [](Bytes& image, const Fields& f) {
            // Data directory 4 is the certificate table; a nonzero entry pointing at the file's
            // end is all this case sets.
            Put32(image, f.directories + 4 * 8, static_cast<std::uint32_t>(image.size()));
            Put32(image, f.directories + 4 * 8 + 4, 0x400);
        },
        ResourceWriteResult::Signed },
    { "a section count beyond the file",
        [](Bytes& image, const Fields& f) { Put16(image, f.layout.fileHeader + 2, 0xFFFF); },
        ResourceWriteResult::Damaged },
    { "a data directory count the optional header cannot hold",
        [](Bytes& image, const Fields& f) {
            // File header offset 16 is SizeOfOptionalHeader. Setting it to the fixed part plus 8
            // bytes leaves room for one directory entry, fewer than the header counts.
            Put16(image, f.layout.fileHeader + 16, static_cast<std::uint32_t>(f.directories - f.optional + 8));
        },
        ResourceWriteResult::Damaged },
    { "a file alignment that is no power of two",
        [](Bytes& image, const Fields& f) { Put32(image, f.optional + 36, 0x300); }, ResourceWriteResult::Damaged },
    { "resource raw data beyond the file",
        [](Bytes& image, const Fields& f) { Put32(image, f.layout.resourceHeader + 16, 0x10000000); },
        ResourceWriteResult::Damaged },
    { "a root directory with more entries than the section holds",
        [](Bytes& image, const Fields& f) { Put16(image, f.layout.resourceStart + 14, 0xFFFF); },
        ResourceWriteResult::Damaged },
    { "a type entry that points back at the root",
        [](Bytes& image, const Fields& f) { Put32(image, f.layout.resourceStart + 16 + 4, 0x80000000); },
        ResourceWriteResult::Damaged },
    { "a type entry that points at data instead of a directory",
        [](Bytes& image, const Fields& f) { Put32(image, f.layout.resourceStart + 16 + 4, 16); },
        ResourceWriteResult::Damaged },
    { "a name whose length runs past the section",
        [](Bytes& image, const Fields& f) {
            // The first root entry's name offset, with the high bit that marks a name cleared; the
            // name's length field is overwritten.
            const std::uint32_t name = Get32(image, f.layout.resourceStart + 16) & 0x7FFFFFFF;
            Put16(image, f.layout.resourceStart + name, 0xFFFF);
        },
        ResourceWriteResult::Damaged },
    { "a data entry whose size runs past every section",
        [](Bytes& image, const Fields& f) { Put32(image, f.layout.DataEntry(image, 0, 0) + 4, 0x7FFFFFFF); },
        ResourceWriteResult::Damaged },
    { "a data entry whose address lies in no section",
        [](Bytes& image, const Fields& f) { Put32(image, f.layout.DataEntry(image, 0, 0), 0xFFFFFF00); },
        ResourceWriteResult::Damaged },
    { "the resource directory elsewhere than the .rsrc section",
        [](Bytes& image, const Fields& f) { Put32(image, f.directories + 16, 0x1000); },
        ResourceWriteResult::ResourceDirectoryMismatch },
    { "no free header room for a needed section",
        [](Bytes& image, const Fields& f) { image[f.layout.sectionTable + f.layout.sectionCount * 40 + 39] = 1; },
        ResourceWriteResult::NoRoomForSectionHeader, 100000 },
    { "no header room inside SizeOfHeaders",
        [](Bytes& image, const Fields& f) {
            // SizeOfHeaders (optional header offset 60) ends right after the section table,
            // leaving no slot inside it.
            Put32(image, f.optional + 60, f.layout.sectionTable + f.layout.sectionCount * 40);
        },
        ResourceWriteResult::NoRoomForSectionHeader, 100000 },
};

TEST(PeResourceWriter, RefusesBadImagesWithoutOutput)
{
    for (const char* fixture : { "resources_i686.exe", "resources_x86_64.exe" }) {
        const Bytes original = ReadFixture(fixture);
        for (const Refusal& refusal : kRefusals) {
            SCOPED_TRACE(std::string(fixture) + ": " + refusal.what);
            Bytes image = original;
            // Fields comes from the undamaged original, so the offsets stay valid even when the
            // damage breaks parsing. Each case starts from a fresh copy.
            refusal.damage(image, Fields(original));
            const Bytes data = Pattern(refusal.putSize, 7);
            // Pre-filled so the check below proves that a refusal leaves the output untouched.
            Bytes out { 1, 2, 3 };
            const ResourceWriteResult result
                = WriteResources(image.data(), image.size(), { Put(kRcData, kArchive, kJapanese, data) }, &out);
            EXPECT_EQ(result, refusal.expected) << DescribeResourceWriteResult(result);
            EXPECT_EQ(out, Bytes({ 1, 2, 3 }));
        }
    }
}

// The header room matters only when a new section is needed: a leaf that fits in place is
// written into the same image.
TEST(PeResourceWriter, FullHeadersStillTakeALeafInPlace)
{
    Bytes image = ReadFixture("resources_x86_64.exe");
    const Fields fields(image);
    // The same damage as the NoRoomForSectionHeader refusal, but the 12-byte leaf needs no new
    // section.
    image[fields.layout.sectionTable + fields.layout.sectionCount * 40 + 39] = 1;
    const Bytes data = Pattern(12, 8);
    const std::vector<ResourcePut> puts { Put(kRcData, kArchive, kJapanese, data) };
    Bytes out;
    ResourcePlacement placement = ResourcePlacement::NewSection;
    ASSERT_EQ(WriteResources(image.data(), image.size(), puts, &out, &placement), ResourceWriteResult::Ok);
    EXPECT_EQ(placement, ResourcePlacement::InPlace);
    ExpectWritten(image, out, puts, placement);
}

// Raw bytes the resource section shares with another section (or with the headers, as a fuzzed
// image in the corpus has it) are not its own to rewrite: a small leaf that would fit in place
// goes to a new section instead, and the shared bytes stay as they were.
TEST(PeResourceWriter, SharedRawBytesAreNotRewrittenInPlace)
{
    Bytes image = ReadFixture("resources_x86_64.exe");
    const Fields fields(image);
    const std::uint32_t resourceEnd = fields.layout.resourceStart + fields.layout.resourceRawSize;
    const std::uint32_t first = fields.layout.sectionTable;
    // Grows the first section's raw size (header offset 16) so that its raw data, starting at the
    // pointer at offset 20, ends where the resources end.
    Put32(image, first + 16, resourceEnd - Get32(image, first + 20)); // its raw size runs over the resources
    const Bytes data = Pattern(12, 8);
    const std::vector<ResourcePut> puts { Put(kRcData, kArchive, kJapanese, data) };
    Bytes out;
    ResourcePlacement placement = ResourcePlacement::InPlace;
    ASSERT_EQ(WriteResources(image.data(), image.size(), puts, &out, &placement), ResourceWriteResult::Ok);
    EXPECT_EQ(placement, ResourcePlacement::NewSection);
    // The resource bytes shared with the first section must be unchanged in the output.
    EXPECT_TRUE(std::equal(image.begin() + fields.layout.resourceStart, image.begin() + resourceEnd,
        out.begin() + fields.layout.resourceStart));
    ExpectReaderFinds(out, Expected(Tree(image), puts));
}

TEST(PeResourceWriter, RefusesKeysTheFormatCannotHold)
{
    const Bytes image = ReadFixture("resources_x86_64.exe");
    const Bytes data = Pattern(4, 9);
    // 0x10000 units do not fit the 16-bit length of a resource name.
    const std::u16string tooLong(0x10000, u'A');
    const std::vector<ResourcePut> requests[] = {
        { Put(ResourceKey::Id(0x80000000), kArchive, kJapanese, data) },
        { Put(kRcData, ResourceKey::Name(tooLong), kJapanese, data) },
        { Put(kRcData, kArchive, ResourceKey::Id(0xFFFFFFFF), data) },
    };
    // Each request is refused whole: 0x80000000 and 0xFFFFFFFF both set the high bit that marks a
    // name in a directory entry.
    for (const auto& puts : requests) {
        Bytes out { 4 };
        EXPECT_EQ(WriteResources(image.data(), image.size(), puts, &out), ResourceWriteResult::BadRequest);
        EXPECT_EQ(out, Bytes({ 4 }));
    }
    ResourcePut missing = Put(kRcData, kArchive, kJapanese, data);
    // A null data pointer with a nonzero size is refused, and the output stays empty.
    missing.data = nullptr;
    Bytes out;
    EXPECT_EQ(WriteResources(image.data(), image.size(), { missing }, &out), ResourceWriteResult::BadRequest);
    EXPECT_TRUE(out.empty());
}

TEST(PeResourceWriter, EveryResultHasItsOwnDescription)
{
    const ResourceWriteResult results[] = { ResourceWriteResult::Ok, ResourceWriteResult::NotPEImage,
        ResourceWriteResult::Damaged, ResourceWriteResult::Signed, ResourceWriteResult::ResourceDirectoryMismatch,
        ResourceWriteResult::NoRoomForSectionHeader, ResourceWriteResult::TooLarge, ResourceWriteResult::BadRequest };
    std::vector<std::string> seen;
    for (const ResourceWriteResult result : results) {
        const std::string text = DescribeResourceWriteResult(result);
        // Each description must differ from every one before it; the Signed text must also mention
        // "signature".
        EXPECT_EQ(std::count(seen.begin(), seen.end(), text), 0) << text;
        seen.push_back(text);
    }
    EXPECT_NE(
        std::string(DescribeResourceWriteResult(ResourceWriteResult::Signed)).find("signature"), std::string::npos);
}

} // namespace
