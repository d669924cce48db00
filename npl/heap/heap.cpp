// Allocation, release and reallocation in the library heap, its creation and destruction,
// its lock, and the process-wide flag word, hook and global heap.
#include "npl/heap/heap.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "npl/heap/heap_region.h"
#include "npl/heap/heap_sanitizer.h"
#include "npl/heap/memory.h"
#include "npl/heap/region_registry.h"
#include "npl/platform/debug_output.h"
#include "npl/platform/fault_injection.h"

using namespace npl::heap;
using npl::platform::RecursiveLock;

namespace {

// A block taken whole may carry up to this much more than asked; larger blocks are split.
constexpr std::uint32_t kSplitSlack = 32;
// Shrinking the LAST block of a region to this size or less moves it to a fitting block.
constexpr std::uint32_t kMoveOnShrinkSize = 256;

#if defined(NPL_HEAP_DEBUG)
constexpr bool kDebugHeap = true;
#else
constexpr bool kDebugHeap = false;
#endif
// Debug builds fill freed and fresh bytes, so that reading either shows up at once.
constexpr unsigned char kFreedFill = 0xDD;
constexpr unsigned char kFreshFill = 0xCD;

std::uint32_t EffectiveFlags(const RegionHeader* head, std::uint32_t flags)
{
    return flags | head->flags | GlobalFlagSlot();
}

/// Holds the heap's lock for a scope unless the effective flags say HeapNoLock.
class HeapGuard {
public:
    HeapGuard(RegionHeader* head, std::uint32_t effectiveFlags)
        : lock_((effectiveFlags & HeapNoLock) != 0 ? nullptr : LockOf(head))
    {
        if (lock_ != nullptr)
            lock_->Enter();
    }
    ~HeapGuard()
    {
        if (kDebugHeap)
            Verify();
        if (lock_ != nullptr)
            lock_->Leave();
    }
    HeapGuard(const HeapGuard&) = delete;
    HeapGuard& operator=(const HeapGuard&) = delete;

    /// Set once the operation may have changed the heap, to check it afterwards in debug builds.
    RegionHeader* head_ = nullptr;

private:
    void Verify() const
    {
        if (head_ != nullptr && !CheckHeap(head_)) {
            npl::platform::WriteDebugOutput("NPL heap: invariant broken\n");
            std::abort();
        }
    }
    RecursiveLock* lock_;
};

std::uint32_t RequestSize(std::uint32_t size) { return size == 0 ? 8 : RoundUp(size, 8); }

/// Marks bytes that just became part of a free block's payload (never its header or links).
void MarkFreeBytes(void* at, std::uint32_t size)
{
    if (kDebugHeap)
        std::memset(at, kFreedFill, size);
    PoisonBytes(at, size);
}

/// The block after `block` joins it: `block` grows by it and its header, takes over LAST or
/// becomes the preceding block of the one after. The joined block's header is cleared, so that
/// a stale header never passes for a block again. Free lists and counts are the caller's.
void JoinFollowing(Block block, Block following)
{
    SetSize(block, BlockSize(block) + kBlockHeaderSize + BlockSize(following));
    if (HasFlag(following, kBlockLast))
        block[0] |= kBlockLast;
    else
        SetPrevious(NextBlock(block), block);
    following[0] = 0;
}

/// The free block `next` that follows `block` joins it and leaves its region's free list
/// (and `block` grows in the index when it is listed). Free bytes and poisoning are the
/// caller's.
void AbsorbFreeFollowing(RegionHeader* region, FreeIndex* index, Block block, Block next)
{
    FreeIndexRemove(index, region, next);
    FreeListUnlink(region, next);
    JoinFollowing(block, next);
    FreeIndexResize(index, region, block);
}

/// The free block `next` after `block` starts `shift` bytes later (earlier when negative):
/// its header and links move, its size changes by the opposite amount and `block` ends where
/// it starts. The free list keeps its order. Returns the moved header.
Block ShiftFreeFollowing(RegionHeader* region, FreeIndex* index, Block block, Block next, std::int32_t shift)
{
    std::uint32_t nextSize = BlockSize(next);
    unsigned char* to = reinterpret_cast<unsigned char*>(next) + shift;
    UnpoisonBytes(to, kFreeHeaderSize);
    std::memmove(to, next, kFreeHeaderSize);
    auto moved = reinterpret_cast<Block>(to);
    FreeListMoved(region, moved);
    SetSize(moved, static_cast<std::uint32_t>(static_cast<std::int32_t>(nextSize) - shift));
    SetPrevious(moved, block);
    if (!HasFlag(moved, kBlockLast))
        SetPrevious(NextBlock(moved), moved);
    SetSize(block, static_cast<std::uint32_t>(static_cast<std::int32_t>(BlockSize(block)) + shift));
    FreeIndexMove(index, region, next, moved);
    return moved;
}

// --- region chain ---

void UnlinkRegion(RegionHeader* head, RegionHeader* region)
{
    RegionHeader* previous = region->previous;
    RegionHeader* next = region->next;
    previous->next = next;
    if (next != nullptr)
        next->previous = previous;
    else
        head->last = previous == head ? nullptr : previous;
    region->next = nullptr;
    region->previous = nullptr;
}

void InsertAfterHead(RegionHeader* head, RegionHeader* region)
{
    RegionHeader* next = head->next;
    region->next = next;
    region->previous = head;
    head->next = region;
    if (next != nullptr)
        next->previous = region;
    else
        head->last = region;
}

void InsertBefore(RegionHeader* before, RegionHeader* region)
{
    RegionHeader* previous = before->previous;
    region->previous = previous;
    region->next = before;
    previous->next = region;
    before->previous = region;
}

void DropRegion(RegionHeader* head, RegionHeader* region)
{
    bool dedicated = region->anchor == nullptr;
    if (!dedicated)
        SearchRemove(head, region);
    std::uint32_t mapped = MappedBytesOf(head->index, region);
    UnlinkRegion(head, region);
    IndexRemove(head, region);
    if (dedicated)
        KeepOrReleaseDedicated(head, region, mapped);
    else
        ReleaseRegionMemory(region, mapped);
}

void AppendRegion(RegionHeader* head, RegionHeader* region)
{
    RegionHeader* tail = head->last != nullptr ? head->last : head;
    tail->next = region;
    region->previous = tail;
    head->last = region;
}

/// Sets a dedicated region's size and that of its one large block.
void SizeDedicated(RegionHeader* region, Block big, std::uint32_t regionSize)
{
    region->regionSize = regionSize;
    SetSize(big, regionSize - kDedicatedOverhead);
}

// --- allocation ---

/// The first-fit walk along the list after the anchor, block by block (see FreeIndexFind).
/// A long walk gives the region an index for the next searches.
[[gnu::always_inline]] inline WalkState WalkFreeList(
    RegionHeader* region, FreeIndex& index, std::uint32_t n, WalkState walk)
{
    const std::uint32_t needed = n + kBlockHeaderSize;
    std::uint32_t walked = 0;
    // The anchor of a searched region is its first block: found without reading its header.
    for (std::uint32_t next = FreeLinks(FirstBlock(region))[1]; next != 0 && walk.remaining >= n;) {
        Block block = BlockAt(region, next);
        std::uint32_t size = BlockSize(block);
        ++walked;
        if (size >= needed) {
            walk.found = next;
            break;
        }
        walk.largest = size > walk.largest ? size : walk.largest;
        walk.remaining -= size;
        next = FreeLinks(block)[1];
    }
    // A long walk is worth an index for the next searches (its answer is the same).
    if (walked >= IndexedListLength())
        (void)FreeIndexBuild(index, region);
    return walk;
}

/// The first-fit walk of a region's free list for `n` bytes: the block that gives them, or
/// null with `bound` set to what the walk learnt of the largest block (the region's hint
/// becomes no more than that). `freeBytes` and `anchorSize` are the region's, from the search
/// order: a walk that they decide reads nothing of the region.
[[gnu::always_inline]] inline Block FindFreeBlock(RegionHeader* region, FreeIndex& index, std::uint32_t n,
    std::uint32_t freeBytes, std::uint32_t anchorSize, std::uint32_t& bound)
{
    // The anchor keeps a reserve, so the bytes worth walking for start 32 below the total.
    WalkState walk { static_cast<std::int64_t>(freeBytes) - kSplitSlack, 0, 0 };
    if (walk.remaining >= n) {
        // The anchor heads every list and is the only FIRST block in it; it must keep its
        // reserve, so it needs more room than the blocks after it.
        if (anchorSize >= n + kSplitSlack)
            return FirstBlock(region);
        walk.largest = anchorSize;
        walk.remaining -= anchorSize;
        if (walk.remaining >= n) {
            // Most fits are the block right after the anchor, the latest freed: it is looked
            // at before the walk or the index, whose first step it is.
            Block first = BlockAt(region, FreeLinks(FirstBlock(region))[1]);
            if (first != nullptr && BlockSize(first) >= n + kBlockHeaderSize)
                return first;
            if (index.data != nullptr)
                walk = FreeIndexFind(index, n, walk);
            else
                walk = WalkFreeList(region, index, n, walk);
            if (walk.found != 0)
                return BlockAt(region, walk.found);
        }
    }
    std::uint32_t unexamined = walk.remaining > 0 ? static_cast<std::uint32_t>(walk.remaining) : 0;
    bound = walk.largest > unexamined ? walk.largest : unexamined;
    return nullptr;
}

/// Takes `n` bytes from free block `block`: the whole block when little would be left,
/// otherwise a new block cut from its end, so that the free block keeps its list place.
[[gnu::always_inline]] inline unsigned char* TakeBlock(
    RegionHeader* region, FreeIndex* index, Block block, std::uint32_t n)
{
    std::uint32_t word = block[0];
    std::uint32_t size = (word & kBlockSizeMask) * 4;
    if ((word & kBlockFirst) == 0 && size < n + kSplitSlack) {
        FreeIndexRemove(index, region, block);
        FreeListUnlink(region, block);
        block[0] = word & ~kBlockFree;
        region->freeBytes -= size;
        UnpoisonBytes(Payload(block), size);
        return Payload(block);
    }
    std::uint32_t remainder = size - kBlockHeaderSize - n;
    std::uint32_t last = word & kBlockLast;
    block[0] = (word & ~(kBlockSizeMask | kBlockLast)) | (remainder / 4);
    FreeIndexResize(index, region, block);
    auto taken = reinterpret_cast<Block>(Payload(block) + remainder);
    UnpoisonBytes(taken, kBlockHeaderSize + n);
    taken[0] = (n / 4) | last | kBlockValid;
    taken[1] = kBlockHeaderSize + remainder;
    if (last == 0)
        SetPrevious(NextBlock(taken), taken);
    region->freeBytes -= n + kBlockHeaderSize;
    return Payload(taken);
}

unsigned char* AllocateDedicated(RegionHeader* head, std::uint32_t n, std::uint32_t effective)
{
    if (!IndexReserve(head))
        return nullptr;
    std::uint32_t size = RoundUp(n + kDedicatedOverhead, kRegionUnit);
    std::uint32_t mapped = size;
    RegionHeader* region = TakeKeptPages(head, size, &mapped);
    if (region == nullptr)
        region = CreateRegion(size, 0, HeapNoLock | (effective & HeapNoPrompt), nullptr);
    if (region == nullptr)
        return nullptr;
    if (!IndexAdd(head, region)) {
        ReleaseRegionMemory(region, mapped);
        return nullptr;
    }
    region->anchor = nullptr;
    AppendRegion(head, region);
    MappedBytesOf(head->index, region) = mapped;

    Block first = FirstBlock(region);
    SetHeader(first, kDedicatedAnchorSize, kBlockFree | kBlockFirst);
    auto big
        = reinterpret_cast<Block>(reinterpret_cast<unsigned char*>(region) + kDedicatedOverhead - kBlockHeaderSize);
    std::uint32_t bigSize = region->regionSize - kDedicatedOverhead;
    UnpoisonBytes(big, kBlockHeaderSize + bigSize);
    SetHeader(big, bigSize, kBlockLast);
    SetPrevious(big, first);
    region->freeBytes = kDedicatedAnchorSize;
    region->largestFree = kDedicatedAnchorSize;
    return Payload(big);
}

unsigned char* AllocateExtension(RegionHeader* head, std::uint32_t n, std::uint32_t effective)
{
    std::uint32_t size = n + kExtensionOverhead;
    if (head->parent == nullptr && size < head->growSize)
        size = head->growSize;
    if (!IndexReserve(head))
        return nullptr;
    RegionHeader* region = CreateRegion(size, 0, HeapNoLock | (effective & HeapNoPrompt), head->parent);
    if (region == nullptr)
        return nullptr;
    if (!IndexAdd(head, region)) {
        ReleaseRegionMemory(region, region->regionSize);
        return nullptr;
    }
    InsertAfterHead(head, region);
    SearchInsertAfterHead(head, region);
    unsigned char* payload = TakeBlock(region, nullptr, region->anchor, n); // a new region has no index
    head->index->SearchFreeBytes()[1] = region->freeBytes;
    head->index->SearchAnchors()[1] = BlockSize(region->anchor);
    return payload;
}

/// The first fit for `n` bytes in the searched region at `slot` (whose hint allows it),
/// taken, with the region's record in the search order brought up to date; null after an
/// unsuccessful walk, which lowers the region's hint.
[[gnu::always_inline]] inline unsigned char* TakeFitAt(
    RegionHeader* head, RegionIndex* index, std::uint32_t slot, std::uint32_t n)
{
    RegionHeader* region = index->SearchRegions()[slot];
    FreeIndex& free = index->SearchFree()[slot];
    std::uint32_t bound = 0;
    Block block = FindFreeBlock(region, free, n, index->SearchFreeBytes()[slot], index->SearchAnchors()[slot], bound);
    if (block == nullptr) {
        if (bound < index->SearchHints()[slot]) {
            region->largestFree = bound;
            SetSearchHint(index, slot, bound);
        }
        return nullptr;
    }
    if (region == head->spare)
        head->spare = nullptr;
    unsigned char* payload = TakeBlock(region, &free, block, n);
    index->SearchFreeBytes()[slot] = region->freeBytes;
    // A FIRST block is split and stays the anchor.
    if (block == FirstBlock(region))
        index->SearchAnchors()[slot] = BlockSize(block);
    return payload;
}

/// The first fit for `n` bytes in the head and the extension regions, in chain order, taken;
/// null when none of them has it. Regions whose hint is below n are passed over; in a long
/// chain, by groups where the group's largest hint is.
[[gnu::always_inline]] inline unsigned char* TakeFirstFit(RegionHeader* head, std::uint32_t n)
{
    RegionIndex* index = head->index;
    const std::uint32_t count = index->searchCount;
    const std::uint32_t* hints = index->SearchHints();
    if (count <= kHintGroupSize) {
        for (std::uint32_t slot = 0; slot < count; ++slot) {
            if (hints[slot] < n)
                continue;
            if (unsigned char* payload = TakeFitAt(head, index, slot, n))
                return payload;
        }
        return nullptr;
    }
    const std::uint32_t* groups = index->HintGroups();
    for (std::uint32_t first = 0; first < count; first += kHintGroupSize) {
        if (groups[first >> kHintGroupShift] < n)
            continue;
        std::uint32_t end = first + kHintGroupSize < count ? first + kHintGroupSize : count;
        for (std::uint32_t slot = first; slot < end; ++slot) {
            if (hints[slot] < n)
                continue;
            if (unsigned char* payload = TakeFitAt(head, index, slot, n))
                return payload;
        }
    }
    return nullptr;
}

/// Allocation with the lock already settled; `effective` are the effective flags.
void* AllocateIn(RegionHeader* head, std::uint32_t size, std::uint32_t effective)
{
    if (size >= kLargestRequest)
        return nullptr;
    std::uint32_t n = RequestSize(size);
    unsigned char* payload = nullptr;
    if (head->parent == nullptr && n >= head->growSize / 2) {
        payload = AllocateDedicated(head, n, effective);
    } else {
        payload = TakeFirstFit(head, n);
        if (payload == nullptr)
            payload = AllocateExtension(head, n, effective);
    }
    if (payload != nullptr && (effective & HeapZeroFill) != 0)
        MemoryFill(payload, 0, BlockSize(BlockOf(payload)));
    else if (payload != nullptr && kDebugHeap)
        std::memset(payload, kFreshFill, BlockSize(BlockOf(payload)));
    return payload;
}

/// After a free that emptied an extension or dedicated region: a dedicated one goes, an
/// extension region becomes the one kept at the front.
void SettleEmptyRegion(RegionHeader* head, RegionHeader* region)
{
    if (region->anchor == nullptr) {
        DropRegion(head, region);
        return;
    }
    // Keep one empty extension region, at the front, for reuse. The head remembers it:
    // regions of different sizes can pass each other in the chain, so the one kept before is
    // not always at the front any more.
    RegionHeader* spare = head->spare;
    head->spare = region;
    if (spare != nullptr && spare != region)
        DropRegion(head, spare);
    if (head->next != region) {
        SearchRemove(head, region);
        UnlinkRegion(head, region);
        InsertAfterHead(head, region);
        SearchInsertAfterHead(head, region);
    }
}

/// The extension region at search position `slot` moves one step toward the front.
void MoveRegionForward(RegionHeader* head, RegionHeader* region, std::uint32_t slot)
{
    RegionHeader* previousRegion = region->previous;
    UnlinkRegion(head, region);
    InsertBefore(previousRegion, region);
    SearchSwapWithPrevious(head, slot);
}

/// After a free in an extension or dedicated region: an empty region goes or is kept (see
/// SettleEmptyRegion); otherwise the region moves one step toward the front when it now has
/// more free bytes than the extension region before it.
[[gnu::always_inline]] inline void SettleRegionAfterFree(RegionHeader* head, FoundRegion found, bool empty)
{
    if (empty) {
        SettleEmptyRegion(head, found.region);
        return;
    }
    // A dedicated region holds one block, so only a searched region is still in use here. The
    // region before it in the chain is the one before it in the search order, whose free
    // bytes are there too.
    const std::uint32_t slot = found.slot;
    const std::uint32_t* freeBytes = head->index->SearchFreeBytes();
    if (slot != kNotSearched && slot > 1 && freeBytes[slot - 1] < freeBytes[slot])
        MoveRegionForward(head, found.region, slot);
}

/// The usual release: `block` (header word `word`) follows an allocated block and absorbs the
/// free block `next` after it. The joined block enters the list right after the anchor and
/// `next` leaves it; when `next` stood right after the anchor, the joined block simply takes
/// its place, in the list and in the region's first-fit index.
[[gnu::always_inline]] inline void FreeBeforeFree(
    RegionHeader* head, FoundRegion found, Block block, std::uint32_t word, Block next, std::uint32_t nextWord)
{
    RegionHeader* region = found.region;
    const std::uint32_t size = (word & kBlockSizeMask) * 4;
    const std::uint32_t mergedSize = size + kBlockHeaderSize + (nextWord & kBlockSizeMask) * 4;
    const std::uint32_t at = OffsetIn(region, block);
    block[0] = (word & kBlockValid) | kBlockFree | (nextWord & kBlockLast) | (mergedSize / 4);
    next[0] = 0;
    if ((nextWord & kBlockLast) == 0)
        SetPrevious(NextBlock(block), block);
    RegionIndex* regions = head->index;
    FreeIndex& index = regions->SearchFree()[found.slot];
    if (FreeLinks(FirstBlock(region))[1] == at + kBlockHeaderSize + size) {
        FreeLinks(block)[0] = FreeLinks(next)[0];
        FreeLinks(block)[1] = FreeLinks(next)[1];
        FreeListMoved(region, block);
        FreeIndexMove(&index, region, next, block);
    } else {
        FreeListUnlink(region, next);
        FreeListInsertAfterAnchor(region, block);
        if (index.data != nullptr) {
            FreeIndexRemoveListed(index, region, next);
            FreeIndexInsertListed(index, region, block);
        }
    }
    const std::uint32_t freeBytes = region->freeBytes + size + kBlockHeaderSize;
    region->freeBytes = freeBytes;
    regions->SearchFreeBytes()[found.slot] = freeBytes;
    RaiseSearchHint(regions, found.slot, region, mergedSize);
    if (size > kFreeLinkSize)
        MarkFreeBytes(Payload(block) + kFreeLinkSize, size - kFreeLinkSize);
    MarkFreeBytes(next, kFreeHeaderSize);
    // The block is not FIRST, so the region keeps an allocated block before it.
    if (region != head)
        SettleRegionAfterFree(head, found, false);
}

/// Releases a block already checked by IsAllocatedBlock, with the lock settled: it joins a
/// free block before it, or enters the free list after the anchor, and a free block after it
/// joins it.
[[gnu::always_inline]] inline void FreeIn(RegionHeader* head, FoundRegion found, void* address)
{
    RegionHeader* region = found.region;
    Block block = BlockOf(address);
    std::uint32_t word = block[0];
    std::uint32_t size = (word & kBlockSizeMask) * 4;
    // Both neighbours' headers are read before either is needed, so that their cache misses
    // overlap.
    Block previous = PreviousBlock(block);
    Block next = (word & kBlockLast) != 0 ? nullptr : NextBlock(block);
    std::uint32_t previousWord = previous[0];
    std::uint32_t nextWord = next != nullptr ? next[0] : 0;

    // A dedicated region's one block is its LAST, so only a searched region has a free block
    // after an allocated one (the check keeps a forged header from passing for one).
    if (((previousWord ^ kBlockFree) & nextWord & kBlockFree) != 0 && found.slot != kNotSearched) {
        FreeBeforeFree(head, found, block, word, next, nextWord);
        return;
    }
    bool intoPrevious = (previousWord & kBlockFree) != 0;
    bool absorbNext = (nextWord & kBlockFree) != 0;
    Block merged = intoPrevious ? previous : block;
    std::uint32_t mergedWord = intoPrevious ? previousWord : word | kBlockFree;
    std::uint32_t mergedSize = intoPrevious ? (previousWord & kBlockSizeMask) * 4 + kBlockHeaderSize + size : size;
    std::uint32_t last = word & kBlockLast;
    std::uint32_t gained = intoPrevious ? size + kBlockHeaderSize : size;
    if (!intoPrevious)
        FreeListInsertAfterAnchor(region, block);
    Block after = next;
    if (absorbNext) {
        FreeListUnlink(region, next);
        mergedSize += kBlockHeaderSize + (nextWord & kBlockSizeMask) * 4;
        last = nextWord & kBlockLast;
        after = last != 0 ? nullptr : NextBlock(next);
        gained += kBlockHeaderSize;
    }
    merged[0] = (mergedWord & ~(kBlockSizeMask | kBlockLast)) | last | (mergedSize / 4);
    // A joined block's header is cleared, so that a stale header never passes for a block.
    if (intoPrevious)
        block[0] = 0;
    if (absorbNext)
        next[0] = 0;
    if (after != nullptr && (absorbNext || intoPrevious))
        SetPrevious(after, merged);
    region->freeBytes += gained;
    // The region's hint rises to the merged block; a searched region's record in the search
    // order follows its header, and its first-fit index (if any) its list.
    if (found.slot == kNotSearched) {
        if (mergedSize > region->largestFree)
            region->largestFree = mergedSize;
    } else {
        RegionIndex* regions = head->index;
        regions->SearchFreeBytes()[found.slot] = region->freeBytes;
        if ((mergedWord & kBlockFirst) != 0)
            regions->SearchAnchors()[found.slot] = mergedSize;
        RaiseSearchHint(regions, found.slot, region, mergedSize);
        FreeIndex& index = regions->SearchFree()[found.slot];
        if (index.data != nullptr) {
            if (!intoPrevious)
                FreeIndexInsertListed(index, region, block);
            if (absorbNext)
                FreeIndexRemoveListed(index, region, next);
            if (intoPrevious)
                FreeIndexResizeListed(index, region, previous);
        }
    }
    if (intoPrevious)
        MarkFreeBytes(block, kBlockHeaderSize + size);
    else if (size > kFreeLinkSize)
        MarkFreeBytes(Payload(block) + kFreeLinkSize, size - kFreeLinkSize);
    if (absorbNext)
        MarkFreeBytes(next, kFreeHeaderSize);
    if (region != head)
        SettleRegionAfterFree(head, found, (mergedWord & kBlockFirst) != 0 && last != 0);
}

void ZeroTail(unsigned char* payload, std::uint32_t from, std::uint32_t to)
{
    if (to > from)
        MemoryFill(payload + from, 0, to - from);
}

/// Moves a block's contents to a new block of `newSize` bytes; null (old block kept) when
/// there is no new block.
void* MoveBlock(RegionHeader* head, RegionHeader* region, void* address, std::uint32_t newSize, std::uint32_t keep,
    std::uint32_t effective)
{
    void* moved = AllocateIn(head, newSize, effective | HeapNoLock);
    if (moved == nullptr)
        return nullptr;
    std::memcpy(moved, address, keep);
    // The allocation may have moved the region in the search order.
    FreeIn(head, { region, SearchSlotOf(head, region) }, address);
    return moved;
}

void* ReallocateIn(RegionHeader* head, FoundRegion found, void* address, std::uint32_t newSize, std::uint32_t effective)
{
    RegionHeader* region = found.region;
    Block block = BlockOf(address);
    auto* payload = static_cast<unsigned char*>(address);
    std::uint32_t current = BlockSize(block);
    std::uint32_t n = RequestSize(newSize);
    bool zeroFill = (effective & HeapZeroFill) != 0;

    if (current > n) {
        if (HasFlag(block, kBlockLast)) {
            if (n <= kMoveOnShrinkSize || n <= head->growSize / 16) {
                void* moved = MoveBlock(head, region, address, newSize, newSize, effective);
                if (moved != nullptr)
                    return moved;
                // No block for the smaller size: the old one still serves.
            }
        } else {
            Block next = NextBlock(block);
            if (HasFlag(next, kBlockFree)) {
                auto surplus = static_cast<std::int32_t>(current - n);
                Block moved = ShiftFreeFollowing(region, FreeIndexOf(head, found), block, next, -surplus);
                region->freeBytes += static_cast<std::uint32_t>(surplus);
                MirrorFreeBytes(head, found);
                MarkFreeBytes(Payload(moved) + kFreeLinkSize, static_cast<std::uint32_t>(surplus));
            }
        }
        if (zeroFill)
            ZeroTail(payload, newSize, BlockSize(block));
        return address;
    }
    if (current == n)
        return address;

    std::uint32_t room = current;
    Block next = HasFlag(block, kBlockLast) ? nullptr : NextBlock(block);
    if (next != nullptr && HasFlag(next, kBlockFree))
        room += kBlockHeaderSize + BlockSize(next);
    else
        next = nullptr;
    if (room < n && region->anchor == nullptr && n >= head->growSize / 2) {
        // The new block would get a dedicated region of its own. When the pages under this
        // one can hold that region, it becomes that region in place, with nothing to copy.
        std::uint32_t size = RoundUp(n + kDedicatedOverhead, kRegionUnit);
        if (size <= MappedBytesOf(head->index, region)) {
            UnpoisonBytes(RegionEnd(region), size - region->regionSize);
            SizeDedicated(region, block, size);
            if (head->last != region) {
                UnlinkRegion(head, region);
                AppendRegion(head, region);
            }
            if (zeroFill)
                ZeroTail(payload, current, BlockSize(block));
            else if (kDebugHeap)
                std::memset(payload + current, kFreshFill, BlockSize(block) - current);
            return address;
        }
    }
    if (room < n)
        return MoveBlock(head, region, address, newSize, current, effective);

    std::uint32_t extra = n - current;
    std::uint32_t nextSize = BlockSize(next);
    if (extra >= nextSize / 2) {
        UnpoisonBytes(next, kBlockHeaderSize + nextSize);
        AbsorbFreeFollowing(region, FreeIndexOf(head, found), block, next);
        region->freeBytes -= nextSize;
    } else {
        UnpoisonBytes(next, kBlockHeaderSize + extra);
        ShiftFreeFollowing(region, FreeIndexOf(head, found), block, next, static_cast<std::int32_t>(extra));
        region->freeBytes -= extra;
    }
    MirrorFreeBytes(head, found);
    if (zeroFill)
        ZeroTail(payload, current, BlockSize(block));
    return address;
}

} // namespace

extern "C" {

NPLHeap nplHeapCreate(std::uint32_t initialSize, std::uint32_t growSize, std::uint32_t flags, NPLHeap parent)
{
    auto* parentHead = static_cast<RegionHeader*>(parent);
    RegionHeader* head = CreateRegion(initialSize, growSize, flags, parentHead);
    if (head == nullptr)
        return nullptr;
    if (!IndexAdd(head, head)) {
        ReleaseRegionMemory(head, head->regionSize);
        return nullptr;
    }
    SearchAddHead(head);
    if ((flags & HeapNoLock) == 0)
        new (LockOf(head)) RecursiveLock();
    return head;
}

void nplHeapDestroy(NPLHeap heap)
{
    if (heap == nullptr)
        return;
    auto* head = static_cast<RegionHeader*>(heap);
    if (--head->referenceCount > 0)
        return;
    if ((head->flags & HeapNoLock) == 0)
        LockOf(head)->~RecursiveLock();
    if (GlobalHeapSlot() == head)
        GlobalHeapSlot() = nullptr;
    // From the head along the chain: a parent gets the blocks back in this order. Each
    // region's link is read before the region goes.
    RegionIndex* index = head->index;
    for (RegionHeader* region = head; region != nullptr;) {
        RegionHeader* next = region->next;
        UnregisterRegion(region);
        ReleaseRegionMemory(region, MappedBytesOf(index, region));
        region = next;
    }
    IndexRelease(index);
}

void* nplHeapAllocate(NPLHeap heap, std::uint32_t size, std::uint32_t flags)
{
    if (npl::platform::IsFaultInjected(npl::platform::FaultKind::HeapAllocation))
        return nullptr;
    RegionHeader* head = HeadOf(heap, true);
    if (head == nullptr)
        return nullptr;
    std::uint32_t effective = EffectiveFlags(head, flags);
    HeapGuard guard(head, effective);
    guard.head_ = head;
    return AllocateIn(head, size, effective);
}

void nplHeapFree(NPLHeap heap, void* address, std::uint32_t flags)
{
    if (address == nullptr)
        return;
    RegionHeader* head = HeadOf(heap, false);
    if (head == nullptr)
        return;
    std::uint32_t effective = EffectiveFlags(head, flags);
    HeapGuard guard(head, effective);
    FoundRegion found = LocateRegion(head, address);
    if (found.region == nullptr || !IsAllocatedBlock(found.region, address))
        return;
    guard.head_ = head;
    FreeIn(head, found, address);
}

void* nplHeapReallocate(NPLHeap heap, void* address, std::uint32_t newSize, std::uint32_t flags)
{
    if (address == nullptr)
        return nplHeapAllocate(heap, newSize, flags);
    if (newSize >= kLargestRequest)
        return nullptr;
    if (npl::platform::IsFaultInjected(npl::platform::FaultKind::HeapAllocation))
        return nullptr;
    RegionHeader* head = HeadOf(heap, false);
    if (head == nullptr)
        return nullptr;
    std::uint32_t effective = EffectiveFlags(head, flags);
    HeapGuard guard(head, effective);
    FoundRegion found = LocateRegion(head, address);
    if (found.region == nullptr || !IsAllocatedBlock(found.region, address))
        return nullptr;
    guard.head_ = head;
    return ReallocateIn(head, found, address, newSize, effective);
}

std::uint32_t nplHeapGetLength(NPLHeap heap, const void* address)
{
    // The heap is not consulted: modules that share the exported heap ask about blocks of any
    // heap, through any handle or none.
    (void)heap;
    if (address == nullptr)
        return kNotABlock;
    return LiveBlockLength(address);
}

void nplHeapLock(NPLHeap heap)
{
    RegionHeader* head = HeadOf(heap, true);
    if (head != nullptr && (head->flags & HeapNoLock) == 0)
        LockOf(head)->Enter();
}

void nplHeapUnlock(NPLHeap heap)
{
    RegionHeader* head = HeadOf(heap, false);
    if (head != nullptr && (head->flags & HeapNoLock) == 0)
        LockOf(head)->Leave();
}

std::uint32_t nplHeapGetGlobalFlag() { return GlobalFlagSlot(); }

void nplHeapSetGlobalFlag(std::uint32_t flags) { GlobalFlagSlot() = flags; }

void nplHeapHookNoMemory(NPLNoMemoryHook hook) { NoMemoryHookSlot() = hook; }

NPLHeap nplGetGlobalHeap() { return HeadOf(nullptr, true); }

void nplFreeGlobalHeap()
{
    RegionHeader* head = GlobalHeapSlot();
    if (head == nullptr)
        return;
    nplHeapDump(head, 100);
    nplHeapDestroy(head);
    GlobalHeapSlot() = nullptr;
}

} // extern "C"
