/*
 * Collects the data offsets of one directory level's entries in a heap block, then sorts them so
 * that each offset's room runs to the next larger offset or the level's end. Start must come
 * first, then Add for each entry, then Finish, and only then RoomAt, whose binary search needs the
 * ascending order.
 */
#include "archive/level_records.h"

#include <algorithm>

#include "archive/udv_file.h"

namespace {

std::uint64_t* Offsets(const npl::OwnedBlock& block) { return reinterpret_cast<std::uint64_t*>(block.get()); }

} // namespace

bool LevelRecords::Start(std::uint32_t count, std::uint64_t listEnd, std::uint64_t levelLength)
{
    block_.reset();
    capacity_ = 0;
    count_ = 0;
    listEnd_ = listEnd;
    levelLength_ = levelLength;
    if (count == 0)
        return true;
    // Keeps count * 8 within 32 bits: 0x20000000 entries would need 2^32 bytes, which would wrap
    // to 0.
    if (count > UINT32_MAX / sizeof(std::uint64_t))
        return false;
    block_ = npl::AllocateBlock(count * static_cast<std::uint32_t>(sizeof(std::uint64_t)));
    if (block_ == nullptr)
        return false;
    capacity_ = count;
    return true;
}

void LevelRecords::Add(std::uint64_t offset)
{
    // The header-size test comes before the subtraction: for a level shorter than a record header,
    // levelLength_ - RecordHeaderSize would wrap and admit any offset.
    if (count_ == capacity_ || offset < listEnd_ || levelLength_ < UDVFile::RecordHeaderSize
        || offset > levelLength_ - UDVFile::RecordHeaderSize)
        return;
    Offsets(block_)[count_++] = offset;
}

void LevelRecords::Finish()
{
    std::uint64_t* offsets = Offsets(block_);
    if (count_ > 1)
        std::sort(offsets, offsets + count_);
}

std::uint64_t LevelRecords::RoomAt(std::uint64_t offset) const
{
    const std::uint64_t* offsets = Offsets(block_);
    const std::uint64_t* end = offsets + count_;
    const std::uint64_t* found = std::lower_bound(offsets, end, offset);
    if (found == end || *found != offset)
        return 0;
    // lower_bound finds the first of equal offsets, so entries sharing one get no room at all.
    const std::uint64_t* next = found + 1;
    // For example, offsets 100 and 300 in a level of 1000 bytes give RoomAt(100) = 200 and
    // RoomAt(300) = 700.
    return (next != end ? *next : levelLength_) - offset;
}
