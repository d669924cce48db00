// Replays long random operation traces through the library heap and through a slow model of
// its placement rules (free lists walked block by block, chains kept in plain vectors), and
// compares every returned address and length and every dump. Whatever the heap does to find
// blocks faster, it must place each one exactly where this walk does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "npl/heap/heap.h"
#include "npl/heap/heap_region.h"
#include "npl/platform/debug_output.h"

using namespace npl::heap;
using npl::platform::SetDebugOutputSink;

namespace {

constexpr std::uint32_t kNotABlock = 0xFFFFFFFF;
// The anchor keeps this reserve, and a block taken whole may be this much larger than asked.
constexpr std::uint32_t kSlack = 32;

struct ModelBlock {
    std::uint32_t size;
    bool free;
};

struct ModelRegion {
    std::uintptr_t base = 0;
    std::uint32_t size = 0;
    bool dedicated = false;
    std::uint32_t freeBytes = 0;
    std::uint32_t hint = 0;
    std::uintptr_t raw = 0; ///< the parent's block holding the region, 0 for system pages
    std::map<std::uint32_t, ModelBlock> blocks; ///< by header offset
    std::vector<std::uint32_t> freeList; ///< header offsets, the anchor first

    std::uintptr_t PayloadAddress(std::uint32_t header) const { return base + header + kBlockHeaderSize; }
    bool Contains(std::uintptr_t address) const { return address - base < size; }
    bool Empty() const { return blocks.size() == 1; }
    void Unlist(std::uint32_t header) { freeList.erase(std::find(freeList.begin(), freeList.end(), header)); }
};

/// The heap as its rules describe it. Regions from system pages get their address from the
/// real heap (the system chooses it); every other address is predicted.
class ModelHeap {
public:
    /// Follows `real`, a heap just created with the same arguments.
    ModelHeap(std::uint32_t initialSize, std::uint32_t growSize, ModelHeap* parent, NPLHeap real)
        : growSize_(growSize == 0 ? 65536 : growSize)
        , parent_(parent)
        , real_(static_cast<RegionHeader*>(real))
    {
        std::uint32_t size = initialSize == 0 ? 65536 : RoundUp(initialSize, 4096);
        chain_.push_back(NewRegion(size));
    }

    /// Where the head must be: predicted for a child heap, the system's choice otherwise.
    std::uintptr_t HeadAddress() const { return chain_.front()->base; }

    std::uintptr_t Allocate(std::uint32_t size)
    {
        std::uint32_t n = size == 0 ? 8 : RoundUp(size, 8);
        if (parent_ == nullptr && n >= growSize_ / 2) {
            std::unique_ptr<ModelRegion> region = NewRegion(RoundUp(n + kDedicatedOverhead, 4096));
            region->dedicated = true;
            region->blocks.clear();
            region->freeList.clear();
            region->blocks[kRegionHeaderSize] = { kDedicatedAnchorSize, true };
            std::uint32_t big = kDedicatedOverhead - kBlockHeaderSize;
            region->blocks[big] = { region->size - kDedicatedOverhead, false };
            region->freeBytes = kDedicatedAnchorSize;
            std::uintptr_t payload = region->PayloadAddress(big);
            chain_.push_back(std::move(region));
            return payload;
        }
        for (auto& region : chain_) {
            if (region->dedicated)
                break;
            if (region->hint < n)
                continue;
            std::uint32_t found = Walk(*region, n);
            if (found != 0)
                return Take(*region, found, n);
        }
        std::uint32_t size2 = n + kExtensionOverhead;
        if (parent_ == nullptr && size2 < growSize_)
            size2 = growSize_;
        std::unique_ptr<ModelRegion> region = NewRegion(RoundUp(size2, 4096));
        ModelRegion& taken = *region;
        chain_.insert(chain_.begin() + 1, std::move(region));
        return Take(taken, kRegionHeaderSize, n);
    }

    void Free(std::uintptr_t address)
    {
        ModelRegion* region = AllocatedRegion(address);
        if (region != nullptr)
            FreeIn(*region, static_cast<std::uint32_t>(address - region->base - kBlockHeaderSize));
    }

    std::uintptr_t Reallocate(std::uintptr_t address, std::uint32_t newSize)
    {
        if (address == 0)
            return Allocate(newSize);
        ModelRegion* region = AllocatedRegion(address);
        if (region == nullptr)
            return 0;
        auto header = static_cast<std::uint32_t>(address - region->base - kBlockHeaderSize);
        auto at = region->blocks.find(header);
        std::uint32_t current = at->second.size;
        std::uint32_t n = newSize == 0 ? 8 : RoundUp(newSize, 8);
        auto next = std::next(at);
        bool last = next == region->blocks.end();
        if (current > n) {
            if (last) {
                if (n <= 256 || n <= growSize_ / 16)
                    return Move(*region, header, newSize);
            } else if (next->second.free) {
                std::uint32_t surplus = current - n;
                std::uint32_t nextSize = next->second.size;
                std::uint32_t moved = next->first - surplus;
                std::replace(region->freeList.begin(), region->freeList.end(), next->first, moved);
                region->blocks.erase(next);
                region->blocks[moved] = { nextSize + surplus, true };
                at->second.size = n;
                region->freeBytes += surplus;
            }
            return address;
        }
        if (current == n)
            return address;
        if (last || !next->second.free || current + kBlockHeaderSize + next->second.size < n)
            return Move(*region, header, newSize);
        std::uint32_t extra = n - current;
        std::uint32_t nextSize = next->second.size;
        if (extra >= nextSize / 2) {
            region->Unlist(next->first);
            region->blocks.erase(next);
            at->second.size = current + kBlockHeaderSize + nextSize;
            region->freeBytes -= nextSize;
        } else {
            std::uint32_t moved = next->first + extra;
            std::replace(region->freeList.begin(), region->freeList.end(), next->first, moved);
            region->blocks.erase(next);
            region->blocks[moved] = { nextSize - extra, true };
            at->second.size = n;
            region->freeBytes -= extra;
        }
        return address;
    }

    std::uint32_t Length(std::uintptr_t address) const
    {
        ModelRegion* region = AllocatedRegion(address);
        if (region == nullptr)
            return kNotABlock;
        return region->blocks.at(static_cast<std::uint32_t>(address - region->base - kBlockHeaderSize)).size;
    }

    /// What the heap's dump must write; the shown bytes are read from the predicted blocks.
    std::string Dump(std::uint32_t maximum) const
    {
        std::string text;
        std::uint32_t listed = 0;
        for (const auto& region : chain_) {
            for (const auto& [header, block] : region->blocks) {
                if (block.free)
                    continue;
                if (listed == maximum)
                    return text;
                if (listed++ == 0)
                    text += "NPL "
                            "\x82\xcc\x89\xf0\x95\xfa\x82\xb3\x82\xea\x82\xc4\x82\xa2\x82\xc8\x82\xa2\x83\x81\x83\x82"
                            "\x83\x8a\x83\x75\x83\x8d\x83\x62\x83\x4e\x82\xaa\x82\xa0\x82\xe8\x82\xdc\x82\xb7\n";
                std::uintptr_t payload = region->PayloadAddress(header);
                char line[64];
                std::snprintf(line, sizeof line, "block %08llXH (%u bytes) :", static_cast<unsigned long long>(payload),
                    block.size);
                text += line;
                std::uintptr_t shown = std::min<std::uintptr_t>(16, region->base + region->size - payload);
                for (std::uintptr_t i = 0; i < shown; ++i) {
                    std::snprintf(line, sizeof line, " %02X", reinterpret_cast<const unsigned char*>(payload)[i]);
                    text += line;
                }
                text += "\n";
            }
        }
        return text;
    }

    /// The heap is destroyed: its regions go back, from the head along the chain.
    void Destroy()
    {
        for (auto& region : chain_)
            Release(*region);
        chain_.clear();
    }

    /// False once the model needed a region from system pages that the real heap lacks.
    bool Sound() const { return sound_; }

private:
    std::unique_ptr<ModelRegion> NewRegion(std::uint32_t size)
    {
        auto region = std::make_unique<ModelRegion>();
        region->size = size;
        if (parent_ != nullptr) {
            region->raw = parent_->Allocate(size + 16);
            region->base = (region->raw + 15) & ~std::uintptr_t { 15 };
        } else {
            region->base = SystemRegion(size);
        }
        region->freeBytes = size - kFirstPayloadOffset;
        region->hint = region->freeBytes;
        region->blocks[kRegionHeaderSize] = { size - kFirstPayloadOffset, true };
        region->freeList.push_back(kRegionHeaderSize);
        return region;
    }

    /// The region of the real chain that the model does not know yet: the one the system
    /// just gave. It must have the size the rules ask for.
    std::uintptr_t SystemRegion(std::uint32_t size)
    {
        for (RegionHeader* real = real_; real != nullptr; real = real->next) {
            auto base = reinterpret_cast<std::uintptr_t>(real);
            bool known = base != reusable_
                && std::any_of(chain_.begin(), chain_.end(), [base](const auto& r) { return r->base == base; });
            if (!known) {
                if (real->regionSize != size)
                    sound_ = false;
                return base;
            }
        }
        sound_ = false;
        return 0;
    }

    ModelRegion* AllocatedRegion(std::uintptr_t address) const
    {
        for (const auto& region : chain_) {
            if (!region->Contains(address))
                continue;
            auto at = region->blocks.find(static_cast<std::uint32_t>(address - region->base - kBlockHeaderSize));
            if (at == region->blocks.end() || at->second.free)
                return nullptr;
            return region.get();
        }
        return nullptr;
    }

    /// The first-fit walk: from the anchor while the free bytes not yet passed can still
    /// hold the request; lowers the hint when nothing fits. 0 when nothing fits.
    static std::uint32_t Walk(ModelRegion& region, std::uint32_t n)
    {
        std::int64_t remaining = static_cast<std::int64_t>(region.freeBytes) - kSlack;
        std::uint32_t largest = 0;
        for (std::size_t i = 0; i < region.freeList.size() && remaining >= n; ++i) {
            std::uint32_t size = region.blocks.at(region.freeList[i]).size;
            if (size >= n + (i == 0 ? kSlack : kBlockHeaderSize))
                return region.freeList[i];
            largest = std::max(largest, size);
            remaining -= size;
        }
        auto bound = std::max<std::int64_t>(largest, std::max<std::int64_t>(remaining, 0));
        if (bound < region.hint)
            region.hint = static_cast<std::uint32_t>(bound);
        return 0;
    }

    static std::uintptr_t Take(ModelRegion& region, std::uint32_t header, std::uint32_t n)
    {
        ModelBlock& block = region.blocks.at(header);
        if (header != kRegionHeaderSize && block.size < n + kSlack) {
            region.Unlist(header);
            block.free = false;
            region.freeBytes -= block.size;
            return region.PayloadAddress(header);
        }
        std::uint32_t remainder = block.size - kBlockHeaderSize - n;
        block.size = remainder;
        std::uint32_t taken = header + kBlockHeaderSize + remainder;
        region.blocks[taken] = { n, false };
        region.freeBytes -= n + kBlockHeaderSize;
        return region.PayloadAddress(taken);
    }

    std::uintptr_t Move(ModelRegion& region, std::uint32_t header, std::uint32_t newSize)
    {
        // The system may give a large block's new region in the pages the old one leaves.
        reusable_ = region.dedicated ? region.base : 0;
        std::uintptr_t moved = Allocate(newSize);
        reusable_ = 0;
        FreeIn(region, header);
        return moved;
    }

    void FreeIn(ModelRegion& region, std::uint32_t header)
    {
        auto at = region.blocks.find(header);
        std::uint32_t size = at->second.size;
        auto merged = at;
        if (at != region.blocks.begin() && std::prev(at)->second.free) {
            merged = std::prev(at);
            merged->second.size += kBlockHeaderSize + size;
            region.blocks.erase(at);
            region.freeBytes += size + kBlockHeaderSize;
        } else {
            at->second.free = true;
            region.freeList.insert(region.freeList.begin() + 1, header);
            region.freeBytes += size;
        }
        auto next = std::next(merged);
        if (next != region.blocks.end() && next->second.free) {
            region.Unlist(next->first);
            merged->second.size += kBlockHeaderSize + next->second.size;
            region.blocks.erase(next);
            region.freeBytes += kBlockHeaderSize;
        }
        region.hint = std::max(region.hint, merged->second.size);

        auto place
            = std::find_if(chain_.begin(), chain_.end(), [&region](const auto& r) { return r.get() == &region; });
        if (place == chain_.begin())
            return;
        if (region.Empty()) {
            if (region.dedicated) {
                Drop(place);
                return;
            }
            // One empty extension region stays, at the front.
            auto other = std::find_if(chain_.begin() + 1, chain_.end(),
                [&region](const auto& r) { return r.get() != &region && !r->dedicated && r->Empty(); });
            if (other != chain_.end())
                Drop(other);
            place = std::find_if(chain_.begin(), chain_.end(), [&region](const auto& r) { return r.get() == &region; });
            std::rotate(chain_.begin() + 1, place, place + 1);
            return;
        }
        auto before = std::prev(place);
        if (before != chain_.begin() && (*before)->freeBytes < region.freeBytes)
            std::iter_swap(before, place);
    }

    void Drop(std::vector<std::unique_ptr<ModelRegion>>::iterator place)
    {
        Release(**place);
        chain_.erase(place);
    }

    void Release(const ModelRegion& region)
    {
        if (parent_ != nullptr)
            parent_->Free(region.raw);
    }

    std::uint32_t growSize_;
    ModelHeap* parent_;
    RegionHeader* real_;
    std::uintptr_t reusable_ = 0;
    std::vector<std::unique_ptr<ModelRegion>> chain_;
    bool sound_ = true;
};

void Capture(const char* text, void* context) { *static_cast<std::string*>(context) += text; }

std::string RealDump(NPLHeap heap, std::uint32_t maximum)
{
    std::string text;
    SetDebugOutputSink(Capture, &text);
    nplHeapDump(heap, maximum);
    SetDebugOutputSink(nullptr, nullptr);
    return text;
}

/// One heap of a trace, real and modelled, with the blocks the trace holds in it.
struct TracedHeap {
    TracedHeap(std::uint32_t initialSize, std::uint32_t growSize, std::uint32_t flags, TracedHeap* parent)
        : real(nplHeapCreate(initialSize, growSize, flags, parent == nullptr ? nullptr : parent->real))
        , model(initialSize, growSize, parent == nullptr ? nullptr : &parent->model, real)
    {
    }
    NPLHeap real;
    ModelHeap model;
    std::vector<std::uintptr_t> live;
};

std::uintptr_t Address(const void* pointer) { return reinterpret_cast<std::uintptr_t>(pointer); }
void* Pointer(std::uintptr_t address) { return reinterpret_cast<void*>(address); }

/// Mostly small requests, some medium ones, and a few past half the grow size.
std::uint32_t RandomSize(std::mt19937& random)
{
    std::uint32_t kind = random() % 100;
    if (kind < 60)
        return random() % 300;
    if (kind < 92)
        return 300 + random() % 5000;
    return 5000 + random() % 70000;
}

/// Realloc sizes around the current one: shrinks (to small sizes too), small and string-like
/// growth, and unrelated sizes.
std::uint32_t ReallocSize(std::mt19937& random, std::uint32_t current)
{
    switch (random() % 6) {
    case 0:
        return current / 2;
    case 1:
        return current > 8 ? current - 8 : 0;
    case 2:
        return random() % 257;
    case 3:
        return current + 1 + random() % 64;
    case 4:
        return current + current / 2 + 1;
    default:
        return RandomSize(random);
    }
}

void WritePattern(std::uintptr_t address, std::uint32_t size, std::uint32_t seed)
{
    auto* bytes = static_cast<unsigned char*>(Pointer(address));
    for (std::uint32_t i = 0; i < size && i < 16; ++i)
        bytes[i] = static_cast<unsigned char>(seed + i);
}

// Run once as the heap runs, where only long free lists get a first-fit index, and once with
// an index for every list that a search walks.
class HeapReplay : public ::testing::TestWithParam<std::uint32_t> {
protected:
    void SetUp() override { IndexedListLength() = GetParam(); }
    void TearDown() override { IndexedListLength() = saved_; }

private:
    std::uint32_t saved_ = IndexedListLength();
};

TEST_P(HeapReplay, EveryPlacementMatchesTheFirstFitWalk)
{
    // A system heap, a child of it with a small grow size, a grandchild, and a heap without
    // a lock whose odd initial size and grow size make dedicated regions start at 8 KiB.
    auto top = std::make_unique<TracedHeap>(0, 0, 0, nullptr);
    auto child = std::make_unique<TracedHeap>(0, 8192, 0, top.get());
    auto grandchild = std::make_unique<TracedHeap>(4096, 0, 0, child.get());
    auto alone = std::make_unique<TracedHeap>(20000, 16384, HeapNoLock, nullptr);
    ASSERT_EQ(Address(child->real), child->model.HeadAddress());
    ASSERT_EQ(Address(grandchild->real), grandchild->model.HeadAddress());
    std::vector<TracedHeap*> heaps = { top.get(), child.get(), grandchild.get(), alone.get() };

    auto compareDumps = [&heaps](const char* when, int step) {
        for (std::size_t h = 0; h < heaps.size(); ++h) {
            for (std::uint32_t maximum : { 5u, 100000u }) {
                ASSERT_EQ(RealDump(heaps[h]->real, maximum), heaps[h]->model.Dump(maximum))
                    << when << " step " << step << " heap " << h;
            }
        }
    };

    std::mt19937 random(20261212);
    constexpr int kSteps = 40000;
    std::uint32_t mostSearched = 0; // regions in one heap's search order
    for (int step = 0; step < kSteps; ++step) {
        TracedHeap& heap = *heaps[random() % heaps.size()];
        mostSearched = std::max(mostSearched, static_cast<RegionHeader*>(heap.real)->index->searchCount);
        std::uint32_t action = random() % 100;
        std::size_t liveLimit = step < kSteps / 2 ? 600 : 150; // fill, then drain toward emptier regions
        if (action < 40 || heap.live.empty()) {
            if (heap.live.size() >= liveLimit)
                continue;
            std::uint32_t size = RandomSize(random);
            std::uintptr_t real
                = Address(nplHeapAllocate(heap.real, size, random() % 4 == 0 ? std::uint32_t { HeapZeroFill } : 0u));
            ASSERT_EQ(real, heap.model.Allocate(size)) << "allocate " << size << " step " << step;
            ASSERT_TRUE(heap.model.Sound()) << "step " << step;
            WritePattern(real, size, step);
            heap.live.push_back(real);
        } else if (action < 75) {
            std::size_t at = random() % heap.live.size();
            std::uintptr_t address = heap.live[at];
            nplHeapFree(heap.real, Pointer(address), 0);
            heap.model.Free(address);
            heap.live[at] = heap.live.back();
            heap.live.pop_back();
            ASSERT_EQ(nplHeapGetLength(heap.real, Pointer(address)), heap.model.Length(address)) << "step " << step;
        } else if (action < 95) {
            std::size_t at = random() % heap.live.size();
            std::uintptr_t address = heap.live[at];
            std::uint32_t size = ReallocSize(random, heap.model.Length(address));
            std::uintptr_t real = Address(nplHeapReallocate(heap.real, Pointer(address), size, 0));
            ASSERT_EQ(real, heap.model.Reallocate(address, size)) << "reallocate to " << size << " step " << step;
            ASSERT_TRUE(heap.model.Sound()) << "step " << step;
            WritePattern(real, size, step);
            heap.live[at] = real;
        } else {
            std::uintptr_t address = heap.live[random() % heap.live.size()];
            ASSERT_EQ(nplHeapGetLength(heap.real, Pointer(address)), heap.model.Length(address)) << "step " << step;
        }
        if (step % 500 == 0) {
            ASSERT_NO_FATAL_FAILURE(compareDumps("during the trace,", step));
        }
    }
    ASSERT_NO_FATAL_FAILURE(compareDumps("after the trace,", kSteps));
    // The search passes over groups of regions: the trace must reach more than one group.
    EXPECT_GT(mostSearched, kHintGroupSize);

    // A child gives its regions back to its parent from the head along the chain; where they
    // land in the parent shows in the parent's later placements.
    grandchild->model.Destroy();
    nplHeapDestroy(grandchild->real);
    heaps = { top.get(), child.get(), alone.get() };
    ASSERT_NO_FATAL_FAILURE(compareDumps("after destroying the grandchild,", kSteps));
    for (int i = 0; i < 200; ++i) {
        std::uint32_t size = RandomSize(random);
        std::uintptr_t real = Address(nplHeapAllocate(child->real, size, 0));
        ASSERT_EQ(real, child->model.Allocate(size)) << "refill " << i;
        ASSERT_TRUE(child->model.Sound() && top->model.Sound()) << "refill " << i;
    }
    ASSERT_NO_FATAL_FAILURE(compareDumps("after refilling the child,", kSteps));
    for (TracedHeap* heap : heaps)
        EXPECT_TRUE(CheckHeap(heap->real));
    nplHeapDestroy(child->real);
    nplHeapDestroy(top->real);
    nplHeapDestroy(alone->real);
}

INSTANTIATE_TEST_SUITE_P(IndexedLists, HeapReplay, ::testing::Values(IndexedListLength(), 1u),
    [](const ::testing::TestParamInfo<std::uint32_t>& item) { return item.param == 1 ? "Every" : "LongOnly"; });

} // namespace
