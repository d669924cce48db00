// Creating archives: each directory list is written when its level starts and again, with the
// data offsets and lengths filled in, when the level is finished.
#include <memory>

#include "archive/tovra_archive.h"
#include "npl/base/byte_order.h"

// Writes new archives: starting the root level, entering a sub-directory level and opening a file
// entry each start a record in the container, and a directory's list is written as soon as its
// level starts. RewriteDirectory writes the list again from the start of the current record, with
// the data offsets and lengths filled in. Entering a level or opening an entry stores its record's
// position in the entry's dataOffset only after every step succeeded, so a failed call leaves that
// offset as it was.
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
    // The container gathers these small writes into large ones.
    bool written = true;
    // A failed write only clears written: the later writes still run and the record is still
    // ascended, so the record nesting stays balanced and the failure shows in the result. A size
    // of 0, such as absent extra information, makes no write.
    const auto put = [&](const void* data, std::uint32_t size) {
        if (size != 0 && UDVFile::Write(data, size) != size)
            written = false;
    };
    const auto putU32 = [&](std::uint32_t value) {
        std::uint8_t raw[4];
        npl::StoreU32(raw, value);
        put(raw, 4);
    };
    // The list is the entry count as a 32-bit value, then for each entry its fixed fields, its
    // extra information, its name length as a 32-bit value and its name; one entry named "ab" with
    // no extra information takes 4 + FixedFieldsSize + 0 + 4 + 2 bytes.
    const std::uint32_t count = directory_->GetCount();
    putU32(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const FileInfo* info = directory_->GetInfo(i);
        std::uint8_t fixed[FileInfo::FixedFieldsSize];
        info->StoreFixedFields(fixed);
        put(fixed, sizeof fixed);
        put(info->GetExtraInfo(), info->GetExtraInfoLength());
        putU32(info->GetNameLength());
        put(info->GetName(), info->GetNameLength());
    }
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

int TOVRAArchive::OpenEntryForWriting(const char* name, const char* password)
{
    FileInfo* info = directory_->FindEntry(name);
    if (info == nullptr || info->IsDirectory())
        return 1;
    // An encode type without coders is refused before the record is started, which leaves
    // nothing behind in the file.
    const FileInfo::EncodeTypeInfo* type = FileInfo::FindEncodeType(info->encodeType);
    if (type == nullptr)
        return 1;
    const std::uint64_t offset = UDVFile::GetLargePosition();
    if (DescendRecord(FileDataId) != 0)
        return 1;
    if (StartEncoders(*type, password) != 0) {
        AscendRecord();
        return 1;
    }
    info->dataOffset = offset;
    openEntry_ = info;
    return 0;
}
