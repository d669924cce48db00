// Creating an archive: each directory list is written when its level starts and again, with
// the data offsets and lengths of its entries filled in, when the level is finished; entries
// are written stored unchanged or through their coders.
#pragma once

#include <cstdint>
#include <memory>

#include "archive/archive_direction.h"
#include "archive/entry_checksum.h"

class EntryEncodeContext;

class ArchiveWriter final : public ArchiveDirection {
public:
    /// A writer of `archive`, whose container has just been created, with the entries of
    /// `entryList` (copied) as its root directory, whose list is written. Null when the list
    /// cannot be written or the heap has no room.
    [[nodiscard]] static std::unique_ptr<ArchiveDirection> Start(TOVRAArchive& archive, const EDirectory& entryList);
    ~ArchiveWriter() override;

    int Close() override;
    [[nodiscard]] int DescendDirectory(const char* name, const EDirectory* entryList) override;
    int AscendDirectory() override;
    /// `streaming` is not used.
    [[nodiscard]] int OpenEntry(const char* name, const char* password, std::uint32_t streaming) override;
    int CloseEntry() override;
    [[nodiscard]] NPLFileObject* Duplicate() override;
    std::uint32_t Read(void* buffer, std::uint32_t count) override;
    std::uint32_t Write(const void* buffer, std::uint32_t count) override;
    std::uint64_t GetLargeLength() override;
    std::uint64_t GetLargePosition() override;
    std::uint64_t SeekLarge(std::int64_t offset, std::uint32_t origin) override;
    int SetEndOfFile() override;
    /// An archive being created gives no relative files: a duplicate would write record headers
    /// of its own.
    [[nodiscard]] NPLFileObject* OpenRelative(const char16_t* name) override;
    [[nodiscard]] int GetStoredLength(const char* name, std::uint64_t* length) override;
    [[nodiscard]] bool IsWriting() const override { return true; }

private:
    explicit ArchiveWriter(TOVRAArchive& archive);

    /// Writes `directory` as a "DirEntry" record at the container's position. 0 or 1.
    int WriteDirectory(const EDirectory& directory);
    /// Writes the current directory's list again over its first version, at the start of the
    /// level, now with the data offsets and lengths of its entries. 0 or 1.
    int RewriteDirectory();

    /// True while the open entry is coded.
    [[nodiscard]] bool HasEncoders() const;
    /// Sets up the encoders of the entry record just started. 0, or 1 when memory runs out.
    int StartEncoders(const FileInfo::EncodeTypeInfo& type, const char* password);
    /// Finishes the encoders, appends the checksum and records the entry's length. 0, or 1
    /// when a coder could not finish.
    int FinishEncoders();
    std::uint32_t WriteCoded(const void* buffer, std::uint32_t count);

    // The open coded entry's encoders (the code encoder hands its output to the cipher encoder
    // in a chain).
    std::unique_ptr<EntryEncodeContext> codeEncoder_;
    std::unique_ptr<EntryEncodeContext> cipherEncoder_;
    /// Content bytes taken so far.
    std::uint64_t encodedCount_ = 0;
    EntryChecksum checksum_;
};
