#include "file/pe_resource_layout.h"

#include <cstring>

#include "file/pe_layout.h"

namespace npl::pe {

namespace {

enum Level { Types, Names, Languages };

/// What a directory entry's 31-bit offsets can reach.
constexpr std::uint64_t kSectionLimit = 0x80000000u;
constexpr std::uint32_t kEntryCountLimit = 0xFFFF;
/// Data alignment of the leaves the caller leaves alone.
constexpr std::uint32_t kDataAlignment = 8;

std::uint64_t AlignUp(std::uint64_t value, std::uint32_t alignment)
{
    return (value + alignment - 1) & ~std::uint64_t { alignment - 1 };
}

std::uint32_t NameBytes(const ResourceKey& key)
{
    return key.isName ? 2 + 2 * static_cast<std::uint32_t>(key.name.size()) : 0;
}

} // namespace

const ResourceKey& ResourceSectionLayout::KeyAt(std::size_t leaf, int level) const
{
    const ResourceLeaf& found = (*leaves_)[leaf];
    return level == Types ? found.type : level == Names ? found.name : found.language;
}

std::size_t ResourceSectionLayout::GroupEnd(std::size_t begin, std::size_t end, int level) const
{
    std::size_t next = begin + 1;
    while (next < end && KeyAt(next, level) == KeyAt(begin, level))
        ++next;
    return next;
}

ResourceWriteResult ResourceSectionLayout::Plan(
    const std::vector<ResourceLeaf>& leaves, const std::vector<std::uint32_t>& alignments)
{
    leaves_ = &leaves;
    directories_.clear();
    directories_.push_back({ Types, 0, leaves.size(), 0, 0, 0 });
    std::uint64_t nameBytes = 0;
    // Breadth first: each directory appends its children, so the directories of one level
    // follow those of the level above, in the leaves' order.
    for (std::size_t i = 0; i < directories_.size(); ++i) {
        const Directory directory = directories_[i];
        std::uint32_t named = 0;
        std::uint32_t ids = 0;
        for (std::size_t b = directory.begin; b < directory.end;) {
            const std::size_t e = GroupEnd(b, directory.end, directory.level);
            const ResourceKey& key = KeyAt(b, directory.level);
            ++(key.isName ? named : ids);
            nameBytes += NameBytes(key);
            if (directory.level != Languages)
                directories_.push_back({ directory.level + 1, b, e, 0, 0, 0 });
            b = e;
        }
        if (named > kEntryCountLimit || ids > kEntryCountLimit)
            return ResourceWriteResult::TooLarge;
        directories_[i].named = named;
        directories_[i].ids = ids;
    }

    std::uint64_t cursor = 0;
    for (Directory& directory : directories_) {
        directory.offset = static_cast<std::uint32_t>(cursor);
        cursor += kDirectorySize + std::uint64_t { directory.named + directory.ids } * kDirectoryEntrySize;
        if (cursor >= kSectionLimit)
            return ResourceWriteResult::TooLarge;
    }
    dataEntries_ = static_cast<std::uint32_t>(cursor);
    cursor += std::uint64_t { kDataEntrySize } * leaves.size();
    names_ = static_cast<std::uint32_t>(cursor);
    cursor += nameBytes;
    dataOffsets_.assign(leaves.size(), 0);
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < leaves.size(); ++i) {
            if ((alignments[i] > kDataAlignment) != (pass == 1))
                continue;
            cursor = AlignUp(cursor, alignments[i] > kDataAlignment ? alignments[i] : kDataAlignment);
            if (cursor >= kSectionLimit)
                return ResourceWriteResult::TooLarge;
            dataOffsets_[i] = static_cast<std::uint32_t>(cursor);
            cursor += leaves[i].size;
        }
    }
    if (cursor >= kSectionLimit)
        return ResourceWriteResult::TooLarge;
    size_ = static_cast<std::uint32_t>(cursor);
    return ResourceWriteResult::Ok;
}

void ResourceSectionLayout::Emit(std::uint32_t virtualAddress, std::uint8_t* section) const
{
    const std::vector<ResourceLeaf>& leaves = *leaves_;
    std::uint32_t nameCursor = names_;
    std::size_t nextDirectory = 1;
    for (const Directory& directory : directories_) {
        std::uint8_t* table = section + directory.offset;
        StoreU16(table + kNumberOfNamedEntriesField, static_cast<std::uint16_t>(directory.named));
        StoreU16(table + kNumberOfIdEntriesField, static_cast<std::uint16_t>(directory.ids));
        std::uint8_t* entry = table + kDirectorySize;
        for (std::size_t b = directory.begin; b < directory.end; entry += kDirectoryEntrySize) {
            const std::size_t e = GroupEnd(b, directory.end, directory.level);
            const ResourceKey& key = KeyAt(b, directory.level);
            if (key.isName) {
                StoreU32(entry + kEntryNameField, kHighBit | nameCursor);
                StoreU16(section + nameCursor, static_cast<std::uint16_t>(key.name.size()));
                for (std::size_t u = 0; u < key.name.size(); ++u)
                    StoreU16(section + nameCursor + 2 + 2 * u, static_cast<std::uint16_t>(key.name[u]));
                nameCursor += NameBytes(key);
            } else {
                StoreU32(entry + kEntryNameField, key.id);
            }
            if (directory.level != Languages)
                StoreU32(entry + kEntryTargetField, kHighBit | directories_[nextDirectory++].offset);
            else
                StoreU32(entry + kEntryTargetField, dataEntries_ + static_cast<std::uint32_t>(b) * kDataEntrySize);
            b = e;
        }
    }
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        std::uint8_t* dataEntry = section + dataEntries_ + i * kDataEntrySize;
        StoreU32(dataEntry + kDataRvaField, virtualAddress + dataOffsets_[i]);
        StoreU32(dataEntry + kDataSizeField, leaves[i].size);
        StoreU32(dataEntry + kDataCodePageField, leaves[i].codePage);
        if (leaves[i].size != 0)
            std::memcpy(section + dataOffsets_[i], leaves[i].data, leaves[i].size);
    }
}

} // namespace npl::pe
