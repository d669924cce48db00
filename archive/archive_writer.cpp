#include "archive/archive_writer.h"

#include <utility>

#include "archive/entry_coding.h"
#include "archive/entry_record.h"
#include "codec/bshf_buffer.h"

ArchiveWriter::ArchiveWriter(TOVRAArchive& archive)
    : ArchiveDirection(archive)
{
}

ArchiveWriter::~ArchiveWriter() = default;

std::unique_ptr<ArchiveDirection> ArchiveWriter::Start(TOVRAArchive& archive, const EDirectory& entryList)
{
    std::unique_ptr<ArchiveWriter> writer(new ArchiveWriter(archive));
    std::unique_ptr<EDirectory> root(new EDirectory);
    if (writer == nullptr || root == nullptr || root->AddEntries(&entryList) != 0 || writer->WriteDirectory(*root) != 0)
        return nullptr;
    writer->PushDirectory(std::move(root));
    return writer;
}

int ArchiveWriter::Close()
{
    if (openEntry_ != nullptr)
        (void)CloseEntry();
    while (directory_ != nullptr) {
        if (RewriteDirectory() != 0) {
            while (directory_ != nullptr)
                PopDirectory();
            return 1;
        }
        LeaveLevel();
    }
    return 0;
}

int ArchiveWriter::WriteDirectory(const EDirectory& directory)
{
    RecordGuard list(archive_, TOVRAArchive::DirEntryId);
    if (!list.IsEntered())
        return 1;
    const std::uint32_t count = directory.GetCount();
    bool written = EntryRecord::WriteCount(archive_, count);
    for (std::uint32_t i = 0; i < count; ++i)
        written = EntryRecord::Write(archive_, *directory.GetInfo(i)) && written;
    return written ? 0 : 1;
}

int ArchiveWriter::RewriteDirectory()
{
    if (RecordSeek(0, NPLFileObject::FromBegin) != 0)
        return 1;
    return WriteDirectory(*directory_);
}

int ArchiveWriter::DescendDirectory(const char* name, const EDirectory* entryList)
{
    if (openEntry_ != nullptr)
        (void)CloseEntry();
    if (directory_ == nullptr || depth_ >= TOVRAArchive::MaxDirectoryDepth)
        return 1;
    FileInfo* info = directory_->FindEntry(name);
    if (info == nullptr || !info->IsDirectory())
        return 1;
    std::unique_ptr<EDirectory> directory(new EDirectory);
    if (directory == nullptr)
        return 1;
    directory->name = info->GetName();
    if (directory->AddEntries(entryList) != 0)
        return 1;
    const std::uint64_t offset = RecordPosition();
    RecordGuard level(archive_, TOVRAArchive::FileDataId);
    if (!level.IsEntered() || WriteDirectory(*directory) != 0)
        return 1;
    // The level's record stays entered until AscendDirectory finishes it.
    level.Keep();
    info->dataOffset = offset;
    PushDirectory(std::move(directory));
    return 0;
}

int ArchiveWriter::AscendDirectory()
{
    if (openEntry_ != nullptr)
        (void)CloseEntry();
    // The root has no level above it; finishing it is what Close does.
    if (directory_ == nullptr || directory_->parent == nullptr)
        return 0;
    if (RewriteDirectory() != 0)
        return 1;
    LeaveLevel();
    return 0;
}

int ArchiveWriter::OpenEntry(const char* name, const char* password, std::uint32_t streaming)
{
    (void)streaming;
    if (openEntry_ != nullptr)
        (void)CloseEntry();
    if (directory_ == nullptr)
        return 1;
    FileInfo* info = directory_->FindEntry(name);
    if (info == nullptr || info->IsDirectory())
        return 1;
    // An encode type without coders is refused before the record is started, which leaves
    // nothing behind in the file.
    const FileInfo::EncodeTypeInfo* type = FileInfo::FindEncodeType(info->encodeType);
    if (type == nullptr)
        return 1;
    const std::uint64_t offset = RecordPosition();
    RecordGuard record(archive_, TOVRAArchive::FileDataId);
    if (!record.IsEntered() || StartEncoders(*type, password) != 0)
        return 1;
    info->dataOffset = offset;
    openEntry_ = info;
    entryRecord_ = std::move(record);
    return 0;
}

int ArchiveWriter::CloseEntry()
{
    if (openEntry_ == nullptr)
        return 0;
    int result = 0;
    if (HasEncoders())
        result = FinishEncoders();
    else
        openEntry_->length = GetLargeLength();
    openEntry_ = nullptr;
    entryRecord_.Leave();
    return result;
}

std::uint32_t ArchiveWriter::Read(void* buffer, std::uint32_t count)
{
    // An entry being written in coded form has no stored bytes to read back.
    if (HasEncoders())
        return 0;
    return RecordRead(buffer, count);
}

std::uint32_t ArchiveWriter::Write(const void* buffer, std::uint32_t count)
{
    if (HasEncoders())
        return WriteCoded(buffer, count);
    return RecordWrite(buffer, count);
}

std::uint64_t ArchiveWriter::GetLargeLength()
{
    if (HasEncoders())
        return encodedCount_;
    const std::uint64_t length = RecordLength();
    if (openEntry_ == nullptr)
        return length;
    // The record's stored length catches up with the writing only when it is sought or left.
    const std::uint64_t position = RecordPosition();
    return position > length ? position : length;
}

std::uint64_t ArchiveWriter::GetLargePosition() { return HasEncoders() ? encodedCount_ : RecordPosition(); }

std::uint64_t ArchiveWriter::SeekLarge(std::int64_t offset, std::uint32_t origin)
{
    // The coders run front to back: moving the stored bytes beneath them would mix their
    // output out of order.
    if (HasEncoders())
        return encodedCount_;
    return RecordSeek(offset, origin);
}

int ArchiveWriter::SetEndOfFile()
{
    // A coded entry's stored length follows from its coders.
    if (HasEncoders())
        return 1;
    return archive_.UDVFile::SetEndOfFile();
}

NPLFileObject* ArchiveWriter::Duplicate()
{
    // A copy of the stored bytes would read the coded form, not the content.
    if (HasEncoders())
        return nullptr;
    return archive_.UDVFile::Duplicate();
}

// Stored lengths are known once the archive is written and read back.
int ArchiveWriter::GetStoredLength(const char*, std::uint64_t*) { return 1; }

NPLFileObject* ArchiveWriter::OpenRelative(const char16_t* name)
{
    (void)name;
    return nullptr;
}

bool ArchiveWriter::HasEncoders() const { return codeEncoder_ != nullptr || cipherEncoder_ != nullptr; }

int ArchiveWriter::StartEncoders(const FileInfo::EncodeTypeInfo& type, const char* password)
{
    encodedCount_ = 0;
    checksum_ = EntryChecksum {};
    if (type.enciphered) {
        cipherEncoder_.reset(new EntryEncodeContext(&archive_));
        if (cipherEncoder_ == nullptr)
            return 1;
        cipherEncoder_->StartBshfEncoding(password);
    }
    if (type.modelCoded) {
        codeEncoder_.reset(cipherEncoder_ != nullptr ? new EntryEncodeContext(cipherEncoder_.get())
                                                     : new EntryEncodeContext(&archive_));
        if (codeEncoder_ == nullptr) {
            cipherEncoder_.reset();
            return 1;
        }
        codeEncoder_->StartModelEncoding(TOVRAEncodeContext::SearchHistory);
    }
    return 0;
}

std::uint32_t ArchiveWriter::WriteCoded(const void* buffer, std::uint32_t count)
{
    std::uint32_t taken = 0;
    if (codeEncoder_ != nullptr)
        taken = codeEncoder_->EncodeModelBytes(buffer, count);
    else if (cipherEncoder_ != nullptr)
        taken = cipherEncoder_->EncodeBshfBytes(buffer, count);
    checksum_.Fold(buffer, taken);
    encodedCount_ += taken;
    return taken;
}

int ArchiveWriter::FinishEncoders()
{
    bool failed = false;
    // The model coder finishes first, so that its last bytes go through the cipher before the
    // cipher's last block is written.
    if (codeEncoder_ != nullptr) {
        failed = codeEncoder_->FinishModelEncoding() != 0;
        // A model stream of whole cipher blocks whose code ends on a word boundary leaves its
        // decoder needing one word more than the blocks bring; at the very end of a file a
        // reader would lose the last byte. Four zero bytes give it that word in one more
        // block; a reader stops at the entry's length and never looks at them.
        if (cipherEncoder_ != nullptr && codeEncoder_->HandedOver() % TVIBshfBuffer::BlockSize == 0) {
            static constexpr std::uint8_t EndWord[4] = {};
            failed = cipherEncoder_->EncodeBshfBytes(EndWord, sizeof EndWord) != sizeof EndWord || failed;
        }
        codeEncoder_.reset();
    }
    if (cipherEncoder_ != nullptr) {
        failed = cipherEncoder_->FinishBshfEncoding() != 0 || failed;
        cipherEncoder_.reset();
    }
    if (RecordWrite(checksum_.bytes, EntryChecksum::Size) != EntryChecksum::Size)
        failed = true;
    openEntry_->length = encodedCount_;
    return failed ? 1 : 0;
}
