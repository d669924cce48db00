// Creating archives: each directory list is written when its level starts and again, with the
// data offsets and lengths filled in, when the level is finished.
#include <cstring>
#include <memory>

#include "archive/tovra_archive.h"
#include "npl/byte_order.h"
#include "npl/owned.h"

namespace {

constexpr std::uint32_t DirectoryWriteChunk = 65536;

/// Collects the bytes of a directory list and hands them to the container in large pieces,
/// so a list of thousands of entries costs a few calls on the file. Remembers whether every
/// byte was taken.
class RecordWriter {
public:
    explicit RecordWriter(UDVFile& file)
        : file_(file)
        , buffer_(npl::AllocateBlock(DirectoryWriteChunk))
    {
        good_ = buffer_ != nullptr;
    }

    void Put(const void* data, std::uint32_t count)
    {
        const auto* in = static_cast<const std::uint8_t*>(data);
        while (good_ && count != 0) {
            std::uint32_t piece = DirectoryWriteChunk - used_;
            if (piece > count)
                piece = count;
            std::memcpy(buffer_.get() + used_, in, piece);
            used_ += piece;
            in += piece;
            count -= piece;
            if (used_ == DirectoryWriteChunk)
                Flush();
        }
    }
    void PutU32(std::uint32_t value)
    {
        std::uint8_t raw[4];
        npl::StoreU32(raw, value);
        Put(raw, 4);
    }
    /// Writes what is collected; true when every byte so far was taken.
    bool Flush()
    {
        if (good_ && used_ != 0)
            good_ = file_.UDVFile::Write(buffer_.get(), used_) == used_;
        used_ = 0;
        return good_;
    }

private:
    UDVFile& file_;
    npl::OwnedBlock buffer_;
    std::uint32_t used_ = 0;
    bool good_ = true;
};

} // namespace

int TOVRAArchive::OpenArchiveForWriting(NPLFileObject* file, const EDirectory* entryList)
{
    FileHeader header;
    SetFileHeader(&header, FileTypeId, nullptr);
    std::unique_ptr<EDirectory> root(new EDirectory);
    if (root == nullptr || UDVFile::Open(file, &header) != 0) {
        UDVFile::Close();
        return 1;
    }
    root->writing = 1;
    directory_ = root.release();
    depth_ = 0;
    if (directory_->AddEntries(entryList) != 0 || WriteDirectory() != 0)
        return 1;
    return 0;
}

int TOVRAArchive::RewriteDirectory()
{
    if (UDVFile::SeekLarge(0, FromBegin) != 0)
        return 1;
    return WriteDirectory();
}

int TOVRAArchive::WriteDirectory()
{
    if (DescendRecord(DirEntryId) != 0)
        return 1;
    RecordWriter writer(*this);
    const std::uint32_t count = directory_->GetCount();
    writer.PutU32(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const FileInfo* info = directory_->GetInfo(i);
        std::uint8_t fixed[FileInfo::FixedFieldsSize];
        info->StoreFixedFields(fixed);
        writer.Put(fixed, sizeof fixed);
        if (info->GetExtraInfoLength() != 0)
            writer.Put(info->GetExtraInfo(), info->GetExtraInfoLength());
        writer.PutU32(info->GetNameLength());
        if (info->GetNameLength() != 0)
            writer.Put(info->GetName(), info->GetNameLength());
    }
    const bool written = writer.Flush();
    AscendRecord();
    return written ? 0 : 1;
}

int TOVRAArchive::DescendDirectoryForWriting(const char* name, const EDirectory* entryList)
{
    FileInfo* info = directory_->FindEntry(name);
    if (info == nullptr || !info->IsDirectory())
        return 1;
    std::unique_ptr<EDirectory> directory(new EDirectory);
    if (directory == nullptr)
        return 1;
    directory->writing = 1;
    directory->name = info->GetName();
    if (directory->AddEntries(entryList) != 0)
        return 1;
    const std::uint64_t offset = UDVFile::GetLargePosition();
    if (DescendRecord(FileDataId) != 0)
        return 1;
    directory->parent = directory_;
    directory_ = directory.release();
    ++depth_;
    if (WriteDirectory() != 0) {
        PopDirectory();
        AscendRecord();
        return 1;
    }
    info->dataOffset = offset;
    return 0;
}

int TOVRAArchive::OpenEntryForWriting(const char* name)
{
    FileInfo* info = directory_->FindEntry(name);
    if (info == nullptr || info->IsDirectory())
        return 1;
    // Coded entries need the encoders, which this archive does not have yet; refusing before
    // the record is started leaves nothing behind in the file.
    if (info->encodeType != FileInfo::EncodeRaw)
        return 1;
    const std::uint64_t offset = UDVFile::GetLargePosition();
    if (DescendRecord(FileDataId) != 0)
        return 1;
    info->dataOffset = offset;
    openEntry_ = info;
    return 0;
}
