// Puts resources into a PE image (PE32 or PE32+) held in memory: the whole resource tree is
// read, the given leaves put in or replaced, and the resource section laid out anew.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "file/pe_resource_tree.h"
#include "file/resource_write_result.h"

namespace npl::pe {

/// One leaf to put in: its three keys and its bytes, which must stay valid during the call.
/// A type given as the name "RT_RCDATA" (ResourceKey::Ascii) is that name, not the predefined
/// type 10, just as the reader looks it up.
struct ResourcePut {
    ResourceKey type;
    ResourceKey name;
    ResourceKey language;
    const std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
    std::uint32_t codePage = 0; ///< the data entry's CodePage field; toolchains write 0
};

enum class ResourcePlacement {
    InPlace, ///< the new section fitted the old one's raw data and address room
    NewSection, ///< the resources went into a new last section
};

/// Writes into `output` the image of the `size` bytes at `image` with the leaves of `puts` in
/// its resource tree: each replaces the leaf of the same type, name and language, or joins the
/// tree; a later put replaces an earlier one with the same keys. Every other leaf keeps its
/// keys, bytes and code page.
///
/// The resource section is laid out anew (directories breadth first, data entries, names,
/// data at multiples of 8). The data of each put leaf at least as long as the file alignment
/// (taken as a page at most) goes last, at a multiple of that alignment from the section's
/// start, so that an image with page file alignment has the patch archive page-aligned in the
/// file and in memory. It goes where the old section was when it fits both that section's
/// raw data and the address room before the next section; the rest of the old raw data becomes
/// zeros. Otherwise it becomes a new last section named ".rsrc", its raw data appended at the
/// next file-alignment boundary after the image's end, and the old section is renamed
/// ".oldrsrc" with its bytes left as they were, so that a reader looking for the first ".rsrc"
/// finds the new one. Nothing else moves.
///
/// Header fields changed: the resource data directory, the resource section's header (or the
/// new one, the old one's name and NumberOfSections), SizeOfImage, SizeOfInitializedData and
/// CheckSum. The checksum is computed anew when the image carried one; a zero checksum means
/// the image never had one, and it stays zero.
///
/// Any result but Ok leaves `output` untouched. `placement`, when given, learns which way the
/// section went.
[[nodiscard]] ResourceWriteResult WriteResources(const std::uint8_t* image, std::size_t size,
    const std::vector<ResourcePut>& puts, std::vector<std::uint8_t>* output, ResourcePlacement* placement = nullptr);

/// Reads the resource tree of the `size`-byte image at `image` (headers checked as
/// WriteResources checks them, the signature aside): the leaves in directory order, their data
/// pointing into the image.
[[nodiscard]] ResourceWriteResult ReadResources(
    const std::uint8_t* image, std::size_t size, std::vector<ResourceLeaf>* leaves);

} // namespace npl::pe
