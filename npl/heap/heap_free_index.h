// A first-fit index over one region's free list, kept in side pages so that block and region
// layouts stay as they are. Regions get one when their list grows long; shorter lists are
// walked as they are.
//
// Blocks enter a free list right after the anchor and keep their place until they leave it,
// so the list (after the anchor) is in reverse order of entry. Each listed block gets a
// position that grows with every entry; the list reads from the highest position down. The
// sizes lie side by side in position order, and a tree over groups of 8 positions knows the
// largest size and the sum of each subtree, so the walk follows one path from the root to a
// group, passing over whole subtrees that hold nothing for it, without touching a block.
#pragma once

#include <cstddef>
#include <cstdint>

namespace npl::heap {

struct RegionHeader;

struct FreeIndex {
    std::uint32_t* data; ///< null: the region has no index
    std::uint32_t capacity; ///< positions, a power of two
    std::uint32_t top; ///< the next position handed out
    std::size_t bytes;
};

/// Lists at least this long get an index when a search walks them (32; tests lower it to
/// have every list indexed).
inline std::uint32_t& IndexedListLength()
{
    static std::uint32_t length = 32;
    return length;
}

/// Builds (or rebuilds) the index of `region`'s free list. False when the system refuses
/// pages; the region then has no index.
bool FreeIndexBuild(FreeIndex& index, RegionHeader* region);
void FreeIndexRelease(FreeIndex& index);

// Changes of the free list, repeated in the index (each does nothing for a null index or a
// region without one, without a call: most regions have none; the anchor is never in the
// index).
void FreeIndexInsertListed(FreeIndex& index, RegionHeader* region, std::uint32_t* block);
void FreeIndexRemoveListed(FreeIndex& index, RegionHeader* region, std::uint32_t* block);
void FreeIndexResizeListed(FreeIndex& index, RegionHeader* region, std::uint32_t* block);
void FreeIndexMoveListed(FreeIndex& index, RegionHeader* region, std::uint32_t* from, std::uint32_t* to);

/// `block` was just linked right after the anchor.
inline void FreeIndexInsert(FreeIndex* index, RegionHeader* region, std::uint32_t* block)
{
    if (index != nullptr && index->data != nullptr)
        FreeIndexInsertListed(*index, region, block);
}
/// `block` is about to leave the list.
inline void FreeIndexRemove(FreeIndex* index, RegionHeader* region, std::uint32_t* block)
{
    if (index != nullptr && index->data != nullptr)
        FreeIndexRemoveListed(*index, region, block);
}
/// A listed block's size changed.
inline void FreeIndexResize(FreeIndex* index, RegionHeader* region, std::uint32_t* block)
{
    if (index != nullptr && index->data != nullptr)
        FreeIndexResizeListed(*index, region, block);
}
/// A listed block's header moved from `from` to `to` (its size may have changed too).
inline void FreeIndexMove(FreeIndex* index, RegionHeader* region, std::uint32_t* from, std::uint32_t* to)
{
    if (index != nullptr && index->data != nullptr)
        FreeIndexMoveListed(*index, region, from, to);
}

/// Where a first-fit walk along the list after the anchor stands: the free bytes not yet
/// passed (less the anchor's reserve), the largest block examined, and the offset of the block
/// found (0 while none).
struct WalkState {
    std::int64_t remaining;
    std::uint32_t largest;
    std::uint32_t found;
};

/// The first-fit walk for `n` bytes along the list after the anchor, from `start` (whose
/// remaining bytes reach n), answered from the index: where the walk ends.
WalkState FreeIndexFind(FreeIndex& index, std::uint32_t n, WalkState start);

/// True when the index lists exactly the blocks of the free list, in its order, with their
/// sizes. For the heap's invariant check.
bool FreeIndexMatches(FreeIndex& index, RegionHeader* region);

} // namespace npl::heap
