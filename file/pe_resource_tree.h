// The resource tree of a PE image as a flat list of leaves: each leaf is one type, name and
// language with its data. Read from an image held in memory, every offset, count and size
// checked against the resource section before use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "file/pe_image_headers.h"
#include "file/resource_write_result.h"

namespace npl::pe {

/// One key of a directory level: an identifier (below 2^31) or a UTF-16 name, on any of the
/// three levels (the language level too may hold names, though toolchains write identifiers).
struct ResourceKey {
    bool isName = false;
    std::uint32_t id = 0; ///< the identifier, when !isName
    std::u16string name; ///< the name, when isName

    [[nodiscard]] static ResourceKey Id(std::uint32_t value);
    [[nodiscard]] static ResourceKey Name(std::u16string text);
    /// A name from ASCII text, such as "RT_RCDATA": the type name the patcher looks up.
    [[nodiscard]] static ResourceKey Ascii(const char* text);

    friend bool operator==(const ResourceKey& a, const ResourceKey& b)
    {
        return a.isName == b.isName && (a.isName ? a.name == b.name : a.id == b.id);
    }
    friend bool operator!=(const ResourceKey& a, const ResourceKey& b) { return !(a == b); }
};

/// The order in which a directory lists its entries, as the system's loader searches them
/// (by bisection): all names before all identifiers; names by their units with a-z taken as
/// A-Z (the loader compares names without case), names equal so by their units as they are;
/// identifiers ascending.
[[nodiscard]] bool KeyBefore(const ResourceKey& a, const ResourceKey& b);

struct ResourceLeaf {
    ResourceKey type;
    ResourceKey name;
    ResourceKey language;
    std::uint32_t codePage = 0; ///< the data entry's CodePage field, kept as it was
    const std::uint8_t* data = nullptr; ///< `size` bytes, owned elsewhere (the image or the caller)
    std::uint32_t size = 0;
};

/// True when `a` comes before `b` in the tree: by type, then name, then language.
[[nodiscard]] bool LeafBefore(const ResourceLeaf& a, const ResourceLeaf& b);

/// Reads every leaf of the resource section of the `size`-byte image at `image`, whose
/// headers are `headers`, in the order the directories list them. The leaves' data point into
/// the image. An image without a ".rsrc" section and with an empty resource data directory has
/// no leaves.
///
/// Refused as Damaged: a directory, entry list, name or data entry outside the section's raw
/// data; a type or name entry that is not a directory or a language entry that is; a directory
/// reached twice (a loop, or a layout no toolchain writes); one key listed twice in a directory;
/// data outside every section's raw data; and a tree whose directories, names and data add up
/// to more bytes than the image holds, which only overlapping pieces can do. So the work and
/// the leaves' total size never grow beyond the image's size.
/// ResourceDirectoryMismatch when the resource data directory does not point at the section.
[[nodiscard]] ResourceWriteResult ReadResourceTree(
    const std::uint8_t* image, std::size_t size, const ImageHeaders& headers, std::vector<ResourceLeaf>* leaves);

} // namespace npl::pe
