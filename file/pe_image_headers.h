// The headers of a PE image held in memory (PE32 or PE32+), read and checked against the
// image's real size: what the resource writer needs to know to replace the resource section.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "file/resource_write_result.h"

namespace npl::pe {

struct ImageSection {
    std::uint32_t headerOffset = 0; ///< file offset of its 40-byte header
    std::uint32_t virtualSize = 0;
    std::uint32_t virtualAddress = 0;
    std::uint32_t rawSize = 0; ///< SizeOfRawData
    std::uint32_t rawPointer = 0; ///< PointerToRawData
    std::uint32_t characteristics = 0;

    /// The first RVA past the section in memory: a VirtualSize of 0 means SizeOfRawData.
    [[nodiscard]] std::uint64_t VirtualEnd() const
    {
        return std::uint64_t { virtualAddress } + (virtualSize != 0 ? virtualSize : rawSize);
    }
};

struct ImageHeaders {
    std::uint32_t optionalHeader = 0; ///< file offset of the optional header
    bool plus = false; ///< PE32+
    std::uint32_t fileAlignment = 0;
    std::uint32_t sectionAlignment = 0;
    std::uint32_t sizeOfImage = 0;
    std::uint32_t sizeOfHeaders = 0;
    std::uint32_t sizeOfInitializedData = 0;
    std::uint32_t checkSum = 0;
    std::uint32_t dataDirectories = 0; ///< file offset of the first data directory
    std::uint32_t dataDirectoryCount = 0; ///< NumberOfRvaAndSizes, at most 16
    std::uint32_t sectionTable = 0; ///< file offset of the section table
    std::vector<ImageSection> sections; ///< in table order
    /// Index in `sections` of the first one named exactly ".rsrc" (the one the reader uses), or
    /// -1.
    int resourceSection = -1;

    /// File offset of data directory `index`; only for index < dataDirectoryCount.
    [[nodiscard]] std::uint32_t DataDirectory(std::uint32_t index) const { return dataDirectories + index * 8; }
};

/// Reads the headers of the `size`-byte image at `image`. NotPEImage without an MZ header, a
/// "PE" signature and a PE32 or PE32+ optional header; Damaged when the optional header, its
/// data directories or the section table do not lie inside the image, an alignment is not a
/// power of two, or a section's raw data lies beyond the image's end.
[[nodiscard]] ResourceWriteResult ReadImageHeaders(const std::uint8_t* image, std::size_t size, ImageHeaders* headers);

/// The file offset of the `size` bytes at `rva`, when they lie in the part of one section's raw
/// data that the loader maps (no further than its VirtualSize): false otherwise.
[[nodiscard]] bool MapRva(const ImageHeaders& headers, std::uint32_t rva, std::uint32_t size, std::uint32_t* offset);

} // namespace npl::pe
