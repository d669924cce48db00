/*
 * Keeps the direction's directory stack as a linked chain through each level's parent pointer,
 * with a depth that counts levels below the root, and forwards record I/O to the container's own
 * UDVFile forms.
 */
#include "archive/archive_direction.h"

#include <utility>

#include "npl/heap/heap.h"

void* ArchiveDirection::operator new(std::size_t size) noexcept
{
    return nplHeapAllocate(nullptr, static_cast<std::uint32_t>(size), 0);
}

void ArchiveDirection::operator delete(void* block) noexcept { nplHeapFree(nullptr, block, 0); }

ArchiveDirection::ArchiveDirection(TOVRAArchive& archive)
    : archive_(archive)
{
}

ArchiveDirection::~ArchiveDirection()
{
    // Pops without ascending any record, so the container's position inside nested records is left
    // as it stands.
    while (directory_ != nullptr)
        PopDirectory();
}

void ArchiveDirection::PushDirectory(std::unique_ptr<EDirectory> directory)
{
    directory->parent = directory_;
    // The root push leaves depth at 0; root plus one subdirectory gives 1.
    if (directory_ != nullptr)
        ++depth_;
    directory_ = directory.release();
}

void ArchiveDirection::PopDirectory()
{
    EDirectory* finished = directory_;
    directory_ = finished->parent;
    delete finished;
    // Popping the root, at depth 0, keeps depth from wrapping below zero.
    if (depth_ != 0)
        --depth_;
}

void ArchiveDirection::LeaveLevel()
{
    PopDirectory();
    // Ascends only when a parent remains, leaving the root's record to the container.
    if (directory_ != nullptr)
        (void)archive_.AscendRecord();
}

std::uint32_t ArchiveDirection::RecordRead(void* buffer, std::uint32_t count)
{
    return archive_.UDVFile::Read(buffer, count);
}

std::uint32_t ArchiveDirection::RecordWrite(const void* buffer, std::uint32_t count)
{
    return archive_.UDVFile::Write(buffer, count);
}

std::uint64_t ArchiveDirection::RecordLength() { return archive_.UDVFile::GetLargeLength(); }

std::uint64_t ArchiveDirection::RecordPosition() { return archive_.UDVFile::GetLargePosition(); }

std::uint64_t ArchiveDirection::RecordSeek(std::int64_t offset, std::uint32_t origin)
{
    return archive_.UDVFile::SeekLarge(offset, origin);
}
