// The places of the PE/COFF layout that the executable image reader and the resource writer look
// at. All fields are little-endian; offsets are within their structure.
#pragma once

#include <cstdint>

#include "npl/base/byte_order.h"

namespace npl::pe {

inline constexpr std::uint32_t kDosHeaderSize = 64;
inline constexpr std::uint32_t kNewHeaderOffsetField = 60; ///< e_lfanew: file offset of the signature
inline constexpr std::uint32_t kSignatureSize = 4;
inline constexpr std::uint8_t kSignature[kSignatureSize] = { 'P', 'E', 0, 0 };
inline constexpr std::uint32_t kFileHeaderSize = 20;
inline constexpr std::uint32_t kNumberOfSectionsField = 2;
inline constexpr std::uint32_t kSizeOfOptionalHeaderField = 16;
/// Signature, file header and the 224-byte optional header of a PE32 image: what a file must
/// at least hold after e_lfanew.
inline constexpr std::uint32_t kMinimumHeadersSize = kSignatureSize + kFileHeaderSize + 224;

/// The optional header, in both its forms: PE32 (magic 0x10B) and PE32+ (magic 0x20B). The
/// fields up to CheckSum sit at the same offsets in both; the data directories do not.
inline constexpr std::uint32_t kOptionalMagicField = 0;
inline constexpr std::uint16_t kMagicPE32 = 0x10B;
inline constexpr std::uint16_t kMagicPE32Plus = 0x20B;
inline constexpr std::uint32_t kSizeOfInitializedDataField = 8;
inline constexpr std::uint32_t kSectionAlignmentField = 32;
inline constexpr std::uint32_t kFileAlignmentField = 36;
inline constexpr std::uint32_t kSizeOfImageField = 56;
inline constexpr std::uint32_t kSizeOfHeadersField = 60;
inline constexpr std::uint32_t kCheckSumField = 64;
inline constexpr std::uint32_t kNumberOfRvaAndSizesFieldPE32 = 92;
inline constexpr std::uint32_t kNumberOfRvaAndSizesFieldPE32Plus = 108;
/// Each data directory: an address (an RVA; a file offset for the security directory) and a
/// size, 32-bit each.
inline constexpr std::uint32_t kDataDirectorySize = 8;
inline constexpr std::uint32_t kResourceDirectoryIndex = 2;
inline constexpr std::uint32_t kSecurityDirectoryIndex = 4; ///< the Authenticode signature

inline constexpr std::uint32_t kSectionHeaderSize = 40;
inline constexpr std::uint32_t kVirtualSizeField = 8;
inline constexpr std::uint32_t kVirtualAddressField = 12;
inline constexpr std::uint32_t kSizeOfRawDataField = 16;
inline constexpr std::uint32_t kPointerToRawDataField = 20;
inline constexpr std::uint32_t kCharacteristicsField = 36;
/// Initialised data, readable: what a resource section is.
inline constexpr std::uint32_t kResourceSectionCharacteristics = 0x40000040;
/// The resource section's 8-byte name: ".rsrc" and three zero bytes, so ".rsrcx" is another.
inline constexpr std::uint8_t kResourceSectionName[8] = { '.', 'r', 's', 'r', 'c', 0, 0, 0 };

inline constexpr std::uint32_t kDirectorySize = 16;
inline constexpr std::uint32_t kNumberOfNamedEntriesField = 12;
inline constexpr std::uint32_t kNumberOfIdEntriesField = 14;
inline constexpr std::uint32_t kDirectoryEntrySize = 8;
inline constexpr std::uint32_t kEntryNameField = 0; ///< a name's offset (high bit set) or an identifier
inline constexpr std::uint32_t kEntryTargetField = 4; ///< OffsetToData: a subdirectory or a data entry
inline constexpr std::uint32_t kDataEntrySize = 16;
inline constexpr std::uint32_t kDataRvaField = 0; ///< OffsetToData: the data's RVA
inline constexpr std::uint32_t kDataSizeField = 4;
inline constexpr std::uint32_t kDataCodePageField = 8;
/// In an entry's first word: a named entry. In its second: the target is a subdirectory.
inline constexpr std::uint32_t kHighBit = 0x80000000u;

/// Named plus identifier entries of the directory at `directory`.
[[nodiscard]] inline std::uint32_t DirectoryEntryCount(const std::uint8_t* directory)
{
    return std::uint32_t { npl::LoadU16(directory + kNumberOfNamedEntriesField) }
    + npl::LoadU16(directory + kNumberOfIdEntriesField);
}

/// Where the directory entry at `entry` points, from the resource section's start, with the
/// subdirectory bit cleared.
[[nodiscard]] inline std::uint32_t EntryTarget(const std::uint8_t* entry)
{
    return npl::LoadU32(entry + kEntryTargetField) & ~kHighBit;
}

} // namespace npl::pe
