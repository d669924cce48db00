// The PE resource writer. The input is taken twice: as an image of its own, which the writer
// must refuse or write without fault (and what it writes must read back with the leaf put in);
// and as the recipe of random resource leaves (names, identifiers, named languages, names that
// differ only in case, sizes around the alignments) written into a small built image, whose
// tree read back must be exactly the built one plus the leaves, found with the same bytes by
// the patcher's reader, written the same way twice, with a right checksum.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "file/exe_image_file.h"
#include "file/memory_file.h"
#include "file/pe_checksum.h"
#include "file/pe_resource_writer.h"
#include "tests/file/fixtures/pe_writable_image.h"

namespace {

using namespace npl::pe;
using Bytes = std::vector<std::uint8_t>;

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

/// The input as a stream of bytes; zeros once it runs out.
class Recipe {
public:
    Recipe(const std::uint8_t* data, std::size_t size)
        : data_(data)
        , size_(size)
    {
    }
    std::uint8_t Next() { return at_ < size_ ? data_[at_++] : 0; }
    bool Empty() const { return at_ >= size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

ResourceKey DrawKey(Recipe& recipe)
{
    static const char16_t kUnits[] = u"AaBb_Z#\u65e5";
    const std::uint8_t choice = recipe.Next();
    switch (choice & 3) {
    case 0:
        return ResourceKey::Id(choice >> 2);
    case 1: {
        std::u16string name;
        const int length = (choice >> 2) & 7;
        for (int i = 0; i < length; ++i)
            name.push_back(kUnits[recipe.Next() % 8]);
        return ResourceKey::Name(name);
    }
    case 2:
        return (choice & 4) != 0 ? ResourceKey::Ascii("RT_RCDATA") : ResourceKey::Ascii("IDR_ARCHIVE");
    default:
        return ResourceKey::Id(choice < 128 ? 1041 : 0x7FFFFFFF - (choice & 7));
    }
}

struct Leaf {
    ResourceKey type;
    ResourceKey name;
    ResourceKey language;
    Bytes data;
};

bool SameKeys(const Leaf& a, const ResourceLeaf& b)
{
    return a.type == b.type && a.name == b.name && a.language == b.language;
}

/// The key as the reader's argument, when it can name it: an identifier below 2^16 or an ASCII
/// name.
bool ReaderArgument(const ResourceKey& key, std::string* text, const char** argument)
{
    if (!key.isName) {
        *argument = EXEImageFileObject::ResourceId(static_cast<std::uint16_t>(key.id));
        return key.id <= 0xFFFF;
    }
    text->clear();
    for (const char16_t unit : key.name) {
        if (unit >= 0x80)
            return false;
        text->push_back(static_cast<char>(unit));
    }
    *argument = text->c_str();
    return !text->empty();
}

void CheckReaderFinds(const Bytes& image, const std::vector<Leaf>& leaves)
{
    EMemoryFile file;
    file.Create(static_cast<std::uint32_t>(image.size()));
    Check(file.Write(image.data(), static_cast<std::uint32_t>(image.size())) == image.size());
    file.Seek(0, NPLFileObject::FromBegin);
    EXEImageFileObject reader;
    Check(reader.OpenPEImageFile(&file) == nullptr);
    std::string typeText;
    std::string nameText;
    Bytes read;
    for (const Leaf& leaf : leaves) {
        const char* type = nullptr;
        const char* name = nullptr;
        if (!ReaderArgument(leaf.type, &typeText, &type) || !ReaderArgument(leaf.name, &nameText, &name)
            || leaf.language.isName || leaf.language.id == 0 || leaf.language.id > 0xFFFF)
            continue;
        Check(reader.OpenResource(type, name, static_cast<std::uint16_t>(leaf.language.id)) == nullptr);
        Check(reader.GetLength() == leaf.data.size());
        read.assign(leaf.data.size(), 0);
        Check(reader.Read(read.data(), static_cast<std::uint32_t>(read.size())) == read.size());
        Check(read == leaf.data);
    }
}

void FeedAsImage(const std::uint8_t* data, std::size_t size)
{
    const Bytes payload { 'p', 'u', 't' };
    ResourcePut put;
    put.type = ResourceKey::Ascii("RT_RCDATA");
    put.name = ResourceKey::Ascii("IDR_ARCHIVE");
    put.language = ResourceKey::Id(1041);
    put.data = payload.data();
    put.size = static_cast<std::uint32_t>(payload.size());
    Bytes out;
    if (WriteResources(data, size, { put }, &out) != ResourceWriteResult::Ok)
        return;
    std::vector<ResourceLeaf> leaves;
    Check(ReadResources(out.data(), out.size(), &leaves) == ResourceWriteResult::Ok);
    const auto found = std::find_if(leaves.begin(), leaves.end(), [&](const ResourceLeaf& leaf) {
        return leaf.type == put.type && leaf.name == put.name && leaf.language == put.language;
    });
    Check(found != leaves.end() && found->size == payload.size()
        && std::equal(payload.begin(), payload.end(), found->data));
}

void WriteRecipe(const std::uint8_t* data, std::size_t size)
{
    Recipe recipe(data, size);
    const std::uint8_t shape = recipe.Next();
    const bool plus = (shape & 1) != 0;
    const std::uint32_t archiveSize = recipe.Next() * 3u;
    const std::uint8_t fill = recipe.Next();
    Bytes image = pe_test::BuildWritableImage(plus, (shape >> 1) * 64u, archiveSize, fill);
    // A checksum the writer must then keep right.
    const pe_test::Layout layout = pe_test::FindLayout(image);
    pe_test::Put32(image, layout.fileHeader + 20 + 64, 1);

    std::vector<Leaf> expected { { ResourceKey::Ascii("RT_RCDATA"), ResourceKey::Ascii("IDR_ARCHIVE"),
        ResourceKey::Id(1041), Bytes(archiveSize, fill) } };
    std::vector<Bytes> store;
    std::vector<ResourcePut> puts;
    store.reserve(8);
    for (int i = 0; i < 8 && !recipe.Empty(); ++i) {
        ResourcePut put;
        put.type = DrawKey(recipe);
        put.name = DrawKey(recipe);
        put.language = DrawKey(recipe);
        const std::uint8_t sizeChoice = recipe.Next();
        // Sizes just below, at and above the 512-byte file alignment, and small ones.
        const std::size_t length
            = (sizeChoice & 0x80) != 0 ? 510 + (sizeChoice & 3) + 512u * ((sizeChoice >> 2) & 7) : sizeChoice;
        const std::uint8_t seed = recipe.Next();
        Bytes bytes(length);
        for (std::size_t j = 0; j < length; ++j)
            bytes[j] = static_cast<std::uint8_t>(seed + j * 7);
        store.push_back(bytes);
        put.data = store.back().data();
        put.size = static_cast<std::uint32_t>(length);
        puts.push_back(put);

        Leaf leaf { put.type, put.name, put.language, bytes };
        const auto same = std::find_if(expected.begin(), expected.end(), [&](const Leaf& old) {
            return old.type == leaf.type && old.name == leaf.name && old.language == leaf.language;
        });
        if (same != expected.end())
            *same = leaf;
        else
            expected.push_back(leaf);
    }

    Bytes out;
    Check(WriteResources(image.data(), image.size(), puts, &out) == ResourceWriteResult::Ok);
    Bytes again;
    Check(WriteResources(image.data(), image.size(), puts, &again) == ResourceWriteResult::Ok);
    Check(again == out);

    std::vector<ResourceLeaf> leaves;
    Check(ReadResources(out.data(), out.size(), &leaves) == ResourceWriteResult::Ok);
    Check(leaves.size() == expected.size());
    for (const Leaf& leaf : expected) {
        const auto found = std::find_if(
            leaves.begin(), leaves.end(), [&](const ResourceLeaf& written) { return SameKeys(leaf, written); });
        Check(found != leaves.end() && found->size == leaf.data.size()
            && std::equal(leaf.data.begin(), leaf.data.end(), found->data));
    }
    // The directories list their entries in the loader's order.
    for (std::size_t i = 1; i < leaves.size(); ++i)
        Check(LeafBefore(leaves[i - 1], leaves[i]));
    CheckReaderFinds(out, expected);
    const pe_test::Layout written = pe_test::FindLayout(out);
    const std::uint32_t checkSumField = written.fileHeader + 20 + 64;
    Check(pe_test::Get32(out, checkSumField) == ImageChecksum(out.data(), out.size(), checkSumField));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FeedAsImage(data, size);
    WriteRecipe(data, size);
    return 0;
}
