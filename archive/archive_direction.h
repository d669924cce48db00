// What an open archive does, in one direction: the directory stack from the root to the current
// directory, the open entry, and the operations whose meaning depends on whether the archive is
// read (ArchiveReader) or created (ArchiveWriter). TOVRAArchive hands every call to the direction
// that Open chose, so neither direction's code asks which direction it is in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "archive/record_guard.h"
#include "archive/tovra_archive.h"

class ArchiveDirection {
public:
    using EDirectory = TOVRAArchive::EDirectory;

    /// Instances live in the global library heap; null when it yields no block.
    static void* operator new(std::size_t size) noexcept;
    static void operator delete(void* block) noexcept;

    ArchiveDirection(const ArchiveDirection&) = delete;
    ArchiveDirection& operator=(const ArchiveDirection&) = delete;
    /// Leaves an entry record still held and destroys the directory stack, finishing nothing.
    virtual ~ArchiveDirection();

    /// The operations of TOVRAArchive of the same names, in this direction. `entryList` of
    /// DescendDirectory and `password` and `streaming` of OpenEntry are used where the
    /// direction needs them.
    /// Close closes an open entry and finishes every directory level; the container is closed
    /// by TOVRAArchive afterwards.
    virtual int Close() = 0;
    [[nodiscard]] virtual int DescendDirectory(const char* name, const EDirectory* entryList) = 0;
    virtual int AscendDirectory() = 0;
    [[nodiscard]] virtual int OpenEntry(const char* name, const char* password, std::uint32_t streaming) = 0;
    virtual int CloseEntry() = 0;
    [[nodiscard]] virtual int GetStoredLength(const char* name, std::uint64_t* length) = 0;
    [[nodiscard]] virtual NPLFileObject* Duplicate() = 0;
    virtual std::uint32_t Read(void* buffer, std::uint32_t count) = 0;
    virtual std::uint32_t Write(const void* buffer, std::uint32_t count) = 0;
    virtual std::uint64_t GetLargeLength() = 0;
    virtual std::uint64_t GetLargePosition() = 0;
    virtual std::uint64_t SeekLarge(std::int64_t offset, std::uint32_t origin) = 0;
    virtual int SetEndOfFile() = 0;
    [[nodiscard]] virtual NPLFileObject* OpenRelative(const char16_t* name) = 0;
    [[nodiscard]] virtual bool IsWriting() const = 0;

    [[nodiscard]] const EDirectory* GetCurrentDirectory() const { return directory_; }
    [[nodiscard]] std::uint32_t GetDirectoryDepth() const { return depth_; }
    [[nodiscard]] const FileInfo* GetOpenEntry() const { return openEntry_; }

protected:
    /// The direction of `archive`'s own container, which has just been opened in this direction.
    explicit ArchiveDirection(TOVRAArchive& archive);

    /// Makes `directory` current, the directory that was current its parent.
    void PushDirectory(std::unique_ptr<EDirectory> directory);
    /// Makes the parent of the current directory current and destroys the finished level.
    void PopDirectory();
    /// Pops the current directory and leaves its record, standing after it in the parent's.
    /// The root's record is left by the container's Close.
    void LeaveLevel();

    // The container's own forms of the file operations, on the current record: the archive's
    // forms would come back here.
    std::uint32_t RecordRead(void* buffer, std::uint32_t count);
    std::uint32_t RecordWrite(const void* buffer, std::uint32_t count);
    std::uint64_t RecordLength();
    std::uint64_t RecordPosition();
    std::uint64_t RecordSeek(std::int64_t offset, std::uint32_t origin);

    TOVRAArchive& archive_;
    EDirectory* directory_ = nullptr;
    FileInfo* openEntry_ = nullptr;
    std::uint32_t depth_ = 0;
    /// The open entry's record, left when the entry is closed.
    RecordGuard entryRecord_;
};
