// The walk over a PE image's resource directory that finds where the resource data begins.
#pragma once

#include <cstdint>

#include "file/file_object.h"

namespace npl::pe {

/// The resource section as its section header describes it.
struct ResourceSection {
    std::uint32_t virtualAddress = 0;
    std::uint32_t rawSize = 0; ///< SizeOfRawData
    std::uint32_t start = 0; ///< PointerToRawData: the file offset of the root directory
};

/// Reads exactly `count` bytes at `offset` of `file`, which holds `fileLength` bytes. Ranges the
/// file cannot hold are refused before the file is touched, so an offset taken from the image
/// can never wrap around or land on a failed seek's position.
[[nodiscard]] bool ReadExactlyAt(
    NPLFileObject& file, std::uint32_t fileLength, std::uint64_t offset, void* buffer, std::uint32_t count);

/// Walks the three levels of the resource directory (types, names, languages) of the image in
/// `file` (`fileLength` bytes) down to the data entries, and stores in `lowest` the lowest file
/// offset of any resource data. A directory reached again, as when several types share one
/// name directory, is not walked again: the data below it has been seen. A directory or data
/// entry that lies beyond the file is passed over.
///
/// In a real image the directories and data entries lie side by side in the resource section,
/// so the walk never reads more of them than the section holds. A crafted image whose
/// directories point back at each other runs out of directories not yet seen, and one whose
/// directories overlap runs out of that budget, before the work grows with anything but the
/// section's size.
///
/// False when the root directory cannot be read, the budget runs out, the heap has no room for
/// the list of directories seen, or no data entry is found.
[[nodiscard]] bool FindLowestResourceData(
    NPLFileObject& file, std::uint32_t fileLength, const ResourceSection& section, std::uint32_t* lowest);

} // namespace npl::pe
