// The first-fit index of a region's free list: a segment tree of (largest, sum) over entry
// positions, and a hash table from block offset to position.
#include "npl/heap_free_index.h"

#include <cstring>

#include "npl/heap_region.h"
#include "npl/platform/pages.h"

namespace npl::heap {

namespace {
constexpr std::uint32_t kNoPosition = 0xFFFFFFFF;
constexpr std::uint32_t kSmallestCapacity = 64;
// The walk's reserve: the anchor keeps it, and the bytes worth walking for start below it.
constexpr std::uint32_t kReserve = 32;

// The arrays of an index of capacity C, one after the other: the largest size of each
// tree node (2C), the sum of each node (2C), the block offset at each position (C), and
// the hash table's keys (2C) and positions (2C).
std::uint32_t* Largest(FreeIndex& index) { return index.data; }
std::uint32_t* Sums(FreeIndex& index) { return index.data + 2 * index.capacity; }
std::uint32_t* Offsets(FreeIndex& index) { return index.data + 4 * index.capacity; }
std::uint32_t* Keys(FreeIndex& index) { return index.data + 5 * index.capacity; }
std::uint32_t* Positions(FreeIndex& index) { return index.data + 7 * index.capacity; }
constexpr std::size_t kWordsPerPosition = 9;

std::uint32_t HashMask(const FreeIndex& index) { return 2 * index.capacity - 1; }
std::uint32_t HashStart(const FreeIndex& index, std::uint32_t offset)
{
    return ((offset >> 3) * 0x9E3779B1u >> 7) & HashMask(index);
}

void HashPut(FreeIndex& index, std::uint32_t offset, std::uint32_t position)
{
    std::uint32_t* keys = Keys(index);
    std::uint32_t at = HashStart(index, offset);
    while (keys[at] != 0)
        at = (at + 1) & HashMask(index);
    keys[at] = offset;
    Positions(index)[at] = position;
}

std::uint32_t HashFind(FreeIndex& index, std::uint32_t offset)
{
    std::uint32_t* keys = Keys(index);
    std::uint32_t at = HashStart(index, offset);
    while (keys[at] != offset) {
        if (keys[at] == 0)
            return kNoPosition;
        at = (at + 1) & HashMask(index);
    }
    return at;
}

/// Removes the entry at hash slot `at`, moving later entries of its run back.
void HashErase(FreeIndex& index, std::uint32_t at)
{
    std::uint32_t* keys = Keys(index);
    std::uint32_t* positions = Positions(index);
    std::uint32_t mask = HashMask(index);
    std::uint32_t hole = at;
    for (std::uint32_t next = (at + 1) & mask; keys[next] != 0; next = (next + 1) & mask) {
        std::uint32_t home = HashStart(index, keys[next]);
        // The entry may fill the hole unless its home lies after the hole in the run.
        bool movable = hole <= next ? (home <= hole || home > next) : (home <= hole && home > next);
        if (movable) {
            keys[hole] = keys[next];
            positions[hole] = positions[next];
            hole = next;
        }
    }
    keys[hole] = 0;
}

void SetLeaf(FreeIndex& index, std::uint32_t position, std::uint32_t size)
{
    std::uint32_t* largest = Largest(index);
    std::uint32_t* sums = Sums(index);
    std::uint32_t node = index.capacity + position;
    largest[node] = size;
    sums[node] = size;
    for (node /= 2; node != 0; node /= 2) {
        std::uint32_t left = largest[2 * node];
        std::uint32_t right = largest[2 * node + 1];
        largest[node] = left > right ? left : right;
        sums[node] = sums[2 * node] + sums[2 * node + 1];
    }
}

std::uint32_t PositionOf(FreeIndex& index, RegionHeader* region, std::uint32_t* block)
{
    std::uint32_t at = HashFind(index, OffsetIn(region, block));
    return at == kNoPosition ? kNoPosition : Positions(index)[at];
}

/// The smallest position whose sum of sizes up to and including it reaches `target`
/// (the tree's total must reach it); `below` gets the sum of the positions under it.
std::uint32_t SumReaches(FreeIndex& index, std::uint32_t target, std::uint32_t* below)
{
    std::uint32_t* sums = Sums(index);
    std::uint32_t node = 1;
    std::uint32_t passed = 0;
    while (node < index.capacity) {
        node *= 2;
        if (passed + sums[node] < target) {
            passed += sums[node];
            ++node;
        }
    }
    *below = passed;
    return node - index.capacity;
}

/// The highest position at or above `from` holding at least `size` bytes, or kNoPosition.
std::uint32_t HighestAtLeast(FreeIndex& index, std::uint32_t from, std::uint32_t size)
{
    std::uint32_t* largest = Largest(index);
    // Climb from the top end of the tree toward `from`, looking at whole subtrees that lie
    // inside [from, capacity) from the right; then descend into the first one that holds.
    std::uint32_t lo = from + index.capacity;
    std::uint32_t hi = 2 * index.capacity; // exclusive
    std::uint32_t rightNodes[32];
    std::uint32_t rightCount = 0;
    std::uint32_t leftNodes[32];
    std::uint32_t leftCount = 0;
    while (lo < hi) {
        if (lo & 1)
            leftNodes[leftCount++] = lo++;
        if (hi & 1)
            rightNodes[rightCount++] = --hi;
        lo /= 2;
        hi /= 2;
    }
    // In order from the highest positions down: right nodes as collected, then left nodes
    // in reverse.
    std::uint32_t found = 0;
    for (std::uint32_t i = 0; i < rightCount && found == 0; ++i) {
        if (largest[rightNodes[i]] >= size)
            found = rightNodes[i];
    }
    for (std::uint32_t i = leftCount; i > 0 && found == 0; --i) {
        if (largest[leftNodes[i - 1]] >= size)
            found = leftNodes[i - 1];
    }
    if (found == 0)
        return kNoPosition;
    while (found < index.capacity)
        found = largest[2 * found + 1] >= size ? 2 * found + 1 : 2 * found;
    return found - index.capacity;
}

/// The largest size at positions from `from` up.
std::uint32_t LargestFrom(FreeIndex& index, std::uint32_t from)
{
    std::uint32_t* largest = Largest(index);
    std::uint32_t result = 0;
    for (std::uint32_t lo = from + index.capacity, hi = 2 * index.capacity; lo < hi; lo /= 2, hi /= 2) {
        if ((lo & 1) != 0 && largest[lo] > result)
            result = largest[lo];
        if ((lo & 1) != 0)
            ++lo;
        if ((hi & 1) != 0 && largest[hi - 1] > result)
            result = largest[hi - 1];
    }
    return result;
}
} // namespace

std::uint32_t& IndexedListLength()
{
    static std::uint32_t length = 128;
    return length;
}

bool FreeIndexBuild(FreeIndex& index, RegionHeader* region)
{
    std::uint32_t count = 0;
    for (std::uint32_t next = FreeLinks(region->anchor)[1]; next != 0; next = FreeLinks(BlockAt(region, next))[1])
        ++count;
    std::uint32_t capacity = kSmallestCapacity;
    while (capacity < 2 * count)
        capacity *= 2;
    std::size_t bytes = RoundUp(static_cast<std::uint32_t>(kWordsPerPosition * capacity * 4), kRegionUnit);
    if (index.data != nullptr && index.bytes >= bytes) {
        // Renumbering in the pages the index has.
        std::memset(index.data, 0, kWordsPerPosition * capacity * 4);
    } else {
        auto* data = static_cast<std::uint32_t*>(platform::AllocatePages(bytes, platform::PageAccess::ReadWrite));
        FreeIndexRelease(index);
        if (data == nullptr)
            return false;
        index.data = data;
        index.bytes = bytes;
    }
    index.capacity = capacity;
    index.top = count;
    // The list from the anchor on holds the highest positions first.
    std::uint32_t position = count;
    std::uint32_t* largest = Largest(index);
    std::uint32_t* sums = Sums(index);
    for (std::uint32_t next = FreeLinks(region->anchor)[1]; next != 0; next = FreeLinks(BlockAt(region, next))[1]) {
        --position;
        std::uint32_t size = BlockSize(BlockAt(region, next));
        largest[capacity + position] = size;
        sums[capacity + position] = size;
        Offsets(index)[position] = next;
        HashPut(index, next, position);
    }
    for (std::uint32_t node = capacity - 1; node != 0; --node) {
        std::uint32_t left = largest[2 * node];
        std::uint32_t right = largest[2 * node + 1];
        largest[node] = left > right ? left : right;
        sums[node] = sums[2 * node] + sums[2 * node + 1];
    }
    return true;
}

void FreeIndexRelease(FreeIndex& index)
{
    if (index.data != nullptr)
        platform::FreePages(index.data, index.bytes);
    index = FreeIndex {};
}

void FreeIndexInsertListed(FreeIndex& index, RegionHeader* region, std::uint32_t* block)
{
    if (index.top == index.capacity) {
        // Out of positions: number the list afresh (it holds the new block already).
        FreeIndexBuild(index, region);
        return;
    }
    std::uint32_t position = index.top++;
    std::uint32_t offset = OffsetIn(region, block);
    Offsets(index)[position] = offset;
    HashPut(index, offset, position);
    SetLeaf(index, position, BlockSize(block));
}

void FreeIndexRemoveListed(FreeIndex& index, RegionHeader* region, std::uint32_t* block)
{
    std::uint32_t at = HashFind(index, OffsetIn(region, block));
    if (at == kNoPosition)
        return; // the anchor
    std::uint32_t position = Positions(index)[at];
    HashErase(index, at);
    Offsets(index)[position] = 0;
    SetLeaf(index, position, 0);
}

void FreeIndexResizeListed(FreeIndex& index, RegionHeader* region, std::uint32_t* block)
{
    std::uint32_t position = PositionOf(index, region, block);
    if (position != kNoPosition)
        SetLeaf(index, position, BlockSize(block));
}

void FreeIndexMoveListed(FreeIndex& index, RegionHeader* region, std::uint32_t* from, std::uint32_t* to)
{
    std::uint32_t at = HashFind(index, OffsetIn(region, from));
    if (at == kNoPosition)
        return;
    std::uint32_t position = Positions(index)[at];
    HashErase(index, at);
    std::uint32_t offset = OffsetIn(region, to);
    HashPut(index, offset, position);
    Offsets(index)[position] = offset;
    SetLeaf(index, position, BlockSize(to));
}

std::uint32_t* FreeIndexFind(FreeIndex& index, RegionHeader* region, std::uint32_t n)
{
    std::uint32_t freeBytes = region->freeBytes;
    std::uint32_t largest = 0;
    std::uint32_t unexamined = freeBytes > kReserve ? freeBytes - kReserve : 0;
    if (freeBytes >= n + kReserve) {
        // The anchor is examined; it must keep its reserve.
        Block anchor = region->anchor;
        std::uint32_t anchorSize = BlockSize(anchor);
        if (anchorSize >= n + kReserve)
            return anchor;
        largest = anchorSize;
        // A listed block is examined while the bytes from it to the end of the list still
        // reach n plus the reserve: those at positions from `from` up.
        std::uint32_t listed = Sums(index)[1];
        std::uint32_t below = listed;
        std::uint32_t from = index.capacity;
        if (listed >= n + kReserve)
            from = SumReaches(index, n + kReserve, &below);
        if (from < index.capacity) {
            std::uint32_t position = HighestAtLeast(index, from, n + kBlockHeaderSize);
            if (position != kNoPosition)
                return BlockAt(region, Offsets(index)[position]);
            std::uint32_t examined = LargestFrom(index, from);
            if (examined > largest)
                largest = examined;
        }
        unexamined = below > kReserve ? below - kReserve : 0;
    }
    std::uint32_t bound = largest > unexamined ? largest : unexamined;
    if (bound < region->largestFree)
        region->largestFree = bound;
    return nullptr;
}

bool FreeIndexMatches(FreeIndex& index, RegionHeader* region)
{
    if (index.data == nullptr)
        return true;
    std::uint32_t position = index.top;
    std::uint32_t listed = 0;
    for (std::uint32_t next = FreeLinks(region->anchor)[1]; next != 0; next = FreeLinks(BlockAt(region, next))[1]) {
        // The next entry below the last one must be this block.
        do {
            if (position == 0)
                return false;
            --position;
        } while (Offsets(index)[position] == 0);
        if (Offsets(index)[position] != next
            || Largest(index)[index.capacity + position] != BlockSize(BlockAt(region, next))
            || PositionOf(index, region, BlockAt(region, next)) != position)
            return false;
        listed += BlockSize(BlockAt(region, next));
    }
    while (position > 0) {
        if (Offsets(index)[--position] != 0)
            return false;
    }
    return Sums(index)[1] == listed;
}

} // namespace npl::heap
