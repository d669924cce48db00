// The archive's front: Open chooses the direction, and every operation goes to it.
#include "archive/tovra_archive.h"

#include <utility>

#include "archive/archive_direction.h"
#include "archive/archive_reader.h"
#include "archive/archive_writer.h"

// Passes every archive operation to one ArchiveDirection object that Open builds: an ArchiveWriter
// when a new archive is created, an ArchiveReader otherwise. While no direction exists, the file
// operations fall back to the UDVFile container itself, operations that need a directory or entry
// give 1, and AscendDirectory and CloseEntry give 0. Close finishes the direction before the
// container is closed, and both Open and the destructor go through Close, so an archive left open
// is finished first.
NPL_DEFINE_CLASS(TOVRAArchive, UDVFile, "TOVRAArchive")

TOVRAArchive::TOVRAArchive() = default;

// A created archive gets its final directory lists here when the caller did not close it; the
// result is lost, so callers that need to know of a failure call Close themselves.
TOVRAArchive::~TOVRAArchive() { Close(); }

int TOVRAArchive::OnProgress(std::uint32_t, std::uint32_t) { return 0; }

int TOVRAArchive::Open(NPLFileObject* file, const EDirectory* entryList)
{
    Close();
    std::unique_ptr<ArchiveDirection> direction;
    // Creating needs a list, a file and modeCreate in the file's mode; lacking any one of them,
    // even with a list given, the file is read as an existing archive.
    if (entryList != nullptr && file != nullptr && (file->GetOpenMode() & modeCreate) != 0) {
        FileHeader header;
        SetFileHeader(&header, FileTypeId, nullptr);
        if (UDVFile::Open(file, &header) == 0)
            direction = ArchiveWriter::Start(*this, *entryList);
    } else if (UDVFile::Open(file, nullptr) == 0) {
        direction = ArchiveReader::Start(*this);
    }
    // Reached when the container did not open or Start gave null; closing the container undoes a
    // successful UDVFile::Open, and direction_, reset by the Close above, stays null.
    if (direction == nullptr) {
        (void)UDVFile::Close();
        return 1;
    }
    direction_ = std::move(direction);
    return 0;
}

int TOVRAArchive::Close()
{
    int result = 0;
    if (direction_ != nullptr) {
        result = direction_->Close();
        direction_.reset();
    }
    // Both closes run whatever the first one gave; for example, direction 0 and container 1 give
    // 1.
    return UDVFile::Close() != 0 || result != 0 ? 1 : 0;
}

const TOVRAArchive::EDirectory* TOVRAArchive::GetCurrentDirectory() const
{
    return direction_ != nullptr ? direction_->GetCurrentDirectory() : nullptr;
}

std::uint32_t TOVRAArchive::GetDirectoryDepth() const
{
    return direction_ != nullptr ? direction_->GetDirectoryDepth() : 0;
}

const FileInfo* TOVRAArchive::GetOpenEntry() const
{
    return direction_ != nullptr ? direction_->GetOpenEntry() : nullptr;
}

bool TOVRAArchive::IsWriting() const { return direction_ != nullptr && direction_->IsWriting(); }

int TOVRAArchive::GetFileEntries(EDirectory* list) const
{
    const EDirectory* directory = GetCurrentDirectory();
    if (directory == nullptr || list == nullptr)
        return 1;
    return list->AddEntries(directory);
}

int TOVRAArchive::DescendDirectory(const char* name, const EDirectory* entryList)
{
    return direction_ != nullptr ? direction_->DescendDirectory(name, entryList) : 1;
}

int TOVRAArchive::AscendDirectory() { return direction_ != nullptr ? direction_->AscendDirectory() : 0; }

int TOVRAArchive::OpenEntry(const char* name, const char* password, std::uint32_t streaming)
{
    return direction_ != nullptr ? direction_->OpenEntry(name, password, streaming) : 1;
}

int TOVRAArchive::CloseEntry() { return direction_ != nullptr ? direction_->CloseEntry() : 0; }

int TOVRAArchive::GetStoredLength(const char* name, std::uint64_t* length)
{
    return direction_ != nullptr ? direction_->GetStoredLength(name, length) : 1;
}

std::uint32_t TOVRAArchive::Read(void* buffer, std::uint32_t count)
{
    return direction_ != nullptr ? direction_->Read(buffer, count) : UDVFile::Read(buffer, count);
}

std::uint32_t TOVRAArchive::Write(const void* buffer, std::uint32_t count)
{
    return direction_ != nullptr ? direction_->Write(buffer, count) : UDVFile::Write(buffer, count);
}

std::uint64_t TOVRAArchive::GetLargeLength()
{
    return direction_ != nullptr ? direction_->GetLargeLength() : UDVFile::GetLargeLength();
}

// Keeps only the low 32 bits: a length of 0x100000010 gives 0x10.
std::uint32_t TOVRAArchive::GetLength() { return static_cast<std::uint32_t>(GetLargeLength()); }

std::uint64_t TOVRAArchive::GetLargePosition()
{
    return direction_ != nullptr ? direction_->GetLargePosition() : UDVFile::GetLargePosition();
}

std::uint64_t TOVRAArchive::SeekLarge(std::int64_t offset, std::uint32_t origin)
{
    return direction_ != nullptr ? direction_->SeekLarge(offset, origin) : UDVFile::SeekLarge(offset, origin);
}

int TOVRAArchive::SetEndOfFile()
{
    return direction_ != nullptr ? direction_->SetEndOfFile() : UDVFile::SetEndOfFile();
}

NPLFileObject* TOVRAArchive::Duplicate()
{
    return direction_ != nullptr ? direction_->Duplicate() : UDVFile::Duplicate();
}

NPLFileObject* TOVRAArchive::OpenRelative(const char16_t* name, std::uint32_t mode)
{
    (void)mode;
    return direction_ != nullptr ? direction_->OpenRelative(name) : nullptr;
}
