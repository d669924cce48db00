#include "file/pe_resource_writer.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "file/pe_checksum.h"
#include "file/pe_image_headers.h"
#include "file/pe_layout.h"
#include "file/pe_resource_layout.h"

namespace npl::pe {

namespace {

constexpr std::uint64_t kAddressLimit = 0x100000000u;
constexpr std::uint32_t kPageSize = 0x1000;
constexpr std::uint32_t kLeastDataAlignment = 8;
constexpr std::uint32_t kMaximumSections = 0xFFFF;
/// The old section's new name when the resources move: anything but ".rsrc" and three zero
/// bytes hides it from the reader.
constexpr std::uint8_t kRetiredSectionName[8] = { '.', 'o', 'l', 'd', 'r', 's', 'r', 'c' };

std::uint64_t AlignUp(std::uint64_t value, std::uint32_t alignment)
{
    return (value + alignment - 1) & ~std::uint64_t { alignment - 1 };
}

bool IsStorable(const ResourceKey& key) { return key.isName ? key.name.size() <= 0xFFFF : (key.id & kHighBit) == 0; }

bool IsStorable(const ResourcePut& put)
{
    return IsStorable(put.type) && IsStorable(put.name) && IsStorable(put.language)
        && (put.data != nullptr || put.size == 0);
}

bool SameKeys(const ResourceLeaf& leaf, const ResourcePut& put)
{
    return leaf.type == put.type && leaf.name == put.name && leaf.language == put.language;
}

/// The address room of `section`: up to the next section above it, or unbounded when it is
/// the highest.
std::uint64_t VirtualRoom(const ImageHeaders& headers, const ImageSection& section)
{
    std::uint64_t next = kAddressLimit;
    for (const ImageSection& other : headers.sections) {
        if (other.virtualAddress > section.virtualAddress && other.virtualAddress < next)
            next = other.virtualAddress;
    }
    return next - section.virtualAddress;
}

/// True when `section`'s raw bytes belong to it alone: after the headers and the section table,
/// and clear of every other section's raw bytes. Only then may they be rewritten in place; a
/// crafted image may point them into the headers or over another section's code.
bool OwnsItsRawData(const ImageHeaders& headers, const ImageSection& section)
{
    const std::uint64_t headersEnd = std::max<std::uint64_t>(
        headers.sizeOfHeaders, headers.sectionTable + std::uint64_t { kSectionHeaderSize } * headers.sections.size());
    if (section.rawPointer < headersEnd)
        return false;
    const std::uint64_t end = std::uint64_t { section.rawPointer } + section.rawSize;
    for (const ImageSection& other : headers.sections) {
        if (&other == &section || other.rawSize == 0)
            continue;
        const std::uint64_t otherEnd = std::uint64_t { other.rawPointer } + other.rawSize;
        if (other.rawPointer < end && section.rawPointer < otherEnd)
            return false;
    }
    return true;
}

/// The file offset of a new section header when the headers have 40 free bytes after the
/// table: inside SizeOfHeaders, before every section's raw data, and all zero (anything else
/// there, such as bound imports, belongs to someone).
bool FindRoomForSectionHeader(
    const std::uint8_t* image, std::size_t size, const ImageHeaders& headers, std::uint32_t* offset)
{
    if (headers.sections.size() >= kMaximumSections)
        return false;
    const std::uint64_t at = headers.sectionTable + std::uint64_t { kSectionHeaderSize } * headers.sections.size();
    const std::uint64_t end = at + kSectionHeaderSize;
    if (end > headers.sizeOfHeaders || end > size)
        return false;
    for (const ImageSection& section : headers.sections) {
        if (section.rawSize != 0 && end > section.rawPointer)
            return false;
    }
    for (std::uint64_t i = at; i < end; ++i) {
        if (image[i] != 0)
            return false;
    }
    *offset = static_cast<std::uint32_t>(at);
    return true;
}

} // namespace

ResourceWriteResult ReadResources(const std::uint8_t* image, std::size_t size, std::vector<ResourceLeaf>* leaves)
{
    ImageHeaders headers;
    const ResourceWriteResult result = ReadImageHeaders(image, size, &headers);
    if (result != ResourceWriteResult::Ok)
        return result;
    return ReadResourceTree(image, size, headers, leaves);
}

ResourceWriteResult WriteResources(const std::uint8_t* image, std::size_t size, const std::vector<ResourcePut>& puts,
    std::vector<std::uint8_t>* output, ResourcePlacement* placement)
{
    ImageHeaders headers;
    ResourceWriteResult result = ReadImageHeaders(image, size, &headers);
    if (result != ResourceWriteResult::Ok)
        return result;
    if (headers.dataDirectoryCount > kSecurityDirectoryIndex) {
        const std::uint32_t at = headers.DataDirectory(kSecurityDirectoryIndex);
        if (LoadU32(image + at) != 0 || LoadU32(image + at + 4) != 0)
            return ResourceWriteResult::Signed;
    }
    // The new section's address goes into the resource data directory: there must be one.
    if (headers.dataDirectoryCount <= kResourceDirectoryIndex)
        return ResourceWriteResult::ResourceDirectoryMismatch;
    for (const ResourcePut& put : puts) {
        if (!IsStorable(put))
            return ResourceWriteResult::BadRequest;
    }

    std::vector<ResourceLeaf> leaves;
    result = ReadResourceTree(image, size, headers, &leaves);
    if (result != ResourceWriteResult::Ok)
        return result;
    const std::uint32_t putAlignment = std::max(kLeastDataAlignment, std::min(headers.fileAlignment, kPageSize));
    std::vector<std::uint32_t> alignments(leaves.size(), kLeastDataAlignment);
    for (const ResourcePut& put : puts) {
        auto found
            = std::find_if(leaves.begin(), leaves.end(), [&](const ResourceLeaf& leaf) { return SameKeys(leaf, put); });
        if (found == leaves.end()) {
            leaves.push_back({ put.type, put.name, put.language, 0, nullptr, 0 });
            alignments.push_back(0);
            found = leaves.end() - 1;
        }
        found->codePage = put.codePage;
        found->data = put.data;
        found->size = put.size;
        // Data shorter than the alignment gains nothing from it and would only waste room.
        alignments[static_cast<std::size_t>(found - leaves.begin())]
            = put.size >= putAlignment ? putAlignment : kLeastDataAlignment;
    }

    std::vector<std::size_t> order(leaves.size());
    std::iota(order.begin(), order.end(), std::size_t { 0 });
    std::stable_sort(
        order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return LeafBefore(leaves[a], leaves[b]); });
    std::vector<ResourceLeaf> sorted;
    std::vector<std::uint32_t> sortedAlignments;
    sorted.reserve(order.size());
    sortedAlignments.reserve(order.size());
    for (const std::size_t index : order) {
        sorted.push_back(std::move(leaves[index]));
        sortedAlignments.push_back(alignments[index]);
    }
    ResourceSectionLayout layout;
    result = layout.Plan(sorted, sortedAlignments);
    if (result != ResourceWriteResult::Ok)
        return result;
    const std::uint32_t contentSize = layout.Size();

    std::vector<std::uint8_t> written;
    std::uint32_t sectionAddress = 0;
    std::uint32_t headerOffset = 0;
    ResourcePlacement chosen = ResourcePlacement::NewSection;
    const ImageSection* old
        = headers.resourceSection >= 0 ? &headers.sections[static_cast<std::size_t>(headers.resourceSection)] : nullptr;
    if (old != nullptr && contentSize <= old->rawSize && contentSize <= VirtualRoom(headers, *old)
        && OwnsItsRawData(headers, *old)) {
        chosen = ResourcePlacement::InPlace;
        sectionAddress = old->virtualAddress;
        headerOffset = old->headerOffset;
        if (AlignUp(std::uint64_t { sectionAddress } + contentSize, headers.sectionAlignment) >= kAddressLimit)
            return ResourceWriteResult::TooLarge;
        written.assign(image, image + size);
        std::memset(written.data() + old->rawPointer, 0, old->rawSize);
        layout.Emit(sectionAddress, written.data() + old->rawPointer);
    } else {
        if (!FindRoomForSectionHeader(image, size, headers, &headerOffset))
            return ResourceWriteResult::NoRoomForSectionHeader;
        std::uint64_t imageEnd = headers.sizeOfHeaders;
        for (const ImageSection& section : headers.sections)
            imageEnd = std::max(imageEnd, section.VirtualEnd());
        const std::uint64_t address = AlignUp(imageEnd, headers.sectionAlignment);
        const std::uint64_t rawPointer = AlignUp(size, headers.fileAlignment);
        const std::uint64_t rawSize = AlignUp(contentSize, headers.fileAlignment);
        if (AlignUp(address + contentSize, headers.sectionAlignment) >= kAddressLimit
            || rawPointer + rawSize >= kAddressLimit)
            return ResourceWriteResult::TooLarge;
        sectionAddress = static_cast<std::uint32_t>(address);

        written.assign(image, image + size);
        written.resize(static_cast<std::size_t>(rawPointer + rawSize), 0);
        layout.Emit(sectionAddress, written.data() + rawPointer);
        std::uint8_t* header = written.data() + headerOffset;
        std::memcpy(header, kResourceSectionName, sizeof(kResourceSectionName));
        StoreU32(header + kVirtualAddressField, sectionAddress);
        StoreU32(header + kSizeOfRawDataField, static_cast<std::uint32_t>(rawSize));
        StoreU32(header + kPointerToRawDataField, static_cast<std::uint32_t>(rawPointer));
        StoreU32(
            header + kCharacteristicsField, old != nullptr ? old->characteristics : kResourceSectionCharacteristics);
        if (old != nullptr)
            std::memcpy(written.data() + old->headerOffset, kRetiredSectionName, sizeof(kRetiredSectionName));
        const std::uint32_t fileHeader = LoadU32(image + kNewHeaderOffsetField) + kSignatureSize;
        StoreU16(written.data() + fileHeader + kNumberOfSectionsField,
            static_cast<std::uint16_t>(headers.sections.size() + 1));
        const std::uint64_t initialised = std::uint64_t { headers.sizeOfInitializedData } + rawSize;
        StoreU32(written.data() + headers.optionalHeader + kSizeOfInitializedDataField,
            initialised < kAddressLimit ? static_cast<std::uint32_t>(initialised) : 0xFFFFFFFFu);
    }

    std::uint8_t* fields = written.data() + headers.optionalHeader;
    StoreU32(written.data() + headerOffset + kVirtualSizeField, contentSize);
    std::uint8_t* directory = written.data() + headers.DataDirectory(kResourceDirectoryIndex);
    StoreU32(directory, sectionAddress);
    StoreU32(directory + 4, contentSize);
    const std::uint64_t imageSize = AlignUp(std::uint64_t { sectionAddress } + contentSize, headers.sectionAlignment);
    if (imageSize > headers.sizeOfImage)
        StoreU32(fields + kSizeOfImageField, static_cast<std::uint32_t>(imageSize));
    if (headers.checkSum != 0) {
        const std::size_t field = headers.optionalHeader + kCheckSumField;
        StoreU32(written.data() + field, ImageChecksum(written.data(), written.size(), field));
    }

    output->swap(written);
    if (placement != nullptr)
        *placement = chosen;
    return ResourceWriteResult::Ok;
}

} // namespace npl::pe
