// Regions of the library heap: creation with the no-memory policy, release, the index of a
// heap's regions (by address and in search order), and the process-wide heap state.
#include "npl/heap/heap_region.h"

#include <cstring>
#include <new>
#include <utility>

#include "npl/heap/heap_sanitizer.h"
#include "npl/heap/region_registry.h"
#include "npl/platform/message_box.h"
#include "npl/platform/pages.h"

namespace npl::heap {

namespace state {
// Null until GlobalHead is called with create set; GlobalHead then makes it once with
// nplHeapCreate and returns that same region afterwards.
RegionHeader* globalHeap = nullptr;
// ORed with each region's own flags when CreateRegion decides whether it may ask the user, so
// HeapNoPrompt set here silences every region.
std::uint32_t globalFlags = 0;
// When set, this hook replaces the question to the user. CreateRegion calls it with the number of
// the failed attempt, starting at 0. An answer of 0 or kAnswerYes retries, and any other answer
// makes CreateRegion return null.
NPLNoMemoryHook noMemoryHook = nullptr;
}

namespace {
// "◆ NPL メモリアロケーション ◆"
constexpr const char kNoMemoryCaption[] = "\x81\x9f\x20\x4e\x50\x4c\x20\x83\x81\x83\x82\x83\x8a\x83\x41\x83\x8d\x83"
                                          "\x50\x81\x5b\x83\x56\x83\x87\x83\x93\x20\x81\x9f";
// "メモリ確保に失敗しました。\n他のアプリケーションで使用しているメモリを解放してください。\nメモリ確保を再実行しますか？"
constexpr const char kNoMemoryText[]
    = "\x83\x81\x83\x82\x83\x8a\x8a\x6d\x95\xdb\x82\xc9\x8e\xb8\x94\x73\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x81\x42\n"
      "\x91\xbc\x82\xcc\x83\x41\x83\x76\x83\x8a\x83\x50\x81\x5b\x83\x56\x83\x87\x83\x93\x82\xc5\x8e\x67\x97\x70\x82"
      "\xb5"
      "\x82\xc4\x82\xa2\x82\xe9\x83\x81\x83\x82\x83\x8a\x82\xf0\x89\xf0\x95\xfa\x82\xb5\x82\xc4\x82\xad\x82\xbe\x82"
      "\xb3"
      "\x82\xa2\x81\x42\n"
      "\x83\x81\x83\x82\x83\x8a\x8a\x6d\x95\xdb\x82\xf0\x8d\xc4\x8e\xc0\x8d\x73\x82\xb5\x82\xdc\x82\xb7\x82\xa9\x81"
      "\x48";

// The first region index gets this many bytes; IndexReserve doubles the size on each growth after
// that.
constexpr std::size_t kIndexFirstBytes = platform::kPageSize;

// One attempt at the memory of a region; the raw block is set when it comes from a parent.
RegionHeader* ObtainRegionMemory(std::uint32_t size, RegionHeader* parent, void** rawBlock)
{
    *rawBlock = nullptr;
    // Without a parent the region gets its own pages, and rawBlock stays null.
    if (parent == nullptr)
        return static_cast<RegionHeader*>(platform::AllocatePages(size, platform::PageAccess::ReadWriteExecute));
    // Asks the parent for kRegionAlignment extra bytes, so rounding the start up to the alignment
    // still leaves size bytes. If the alignment were 64 and raw ended in 0x10, 48 of the 64 extra
    // bytes would be skipped.
    void* raw = nplHeapAllocate(parent, size + kRegionAlignment, HeapZeroFill);
    if (raw == nullptr)
        return nullptr;
    *rawBlock = raw;
    constexpr std::uintptr_t kMask = kRegionAlignment - 1;
    auto aligned = (reinterpret_cast<std::uintptr_t>(raw) + kMask) & ~kMask;
    return reinterpret_cast<RegionHeader*>(aligned);
}
} // namespace

// Returns the process-wide heap, creating it on first use only when create is true; with create
// false it may return null.
RegionHeader* GlobalHead(bool create)
{
    if (state::globalHeap == nullptr && create)
        state::globalHeap = static_cast<RegionHeader*>(nplHeapCreate(0, 0, 0, nullptr));
    return state::globalHeap;
}

RegionHeader* CreateRegion(std::uint32_t initialSize, std::uint32_t growSize, std::uint32_t flags, RegionHeader* parent)
{
    // Requests above kLargestRequest fail before any memory is sought.
    if (initialSize > kLargestRequest)
        return nullptr;
    // A size of 0 picks the default; any other size is rounded up to a whole kRegionUnit.
    std::uint32_t size = initialSize == 0 ? kDefaultRegionSize : RoundUp(initialSize, kRegionUnit);
    // The first block must be describable by a block header.
    if (size - kFirstPayloadOffset >= kLargestRequest || size < kDedicatedOverhead)
        return nullptr;

    RegionHeader* region = nullptr;
    void* rawBlock = nullptr;
    // Retries for as long as the hook or the user keeps saying yes; there is no limit on attempts.
    // The hook takes precedence over the flags and the prompt.
    for (int attempt = 0;; ++attempt) {
        region = ObtainRegionMemory(size, parent, &rawBlock);
        if (region != nullptr)
            break;
        if (state::noMemoryHook != nullptr) {
            int answer = state::noMemoryHook(attempt);
            if (answer == 0 || answer == platform::kAnswerYes)
                continue;
            return nullptr;
        }
        // With no hook and HeapNoPrompt set, the first failure is final.
        if (((flags | state::globalFlags) & HeapNoPrompt) != 0)
            return nullptr;
        if (platform::AskYesNo(kNoMemoryCaption, kNoMemoryText) != platform::kAnswerYes)
            return nullptr;
    }

    InitializeRegion(region, size, growSize, flags, parent, rawBlock);
    return region;
}

// Turns the whole region into one free block that is first, last and the anchor, with both free
// links 0 so that the list after the anchor is empty. freeBytes and largestFree both start at that
// block's size.
void InitializeRegion(RegionHeader* region, std::uint32_t size, std::uint32_t growSize, std::uint32_t flags,
    RegionHeader* parent, void* rawBlock)
{
    std::memset(region, 0, kRegionHeaderSize);
    region->growSize = growSize == 0 ? kDefaultRegionSize : growSize;
    region->flags = flags;
    region->regionSize = size;
    // The region starts with one reference, and a child also takes one on its parent;
    // ReleaseRegionMemory gives that parent reference back with nplHeapDestroy.
    region->referenceCount = 1;
    region->parent = parent;
    region->rawBlock = rawBlock;
    if (parent != nullptr)
        ++parent->referenceCount;
    region->freeBytes = size - kFirstPayloadOffset;
    region->largestFree = region->freeBytes;

    Block first = FirstBlock(region);
    SetHeader(first, size - kFirstPayloadOffset, kBlockFree | kBlockLast | kBlockFirst);
    SetPrevious(first, region);
    FreeLinks(first)[0] = 0;
    FreeLinks(first)[1] = 0;
    region->anchor = first;
    // The free links at the start of the payload stay readable; only the bytes after them are
    // poisoned.
    PoisonBytes(Payload(first) + kFreeLinkSize, size - kFirstPayloadOffset - kFreeLinkSize);
}

// A region with its own pages unpoisons and frees all mappedBytes. A child region returns its raw
// block to the parent and then drops its reference on the parent.
void ReleaseRegionMemory(RegionHeader* region, std::uint32_t mappedBytes)
{
    RegionHeader* parent = region->parent;
    if (parent == nullptr) {
        UnpoisonBytes(region, mappedBytes);
        platform::FreePages(region, mappedBytes);
        return;
    }
    // For a child, only regionSize bytes are unpoisoned, since its memory is a block of the
    // parent.
    UnpoisonBytes(region, region->regionSize);
    nplHeapFree(parent, region->rawBlock, 0);
    nplHeapDestroy(parent);
}

namespace {
void ReleaseKeptPages(RegionIndex* index)
{
    if (index->kept == nullptr)
        return;
    UnpoisonBytes(index->kept, index->keptBytes);
    platform::FreePages(index->kept, index->keptBytes);
    index->kept = nullptr;
}
} // namespace

// Keeps at most one set of dedicated pages per head for reuse. Pages above kKeptPagesLimit are
// released, and so are pages no larger than a set already kept. Otherwise the old set is freed and
// the new one takes its place: with 64 KiB kept, 32 KiB is released, while 128 KiB under the limit
// replaces the 64 KiB.
void KeepOrReleaseDedicated(RegionHeader* head, RegionHeader* region, std::uint32_t mappedBytes)
{
    RegionIndex* index = head->index;
    if (mappedBytes > kKeptPagesLimit || (index->kept != nullptr && index->keptBytes >= mappedBytes)) {
        ReleaseRegionMemory(region, mappedBytes);
        return;
    }
    ReleaseKeptPages(index);
    // Poisoned while kept, so that a use of the freed block is still caught.
    PoisonBytes(region, mappedBytes);
    index->kept = region;
    index->keptBytes = mappedBytes;
}

// Reuses the kept pages only when they hold at least size bytes. mappedBytes reports the full kept
// size so that a later release frees all of it. Only size bytes are unpoisoned, and the region is
// rebuilt with HeapNoLock and no parent.
RegionHeader* TakeKeptPages(RegionHeader* head, std::uint32_t size, std::uint32_t* mappedBytes)
{
    RegionIndex* index = head->index;
    RegionHeader* region = index->kept;
    if (region == nullptr || index->keptBytes < size)
        return nullptr;
    index->kept = nullptr;
    *mappedBytes = index->keptBytes;
    UnpoisonBytes(region, size);
    InitializeRegion(region, size, 0, HeapNoLock, nullptr, nullptr);
    return region;
}

namespace {
/// Places the arrays of an index of `capacity` entries one after the other behind its header.
void LayOutIndex(RegionIndex* index, std::uint32_t capacity)
{
    // Whole groups of hints, so that a group never reads past its array.
    capacity &= ~(kHintGroupSize - 1);
    // The capacity is stored after masking, so it is always a whole number of hint groups.
    index->capacity = capacity;
    RegionIndex::Arrays& arrays = index->arrays;
    // The arrays begin right after the header: first the two pointer arrays, then the FreeIndex
    // records, then the word arrays, each capacity long.
    arrays.entries = reinterpret_cast<RegionHeader**>(index + 1);
    arrays.searchRegions = arrays.entries + capacity;
    arrays.searchFree = reinterpret_cast<FreeIndex*>(arrays.searchRegions + capacity);
    arrays.searchHints = reinterpret_cast<std::uint32_t*>(arrays.searchFree + capacity);
    arrays.searchSlots = arrays.searchHints + capacity;
    arrays.mappedBytes = arrays.searchSlots + capacity;
    arrays.hintGroups = arrays.mappedBytes + capacity;
    arrays.searchEntries = arrays.hintGroups + capacity;
    arrays.searchFreeBytes = arrays.searchEntries + capacity;
    arrays.searchAnchors = arrays.searchFreeBytes + capacity;
}
} // namespace

// Returns true at once while a free entry remains. Otherwise it allocates a larger index, copies
// only the live prefix of each array, and frees the old pages. If allocation fails, the old index
// stays in place and false is returned.
bool IndexReserve(RegionHeader* head)
{
    RegionIndex* index = head->index;
    if (index != nullptr && index->count < index->capacity)
        return true;
    std::size_t bytes = index == nullptr ? kIndexFirstBytes : index->bytes * 2;
    auto* grown = static_cast<RegionIndex*>(platform::AllocatePages(bytes, platform::PageAccess::ReadWrite));
    if (grown == nullptr)
        return false;
    grown->bytes = bytes;
    // The capacity is the bytes left after the header divided by the bytes one entry needs across
    // all arrays.
    LayOutIndex(grown, static_cast<std::uint32_t>((bytes - sizeof(RegionIndex)) / kIndexEntryBytes));
    grown->count = 0;
    grown->searchCount = 0;
    grown->kept = nullptr;
    grown->keptBytes = 0;
    grown->recent = 0;
    if (index != nullptr) {
        grown->count = index->count;
        grown->searchCount = index->searchCount;
        grown->kept = index->kept;
        grown->keptBytes = index->keptBytes;
        // The address arrays copy count entries, and the search arrays copy searchCount; the
        // recent entry starts again at 0.
        std::memcpy(grown->MappedBytes(), index->MappedBytes(), index->count * sizeof(std::uint32_t));
        std::memcpy(grown->Entries(), index->Entries(), index->count * sizeof(RegionHeader*));
        std::memcpy(grown->SearchSlots(), index->SearchSlots(), index->count * sizeof(std::uint32_t));
        std::memcpy(grown->SearchRegions(), index->SearchRegions(), index->searchCount * sizeof(RegionHeader*));
        std::memcpy(grown->SearchFree(), index->SearchFree(), index->searchCount * sizeof(FreeIndex));
        std::memcpy(grown->SearchHints(), index->SearchHints(), index->searchCount * sizeof(std::uint32_t));
        std::memcpy(grown->SearchEntries(), index->SearchEntries(), index->searchCount * sizeof(std::uint32_t));
        std::memcpy(grown->SearchFreeBytes(), index->SearchFreeBytes(), index->searchCount * sizeof(std::uint32_t));
        std::memcpy(grown->SearchAnchors(), index->SearchAnchors(), index->searchCount * sizeof(std::uint32_t));
        // Only the groups in use are copied, rounded up: with groups of 8, nine searched regions
        // copy 2 group words.
        std::memcpy(grown->HintGroups(), index->HintGroups(),
            (index->searchCount + kHintGroupSize - 1) / kHintGroupSize * sizeof(std::uint32_t));
        platform::FreePages(index, index->bytes);
    }
    head->index = grown;
    return true;
}

// Keeps the entries sorted by address by inserting at the upper bound. The new entry is not yet
// searched. Every search record that pointed at this entry number or above now points one higher.
// A failure of reserve or registration leaves the entries unchanged.
bool IndexAdd(RegionHeader* head, RegionHeader* region)
{
    if (!IndexReserve(head) || !RegisterRegion(region))
        return false;
    RegionIndex* index = head->index;
    std::uint32_t at = IndexUpperBound(index, region);
    RegionHeader** entries = index->Entries();
    std::uint32_t* slots = index->SearchSlots();
    std::uint32_t* mapped = index->MappedBytes();
    std::memmove(entries + at + 1, entries + at, (index->count - at) * sizeof(RegionHeader*));
    std::memmove(slots + at + 1, slots + at, (index->count - at) * sizeof(std::uint32_t));
    std::memmove(mapped + at + 1, mapped + at, (index->count - at) * sizeof(std::uint32_t));
    entries[at] = region;
    slots[at] = kNotSearched;
    mapped[at] = region->regionSize;
    ++index->count;
    // recent is reset because the entry numbers have shifted.
    index->recent = 0;
    std::uint32_t* searchEntries = index->SearchEntries();
    for (std::uint32_t slot = 0; slot < index->searchCount; ++slot)
        searchEntries[slot] += searchEntries[slot] >= at ? 1 : 0;
    return true;
}

// Unregisters first, then treats the entry before the upper bound as the region's own entry. If
// that entry is some other region, nothing in the index changes.
void IndexRemove(RegionHeader* head, RegionHeader* region)
{
    UnregisterRegion(region);
    RegionIndex* index = head->index;
    std::uint32_t at = IndexUpperBound(index, region);
    if (at == 0 || index->Entries()[at - 1] != region)
        return;
    RegionHeader** entries = index->Entries();
    std::uint32_t* slots = index->SearchSlots();
    std::uint32_t* mapped = index->MappedBytes();
    std::memmove(entries + at - 1, entries + at, (index->count - at) * sizeof(RegionHeader*));
    std::memmove(slots + at - 1, slots + at, (index->count - at) * sizeof(std::uint32_t));
    std::memmove(mapped + at - 1, mapped + at, (index->count - at) * sizeof(std::uint32_t));
    --index->count;
    index->recent = 0;
    std::uint32_t* searchEntries = index->SearchEntries();
    // Search records that pointed past the removed entry move down one to follow the shifted
    // entries.
    for (std::uint32_t slot = 0; slot < index->searchCount; ++slot)
        searchEntries[slot] -= searchEntries[slot] >= at ? 1 : 0;
}

// Picks the last region starting at or before the address and accepts it only when the address
// lies within its regionSize. For a region at 0x10000 of size 0x4000, 0x13FFF is found and 0x14000
// is not. A hit also sets recent.
FoundRegion LocateRegionByAddress(RegionIndex* index, const void* address)
{
    std::uint32_t at = IndexUpperBound(index, address);
    if (at == 0)
        return { nullptr, kNotSearched };
    RegionHeader* region = index->Entries()[at - 1];
    auto offset = reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(region);
    if (offset >= region->regionSize)
        return { nullptr, kNotSearched };
    index->recent = at - 1;
    return { region, index->SearchSlots()[at - 1] };
}

// Recomputes the largest hint of the group containing slot by reading all of its positions.
void UpdateHintGroup(RegionIndex* index, std::uint32_t slot)
{
    // Positions past the last searched region hold 0, so every group is read whole.
    const std::uint32_t* hints = index->SearchHints() + (slot & ~(kHintGroupSize - 1));
    std::uint32_t largest = 0;
    for (std::uint32_t at = 0; at < kHintGroupSize; ++at)
        largest = hints[at] > largest ? hints[at] : largest;
    index->HintGroups()[slot >> kHintGroupShift] = largest;
}

namespace {
/// The searched regions from position `from` on have moved: the entries by address learn
/// their new positions, and the groups' largest hints follow.
void RenumberSearch(RegionIndex* index, std::uint32_t from)
{
    // Each moved search record tells its address entry the new slot. The groups from the one
    // holding from up to the end are then recomputed.
    std::uint32_t* slots = index->SearchSlots();
    const std::uint32_t* searchEntries = index->SearchEntries();
    for (std::uint32_t slot = from; slot < index->searchCount; ++slot)
        slots[searchEntries[slot]] = slot;
    for (std::uint32_t slot = from & ~(kHintGroupSize - 1); slot < index->searchCount; slot += kHintGroupSize)
        UpdateHintGroup(index, slot);
}

// Assumes the region is in the index; for a missing region the result is not its entry.
std::uint32_t EntryOf(RegionIndex* index, RegionHeader* region) { return IndexUpperBound(index, region) - 1; }

/// The arrays of the search order that hold one word per position.
struct SearchWords {
    // Gathers the four word arrays that every reordering of the search order shifts or swaps
    // together with the region and FreeIndex arrays.
    explicit SearchWords(RegionIndex* index)
        : arrays { index->SearchHints(), index->SearchEntries(), index->SearchFreeBytes(), index->SearchAnchors() }
    {
    }
    std::uint32_t* arrays[4];
};

/// Writes the search order's record of `region` at `slot` from its header.
void DescribeAt(RegionIndex* index, std::uint32_t slot, RegionHeader* region)
{
    index->SearchRegions()[slot] = region;
    // A newly described region has no free-list index; that index is only built later.
    index->SearchFree()[slot] = FreeIndex {};
    index->SearchHints()[slot] = region->largestFree;
    index->SearchEntries()[slot] = EntryOf(index, region);
    index->SearchFreeBytes()[slot] = region->freeBytes;
    index->SearchAnchors()[slot] = BlockSize(region->anchor);
}
} // namespace

// The head takes slot 0 and resets the search order to that single region.
void SearchAddHead(RegionHeader* head)
{
    RegionIndex* index = head->index;
    DescribeAt(index, 0, head);
    index->searchCount = 1;
    RenumberSearch(index, 0);
}

// Expects the head at slot 0. Moves slots 1 through count-1 up by one so the region lands at slot
// 1, and renumbers everything from slot 1 on.
void SearchInsertAfterHead(RegionHeader* head, RegionHeader* region)
{
    RegionIndex* index = head->index;
    std::uint32_t count = index->searchCount;
    RegionHeader** regions = index->SearchRegions();
    FreeIndex* free = index->SearchFree();
    std::memmove(regions + 2, regions + 1, (count - 1) * sizeof(RegionHeader*));
    std::memmove(free + 2, free + 1, (count - 1) * sizeof(FreeIndex));
    for (std::uint32_t* words : SearchWords(index).arrays)
        std::memmove(words + 2, words + 1, (count - 1) * sizeof(std::uint32_t));
    DescribeAt(index, 1, region);
    index->searchCount = count + 1;
    RenumberSearch(index, 1);
}

void SearchRemove(RegionHeader* head, RegionHeader* region)
{
    RegionIndex* index = head->index;
    std::uint32_t& slotOfRegion = index->SearchSlots()[EntryOf(index, region)];
    std::uint32_t slot = slotOfRegion;
    slotOfRegion = kNotSearched;
    std::uint32_t count = index->searchCount;
    RegionHeader** regions = index->SearchRegions();
    FreeIndex* free = index->SearchFree();
    // The leaving region's free-list pages are freed before its record is overwritten by the
    // shift.
    FreeIndexRelease(free[slot]);
    std::memmove(regions + slot, regions + slot + 1, (count - slot - 1) * sizeof(RegionHeader*));
    std::memmove(free + slot, free + slot + 1, (count - slot - 1) * sizeof(FreeIndex));
    for (std::uint32_t* words : SearchWords(index).arrays)
        std::memmove(words + slot, words + slot + 1, (count - slot - 1) * sizeof(std::uint32_t));
    // The vacated last hint is zeroed so that UpdateHintGroup, which reads whole groups, sees 0
    // there.
    index->SearchHints()[count - 1] = 0;
    index->searchCount = count - 1;
    RenumberSearch(index, slot);
}

// Needs slot of at least 1. The group maxima only change when the two slots lie in different
// groups, which happens exactly when slot starts a group; inside one group the swap leaves the
// maximum as it was.
void SearchSwapWithPrevious(RegionHeader* head, std::uint32_t slot)
{
    RegionIndex* index = head->index;
    RegionHeader** regions = index->SearchRegions();
    std::swap(regions[slot - 1], regions[slot]);
    FreeIndex* free = index->SearchFree();
    std::swap(free[slot - 1], free[slot]);
    for (std::uint32_t* words : SearchWords(index).arrays)
        std::swap(words[slot - 1], words[slot]);
    std::uint32_t* searchEntries = index->SearchEntries();
    index->SearchSlots()[searchEntries[slot - 1]] = slot - 1;
    index->SearchSlots()[searchEntries[slot]] = slot;
    if ((slot & (kHintGroupSize - 1)) == 0) {
        UpdateHintGroup(index, slot - 1);
        UpdateHintGroup(index, slot);
    }
}

// Accepts null. Frees the kept pages, each searched region's free-list index, and then the index
// pages.
void IndexRelease(RegionIndex* index)
{
    if (index == nullptr)
        return;
    ReleaseKeptPages(index);
    for (std::uint32_t slot = 0; slot < index->searchCount; ++slot)
        FreeIndexRelease(index->SearchFree()[slot]);
    platform::FreePages(index, index->bytes);
}

} // namespace npl::heap
