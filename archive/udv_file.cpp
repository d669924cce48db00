#include "archive/udv_file.h"

#include <cstring>
#include <new>

#include "npl/base/byte_order.h"
#include "npl/base/debug_trace.h"
#include "npl/heap/heap.h"

NPL_DEFINE_CLASS(UDVFile, NPLFileObject, "UDVFile")

using npl::LoadU32;
using npl::LoadU64;
using npl::StoreU32;
using npl::StoreU64;

namespace {

constexpr char Magic[8] = { 'N', 'o', 'r', 'v', 'a', '\x1a', '\0', '\0' };

// The record header: the id, then the data length.
constexpr std::uint32_t RecordIdField = 0;
constexpr std::uint32_t RecordIdSize = 8;
constexpr std::uint32_t RecordLengthField = 8;

// The file header: the magic, the file type id, the reserved word, the description, and the
// root's record header.
constexpr std::uint32_t MagicField = 0;
constexpr std::uint32_t FileTypeIdField = 8;
constexpr std::uint32_t ReservedField = 12;
constexpr std::uint32_t DescriptionField = 16;
constexpr std::uint32_t DescriptionSize = 32;
constexpr std::uint32_t RootHeaderField = 48;
static_assert(RootHeaderField + UDVFile::RecordHeaderSize == UDVFile::FileHeaderSize);
/// A description may run on into the root's record header, up to this many characters.
constexpr std::uint32_t LongestDescription = 41;

// "ファイルヘッダの書き出しに失敗しました。\n"
constexpr const char* HeaderWriteFailed = "\x83\x74\x83\x40\x83\x43\x83\x8b\x83\x77\x83\x62\x83\x5f\x82\xcc"
                                          "\x8f\x91\x82\xab\x8f\x6f\x82\xb5\x82\xc9\x8e\xb8\x94\x73"
                                          "\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x81\x42\n";
// "ファイルヘッダの読み込みに失敗しました。\n"
constexpr const char* HeaderReadFailed = "\x83\x74\x83\x40\x83\x43\x83\x8b\x83\x77\x83\x62\x83\x5f\x82\xcc"
                                         "\x93\xc7\x82\xdd\x8d\x9e\x82\xdd\x82\xc9\x8e\xb8\x94\x73"
                                         "\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x81\x42\n";
// "不正なファイルヘッダです。\n"
constexpr const char* HeaderInvalid = "\x95\x73\x90\xb3\x82\xc8\x83\x74\x83\x40\x83\x43\x83\x8b\x83\x77"
                                      "\x83\x62\x83\x5f\x82\xc5\x82\xb7\x81\x42\n";

void EncodeRecordHeader(const RecordHeader& header, std::uint8_t* raw)
{
    std::memcpy(raw + RecordIdField, header.id, RecordIdSize);
    StoreU64(raw + RecordLengthField, header.length);
}

RecordHeader DecodeRecordHeader(const std::uint8_t* raw)
{
    RecordHeader header;
    std::memcpy(header.id, raw + RecordIdField, RecordIdSize);
    header.length = LoadU64(raw + RecordLengthField);
    return header;
}

void EncodeFileHeader(const FileHeader& header, std::uint8_t* raw)
{
    std::memcpy(raw + MagicField, header.magic, sizeof Magic);
    StoreU32(raw + FileTypeIdField, header.fileTypeId);
    StoreU32(raw + ReservedField, header.reserved);
    std::memcpy(raw + DescriptionField, header.description, DescriptionSize);
    EncodeRecordHeader(header.root, raw + RootHeaderField);
}

FileHeader DecodeFileHeader(const std::uint8_t* raw)
{
    FileHeader header;
    std::memcpy(header.magic, raw + MagicField, sizeof Magic);
    header.fileTypeId = LoadU32(raw + FileTypeIdField);
    header.reserved = LoadU32(raw + ReservedField);
    std::memcpy(header.description, raw + DescriptionField, DescriptionSize);
    header.root = DecodeRecordHeader(raw + RootHeaderField);
    return header;
}

} // namespace

void* RecordInfo::operator new(std::size_t size) noexcept
{
    return nplHeapAllocate(nullptr, static_cast<std::uint32_t>(size), 0);
}

void RecordInfo::operator delete(void* block) noexcept { nplHeapFree(nullptr, block, 0); }

UDVFile::UDVFile() = default;

UDVFile::~UDVFile() { Close(); }

const char* UDVFile::DefaultDescription(std::uint32_t fileTypeId)
{
    switch (fileTypeId) {
    case FileTypeArchive:
        return "TOVRA-Archive file";
    case FileTypeRasterImage:
        return "Norva Rasterized Image format";
    case FileTypeSurfaceAttributes:
        return "HGX-3D surface attribute file";
    case FileTypeModelObject:
        return "HGX-3D model object file";
    default:
        return "undefined UDV file";
    }
}

void UDVFile::SetFileHeader(FileHeader* header, std::uint32_t fileTypeId, const char* description)
{
    std::memcpy(header->magic, Magic, sizeof Magic);
    header->fileTypeId = fileTypeId;
    header->reserved = 0;
    if (description == nullptr)
        description = DefaultDescription(fileTypeId);
    // The description may run on into the root record header; a created container overwrites
    // that part when it closes.
    std::uint8_t tail[FileHeaderSize - DescriptionField] = {};
    for (std::size_t i = 0; i < LongestDescription && description[i] != '\0'; ++i)
        tail[i] = static_cast<std::uint8_t>(description[i]);
    std::memcpy(header->description, tail, DescriptionSize);
    header->root = DecodeRecordHeader(tail + (RootHeaderField - DescriptionField));
}

int UDVFile::Open(NPLFileObject* file, const FileHeader* header)
{
    Close();
    file_ = file;
    if (file == nullptr)
        return 1;
    openMode_ = file->GetOpenMode();

    std::uint8_t raw[FileHeaderSize];
    if (header != nullptr && (openMode_ & modeCreate) != 0) {
        EncodeFileHeader(*header, raw);
        if (WriteThrough(raw, FileHeaderSize) != FileHeaderSize) {
            DebugTrace(HeaderWriteFailed);
            return 1;
        }
        header_ = *header;
        // Without a buffer every write goes to the file at once, which is slower but the same.
        writeBuffer_ = npl::AllocateBlock(WriteBufferSize);
        return PushRecord(1, file->GetLargePosition(), RecordHeader {});
    }

    openMode_ &= ~static_cast<std::uint32_t>(modeCreate);
    if (file->Read(raw, FileHeaderSize) != FileHeaderSize) {
        DebugTrace(HeaderReadFailed);
        return 1;
    }
    header_ = DecodeFileHeader(raw);
    if (header_.reserved != 0 || std::memcmp(header_.magic, Magic, sizeof Magic) != 0) {
        DebugTrace(HeaderInvalid);
        return 1;
    }
    const std::uint64_t start = file->GetLargePosition();
    const std::uint64_t end = file->GetLargeLength();
    RecordHeader root;
    root.length = end > start ? end - start : 0;
    return PushRecord(0, start, root);
}

int UDVFile::Close()
{
    // A duplicate shares the records with the container it was made from, which finishes
    // them; storing its possibly stale lengths would overwrite the final ones.
    if (file_ != nullptr && ownedFile_ == nullptr) {
        while (record_ != nullptr) {
            if (AscendRecord() != 0)
                break;
        }
    }
    if (file_ != nullptr)
        (void)FlushWrites();
    writeBuffer_.reset();
    while (record_ != nullptr)
        PopRecord();
    ownedFile_.reset();
    file_ = nullptr;
    const bool failed = writeFailed_;
    writeFailed_ = false;
    return failed ? 1 : 0;
}

std::uint32_t UDVFile::WriteThrough(const void* buffer, std::uint32_t count)
{
    const std::uint32_t written = file_->Write(buffer, count);
    if (written != count)
        writeFailed_ = true;
    return written;
}

std::uint32_t UDVFile::WriteBuffered(const void* buffer, std::uint32_t count)
{
    if (writeBuffer_ == nullptr || count >= WriteBufferSize) {
        (void)FlushWrites();
        return WriteThrough(buffer, count);
    }
    if (buffered_ + count > WriteBufferSize)
        (void)FlushWrites();
    if (buffered_ == 0)
        bufferedStart_ = file_->GetLargePosition();
    std::memcpy(writeBuffer_.get() + buffered_, buffer, count);
    buffered_ += count;
    return count;
}

bool UDVFile::FlushWrites()
{
    if (buffered_ == 0)
        return true;
    const std::uint32_t count = buffered_;
    buffered_ = 0;
    return WriteThrough(writeBuffer_.get(), count) == count;
}

std::uint64_t UDVFile::FilePosition()
{
    return buffered_ != 0 ? bufferedStart_ + buffered_ : file_->GetLargePosition();
}

std::uint32_t UDVFile::GetRecordDepth() const
{
    std::uint32_t depth = 0;
    for (const RecordInfo* info = record_; info != nullptr; info = info->parent)
        ++depth;
    return depth;
}

int UDVFile::PushRecord(std::uint32_t writing, std::uint64_t dataStart, const RecordHeader& header)
{
    RecordInfo* info = new RecordInfo;
    if (info == nullptr)
        return 1;
    info->parent = record_;
    info->writing = writing;
    info->dataStart = dataStart;
    info->header = header;
    record_ = info;
    return 0;
}

void UDVFile::PopRecord()
{
    RecordInfo* info = record_;
    record_ = info->parent;
    delete info;
}

int UDVFile::DescendRecord(const char* recordId)
{
    if (record_ == nullptr)
        return 1;
    std::uint8_t raw[RecordHeaderSize];

    if (record_->writing != 0) {
        RecordHeader header;
        if (recordId != nullptr)
            std::memcpy(header.id, recordId, 8);
        EncodeRecordHeader(header, raw);
        if (WriteBuffered(raw, RecordHeaderSize) != RecordHeaderSize)
            return 1;
        return PushRecord(1, FilePosition(), header);
    }

    // Every record met must lie inside the current one; a length that says otherwise comes
    // from a damaged file and is refused rather than followed.
    const std::uint64_t parentEnd = record_->dataStart + record_->header.length;
    for (;;) {
        if (UDVFile::Read(raw, RecordHeaderSize) != RecordHeaderSize)
            return 1;
        RecordHeader header = DecodeRecordHeader(raw);
        const std::uint64_t dataStart = file_->GetLargePosition();
        if (dataStart > parentEnd || dataStart < record_->dataStart)
            return 1;
        const bool accept = recordId == nullptr || std::memcmp(recordId, header.id, RecordIdSize) == 0;
        if (header.length == LengthToEndOfFile) {
            // Such a record leaves nothing after it, so one that is not wanted ends the search.
            if (!accept)
                return 1;
            const std::uint64_t fileEnd = file_->GetLargeLength();
            header.length = fileEnd > dataStart ? fileEnd - dataStart : 0;
        }
        if (header.length > parentEnd - dataStart)
            return 1;
        if (accept)
            return PushRecord(0, dataStart, header);
        const std::uint64_t next = dataStart + header.length;
        if (file_->SeekLarge(static_cast<std::int64_t>(next), FromBegin) != next)
            return 1;
    }
}

int UDVFile::AscendRecord()
{
    if (record_ == nullptr)
        return 0;
    if (record_->writing != 0) {
        const std::uint64_t position = GetLargePosition();
        if (position > record_->header.length)
            record_->header.length = position;
        std::uint8_t raw[RecordHeaderSize];
        EncodeRecordHeader(record_->header, raw);
        const std::uint64_t headerStart = record_->dataStart - RecordHeaderSize;
        if (buffered_ != 0 && headerStart >= bufferedStart_
            && headerStart + RecordHeaderSize <= bufferedStart_ + buffered_) {
            std::memcpy(writeBuffer_.get() + (headerStart - bufferedStart_), raw, RecordHeaderSize);
        } else if (!FlushWrites()
            || file_->SeekLarge(static_cast<std::int64_t>(headerStart), FromBegin) != headerStart) {
            writeFailed_ = true;
        } else {
            (void)WriteThrough(raw, RecordHeaderSize);
        }
    }
    const std::uint64_t end = GetLargeLength();
    if (SeekLarge(static_cast<std::int64_t>(end), FromBegin) != end && record_->writing != 0)
        writeFailed_ = true;
    PopRecord();
    return 0;
}

std::uint64_t UDVFile::RecordBytesLeft()
{
    const std::uint64_t position = FilePosition();
    if (position < record_->dataStart)
        return 0;
    const std::uint64_t p = position - record_->dataStart;
    return p < record_->header.length ? record_->header.length - p : 0;
}

std::uint32_t UDVFile::Read(void* buffer, std::uint32_t count)
{
    if (record_ == nullptr)
        return 0;
    (void)FlushWrites();
    const std::uint64_t left = RecordBytesLeft();
    if (count > left)
        count = static_cast<std::uint32_t>(left);
    return count != 0 ? file_->Read(buffer, count) : 0;
}

std::uint32_t UDVFile::Write(const void* buffer, std::uint32_t count)
{
    if (record_ == nullptr)
        return 0;
    if (record_->writing == 0) {
        const std::uint64_t left = RecordBytesLeft();
        if (count > left)
            count = static_cast<std::uint32_t>(left);
    }
    return count != 0 ? WriteBuffered(buffer, count) : 0;
}

std::uint64_t UDVFile::GetLargeLength() { return record_ != nullptr ? record_->header.length : 0; }

std::uint32_t UDVFile::GetLength() { return static_cast<std::uint32_t>(GetLargeLength()); }

std::uint64_t UDVFile::GetLargePosition() { return record_ != nullptr ? FilePosition() - record_->dataStart : 0; }

std::uint32_t UDVFile::GetPosition() { return static_cast<std::uint32_t>(GetLargePosition()); }

std::uint64_t UDVFile::SeekLarge(std::int64_t offset, std::uint32_t origin)
{
    if (record_ == nullptr)
        return 0;
    std::uint64_t& length = record_->header.length;
    const std::uint64_t position = FilePosition();
    const std::uint64_t p = position - record_->dataStart;
    const bool writing = record_->writing != 0;
    if (writing && p > length && static_cast<std::int64_t>(p) >= 0)
        length = p;

    std::uint64_t target = static_cast<std::uint64_t>(offset);
    if (origin == FromCurrent)
        target += p;
    else if (origin == FromEnd)
        target += length;

    if (writing) {
        // A target before the record's start would otherwise become a length near 2^64.
        if (static_cast<std::int64_t>(target) < 0)
            target = 0;
        if (target > length)
            length = target;
    } else if (target > length) {
        target = length;
    }
    const std::uint64_t wanted = record_->dataStart + target;
    // Ending a record just written stands where the writing stopped: nothing to move.
    if (wanted == position && buffered_ != 0)
        return target;
    (void)FlushWrites();
    const std::uint64_t result = file_->SeekLarge(static_cast<std::int64_t>(wanted), FromBegin);
    return result - record_->dataStart;
}

std::uint32_t UDVFile::Seek(std::int32_t offset, std::uint32_t origin)
{
    return static_cast<std::uint32_t>(SeekLarge(offset, origin));
}

int UDVFile::SetEndOfFile()
{
    if (record_ == nullptr)
        return 1;
    record_->header.length = GetLargePosition();
    if (!FlushWrites())
        return 1;
    return file_->SetEndOfFile();
}

NPLFileObject* UDVFile::Duplicate()
{
    if (record_ == nullptr)
        return nullptr;
    // The copy reads the underlying file, which must hold every byte written so far.
    (void)FlushWrites();
    std::unique_ptr<UDVFile> copy(new UDVFile);
    if (copy == nullptr)
        return nullptr;
    copy->openMode_ = openMode_;
    copy->ownedFile_.reset(file_->Duplicate());
    if (copy->ownedFile_ == nullptr)
        return nullptr;
    copy->file_ = copy->ownedFile_.get();
    const std::uint64_t position = file_->GetLargePosition();
    if (copy->file_->SeekLarge(static_cast<std::int64_t>(position), FromBegin) != position)
        return nullptr;
    copy->header_ = header_;

    RecordInfo** link = &copy->record_;
    for (const RecordInfo* source = record_; source != nullptr; source = source->parent) {
        RecordInfo* info = new RecordInfo(*source);
        if (info == nullptr)
            return nullptr;
        info->parent = nullptr;
        *link = info;
        link = &info->parent;
    }
    return copy.release();
}
