// Reading archives, the directory stack, and the file operations on an open entry.
#include "archive/tovra_archive.h"

#include <cstring>
#include <memory>
#include <utility>

#include "archive/entry_coding.h"
#include "file/memory_file.h"
#include "npl/base/byte_order.h"
#include "npl/heap/owned.h"

NPL_DEFINE_CLASS(TOVRAArchive, UDVFile, "TOVRAArchive")

using npl::LoadU32;

namespace {

/// The directory list is read in pieces of this size, whatever its record's length.
constexpr std::uint32_t DirectoryReadChunk = 65536;

/// Reads the data of the current record of a container front to back through a buffer, so
/// that a list of thousands of entries costs a few calls on the file. Every request is checked
/// against the bytes left in the record before anything is read or allocated.
class RecordReader {
public:
    RecordReader(UDVFile& file, std::uint64_t length)
        : file_(file)
        , left_(length)
    {
        size_ = length < DirectoryReadChunk ? static_cast<std::uint32_t>(length) : DirectoryReadChunk;
        if (size_ != 0)
            buffer_ = npl::AllocateBlock(size_);
    }

    [[nodiscard]] bool IsReady() const { return size_ == 0 || buffer_ != nullptr; }
    [[nodiscard]] std::uint64_t Left() const { return left_; }

    /// Copies the next `count` bytes to `target`; false when the record holds fewer or the file
    /// delivers fewer.
    [[nodiscard]] bool Take(void* target, std::uint32_t count)
    {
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

private:
    bool Refill()
    {
        std::uint32_t want = size_;
        if (want > left_)
            want = static_cast<std::uint32_t>(left_);
        if (want == 0)
            return false;
        filled_ = file_.UDVFile::Read(buffer_.get(), want);
        next_ = 0;
        return filled_ == want;
    }

    UDVFile& file_;
    std::uint64_t left_;
    npl::OwnedBlock buffer_;
    std::uint32_t size_ = 0;
    std::uint32_t next_ = 0;
    std::uint32_t filled_ = 0;
};

/// Reads `length` bytes of the record into a new heap block, with a zero byte after them.
/// Empty when the heap has no block or the record delivers fewer bytes.
npl::OwnedBlock TakeBlock(RecordReader& reader, std::uint32_t length)
{
    npl::OwnedBlock block = npl::AllocateBlock(length + 1);
    if (block == nullptr || !reader.Take(block.get(), length))
        return nullptr;
    block[length] = 0;
    return block;
}

/// Reads one entry of a "DirEntry" record. Each variable length is checked against what is
/// left of the record before its bytes are read.
std::unique_ptr<FileInfo> ReadEntry(RecordReader& reader)
{
    std::uint8_t fixed[FileInfo::FixedFieldsSize];
    if (!reader.Take(fixed, sizeof fixed))
        return nullptr;
    std::unique_ptr<FileInfo> info(new FileInfo);
    if (info == nullptr)
        return nullptr;
    const std::uint32_t extraLength = info->LoadFixedFields(fixed);

    // The name length field must still follow the extra information.
    if (extraLength > reader.Left() || reader.Left() - extraLength < 4)
        return nullptr;
    if (extraLength != 0) {
        const npl::OwnedBlock extra = TakeBlock(reader, extraLength);
        if (extra == nullptr || info->SetExtraInfo(extra.get(), extraLength) != 0)
            return nullptr;
    }

    std::uint8_t field[4];
    if (!reader.Take(field, 4))
        return nullptr;
    const std::uint32_t nameLength = LoadU32(field);
    // The text buffer holds one byte more than the stored name, so the largest length cannot
    // be taken even from a record of more than 4 GiB.
    if (nameLength > reader.Left() || nameLength == UINT32_MAX)
        return nullptr;
    if (nameLength != 0) {
        // The stored name ends at its first zero byte, wherever that is.
        const npl::OwnedBlock text = TakeBlock(reader, nameLength);
        if (text == nullptr || info->SetName(reinterpret_cast<const char*>(text.get())) != 0)
            return nullptr;
    }
    return info;
}

/// Enters the record at `offset` of the record `container` stands in, when it takes at most
/// `room` bytes with its header. 0, or 1 with nothing entered.
int EnterRecordWithin(UDVFile& container, std::uint64_t offset, std::uint64_t room)
{
    if (room < UDVFile::RecordHeaderSize
        || container.UDVFile::SeekLarge(static_cast<std::int64_t>(offset), NPLFileObject::FromBegin) != offset
        || container.DescendRecord(nullptr) != 0)
        return 1;
    if (container.GetCurrentRecord()->header.length > room - UDVFile::RecordHeaderSize) {
        container.AscendRecord();
        return 1;
    }
    return 0;
}

} // namespace

TOVRAArchive::TOVRAArchive() = default;

TOVRAArchive::~TOVRAArchive() { Close(); }

int TOVRAArchive::OnProgress(std::uint32_t, std::uint32_t) { return 0; }

bool TOVRAArchive::IsWriting() const { return directory_ != nullptr && directory_->writing != 0; }

int TOVRAArchive::Open(NPLFileObject* file, const EDirectory* entryList)
{
    Close();
    if (entryList != nullptr && file != nullptr && (file->GetOpenMode() & modeCreate) != 0)
        return OpenArchiveForWriting(file, entryList);

    if (UDVFile::Open(file, nullptr) != 0 || ReadDirectoryLevel() != 0) {
        UDVFile::Close();
        return 1;
    }
    depth_ = 0;
    return 0;
}

int TOVRAArchive::Close()
{
    if (openEntry_ != nullptr)
        (void)CloseEntry();
    bool failed = false;
    while (directory_ != nullptr) {
        if (directory_->writing != 0 && RewriteDirectory() != 0) {
            failed = true;
            break;
        }
        PopDirectory();
        if (directory_ != nullptr && AscendRecord() != 0)
            break;
    }
    while (directory_ != nullptr)
        PopDirectory();
    depth_ = 0;
    return UDVFile::Close() != 0 || failed ? 1 : 0;
}

void TOVRAArchive::PopDirectory()
{
    EDirectory* finished = directory_;
    directory_ = finished->parent;
    delete finished;
    if (depth_ != 0)
        --depth_;
}

int TOVRAArchive::ReadDirectoryLevel()
{
    const std::uint64_t levelLength = UDVFile::GetLargeLength();
    if (DescendRecord(nullptr) != 0)
        return 1;
    std::unique_ptr<EDirectory> directory;
    if (std::memcmp(record_->header.id, DirEntryId, 8) == 0) {
        directory.reset(new EDirectory);
        if (directory != nullptr && ReadDirectoryList(*directory, levelLength) != 0)
            directory.reset();
    }
    AscendRecord();
    if (directory == nullptr)
        return 1;
    directory->parent = directory_;
    directory_ = directory.release();
    return 0;
}

int TOVRAArchive::ReadDirectoryList(EDirectory& directory, std::uint64_t levelLength)
{
    RecordReader reader(*this, UDVFile::GetLargeLength());
    std::uint8_t field[4];
    if (!reader.IsReady() || !reader.Take(field, 4))
        return 1;
    const std::uint32_t count = LoadU32(field);
    // Room is reserved only for as many entries as the record can really hold.
    if (count > reader.Left() / MinimumEntrySize || !directory.SetCapacity(count))
        return 1;
    const std::uint64_t listEnd = record_->dataStart - record_->parent->dataStart + record_->header.length;
    if (!directory.records_.Start(count, listEnd, levelLength))
        return 1;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::unique_ptr<FileInfo> info = ReadEntry(reader);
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

int TOVRAArchive::GetFileEntries(EDirectory* list) const
{
    if (directory_ == nullptr || list == nullptr)
        return 1;
    return list->AddEntries(directory_);
}

int TOVRAArchive::EnterEntryRecord(const FileInfo& info)
{
    return EnterRecordWithin(*this, info.dataOffset, directory_->records_.RoomAt(info.dataOffset));
}

int TOVRAArchive::DescendDirectory(const char* name, const EDirectory* entryList)
{
    if (openEntry_ != nullptr)
        (void)CloseEntry();
    if (directory_ == nullptr || depth_ >= MaxDirectoryDepth)
        return 1;
    if (directory_->writing != 0)
        return DescendDirectoryForWriting(name, entryList);

    const FileInfo* info = directory_->FindEntry(name);
    if (info == nullptr || !info->IsDirectory())
        return 1;
    if (EnterEntryRecord(*info) != 0)
        return 1;
    if (ReadDirectoryLevel() != 0) {
        AscendRecord();
        return 1;
    }
    directory_->name = info->GetName();
    ++depth_;
    return 0;
}

int TOVRAArchive::AscendDirectory()
{
    if (openEntry_ != nullptr)
        (void)CloseEntry();
    // The root has no level above it; leaving it is what Close does.
    if (directory_ == nullptr || directory_->parent == nullptr)
        return 0;
    if (directory_->writing != 0 && RewriteDirectory() != 0)
        return 1;
    PopDirectory();
    return AscendRecord();
}

int TOVRAArchive::OpenEntry(const char* name, const char* password, std::uint32_t streaming)
{
    if (openEntry_ != nullptr)
        (void)CloseEntry();
    if (directory_ == nullptr)
        return 1;
    if (directory_->writing != 0)
        return OpenEntryForWriting(name, password);

    FileInfo* info = directory_->FindEntry(name);
    if (info == nullptr || info->IsDirectory())
        return 1;
    const FileInfo::EncodeTypeInfo* type = FileInfo::FindEncodeType(info->encodeType);
    if (type == nullptr || EnterEntryRecord(*info) != 0)
        return 1;
    if (info->encodeType != FileInfo::EncodeRaw) {
        const int result = OpenCodedEntry(*info, *type, password, streaming);
        if (result != 0) {
            AscendRecord();
            return result;
        }
    } else if (info->length > record_->header.length) {
        // Content stored unchanged must really be there: an entry longer than its record
        // would read short.
        AscendRecord();
        return 1;
    }
    openEntry_ = info;
    return 0;
}

int TOVRAArchive::CloseEntry()
{
    int result = 0;
    if (openEntry_ != nullptr) {
        if (record_ != nullptr && record_->writing != 0) {
            if (codeEncoder_ != nullptr || cipherEncoder_ != nullptr)
                result = FinishEncoders();
            else
                openEntry_->length = GetLargeLength();
        } else if (codeDecoder_ != nullptr || cipherDecoder_ != nullptr) {
            DestroyDecoders();
            std::uint8_t stored[EntryChecksum::Size];
            if (!ReadStoredChecksum(stored) || !checksum_.Equals(stored))
                result = 1;
        }
        openEntry_ = nullptr;
        AscendRecord();
    }
    wholeEntry_.reset();
    return result;
}

std::uint32_t TOVRAArchive::Read(void* buffer, std::uint32_t count)
{
    if (openEntry_ != nullptr && record_->writing == 0) {
        if (wholeEntry_ != nullptr)
            return wholeEntry_->Read(buffer, count);
        if (HasCoders()) {
            const std::uint64_t left = openEntry_->length - codedCount_;
            return DecodePiece(buffer, count > left ? static_cast<std::uint32_t>(left) : count);
        }
        // Reads stop at the entry's length even when its record holds more (and at the record's
        // end, should it have been cut since). A file moved outside the record reads nothing.
        std::uint64_t end = openEntry_->length;
        if (end > record_->header.length)
            end = record_->header.length;
        const std::uint64_t position = UDVFile::GetLargePosition();
        const std::uint64_t left = position < end ? end - position : 0;
        if (count > left)
            count = static_cast<std::uint32_t>(left);
        return count != 0 ? file_->Read(buffer, count) : 0;
    }
    // An entry being written in coded form has no stored bytes to read back.
    if (HasCoders())
        return 0;
    return UDVFile::Read(buffer, count);
}

std::uint32_t TOVRAArchive::Write(const void* buffer, std::uint32_t count)
{
    if (openEntry_ != nullptr && (wholeEntry_ != nullptr || HasCoders())) {
        if (record_->writing == 0)
            return 0;
        return WriteCoded(buffer, count);
    }
    return UDVFile::Write(buffer, count);
}

std::uint64_t TOVRAArchive::GetLargeLength()
{
    if (openEntry_ != nullptr) {
        if (wholeEntry_ != nullptr)
            return wholeEntry_->GetLargeLength();
        if (HasCoders())
            return record_->writing != 0 ? codedCount_ : openEntry_->length;
        if (record_->writing == 0)
            return openEntry_->length;
        const std::uint64_t position = UDVFile::GetLargePosition();
        if (position > record_->header.length)
            record_->header.length = position;
    }
    return UDVFile::GetLargeLength();
}

std::uint32_t TOVRAArchive::GetLength() { return static_cast<std::uint32_t>(GetLargeLength()); }

std::uint64_t TOVRAArchive::GetLargePosition()
{
    if (openEntry_ != nullptr) {
        if (wholeEntry_ != nullptr)
            return wholeEntry_->GetLargePosition();
        if (HasCoders())
            return codedCount_;
    }
    return UDVFile::GetLargePosition();
}

std::uint64_t TOVRAArchive::SeekLarge(std::int64_t offset, std::uint32_t origin)
{
    if (openEntry_ != nullptr) {
        if (wholeEntry_ != nullptr) {
            // The memory file would grow to a target beyond its end, and reading there would
            // give bytes the entry never held.
            const std::uint64_t length = wholeEntry_->GetLargeLength();
            std::uint64_t target = static_cast<std::uint64_t>(offset);
            if (origin == FromCurrent)
                target += wholeEntry_->GetLargePosition();
            else if (origin == FromEnd)
                target += length;
            else if (origin != FromBegin)
                return wholeEntry_->GetLargePosition();
            if (static_cast<std::int64_t>(target) < 0)
                target = 0;
            if (target > length)
                target = length;
            return wholeEntry_->SeekLarge(static_cast<std::int64_t>(target), FromBegin);
        }
        // The coders run front to back: moving the stored bytes beneath them would feed them
        // bytes out of order.
        if (HasCoders())
            return codedCount_;
    }
    return UDVFile::SeekLarge(offset, origin);
}

int TOVRAArchive::SetEndOfFile()
{
    if (openEntry_ != nullptr && (wholeEntry_ != nullptr || HasCoders()))
        return 1;
    return UDVFile::SetEndOfFile();
}

NPLFileObject* TOVRAArchive::Duplicate()
{
    if (openEntry_ != nullptr) {
        if (wholeEntry_ != nullptr)
            return wholeEntry_->Duplicate();
        // A copy of the stored bytes would read the coded form, not the content.
        if (HasCoders())
            return nullptr;
    }
    return UDVFile::Duplicate();
}

NPLFileObject* TOVRAArchive::OpenRelative(const char16_t* name, std::uint32_t mode)
{
    (void)mode;
    // A duplicate of an archive being created would write record headers of its own.
    if (directory_ == nullptr || directory_->writing != 0 || name == nullptr)
        return nullptr;
    const EString text(name, -1);
    const FileInfo* info = directory_->FindEntry(text.GetText());
    if (info == nullptr)
        return nullptr;
    const std::uint64_t before = file_->GetLargePosition();
    std::unique_ptr<UDVFile> copy(static_cast<UDVFile*>(UDVFile::Duplicate()));
    if (copy == nullptr)
        return nullptr;
    if (openEntry_ != nullptr)
        copy->AscendRecord();
    const bool entered = EnterRecordWithin(*copy, info->dataOffset, directory_->records_.RoomAt(info->dataOffset)) == 0;
    // A duplicate that shares the file's position has just moved it: put it back, or the
    // archive itself would go on reading in the wrong place.
    if (file_->GetLargePosition() != before && file_->SeekLarge(static_cast<std::int64_t>(before), FromBegin) != before)
        return nullptr;
    return entered ? copy.release() : nullptr;
}
