/*
 * Implements the reading direction of RecordWalk. Descend scans headers from the file position,
 * seeking over the data of records whose id does not match, and pushes the first one that does.
 * Every other operation clamps its count or target to the current record's data, counted from its
 * dataStart. Ascend seeks to the record's stored end before popping it, so the parent stands just
 * after it. Write overwrites bytes only inside the record and sets failed_ on a short write, which
 * Finish reports.
 */
#include "archive/record_read_walk.h"

#include <cstring>

RecordReadWalk::RecordReadWalk(NPLFileObject& file)
    : RecordWalk(file)
{
}

std::unique_ptr<RecordWalk> RecordReadWalk::MakeEmpty(NPLFileObject& file) const
{
    return std::unique_ptr<RecordWalk>(new RecordReadWalk(file));
}

int RecordReadWalk::Descend(const char* recordId)
{
    // A new record is checked against the bounds of the current one, so something must be entered
    // first, such as the root through EnterRoot.
    if (record_ == nullptr)
        return 1;
    // Every record met must lie inside the current one; a length that says otherwise comes
    // from a damaged file and is refused rather than followed.
    const std::uint64_t parentStart = record_->dataStart;
    const std::uint64_t parentEnd = parentStart + record_->header.length;
    for (;;) {
        std::uint8_t raw[UDVFile::RecordHeaderSize];
        // The header is read through this walk's Read, so a header that would run past the current
        // record's end reads short and ends the search.
        if (Read(raw, UDVFile::RecordHeaderSize) != UDVFile::RecordHeaderSize)
            return 1;
        RecordHeader header = DecodeRecordHeader(raw);
        const std::uint64_t dataStart = file_.GetLargePosition();
        if (dataStart > parentEnd || dataStart < parentStart)
            return 1;
        const bool accept = recordId == nullptr || std::memcmp(recordId, header.id, sizeof header.id) == 0;
        if (header.length == UDVFile::LengthToEndOfFile) {
            // Such a record leaves nothing after it, so one that is not wanted ends the search.
            if (!accept)
                return 1;
            const std::uint64_t fileEnd = file_.GetLargeLength();
            // The length comes from the file's size: data starting at 1000 in a 5000-byte file get
            // 4000, and a file no longer than 1000 bytes gives 0.
            header.length = fileEnd > dataStart ? fileEnd - dataStart : 0;
        }
        // Compared as parentEnd - dataStart rather than dataStart + length, so a huge stored
        // length cannot overflow; dataStart <= parentEnd was checked above.
        if (header.length > parentEnd - dataStart)
            return 1;
        if (accept)
            return Push(dataStart, header);
        const std::uint64_t next = dataStart + header.length;
        // A file that ends before the skipped record does leaves the seek short, which ends the
        // search.
        if (file_.SeekLarge(static_cast<std::int64_t>(next), NPLFileObject::FromBegin) != next)
            return 1;
    }
}

void RecordReadWalk::Ascend()
{
    if (record_ == nullptr)
        return;
    // The stored length, not the bytes read, decides where the parent goes on, so a partly read
    // record is still skipped whole.
    const std::uint64_t end = GetLength();
    (void)Seek(static_cast<std::int64_t>(end), NPLFileObject::FromBegin);
    Pop();
}

int RecordReadWalk::Finish()
{
    while (record_ != nullptr)
        Ascend();
    return failed_ ? 1 : 0;
}

std::uint64_t RecordReadWalk::BytesLeft()
{
    const std::uint64_t position = file_.GetLargePosition();
    if (position < record_->dataStart)
        return 0;
    const std::uint64_t p = position - record_->dataStart;
    // For a record of 100 bytes whose data start at 500, with the file at 560, 40 bytes are left;
    // a position outside the data leaves 0.
    return p < record_->header.length ? record_->header.length - p : 0;
}

std::uint32_t RecordReadWalk::Read(void* buffer, std::uint32_t count)
{
    if (record_ == nullptr)
        return 0;
    const std::uint64_t left = BytesLeft();
    if (count > left)
        count = static_cast<std::uint32_t>(left);
    return count != 0 ? file_.Read(buffer, count) : 0;
}

std::uint32_t RecordReadWalk::Write(const void* buffer, std::uint32_t count)
{
    if (record_ == nullptr)
        return 0;
    const std::uint64_t left = BytesLeft();
    if (count > left)
        count = static_cast<std::uint32_t>(left);
    if (count == 0)
        return 0;
    const std::uint32_t written = file_.Write(buffer, count);
    if (written != count)
        failed_ = true;
    return written;
}

std::uint64_t RecordReadWalk::GetPosition()
{
    return record_ != nullptr ? file_.GetLargePosition() - record_->dataStart : 0;
}

std::uint64_t RecordReadWalk::Seek(std::int64_t offset, std::uint32_t origin)
{
    if (record_ == nullptr)
        return 0;
    const std::uint64_t length = record_->header.length;
    std::uint64_t target = static_cast<std::uint64_t>(offset);
    if (origin == NPLFileObject::FromCurrent)
        target += file_.GetLargePosition() - record_->dataStart;
    else if (origin == NPLFileObject::FromEnd)
        target += length;
    // Taken as unsigned, a target before the record's start is beyond its end too.
    if (target > length)
        target = length;
    const std::uint64_t wanted = record_->dataStart + target;
    // The file's actual landing place is given back, so a seek that comes short shows in the
    // result.
    return file_.SeekLarge(static_cast<std::int64_t>(wanted), NPLFileObject::FromBegin) - record_->dataStart;
}

int RecordReadWalk::SetEnd()
{
    if (record_ == nullptr)
        return 1;
    // Only the length held in memory changes: a read walk never writes a header back.
    record_->header.length = GetPosition();
    return file_.SetEndOfFile();
}
