// A resource section laid out anew from a list of leaves: the directory tables of the three
// levels, breadth first, then the data entries, then the names, then the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "file/pe_resource_tree.h"
#include "file/resource_write_result.h"

namespace npl::pe {

/// Planned once, then emitted at the section's address. The plan's offsets count from the
/// section's start and do not depend on its address, so a caller can choose where the section
/// goes after learning its size.
class ResourceSectionLayout {
public:
    /// The leaves must be sorted by LeafBefore with no two sharing all three keys; they must
    /// outlive the layout. Each leaf's data starts at a multiple of its entry in `alignments`
    /// (a power of two, 8 or more) from the section's start; the leaves aligned to 8 come first,
    /// then the others in their order, so large aligned data sits at the end. TooLarge when a
    /// directory would list more than 65,535 names or identifiers or the section would reach
    /// 2^31 bytes, beyond what a directory entry's 31-bit offsets can address.
    [[nodiscard]] ResourceWriteResult Plan(
        const std::vector<ResourceLeaf>& leaves, const std::vector<std::uint32_t>& alignments);

    /// Bytes the section's content takes (its VirtualSize).
    [[nodiscard]] std::uint32_t Size() const { return size_; }
    /// Where the data of leaf `index` starts, from the section's start.
    [[nodiscard]] std::uint32_t DataOffset(std::size_t index) const { return dataOffsets_[index]; }

    /// Writes the section, loaded at `virtualAddress`, into `section`: Size() bytes that the
    /// caller has set to zero.
    void Emit(std::uint32_t virtualAddress, std::uint8_t* section) const;

private:
    struct Directory {
        int level = 0;
        std::size_t begin = 0; ///< the leaves below it: [begin, end)
        std::size_t end = 0;
        std::uint32_t offset = 0;
        std::uint32_t named = 0;
        std::uint32_t ids = 0;
    };

    [[nodiscard]] const ResourceKey& KeyAt(std::size_t leaf, int level) const;
    /// The end of the run of leaves from `begin` that share the key of `begin` on `level`.
    [[nodiscard]] std::size_t GroupEnd(std::size_t begin, std::size_t end, int level) const;

    const std::vector<ResourceLeaf>* leaves_ = nullptr;
    std::vector<Directory> directories_; ///< breadth first: each one's children follow in order
    std::vector<std::uint32_t> dataOffsets_;
    std::uint32_t dataEntries_ = 0;
    std::uint32_t names_ = 0;
    std::uint32_t size_ = 0;
};

} // namespace npl::pe
