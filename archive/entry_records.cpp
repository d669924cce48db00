/*
 * Checks that entry records do not overlap. Each entry's record extent, from its data offset to
 * the end of its header and data, is collected, sorted by start and walked once, comparing each
 * start with the end of the extent before it, beginning from listEnd.
 */
#include "archive/entry_records.h"

#include <algorithm>

#include "npl/owned.h"

namespace {

struct Extent {
    std::uint64_t start;
    std::uint64_t end;
};

} // namespace

bool EntryRecordsApart(UDVFile& container, const TOVRAArchive::EDirectory& directory, std::uint64_t listEnd)
{
    const std::uint32_t count = directory.GetCount();
    if (count == 0)
        return true;
    // Keeps count times the extent size from wrapping in 32 bits.
    if (count > UINT32_MAX / sizeof(Extent))
        return false;
    // Heap blocks are aligned for 64-bit fields.
    const npl::OwnedBlock block = npl::AllocateBlock(count * static_cast<std::uint32_t>(sizeof(Extent)));
    if (block == nullptr)
        return false;
    auto* extents = reinterpret_cast<Extent*>(block.get());
    std::uint32_t found = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const FileInfo* info = directory.GetInfo(i);
        if (info == nullptr)
            continue;
        const std::uint64_t offset = info->dataOffset;
        if (container.UDVFile::SeekLarge(static_cast<std::int64_t>(offset), NPLFileObject::FromBegin) != offset
            || container.UDVFile::DescendRecord(nullptr) != 0)
            continue;
        // Inside the record the length covers its data alone, hence the header size added to find
        // the record's end.
        const std::uint64_t length = container.UDVFile::GetLargeLength();
        container.UDVFile::AscendRecord();
        extents[found++] = Extent { offset, offset + UDVFile::RecordHeaderSize + length };
    }
    container.UDVFile::SeekLarge(static_cast<std::int64_t>(listEnd), NPLFileObject::FromBegin);
    std::sort(extents, extents + found, [](const Extent& a, const Extent& b) { return a.start < b.start; });
    std::uint64_t taken = listEnd;
    for (std::uint32_t i = 0; i < found; ++i) {
        // Records may touch but not overlap: with listEnd 100, extents 100–150 and 140–180 fail at
        // 140.
        if (extents[i].start < taken)
            return false;
        taken = extents[i].end;
    }
    return true;
}
