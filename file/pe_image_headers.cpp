/*
 * Reads a PE image held in memory into ImageHeaders, checking that each structure lies inside the
 * buffer before reading from it. MapRva turns RVAs back into file offsets by walking the section
 * list that ReadImageHeaders filled in, so it needs a successful read first. Failed checks before
 * the magic is known give NotPEImage; later ones give Damaged and leave headers partly filled.
 */
#include "file/pe_image_headers.h"

#include <cstring>

#include "file/pe_layout.h"

namespace npl::pe {

namespace {

/// The most data directories the format defines; a larger count names nothing more.
constexpr std::uint32_t kMaximumDataDirectories = 16;
/// The largest file alignment the format allows.
constexpr std::uint32_t kMaximumFileAlignment = 0x10000;

// Clearing the lowest set bit leaves zero only for a single bit: 0x200 & 0x1FF is 0.
bool IsPowerOfTwo(std::uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

} // namespace

ResourceWriteResult ReadImageHeaders(const std::uint8_t* image, std::size_t size, ImageHeaders* headers)
{
    // The reader and the loader both take offsets as 32-bit numbers.
    if (size > 0xFFFFFFFFu)
        return ResourceWriteResult::TooLarge;
    // The 64-byte DOS header must be present before e_lfanew, at offset 60, is read.
    if (size < kDosHeaderSize || image[0] != 'M' || image[1] != 'Z')
        return ResourceWriteResult::NotPEImage;
    // Widened to 64 bits so that e_lfanew plus 24 cannot wrap: 0xFFFFFFF0 lands past any size and
    // is refused.
    const std::uint64_t signature = LoadU32(image + kNewHeaderOffsetField);
    const std::uint64_t fileHeader = signature + kSignatureSize;
    if (fileHeader + kFileHeaderSize > size || std::memcmp(image + signature, kSignature, kSignatureSize) != 0)
        return ResourceWriteResult::NotPEImage;
    const std::uint64_t optional = fileHeader + kFileHeaderSize;
    const std::uint32_t optionalSize = LoadU16(image + fileHeader + kSizeOfOptionalHeaderField);
    // At least 2 bytes, so that the magic can be read.
    if (optionalSize < 2 || optional + optionalSize > size)
        return ResourceWriteResult::NotPEImage;
    const std::uint16_t magic = LoadU16(image + optional + kOptionalMagicField);
    if (magic != kMagicPE32 && magic != kMagicPE32Plus)
        return ResourceWriteResult::NotPEImage;

    headers->optionalHeader = static_cast<std::uint32_t>(optional);
    headers->plus = magic == kMagicPE32Plus;
    const std::uint32_t countField = headers->plus ? kNumberOfRvaAndSizesFieldPE32Plus : kNumberOfRvaAndSizesFieldPE32;
    // The 4-byte count must lie inside the declared optional header size. Every field read below
    // sits at offset 64 or less, which is below either count field, so this check covers them too.
    if (optionalSize < countField + 4)
        return ResourceWriteResult::Damaged;
    const std::uint8_t* fields = image + optional;
    headers->sizeOfInitializedData = LoadU32(fields + kSizeOfInitializedDataField);
    headers->sectionAlignment = LoadU32(fields + kSectionAlignmentField);
    headers->fileAlignment = LoadU32(fields + kFileAlignmentField);
    headers->sizeOfImage = LoadU32(fields + kSizeOfImageField);
    headers->sizeOfHeaders = LoadU32(fields + kSizeOfHeadersField);
    headers->checkSum = LoadU32(fields + kCheckSumField);
    const std::uint32_t count = LoadU32(fields + countField);
    headers->dataDirectoryCount = count < kMaximumDataDirectories ? count : kMaximumDataDirectories;
    headers->dataDirectories = headers->optionalHeader + countField + 4;
    // With 16 directories, PE32 needs 92 + 4 + 128 = 224 bytes and PE32+ needs 240.
    if (countField + 4 + std::uint64_t { headers->dataDirectoryCount } * kDataDirectorySize > optionalSize)
        return ResourceWriteResult::Damaged;
    // Both alignments must be powers of two, file alignment at most 0x10000, and section alignment
    // no smaller than file alignment.
    if (!IsPowerOfTwo(headers->fileAlignment) || headers->fileAlignment > kMaximumFileAlignment
        || !IsPowerOfTwo(headers->sectionAlignment) || headers->sectionAlignment < headers->fileAlignment)
        return ResourceWriteResult::Damaged;

    const std::uint32_t sectionCount = LoadU16(image + fileHeader + kNumberOfSectionsField);
    const std::uint64_t table = optional + optionalSize;
    // At most 65535 headers of 40 bytes each, computed in 64 bits so the sum cannot wrap.
    if (table + std::uint64_t { sectionCount } * kSectionHeaderSize > size)
        return ResourceWriteResult::Damaged;
    headers->sectionTable = static_cast<std::uint32_t>(table);
    headers->sections.clear();
    headers->sections.reserve(sectionCount);
    headers->resourceSection = -1;
    for (std::uint32_t i = 0; i < sectionCount; ++i) {
        const std::uint8_t* header = image + table + i * kSectionHeaderSize;
        ImageSection section;
        section.headerOffset = static_cast<std::uint32_t>(table + i * kSectionHeaderSize);
        section.virtualSize = LoadU32(header + kVirtualSizeField);
        section.virtualAddress = LoadU32(header + kVirtualAddressField);
        section.rawSize = LoadU32(header + kSizeOfRawDataField);
        section.rawPointer = LoadU32(header + kPointerToRawDataField);
        section.characteristics = LoadU32(header + kCharacteristicsField);
        // A section with no raw data is not checked, so its pointer may hold any value.
        if (section.rawSize != 0 && std::uint64_t { section.rawPointer } + section.rawSize > size)
            return ResourceWriteResult::Damaged;
        // RVAs are 32-bit: VirtualAddress 0xFFFFF000 with a VirtualSize of 0x2000 is refused.
        if (section.VirtualEnd() > 0xFFFFFFFFu)
            return ResourceWriteResult::Damaged;
        // Only the first section with this exact 8-byte name is kept; later ones with the same
        // name are ignored.
        if (headers->resourceSection < 0
            && std::memcmp(header, kResourceSectionName, sizeof(kResourceSectionName)) == 0)
            headers->resourceSection = static_cast<int>(i);
        headers->sections.push_back(section);
    }
    return ResourceWriteResult::Ok;
}

bool MapRva(const ImageHeaders& headers, std::uint32_t rva, std::uint32_t size, std::uint32_t* offset)
{
    // Sections are tried in table order, and the first one that holds the whole range wins.
    for (const ImageSection& section : headers.sections) {
        // The loader maps no raw data beyond VirtualSize: a section shrunk in place keeps raw
        // bytes there that another section's addresses may cover.
        const std::uint32_t mapped
            = section.virtualSize != 0 && section.virtualSize < section.rawSize ? section.virtualSize : section.rawSize;
        // Computed in 64 bits so that rva + size cannot wrap. For VirtualAddress 0x1000, raw size
        // 0x400, VirtualSize 0x200 and pointer 0x600: RVA 0x1100 with size 0x10 maps to 0x700, but
        // RVA 0x1300 is past the 0x200 bytes the loader maps and matches nothing here.
        if (rva >= section.virtualAddress
            && std::uint64_t { rva } + size <= std::uint64_t { section.virtualAddress } + mapped) {
            *offset = section.rawPointer + (rva - section.virtualAddress);
            return true;
        }
    }
    return false;
}

} // namespace npl::pe
