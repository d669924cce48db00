// Reading an archive: each directory level read from its "DirEntry" record when it is entered,
// and entries opened for reading, stored unchanged or decoded (archive_reader_coded.cpp).
#pragma once

#include <cstdint>
#include <memory>

#include "archive/archive_direction.h"
#include "archive/entry_checksum.h"

class EMemoryFile;
class EntryDecodeContext;

class ArchiveReader final : public ArchiveDirection {
public:
    /// A reader of `archive`, whose container has just been opened for reading, with its root
    /// level read. Null when that level cannot be read or the heap has no room.
    [[nodiscard]] static std::unique_ptr<ArchiveDirection> Start(TOVRAArchive& archive);
    ~ArchiveReader() override;

    int Close() override;
    /// `entryList` is not used.
    [[nodiscard]] int DescendDirectory(const char* name, const EDirectory* entryList) override;
    int AscendDirectory() override;
    [[nodiscard]] int OpenEntry(const char* name, const char* password, std::uint32_t streaming) override;
    int CloseEntry() override;
    [[nodiscard]] NPLFileObject* Duplicate() override;
    std::uint32_t Read(void* buffer, std::uint32_t count) override;
    std::uint32_t Write(const void* buffer, std::uint32_t count) override;
    std::uint64_t GetLargeLength() override;
    std::uint64_t GetLargePosition() override;
    std::uint64_t SeekLarge(std::int64_t offset, std::uint32_t origin) override;
    int SetEndOfFile() override;
    [[nodiscard]] NPLFileObject* OpenRelative(const char16_t* name) override;
    [[nodiscard]] int GetStoredLength(const char* name, std::uint64_t* length) override;
    [[nodiscard]] bool IsWriting() const override { return false; }

private:
    explicit ArchiveReader(TOVRAArchive& archive);

    /// Reads the directory level whose record the container stands at the start of, and makes
    /// it current. 0, or 1 with nothing pushed and the container where it was.
    int ReadDirectoryLevel();
    /// Reads the entries of the entered "DirEntry" record into `directory`, and where their
    /// records may lie in the level's record of `levelLength` bytes. 0 or 1.
    int ReadDirectoryList(EDirectory& directory, std::uint64_t levelLength);
    /// Enters the record of an entry of the current directory, at its data offset, when it
    /// lies where the directory leaves room for it; the guard holds nothing otherwise.
    RecordGuard EnterEntryRecord(const FileInfo& info);

    // Coded entries (archive_reader_coded.cpp).
    /// True while the open entry is coded and read in streaming mode.
    [[nodiscard]] bool HasDecoders() const;
    /// True while the open entry is coded: read in streaming mode or decoded whole.
    [[nodiscard]] bool IsCoded() const;
    /// Sets up the decoders of the entered record and, in whole-entry mode, decodes it.
    /// 0, 1 or the value of OnProgress; nothing is left of the decoders after a failure.
    int OpenCodedEntry(
        const FileInfo& info, const FileInfo::EncodeTypeInfo& type, const char* password, std::uint32_t streaming);
    /// Decodes the whole entry of `length` bytes into a memory file and verifies its checksum.
    int DecodeWholeEntry(std::uint32_t length);
    /// Up to `count` decoded bytes, folded into the running checksum.
    std::uint32_t DecodePiece(void* buffer, std::uint32_t count);
    /// Verifies the running checksum against the stored one: the record's last 4 bytes, read by
    /// a seek relative to the record.
    [[nodiscard]] bool MatchesStoredChecksum();
    void DestroyDecoders();

    // The open coded entry. Streaming: the decoders (the code decoder pulls from the cipher
    // decoder in a chain). Whole-entry: the memory file alone.
    std::unique_ptr<EntryDecodeContext> codeDecoder_;
    std::unique_ptr<EntryDecodeContext> cipherDecoder_;
    std::unique_ptr<EMemoryFile> wholeEntry_;
    /// Content bytes delivered so far.
    std::uint64_t decodedCount_ = 0;
    EntryChecksum checksum_;
};
