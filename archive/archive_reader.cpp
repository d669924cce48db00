#include "archive/archive_reader.h"

#include <cstring>
#include <utility>

#include "archive/entry_coding.h"
#include "archive/entry_record.h"
#include "archive/record_data_reader.h"
#include "file/memory_file.h"

namespace {

/// Enters the record at `offset` of the record `container` stands in, when it takes at most
/// `room` bytes with its header; the guard holds nothing otherwise.
RecordGuard EnterRecordWithin(UDVFile& container, std::uint64_t offset, std::uint64_t room)
{
    if (room < UDVFile::RecordHeaderSize
        || container.UDVFile::SeekLarge(static_cast<std::int64_t>(offset), NPLFileObject::FromBegin) != offset)
        return RecordGuard();
    RecordGuard record(container, nullptr);
    if (record.IsEntered() && container.GetCurrentRecord()->header.length > room - UDVFile::RecordHeaderSize)
        record.Leave();
    return record;
}

} // namespace

ArchiveReader::ArchiveReader(TOVRAArchive& archive)
    : ArchiveDirection(archive)
{
}

ArchiveReader::~ArchiveReader() = default;

std::unique_ptr<ArchiveDirection> ArchiveReader::Start(TOVRAArchive& archive)
{
    std::unique_ptr<ArchiveReader> reader(new ArchiveReader(archive));
    if (reader == nullptr || reader->ReadDirectoryLevel() != 0)
        return nullptr;
    return reader;
}

int ArchiveReader::Close()
{
    if (openEntry_ != nullptr)
        (void)CloseEntry();
    while (directory_ != nullptr)
        LeaveLevel();
    return 0;
}

int ArchiveReader::ReadDirectoryLevel()
{
    const std::uint64_t levelLength = RecordLength();
    RecordGuard list(archive_, nullptr);
    if (!list.IsEntered() || std::memcmp(archive_.GetCurrentRecord()->header.id, TOVRAArchive::DirEntryId, 8) != 0)
        return 1;
    std::unique_ptr<EDirectory> directory(new EDirectory);
    if (directory == nullptr || ReadDirectoryList(*directory, levelLength) != 0)
        return 1;
    list.Leave();
    PushDirectory(std::move(directory));
    return 0;
}

int ArchiveReader::ReadDirectoryList(EDirectory& directory, std::uint64_t levelLength)
{
    const RecordInfo& record = *archive_.GetCurrentRecord();
    RecordDataReader reader(archive_, record.header.length);
    std::uint32_t count = 0;
    if (!reader.IsReady() || !EntryRecord::ReadCount(reader, count))
        return 1;
    // Room is reserved only for as many entries as the record can really hold.
    if (count > reader.Left() / EntryRecord::MinimumSize || !directory.SetCapacity(count))
        return 1;
    const std::uint64_t listEnd = record.dataStart - record.parent->dataStart + record.header.length;
    if (!directory.records_.Start(count, listEnd, levelLength))
        return 1;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::unique_ptr<FileInfo> info = EntryRecord::Read(reader);
        if (info == nullptr)
            return 1;
        // A data offset that leads nowhere (an entry listed but never written keeps the
        // offset its creator gave, often 0) spoils only that entry, when it is entered.
        directory.records_.Add(info->dataOffset);
        if (directory.File(std::move(info), false) != 0)
            return 1;
    }
    directory.records_.Finish();
    return 0;
}

RecordGuard ArchiveReader::EnterEntryRecord(const FileInfo& info)
{
    return EnterRecordWithin(archive_, info.dataOffset, directory_->records_.RoomAt(info.dataOffset));
}

int ArchiveReader::DescendDirectory(const char* name, const EDirectory* entryList)
{
    (void)entryList;
    if (openEntry_ != nullptr)
        (void)CloseEntry();
    if (directory_ == nullptr || depth_ >= TOVRAArchive::MaxDirectoryDepth)
        return 1;
    const FileInfo* info = directory_->FindEntry(name);
    if (info == nullptr || !info->IsDirectory())
        return 1;
    RecordGuard level = EnterEntryRecord(*info);
    if (!level.IsEntered() || ReadDirectoryLevel() != 0)
        return 1;
    directory_->name = info->GetName();
    // The level's record stays entered until AscendDirectory leaves it.
    level.Keep();
    return 0;
}

int ArchiveReader::AscendDirectory()
{
    if (openEntry_ != nullptr)
        (void)CloseEntry();
    // The root has no level above it; leaving it is what Close does.
    if (directory_ == nullptr || directory_->parent == nullptr)
        return 0;
    LeaveLevel();
    return 0;
}

int ArchiveReader::OpenEntry(const char* name, const char* password, std::uint32_t streaming)
{
    if (openEntry_ != nullptr)
        (void)CloseEntry();
    if (directory_ == nullptr)
        return 1;
    FileInfo* info = directory_->FindEntry(name);
    if (info == nullptr || info->IsDirectory())
        return 1;
    const FileInfo::EncodeTypeInfo* type = FileInfo::FindEncodeType(info->encodeType);
    if (type == nullptr)
        return 1;
    RecordGuard record = EnterEntryRecord(*info);
    if (!record.IsEntered())
        return 1;
    if (info->encodeType != FileInfo::EncodeRaw) {
        const int result = OpenCodedEntry(*info, *type, password, streaming);
        if (result != 0)
            return result;
    } else if (info->length > RecordLength()) {
        // Content stored unchanged must really be there: an entry longer than its record
        // would read short.
        return 1;
    }
    openEntry_ = info;
    entryRecord_ = std::move(record);
    return 0;
}

int ArchiveReader::CloseEntry()
{
    int result = 0;
    if (openEntry_ != nullptr) {
        if (HasDecoders()) {
            DestroyDecoders();
            if (!MatchesStoredChecksum())
                result = 1;
        }
        openEntry_ = nullptr;
        entryRecord_.Leave();
    }
    wholeEntry_.reset();
    return result;
}

std::uint32_t ArchiveReader::Read(void* buffer, std::uint32_t count)
{
    if (openEntry_ == nullptr)
        return RecordRead(buffer, count);
    if (wholeEntry_ != nullptr)
        return wholeEntry_->Read(buffer, count);
    if (HasDecoders()) {
        const std::uint64_t left = openEntry_->length - decodedCount_;
        return DecodePiece(buffer, count > left ? static_cast<std::uint32_t>(left) : count);
    }
    // Reads stop at the entry's length even when its record holds more (and at the record's
    // end, should it have been cut since). A file moved outside the record reads nothing.
    std::uint64_t end = openEntry_->length;
    if (end > RecordLength())
        end = RecordLength();
    const std::uint64_t position = RecordPosition();
    const std::uint64_t left = position < end ? end - position : 0;
    if (count > left)
        count = static_cast<std::uint32_t>(left);
    return count != 0 ? RecordRead(buffer, count) : 0;
}

std::uint32_t ArchiveReader::Write(const void* buffer, std::uint32_t count)
{
    // Stored bytes of an entry stored unchanged may be overwritten in place; a coded entry's
    // content is not what is stored.
    if (IsCoded())
        return 0;
    return RecordWrite(buffer, count);
}

std::uint64_t ArchiveReader::GetLargeLength()
{
    if (openEntry_ == nullptr)
        return RecordLength();
    if (wholeEntry_ != nullptr)
        return wholeEntry_->GetLargeLength();
    return openEntry_->length;
}

std::uint64_t ArchiveReader::GetLargePosition()
{
    if (wholeEntry_ != nullptr)
        return wholeEntry_->GetLargePosition();
    if (HasDecoders())
        return decodedCount_;
    return RecordPosition();
}

std::uint64_t ArchiveReader::SeekLarge(std::int64_t offset, std::uint32_t origin)
{
    if (wholeEntry_ != nullptr) {
        // The memory file would grow to a target beyond its end, and reading there would give
        // bytes the entry never held.
        const std::uint64_t length = wholeEntry_->GetLargeLength();
        std::uint64_t target = static_cast<std::uint64_t>(offset);
        if (origin == NPLFileObject::FromCurrent)
            target += wholeEntry_->GetLargePosition();
        else if (origin == NPLFileObject::FromEnd)
            target += length;
        else if (origin != NPLFileObject::FromBegin)
            return wholeEntry_->GetLargePosition();
        if (static_cast<std::int64_t>(target) < 0)
            target = 0;
        if (target > length)
            target = length;
        return wholeEntry_->SeekLarge(static_cast<std::int64_t>(target), NPLFileObject::FromBegin);
    }
    // The decoders run front to back: moving the stored bytes beneath them would feed them
    // bytes out of order.
    if (HasDecoders())
        return decodedCount_;
    return RecordSeek(offset, origin);
}

int ArchiveReader::SetEndOfFile()
{
    // A coded entry's stored length follows from its coder.
    if (IsCoded())
        return 1;
    return archive_.UDVFile::SetEndOfFile();
}

NPLFileObject* ArchiveReader::Duplicate()
{
    if (wholeEntry_ != nullptr)
        return wholeEntry_->Duplicate();
    // A copy of the stored bytes would read the coded form, not the content.
    if (HasDecoders())
        return nullptr;
    return archive_.UDVFile::Duplicate();
}

int ArchiveReader::GetStoredLength(const char* name, std::uint64_t* length)
{
    if (directory_ == nullptr || openEntry_ != nullptr)
        return 1;
    const FileInfo* info = directory_->FindEntry(name);
    if (info == nullptr || info->IsDirectory())
        return 1;
    const RecordGuard record = EnterEntryRecord(*info);
    if (!record.IsEntered())
        return 1;
    *length = RecordLength();
    return 0;
}

NPLFileObject* ArchiveReader::OpenRelative(const char16_t* name)
{
    if (directory_ == nullptr || name == nullptr)
        return nullptr;
    const EString text(name, -1);
    const FileInfo* info = directory_->FindEntry(text.GetText());
    if (info == nullptr)
        return nullptr;
    NPLFileObject* file = archive_.GetUnderlyingFile();
    const std::uint64_t before = file->GetLargePosition();
    std::unique_ptr<UDVFile> copy(static_cast<UDVFile*>(archive_.UDVFile::Duplicate()));
    if (copy == nullptr)
        return nullptr;
    if (openEntry_ != nullptr)
        copy->AscendRecord();
    RecordGuard record = EnterRecordWithin(*copy, info->dataOffset, directory_->records_.RoomAt(info->dataOffset));
    const bool entered = record.IsEntered();
    // The copy stays in the entry's record for its reader; destroying the copy forgets it.
    record.Keep();
    // A duplicate that shares the file's position has just moved it: put it back, or the
    // archive itself would go on reading in the wrong place.
    if (file->GetLargePosition() != before
        && file->SeekLarge(static_cast<std::int64_t>(before), NPLFileObject::FromBegin) != before)
        return nullptr;
    if (!entered)
        return nullptr;
    return copy.release();
}
