// The first-fit index of a region's free list: the sizes in entry positions, a tree over
// groups of positions that knows the largest size and the sum of each subtree, and a hash
// table from block offset to position.
#include "npl/heap/heap_free_index.h"

#include <cstring>

#include "npl/heap/heap_region.h"
#include "npl/platform/pages.h"

namespace npl::heap {

namespace {
constexpr std::uint32_t kNoPosition = 0xFFFFFFFF;
constexpr std::uint32_t kSmallestCapacity = 64;
// Positions per group: the walk reads one group's sizes one by one.
constexpr std::uint32_t kGroupShift = 3;
constexpr std::uint32_t kGroupSize = 1u << kGroupShift;

// The arrays of an index of capacity C, one after the other: the size at each position (C),
// the block offset at each position (C), the hash table's keys (2C) and positions (2C), and a
// tree of nodes that know the largest size and the sum of their positions, largest and sum
// side by side (2 * 2C / kGroupSize): node 1 is the root, node k has the children 2k and
// 2k + 1 (the higher positions), and the groups are the nodes from C / kGroupSize on.
std::uint32_t* Sizes(FreeIndex& index) { return index.data; }
std::uint32_t* Offsets(FreeIndex& index) { return index.data + index.capacity; }
std::uint32_t* Keys(FreeIndex& index) { return index.data + 2 * index.capacity; }
std::uint32_t* Positions(FreeIndex& index) { return index.data + 4 * index.capacity; }
std::uint32_t* Nodes(FreeIndex& index) { return index.data + 6 * index.capacity; }
std::uint32_t GroupCount(const FreeIndex& index) { return index.capacity / kGroupSize; }
std::size_t IndexWords(std::uint32_t capacity) { return 6 * std::size_t { capacity } + 4 * (capacity / kGroupSize); }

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

/// Recomputes the largest size of group `group` from its positions.
std::uint32_t GroupLargest(FreeIndex& index, std::uint32_t group)
{
    const std::uint32_t* sizes = Sizes(index) + (group << kGroupShift);
    std::uint32_t largest = 0;
    for (std::uint32_t i = 0; i < kGroupSize; ++i)
        largest = sizes[i] > largest ? sizes[i] : largest;
    return largest;
}

/// Sums the sizes of group `group` from its positions.
std::uint32_t GroupSum(FreeIndex& index, std::uint32_t group)
{
    const std::uint32_t* sizes = Sizes(index) + (group << kGroupShift);
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i < kGroupSize; ++i)
        sum += sizes[i];
    return sum;
}

void SetSizeAt(FreeIndex& index, std::uint32_t position, std::uint32_t size)
{
    std::uint32_t* sizes = Sizes(index);
    std::uint32_t old = sizes[position];
    sizes[position] = size;
    std::uint32_t group = position >> kGroupShift;
    std::uint32_t node = GroupCount(index) + group;
    std::uint32_t* nodes = Nodes(index);
    std::uint32_t* info = nodes + 2 * node;
    const std::uint32_t change = size - old;
    info[1] += change;
    std::uint32_t largest = info[0];
    if (size >= largest)
        largest = size;
    else if (old == largest)
        largest = GroupLargest(index, group);
    // The largest sizes up the path change only as far as they keep changing; the sums change
    // up to the root.
    bool largestChanges = largest != info[0];
    info[0] = largest;
    for (node /= 2; node >= 1 && largestChanges; node /= 2) {
        const std::uint32_t* low = nodes + 4 * node;
        std::uint32_t both = low[0] > low[2] ? low[0] : low[2];
        largestChanges = both != nodes[2 * node];
        nodes[2 * node] = both;
        nodes[2 * node + 1] += change;
    }
    for (; node >= 1; node /= 2)
        nodes[2 * node + 1] += change;
}

std::uint32_t PositionOf(FreeIndex& index, RegionHeader* region, std::uint32_t* block)
{
    std::uint32_t at = HashFind(index, OffsetIn(region, block));
    return at == kNoPosition ? kNoPosition : Positions(index)[at];
}
} // namespace

namespace {
std::uint32_t CapacityFor(std::uint32_t count)
{
    std::uint32_t capacity = kSmallestCapacity;
    while (capacity < 2 * count)
        capacity *= 2;
    return capacity;
}

/// Gives the index empty arrays of `capacity` positions, in its pages when they are large
/// enough. False when the system refuses pages; the index is then released.
bool Prepare(FreeIndex& index, std::uint32_t capacity)
{
    std::size_t bytes = RoundUp(static_cast<std::uint32_t>(IndexWords(capacity) * 4), kRegionUnit);
    if (index.data != nullptr && index.bytes >= bytes) {
        std::memset(index.data, 0, IndexWords(capacity) * 4);
    } else {
        auto* data = static_cast<std::uint32_t*>(platform::AllocatePages(bytes, platform::PageAccess::ReadWrite));
        FreeIndexRelease(index);
        if (data == nullptr)
            return false;
        index.data = data;
        index.bytes = bytes;
    }
    index.capacity = capacity;
    return true;
}

/// Fills the hash table and the groups from the first `count` offsets and sizes.
void Finish(FreeIndex& index, std::uint32_t count)
{
    index.top = count;
    for (std::uint32_t position = 0; position < count; ++position)
        HashPut(index, Offsets(index)[position], position);
    std::uint32_t* nodes = Nodes(index);
    std::uint32_t groups = GroupCount(index);
    for (std::uint32_t group = 0; group < groups; ++group) {
        nodes[2 * (groups + group)] = GroupLargest(index, group);
        nodes[2 * (groups + group) + 1] = GroupSum(index, group);
    }
    for (std::uint32_t node = groups - 1; node >= 1; --node) {
        const std::uint32_t* low = nodes + 4 * node;
        nodes[2 * node] = low[0] > low[2] ? low[0] : low[2];
        nodes[2 * node + 1] = low[1] + low[3];
    }
}

/// Out of positions: numbers the listed blocks afresh from 0 in their order, from the index
/// itself (no block is read). False when a larger index gets no pages; it is then released.
bool Renumber(FreeIndex& index)
{
    std::uint32_t* offsets = Offsets(index);
    std::uint32_t* sizes = Sizes(index);
    std::uint32_t count = 0;
    for (std::uint32_t position = 0; position < index.top; ++position) {
        if (offsets[position] != 0) {
            offsets[count] = offsets[position];
            sizes[count] = sizes[position];
            ++count;
        }
    }
    std::uint32_t capacity = index.capacity;
    if (2 * count <= capacity) {
        std::memset(offsets + count, 0, (capacity - count) * 4);
        std::memset(sizes + count, 0, (capacity - count) * 4);
        std::memset(Keys(index), 0, (IndexWords(capacity) - 2 * std::size_t { capacity }) * 4);
        Finish(index, count);
        return true;
    }
    FreeIndex grown {};
    if (!Prepare(grown, CapacityFor(count))) {
        FreeIndexRelease(index);
        return false;
    }
    std::memcpy(Offsets(grown), offsets, count * 4);
    std::memcpy(Sizes(grown), sizes, count * 4);
    FreeIndexRelease(index);
    index = grown;
    Finish(index, count);
    return true;
}
} // namespace

bool FreeIndexBuild(FreeIndex& index, RegionHeader* region)
{
    std::uint32_t count = 0;
    for (std::uint32_t next = FreeLinks(region->anchor)[1]; next != 0; next = FreeLinks(BlockAt(region, next))[1])
        ++count;
    if (!Prepare(index, CapacityFor(count)))
        return false;
    // The list from the anchor on holds the highest positions first.
    std::uint32_t position = count;
    for (std::uint32_t next = FreeLinks(region->anchor)[1]; next != 0; next = FreeLinks(BlockAt(region, next))[1]) {
        --position;
        Sizes(index)[position] = BlockSize(BlockAt(region, next));
        Offsets(index)[position] = next;
    }
    Finish(index, count);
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
    if (index.top == index.capacity && !Renumber(index))
        return; // no index any more: the list is walked
    std::uint32_t position = index.top++;
    std::uint32_t offset = OffsetIn(region, block);
    Offsets(index)[position] = offset;
    HashPut(index, offset, position);
    SetSizeAt(index, position, BlockSize(block));
}

void FreeIndexRemoveListed(FreeIndex& index, RegionHeader* region, std::uint32_t* block)
{
    std::uint32_t at = HashFind(index, OffsetIn(region, block));
    if (at == kNoPosition)
        return; // the anchor
    std::uint32_t position = Positions(index)[at];
    HashErase(index, at);
    Offsets(index)[position] = 0;
    SetSizeAt(index, position, 0);
}

void FreeIndexResizeListed(FreeIndex& index, RegionHeader* region, std::uint32_t* block)
{
    std::uint32_t position = PositionOf(index, region, block);
    if (position != kNoPosition)
        SetSizeAt(index, position, BlockSize(block));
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
    SetSizeAt(index, position, BlockSize(to));
}

WalkState FreeIndexFind(FreeIndex& index, std::uint32_t n, WalkState start)
{
    // The walk over the positions from the top down: a position is examined while the bytes
    // from it to the end of the list still reach n plus the reserve. Emptied positions hold 0
    // bytes and change nothing. The walk passes over a node of the tree whole when none of it
    // fits and the walk certainly examines all of it; otherwise it ends inside that node (a
    // fit, or too few bytes left) or right after it (too few bytes left), so one path from the
    // root to a group decides the walk.
    std::int64_t remaining = start.remaining;
    std::uint32_t largest = start.largest;
    const std::uint32_t needed = n + kBlockHeaderSize;
    const std::uint32_t* nodes = Nodes(index);
    const std::uint32_t groups = GroupCount(index);
    std::uint32_t node = 1;
    while (node < groups) {
        const std::uint32_t* high = nodes + 2 * (2 * node + 1);
        if (high[0] < needed && remaining - high[1] >= n) {
            largest = high[0] > largest ? high[0] : largest;
            remaining -= high[1];
            node = 2 * node;
        } else {
            node = 2 * node + 1;
        }
    }
    const std::uint32_t* sizes = Sizes(index);
    std::uint32_t low = (node - groups) << kGroupShift;
    for (std::uint32_t position = low + kGroupSize; position > low && remaining >= n;) {
        std::uint32_t size = sizes[--position];
        if (size >= needed)
            return { remaining, largest, Offsets(index)[position] };
        largest = size > largest ? size : largest;
        remaining -= size;
    }
    return { remaining, largest, 0 };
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
        if (Offsets(index)[position] != next || Sizes(index)[position] != BlockSize(BlockAt(region, next))
            || PositionOf(index, region, BlockAt(region, next)) != position)
            return false;
        listed += BlockSize(BlockAt(region, next));
    }
    while (position > 0) {
        if (Offsets(index)[--position] != 0)
            return false;
    }
    std::uint32_t* nodes = Nodes(index);
    std::uint32_t groups = GroupCount(index);
    for (std::uint32_t group = 0; group < groups; ++group) {
        if (nodes[2 * (groups + group)] != GroupLargest(index, group)
            || nodes[2 * (groups + group) + 1] != GroupSum(index, group))
            return false;
    }
    for (std::uint32_t node = 1; node < groups; ++node) {
        const std::uint32_t* low = nodes + 4 * node;
        if (nodes[2 * node] != (low[0] > low[2] ? low[0] : low[2]) || nodes[2 * node + 1] != low[1] + low[3])
            return false;
    }
    return nodes[3] == listed;
}

} // namespace npl::heap
