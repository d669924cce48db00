/*
 * Implements the record container. Open either writes a file header and enters a root record
 * through a write walk, or reads and checks the header and enters a root spanning the rest of the
 * file through a read walk. Every later record and file operation is forwarded to that walk, and
 * while no walk is held each one answers 0, null or 1. Close finishes the walk, or in a duplicate
 * only reports whether it failed, then drops any owned file. Duplicate flushes the walk,
 * duplicates the underlying file at the same position and copies the walk onto it.
 */
#include "archive/udv_file.h"

#include <cstring>

#include "archive/record_read_walk.h"
#include "archive/record_walk.h"
#include "archive/record_write_walk.h"
#include "npl/base/byte_order.h"
#include "npl/base/debug_trace.h"
#include "npl/heap/heap.h"

NPL_DEFINE_CLASS(UDVFile, NPLFileObject, "UDVFile")

using npl::LoadU32;
using npl::StoreU32;

namespace {

// Open compares all eight bytes; SetFileHeader copies them into every header it fills.
constexpr char Magic[8] = { 'N', 'o', 'r', 'v', 'a', '\x1a', '\0', '\0' };

// The file header: the magic, the file type id, the reserved word, the description, and the
// root's record header.
constexpr std::uint32_t MagicField = 0;
constexpr std::uint32_t FileTypeIdField = 8;
constexpr std::uint32_t ReservedField = 12;
constexpr std::uint32_t DescriptionField = 16;
constexpr std::uint32_t DescriptionSize = 32;
constexpr std::uint32_t RootHeaderField = 48;
// The root's record header closes the file header: 48 plus 16 gives the 64 bytes.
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

// raw must hold FileHeaderSize bytes; the numbers are stored through StoreU32.
void EncodeFileHeader(const FileHeader& header, std::uint8_t* raw)
{
    std::memcpy(raw + MagicField, header.magic, sizeof Magic);
    StoreU32(raw + FileTypeIdField, header.fileTypeId);
    StoreU32(raw + ReservedField, header.reserved);
    std::memcpy(raw + DescriptionField, header.description, DescriptionSize);
    EncodeRecordHeader(header.root, raw + RootHeaderField);
}

// Checks nothing itself; Open tests the magic and the reserved word afterwards.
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

// The size is narrowed to 32 bits for the heap call. Because this is noexcept, a null block makes
// the new-expression yield null without constructing, which callers test.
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
    // The tail covers bytes 16 to 63, zero-filled. A description of 41 characters fills the 32
    // description bytes, the 8 id bytes of the root header and the first byte of its length.
    // Longer text is cut at 41.
    for (std::size_t i = 0; i < LongestDescription && description[i] != '\0'; ++i)
        tail[i] = static_cast<std::uint8_t>(description[i]);
    std::memcpy(header->description, tail, DescriptionSize);
    // The root takes whatever ran past byte 47, decoded as a record header; the rest of it stays
    // zero.
    header->root = DecodeRecordHeader(tail + (RootHeaderField - DescriptionField));
}

int UDVFile::Open(NPLFileObject* file, const FileHeader* header)
{
    // Any previous walk is finished before the file is replaced; a null file leaves the container
    // closed and returns 1.
    Close();
    file_ = file;
    if (file == nullptr)
        return 1;
    openMode_ = file->GetOpenMode();

    std::uint8_t raw[FileHeaderSize];
    // Creating needs both a header and modeCreate; lacking either, the file is read.
    if (header != nullptr && (openMode_ & modeCreate) != 0) {
        EncodeFileHeader(*header, raw);
        if (file->Write(raw, FileHeaderSize) != FileHeaderSize) {
            DebugTrace(HeaderWriteFailed);
            return 1;
        }
        header_ = *header;
        std::unique_ptr<RecordWalk> walk(new RecordWriteWalk(*file, true));
        // The root of the write walk begins right after the header just written, with an empty
        // record header.
        if (walk == nullptr || walk->EnterRoot(file->GetLargePosition(), RecordHeader {}) != 0)
            return 1;
        walk_ = std::move(walk);
        return 0;
    }

    // The remembered mode drops modeCreate, since this container only reads.
    openMode_ &= ~static_cast<std::uint32_t>(modeCreate);
    if (file->Read(raw, FileHeaderSize) != FileHeaderSize) {
        DebugTrace(HeaderReadFailed);
        return 1;
    }
    header_ = DecodeFileHeader(raw);
    // Only the magic and the reserved word are checked; the file type id and description are kept
    // as read.
    if (header_.reserved != 0 || std::memcmp(header_.magic, Magic, sizeof Magic) != 0) {
        DebugTrace(HeaderInvalid);
        return 1;
    }
    const std::uint64_t start = file->GetLargePosition();
    const std::uint64_t end = file->GetLargeLength();
    RecordHeader root;
    // The root spans from after the header to the file's end; a position at or past the end gives
    // an empty root rather than a wrapped length.
    root.length = end > start ? end - start : 0;
    std::unique_ptr<RecordWalk> walk(new RecordReadWalk(*file));
    if (walk == nullptr || walk->EnterRoot(start, root) != 0)
        return 1;
    walk_ = std::move(walk);
    return 0;
}

int UDVFile::Close()
{
    int result = 0;
    // With no walk the container is already closed and the result stays 0.
    if (walk_ != nullptr) {
        // A duplicate shares the records with the container it was made from, which finishes
        // them; storing its possibly stale lengths would overwrite the final ones.
        if (ownedFile_ == nullptr)
            result = walk_->Finish();
        else
            result = walk_->HasFailed() ? 1 : 0;
        walk_.reset();
    }
    ownedFile_.reset();
    file_ = nullptr;
    return result;
}

const RecordInfo* UDVFile::GetCurrentRecord() const { return walk_ != nullptr ? walk_->GetCurrent() : nullptr; }

std::uint32_t UDVFile::GetRecordDepth() const { return walk_ != nullptr ? walk_->GetDepth() : 0; }

bool UDVFile::HasWriteFailed() const { return walk_ != nullptr && walk_->HasFailed(); }

int UDVFile::DescendRecord(const char* recordId) { return walk_ != nullptr ? walk_->Descend(recordId) : 1; }

int UDVFile::AscendRecord()
{
    // With no walk this does nothing and still returns 0.
    if (walk_ != nullptr)
        walk_->Ascend();
    return 0;
}

std::uint32_t UDVFile::Read(void* buffer, std::uint32_t count)
{
    return walk_ != nullptr ? walk_->Read(buffer, count) : 0;
}

std::uint32_t UDVFile::Write(const void* buffer, std::uint32_t count)
{
    return walk_ != nullptr ? walk_->Write(buffer, count) : 0;
}

std::uint64_t UDVFile::GetLargeLength() { return walk_ != nullptr ? walk_->GetLength() : 0; }

// Keeps only the low 32 bits, so records of 4 GiB or more need GetLargeLength.
std::uint32_t UDVFile::GetLength() { return static_cast<std::uint32_t>(GetLargeLength()); }

std::uint64_t UDVFile::GetLargePosition() { return walk_ != nullptr ? walk_->GetPosition() : 0; }

std::uint32_t UDVFile::GetPosition() { return static_cast<std::uint32_t>(GetLargePosition()); }

std::uint64_t UDVFile::SeekLarge(std::int64_t offset, std::uint32_t origin)
{
    return walk_ != nullptr ? walk_->Seek(offset, origin) : 0;
}

std::uint32_t UDVFile::Seek(std::int32_t offset, std::uint32_t origin)
{
    // The offset widens to 64 bits; the result is truncated as in GetLength.
    return static_cast<std::uint32_t>(SeekLarge(offset, origin));
}

int UDVFile::SetEndOfFile() { return walk_ != nullptr ? walk_->SetEnd() : 1; }

NPLFileObject* UDVFile::Duplicate()
{
    // Only an open container standing in an entered record can be duplicated.
    if (walk_ == nullptr || walk_->GetCurrent() == nullptr)
        return nullptr;
    // The copy reads the underlying file, which must hold every byte written so far.
    walk_->Flush();
    std::unique_ptr<UDVFile> copy(new UDVFile);
    if (copy == nullptr)
        return nullptr;
    copy->openMode_ = openMode_;
    // The copy works on its own duplicate of the underlying file, owned by it and destroyed by its
    // Close; on any failure below, the unique_ptr destroys the unfinished copy.
    copy->ownedFile_.reset(file_->Duplicate());
    if (copy->ownedFile_ == nullptr)
        return nullptr;
    copy->file_ = copy->ownedFile_.get();
    // The new handle is placed where the original stands, so the copied walk finds its data at the
    // same absolute positions.
    const std::uint64_t position = file_->GetLargePosition();
    if (copy->file_->SeekLarge(static_cast<std::int64_t>(position), FromBegin) != position)
        return nullptr;
    copy->header_ = header_;
    // The walk is copied onto the new handle; a null result abandons the copy.
    copy->walk_ = walk_->CopyOver(*copy->file_);
    if (copy->walk_ == nullptr)
        return nullptr;
    return copy.release();
}
