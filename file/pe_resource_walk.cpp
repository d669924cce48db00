#include "file/pe_resource_walk.h"

#include <cstring>

#include "file/pe_layout.h"
#include "file/stream_buffer.h"
#include "npl/heap/owned.h"

namespace npl::pe {

namespace {

/// Above any offset that can be resource data: the walk has found none yet.
constexpr std::uint32_t kNoDataOffset = 0x7FFFFFFF;

/// Scratch space for the entry list of one directory level. A stream buffer keeps every area
/// it handed out until it is destroyed, so requests grow at least twofold: directories of ever
/// larger sizes then cost at most twice the largest, not the sum of all of them.
class LevelScratch {
public:
    static constexpr std::uint32_t kSmallestScratch = 4096;

    /// At least `size` bytes, or null when the heap has none.
    std::uint8_t* Get(std::uint32_t size)
    {
        if (area_ == nullptr || size > size_) {
            std::uint32_t request = size > size_ * 2 ? size : size_ * 2;
            if (request < kSmallestScratch)
                request = kSmallestScratch;
            area_ = static_cast<std::uint8_t*>(buffer_.GetBuffer(request));
            size_ = area_ != nullptr ? request : 0;
        }
        return area_;
    }

private:
    EStreamBuffer buffer_;
    std::uint8_t* area_ = nullptr;
    std::uint32_t size_ = 0;
};

/// The directories seen, by their offset from the section's start (below 2^31): an open
/// hash table in the library heap that doubles when half full.
class OffsetSet {
public:
    enum class Added { New, Seen, NoMemory };

    Added Add(std::uint32_t offset)
    {
        if ((used_ + 1) * 2 > capacity_ && !Grow())
            return Added::NoMemory;
        std::uint32_t* slot = Find(Slots(), capacity_, offset);
        if (*slot == offset)
            return Added::Seen;
        *slot = offset;
        ++used_;
        return Added::New;
    }

private:
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;
    static constexpr std::uint32_t kFirstCapacity = 64;

    std::uint32_t* Slots() const { return reinterpret_cast<std::uint32_t*>(slots_.get()); }

    /// The slot holding `offset`, or the empty one where it belongs.
    static std::uint32_t* Find(std::uint32_t* slots, std::uint32_t capacity, std::uint32_t offset)
    {
        std::uint32_t i = (offset * 0x9E3779B1u) & (capacity - 1);
        while (slots[i] != kEmpty && slots[i] != offset)
            i = (i + 1) & (capacity - 1);
        return &slots[i];
    }

    bool Grow()
    {
        const std::uint32_t capacity = capacity_ != 0 ? capacity_ * 2 : kFirstCapacity;
        if (capacity > 0x10000000)
            return false;
        npl::OwnedBlock block = npl::AllocateBlock(capacity * 4);
        if (block == nullptr)
            return false;
        auto* slots = reinterpret_cast<std::uint32_t*>(block.get());
        std::memset(slots, 0xFF, std::size_t { capacity } * 4);
        for (std::uint32_t i = 0; i < capacity_; ++i) {
            const std::uint32_t offset = Slots()[i];
            if (offset != kEmpty)
                *Find(slots, capacity, offset) = offset;
        }
        slots_ = std::move(block);
        capacity_ = capacity;
        return true;
    }

    npl::OwnedBlock slots_;
    std::uint32_t capacity_ = 0;
    std::uint32_t used_ = 0;
};

class ResourceWalk {
public:
    ResourceWalk(NPLFileObject& file, std::uint32_t fileLength, const ResourceSection& section)
        : file_(file)
        , fileLength_(fileLength)
        , section_(section)
    {
        const std::uint64_t inFile = fileLength > section.start ? fileLength - section.start : 0;
        budget_ = section.rawSize < inFile ? section.rawSize : inFile;
    }

    bool Run(std::uint32_t* lowest)
    {
        if (seen_.Add(0) != OffsetSet::Added::New || Walk(0, Types) != Outcome::Walked || lowest_ == kNoDataOffset)
            return false;
        *lowest = lowest_;
        return true;
    }

private:
    enum Level { Types, Names, Languages, Levels };
    enum class Outcome { Walked, Unreadable, Refused };

    /// Walks the directory at `relative` (from the section's start) on `level` and everything
    /// below it that has not been seen.
    Outcome Walk(std::uint32_t relative, int level)
    {
        const std::uint64_t offset = std::uint64_t { section_.start } + relative;
        std::uint8_t header[kDirectorySize];
        if (!ReadExactlyAt(file_, fileLength_, offset, header, kDirectorySize))
            return Outcome::Unreadable;
        const std::uint32_t count = DirectoryEntryCount(header);
        const std::uint32_t bytes = count * kDirectoryEntrySize;
        if (offset + kDirectorySize + bytes > fileLength_)
            return Outcome::Unreadable;
        if (!Spend(kDirectorySize + bytes))
            return Outcome::Refused;
        // One scratch area per level: an entry list stays in use while the levels below it are
        // read.
        std::uint8_t* entries = scratch_[level].Get(bytes);
        if (entries == nullptr || (bytes > 0 && file_.Read(entries, bytes) != bytes))
            return Outcome::Unreadable;

        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t target = EntryTarget(entries + i * kDirectoryEntrySize);
            if (level == Languages) {
                if (!VisitDataEntry(target))
                    return Outcome::Refused;
                continue;
            }
            switch (seen_.Add(target)) {
            case OffsetSet::Added::Seen:
                continue;
            case OffsetSet::Added::NoMemory:
                return Outcome::Refused;
            case OffsetSet::Added::New:
                break;
            }
            if (Walk(target, level + 1) == Outcome::Refused)
                return Outcome::Refused;
        }
        return Outcome::Walked;
    }

    /// Takes the data offset of the data entry at `relative` into the lowest one. False when
    /// the budget runs out.
    bool VisitDataEntry(std::uint32_t relative)
    {
        if (!Spend(kDataEntrySize))
            return false;
        std::uint8_t dataEntry[kDataEntrySize];
        if (!ReadExactlyAt(file_, fileLength_, std::uint64_t { section_.start } + relative, dataEntry, kDataEntrySize))
            return true;
        const std::uint32_t candidate = LoadU32(dataEntry + kDataRvaField) - section_.virtualAddress + section_.start;
        if (candidate < lowest_)
            lowest_ = candidate;
        return true;
    }

    bool Spend(std::uint64_t bytes)
    {
        if (bytes > budget_)
            return false;
        budget_ -= bytes;
        return true;
    }

    NPLFileObject& file_;
    std::uint32_t fileLength_;
    ResourceSection section_;
    std::uint64_t budget_ = 0;
    std::uint32_t lowest_ = kNoDataOffset;
    OffsetSet seen_;
    LevelScratch scratch_[Levels];
};

} // namespace

bool ReadExactlyAt(
    NPLFileObject& file, std::uint32_t fileLength, std::uint64_t offset, void* buffer, std::uint32_t count)
{
    if (offset + count > fileLength)
        return false;
    if (file.SeekLarge(static_cast<std::int64_t>(offset), NPLFileObject::FromBegin) != offset)
        return false;
    return file.Read(buffer, count) == count;
}

bool FindLowestResourceData(
    NPLFileObject& file, std::uint32_t fileLength, const ResourceSection& section, std::uint32_t* lowest)
{
    ResourceWalk walk(file, fileLength, section);
    return walk.Run(lowest);
}

} // namespace npl::pe
