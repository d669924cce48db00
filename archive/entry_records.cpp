#include "archive/entry_records.h"

#include <algorithm>

#include "npl/heap.h"

namespace {

struct Extent {
    std::uint64_t start;
    std::uint64_t end;
};

/// A heap block of extents, released with the scope.
class ExtentBlock {
public:
    explicit ExtentBlock(std::uint32_t count)
        : extents_(count <= UINT32_MAX / sizeof(Extent)
                  ? static_cast<Extent*>(nplHeapAllocate(nullptr, count * static_cast<std::uint32_t>(sizeof(Extent)), 0))
                  : nullptr)
    {
    }
    ~ExtentBlock()
    {
        if (extents_ != nullptr)
            nplHeapFree(nullptr, extents_, 0);
    }
    ExtentBlock(const ExtentBlock&) = delete;
    ExtentBlock& operator=(const ExtentBlock&) = delete;

    [[nodiscard]] Extent* Get() const { return extents_; }

private:
    Extent* extents_;
};

} // namespace

bool EntryRecordsApart(UDVFile& container, const TOVRAArchive::EDirectory& directory, std::uint64_t listEnd)
{
    const std::uint32_t count = directory.GetCount();
    if (count == 0)
        return true;
    ExtentBlock block(count);
    Extent* extents = block.Get();
    if (extents == nullptr)
        return false;
    std::uint32_t found = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const FileInfo* info = directory.GetInfo(i);
        if (info == nullptr)
            continue;
        const std::uint64_t offset = info->dataOffset;
        if (container.UDVFile::SeekLarge(static_cast<std::int64_t>(offset), NPLFileObject::FromBegin) != offset
            || container.UDVFile::DescendRecord(nullptr) != 0)
            continue;
        const std::uint64_t length = container.UDVFile::GetLargeLength();
        container.UDVFile::AscendRecord();
        extents[found++] = Extent { offset, offset + UDVFile::RecordHeaderSize + length };
    }
    container.UDVFile::SeekLarge(static_cast<std::int64_t>(listEnd), NPLFileObject::FromBegin);
    std::sort(extents, extents + found, [](const Extent& a, const Extent& b) { return a.start < b.start; });
    std::uint64_t taken = listEnd;
    for (std::uint32_t i = 0; i < found; ++i) {
        if (extents[i].start < taken)
            return false;
        taken = extents[i].end;
    }
    return true;
}
