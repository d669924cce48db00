// Writing a container: each record entered gets a header with length 0 at the position, and
// its real length when it is left. Small writes gather in a buffer (see UDVFile).
#pragma once

#include "archive/record_walk.h"
#include "npl/heap/owned.h"

class RecordWriteWalk final : public RecordWalk {
public:
    /// `buffered`: gather small writes in a buffer of UDVFile::WriteBufferSize bytes, when the
    /// heap has room for one; otherwise every write goes to the file at once.
    RecordWriteWalk(NPLFileObject& file, bool buffered);

    [[nodiscard]] int Descend(const char* recordId) override;
    /// Stores the record's length (the furthest position reached) into its header.
    void Ascend() override;
    /// Reads what was written, up to the record's length.
    std::uint32_t Read(void* buffer, std::uint32_t count) override;
    /// Takes every byte: the record grows.
    std::uint32_t Write(const void* buffer, std::uint32_t count) override;
    [[nodiscard]] std::uint64_t GetPosition() override;
    /// Lengthens the record to the position reached and to the target; a target before the
    /// record's start is its start.
    std::uint64_t Seek(std::int64_t offset, std::uint32_t origin) override;
    int SetEnd() override;
    int Finish() override;
    void Flush() override;

private:
    [[nodiscard]] std::unique_ptr<RecordWalk> MakeEmpty(NPLFileObject& file) const override;
    [[nodiscard]] std::uint64_t BytesLeft();
    /// Writes `count` bytes to the underlying file, remembering a short write.
    std::uint32_t WriteThrough(const void* buffer, std::uint32_t count);
    /// Passes the buffered bytes to the underlying file. False when it did not take them all.
    bool FlushWrites();
    /// The position in the underlying file, buffered bytes included.
    [[nodiscard]] std::uint64_t FilePosition();

    npl::OwnedBlock buffer_; ///< null when unbuffered
    std::uint32_t buffered_ = 0; ///< bytes waiting in buffer_
    std::uint64_t bufferedStart_ = 0; ///< where they go: the underlying file's own position
};
