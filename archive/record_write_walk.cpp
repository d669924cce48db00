/*
 * Implements the writing direction. Descend writes a placeholder header and enters the record
 * behind it. Writes and seeks past the end grow the record, and Ascend writes the final length
 * into the header before standing after the record. Small writes gather in a WriteBufferSize block
 * that belongs at bufferedStart_ in the file; while bytes wait there, FilePosition rather than the
 * file's own position is the position. Reads, seeks elsewhere and header rewrites outside the
 * buffer flush it first; short writes set failed_, which Finish reports after leaving every record
 * and flushing.
 */
#include "archive/record_write_walk.h"

#include <cstring>

RecordWriteWalk::RecordWriteWalk(NPLFileObject& file, bool buffered)
    : RecordWalk(file)
{
    // Should the allocation fail, buffer_ stays null and Write sends everything straight to the
    // file.
    if (buffered)
        buffer_ = npl::AllocateBlock(UDVFile::WriteBufferSize);
}

std::unique_ptr<RecordWalk> RecordWriteWalk::MakeEmpty(NPLFileObject& file) const
{
    // A copy writes straight through: it is never finished, so nothing may wait in it.
    return std::unique_ptr<RecordWalk>(new RecordWriteWalk(file, false));
}

std::uint32_t RecordWriteWalk::WriteThrough(const void* buffer, std::uint32_t count)
{
    const std::uint32_t written = file_.Write(buffer, count);
    if (written != count)
        failed_ = true;
    return written;
}

bool RecordWriteWalk::FlushWrites()
{
    if (buffered_ == 0)
        return true;
    const std::uint32_t count = buffered_;
    buffered_ = 0;
    // buffered_ is cleared before the write, so a failed write drops the waiting bytes instead of
    // retrying them; WriteThrough records the failure in failed_.
    return WriteThrough(buffer_.get(), count) == count;
}

void RecordWriteWalk::Flush() { (void)FlushWrites(); }

std::uint64_t RecordWriteWalk::FilePosition()
{
    // For example, with 40 bytes waiting from file offset 1000 the position is 1040, while the
    // file still stands at 1000.
    return buffered_ != 0 ? bufferedStart_ + buffered_ : file_.GetLargePosition();
}

std::uint32_t RecordWriteWalk::Write(const void* buffer, std::uint32_t count)
{
    if (record_ == nullptr || count == 0)
        return 0;
    // A write of a whole buffer or more bypasses it, but the waiting bytes go first, so the order
    // in the file is kept.
    if (buffer_ == nullptr || count >= UDVFile::WriteBufferSize) {
        (void)FlushWrites();
        return WriteThrough(buffer, count);
    }
    if (buffered_ + count > UDVFile::WriteBufferSize)
        (void)FlushWrites();
    if (buffered_ == 0)
        bufferedStart_ = file_.GetLargePosition();
    std::memcpy(buffer_.get() + buffered_, buffer, count);
    buffered_ += count;
    return count;
}

int RecordWriteWalk::Descend(const char* recordId)
{
    if (record_ == nullptr)
        return 1;
    RecordHeader header;
    if (recordId != nullptr)
        std::memcpy(header.id, recordId, sizeof header.id);
    std::uint8_t raw[UDVFile::RecordHeaderSize];
    EncodeRecordHeader(header, raw);
    if (Write(raw, UDVFile::RecordHeaderSize) != UDVFile::RecordHeaderSize)
        return 1;
    // FilePosition stands after the header whether its bytes wait or not, so dataStart is the
    // record's first data byte.
    return Push(FilePosition(), header);
}

void RecordWriteWalk::Ascend()
{
    if (record_ == nullptr)
        return;
    const std::uint64_t position = GetPosition();
    // The length only grows to the position reached, so seeking back before ascending does not cut
    // the record.
    if (position > record_->header.length)
        record_->header.length = position;
    std::uint8_t raw[UDVFile::RecordHeaderSize];
    EncodeRecordHeader(record_->header, raw);
    // A header whose bytes still wait in the buffer gets its length there.
    const std::uint64_t headerStart = record_->dataStart - UDVFile::RecordHeaderSize;
    // For example, with 200 bytes waiting from offset 1000 and a header at 1050, buffer bytes 50
    // to 65 are replaced.
    if (buffered_ != 0 && headerStart >= bufferedStart_
        && headerStart + UDVFile::RecordHeaderSize <= bufferedStart_ + buffered_) {
        std::memcpy(buffer_.get() + (headerStart - bufferedStart_), raw, UDVFile::RecordHeaderSize);
    } else if (!FlushWrites()
        || file_.SeekLarge(static_cast<std::int64_t>(headerStart), NPLFileObject::FromBegin) != headerStart) {
        // When flushing or seeking back fails, the header keeps its placeholder length.
        failed_ = true;
    } else {
        (void)WriteThrough(raw, UDVFile::RecordHeaderSize);
    }
    // After the header rewrite the file stands just after the header; seeking to the record's end
    // puts the parent after this record.
    const std::uint64_t end = GetLength();
    if (Seek(static_cast<std::int64_t>(end), NPLFileObject::FromBegin) != end)
        failed_ = true;
    Pop();
}

int RecordWriteWalk::Finish()
{
    while (record_ != nullptr)
        Ascend();
    (void)FlushWrites();
    // Freed after the last flush, so any later write goes straight to the file.
    buffer_.reset();
    return failed_ ? 1 : 0;
}

std::uint64_t RecordWriteWalk::BytesLeft()
{
    const std::uint64_t position = FilePosition();
    if (position < record_->dataStart)
        return 0;
    const std::uint64_t p = position - record_->dataStart;
    return p < record_->header.length ? record_->header.length - p : 0;
}

std::uint32_t RecordWriteWalk::Read(void* buffer, std::uint32_t count)
{
    if (record_ == nullptr)
        return 0;
    (void)FlushWrites();
    const std::uint64_t left = BytesLeft();
    if (count > left)
        count = static_cast<std::uint32_t>(left);
    return count != 0 ? file_.Read(buffer, count) : 0;
}

std::uint64_t RecordWriteWalk::GetPosition() { return record_ != nullptr ? FilePosition() - record_->dataStart : 0; }

std::uint64_t RecordWriteWalk::Seek(std::int64_t offset, std::uint32_t origin)
{
    if (record_ == nullptr)
        return 0;
    std::uint64_t& length = record_->header.length;
    const std::uint64_t position = FilePosition();
    const std::uint64_t p = position - record_->dataStart;
    // A position before the record's data would make p wrap to 2^63 or more; the second test keeps
    // such a value out of the length.
    if (p > length && static_cast<std::int64_t>(p) >= 0)
        length = p;

    std::uint64_t target = static_cast<std::uint64_t>(offset);
    if (origin == NPLFileObject::FromCurrent)
        target += p;
    else if (origin == NPLFileObject::FromEnd)
        target += length;
    // A target before the record's start would otherwise become a length near 2^64.
    if (static_cast<std::int64_t>(target) < 0)
        target = 0;
    // Seeking past the end grows the record: a target of 500 in a 300-byte record makes its length
    // 500.
    if (target > length)
        length = target;

    const std::uint64_t wanted = record_->dataStart + target;
    // Ending a record just written stands where the writing stopped: nothing to move.
    if (wanted == position && buffered_ != 0)
        return target;
    (void)FlushWrites();
    // Flushed before moving, because the waiting bytes belong at bufferedStart_, not at the new
    // position.
    return file_.SeekLarge(static_cast<std::int64_t>(wanted), NPLFileObject::FromBegin) - record_->dataStart;
}

int RecordWriteWalk::SetEnd()
{
    if (record_ == nullptr)
        return 1;
    // This may also shorten the record; flushing afterwards brings the file to where FilePosition
    // said, so the file is cut at the record's new end.
    record_->header.length = GetPosition();
    if (!FlushWrites())
        return 1;
    return file_.SetEndOfFile();
}
