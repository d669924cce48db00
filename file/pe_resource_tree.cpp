#include "file/pe_resource_tree.h"

#include <algorithm>
#include <unordered_set>

#include "file/pe_layout.h"

namespace npl::pe {

namespace {

enum Level { Types, Names, Languages };

char16_t FoldCase(char16_t unit) { return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - 0x20) : unit; }

/// Below, equal to or above 0 as `a` sorts before, with or after `b`.
int CompareNames(const std::u16string& a, const std::u16string& b)
{
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const char16_t left = FoldCase(a[i]);
        const char16_t right = FoldCase(b[i]);
        if (left != right)
            return left < right ? -1 : 1;
    }
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

/// Walks the directories of one resource section (its raw data at `section`, `length` bytes)
/// and collects the leaves.
class TreeReader {
public:
    TreeReader(const std::uint8_t* image, std::size_t size, const ImageHeaders& headers, const ImageSection& resource,
        std::vector<ResourceLeaf>* leaves)
        : image_(image)
        , headers_(headers)
        , section_(image + resource.rawPointer)
        , length_(resource.rawSize)
        , budget_(size)
        , leaves_(leaves)
    {
    }

    ResourceWriteResult Run() { return ReadDirectory(0, Types); }

private:
    ResourceWriteResult ReadDirectory(std::uint32_t offset, int level)
    {
        if (!seen_.insert(offset).second)
            return ResourceWriteResult::Damaged;
        if (std::uint64_t { offset } + kDirectorySize > length_)
            return ResourceWriteResult::Damaged;
        const std::uint8_t* directory = section_ + offset;
        const std::uint32_t count = DirectoryEntryCount(directory);
        const std::uint64_t bytes = kDirectorySize + std::uint64_t { count } * kDirectoryEntrySize;
        if (offset + bytes > length_ || !Spend(bytes))
            return ResourceWriteResult::Damaged;

        std::vector<ResourceKey> keys;
        keys.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t* entry = directory + kDirectorySize + i * kDirectoryEntrySize;
            const std::uint32_t first = LoadU32(entry + kEntryNameField);
            const std::uint32_t target = LoadU32(entry + kEntryTargetField);
            ResourceKey key;
            if ((first & kHighBit) != 0) {
                if (!ReadName(first & ~kHighBit, &key))
                    return ResourceWriteResult::Damaged;
            } else {
                key = ResourceKey::Id(first);
            }
            keys.push_back(key);
            path_[level] = std::move(key);

            // Only the language level points at data entries; the loader follows the bit.
            const bool toDirectory = (target & kHighBit) != 0;
            if (toDirectory != (level != Languages))
                return ResourceWriteResult::Damaged;
            const ResourceWriteResult result
                = level == Languages ? ReadDataEntry(target) : ReadDirectory(target & ~kHighBit, level + 1);
            if (result != ResourceWriteResult::Ok)
                return result;
        }

        // A key listed twice would be found once by the reader and once by the loader; there is
        // no telling which one the image meant.
        std::sort(keys.begin(), keys.end(), KeyBefore);
        if (std::adjacent_find(keys.begin(), keys.end()) != keys.end())
            return ResourceWriteResult::Damaged;
        return ResourceWriteResult::Ok;
    }

    bool ReadName(std::uint32_t offset, ResourceKey* key)
    {
        if (std::uint64_t { offset } + 2 > length_)
            return false;
        const std::uint32_t units = LoadU16(section_ + offset);
        const std::uint64_t bytes = 2 + std::uint64_t { units } * 2;
        if (offset + bytes > length_ || !Spend(bytes))
            return false;
        key->isName = true;
        key->name.resize(units);
        for (std::uint32_t i = 0; i < units; ++i)
            key->name[i] = static_cast<char16_t>(LoadU16(section_ + offset + 2 + 2 * i));
        return true;
    }

    ResourceWriteResult ReadDataEntry(std::uint32_t offset)
    {
        if (std::uint64_t { offset } + kDataEntrySize > length_ || !Spend(kDataEntrySize))
            return ResourceWriteResult::Damaged;
        const std::uint8_t* entry = section_ + offset;
        ResourceLeaf leaf;
        leaf.type = path_[Types];
        leaf.name = path_[Names];
        leaf.language = path_[Languages];
        leaf.codePage = LoadU32(entry + kDataCodePageField);
        leaf.size = LoadU32(entry + kDataSizeField);
        if (leaf.size != 0) {
            std::uint32_t fileOffset = 0;
            if (!MapRva(headers_, LoadU32(entry + kDataRvaField), leaf.size, &fileOffset) || !Spend(leaf.size))
                return ResourceWriteResult::Damaged;
            leaf.data = image_ + fileOffset;
        }
        leaves_->push_back(std::move(leaf));
        return ResourceWriteResult::Ok;
    }

    bool Spend(std::uint64_t bytes)
    {
        if (bytes > budget_)
            return false;
        budget_ -= bytes;
        return true;
    }

    const std::uint8_t* image_;
    const ImageHeaders& headers_;
    const std::uint8_t* section_;
    std::uint32_t length_;
    std::uint64_t budget_;
    std::vector<ResourceLeaf>* leaves_;
    std::unordered_set<std::uint32_t> seen_;
    ResourceKey path_[3];
};

} // namespace

ResourceKey ResourceKey::Id(std::uint32_t value)
{
    ResourceKey key;
    key.id = value;
    return key;
}

ResourceKey ResourceKey::Name(std::u16string text)
{
    ResourceKey key;
    key.isName = true;
    key.name = std::move(text);
    return key;
}

ResourceKey ResourceKey::Ascii(const char* text)
{
    std::u16string name;
    for (; *text != '\0'; ++text)
        name.push_back(static_cast<char16_t>(static_cast<unsigned char>(*text)));
    return Name(std::move(name));
}

bool KeyBefore(const ResourceKey& a, const ResourceKey& b)
{
    if (a.isName != b.isName)
        return a.isName;
    return a.isName ? CompareNames(a.name, b.name) < 0 : a.id < b.id;
}

bool LeafBefore(const ResourceLeaf& a, const ResourceLeaf& b)
{
    if (a.type != b.type)
        return KeyBefore(a.type, b.type);
    if (a.name != b.name)
        return KeyBefore(a.name, b.name);
    return KeyBefore(a.language, b.language);
}

ResourceWriteResult ReadResourceTree(
    const std::uint8_t* image, std::size_t size, const ImageHeaders& headers, std::vector<ResourceLeaf>* leaves)
{
    leaves->clear();
    std::uint32_t directoryAddress = 0;
    std::uint32_t directorySize = 0;
    if (headers.dataDirectoryCount > kResourceDirectoryIndex) {
        const std::uint32_t at = headers.DataDirectory(kResourceDirectoryIndex);
        directoryAddress = LoadU32(image + at);
        directorySize = LoadU32(image + at + 4);
    }
    if (headers.resourceSection < 0) {
        if (directoryAddress != 0 || directorySize != 0)
            return ResourceWriteResult::ResourceDirectoryMismatch;
        return ResourceWriteResult::Ok;
    }
    const ImageSection& section = headers.sections[static_cast<std::size_t>(headers.resourceSection)];
    if (headers.dataDirectoryCount <= kResourceDirectoryIndex || directoryAddress != section.virtualAddress)
        return ResourceWriteResult::ResourceDirectoryMismatch;
    TreeReader reader(image, size, headers, section, leaves);
    const ResourceWriteResult result = reader.Run();
    if (result != ResourceWriteResult::Ok)
        leaves->clear();
    return result;
}

} // namespace npl::pe
