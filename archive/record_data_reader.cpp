/*
 * Hands out a record's bytes through one heap buffer of at most PieceSize bytes, refilled through
 * the container's Read whenever every byte in it has been taken. left_ counts the bytes the record
 * still owes, so no request reads past the record.
 */
#include "archive/record_data_reader.h"

#include <cstdint>
#include <cstring>

#include "archive/udv_file.h"

RecordDataReader::RecordDataReader(UDVFile& container, std::uint64_t length)
    : container_(container)
    , left_(length)
{
    // A record shorter than a piece gets a buffer of its own length, for example 300 bytes for
    // 300; an empty record gets none.
    size_ = length < PieceSize ? static_cast<std::uint32_t>(length) : PieceSize;
    if (size_ != 0)
        buffer_ = npl::AllocateBlock(size_);
}

bool RecordDataReader::Take(void* target, std::uint32_t count)
{
    // Checked before any read, so a request for more than is left fails and consumes nothing.
    if (count > left_)
        return false;
    auto* out = static_cast<std::uint8_t*>(target);
    while (count != 0) {
        if (next_ == filled_ && !Refill())
            return false;
        std::uint32_t piece = filled_ - next_;
        if (piece > count)
            piece = count;
        std::memcpy(out, buffer_.get() + next_, piece);
        next_ += piece;
        out += piece;
        count -= piece;
        left_ -= piece;
    }
    return true;
}

npl::OwnedBlock RecordDataReader::TakeBlock(std::uint32_t length)
{
    // The block holds one byte more than is taken, so the largest length cannot be taken, even
    // from a record of more than 4 GiB.
    if (length == UINT32_MAX)
        return nullptr;
    npl::OwnedBlock block = npl::AllocateBlock(length + 1);
    if (block == nullptr || !Take(block.get(), length))
        return nullptr;
    block[length] = 0;
    return block;
}

bool RecordDataReader::Refill()
{
    std::uint32_t want = size_;
    if (want > left_)
        want = static_cast<std::uint32_t>(left_);
    if (want == 0)
        return false;
    // The qualified call binds to UDVFile's own Read, whatever a derived class overrides; a short
    // delivery makes Refill fail, so Take stops instead of looping.
    filled_ = container_.UDVFile::Read(buffer_.get(), want);
    next_ = 0;
    return filled_ == want;
}
