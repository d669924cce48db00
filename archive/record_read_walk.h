// Reading a container: records are found by their ids and never grow; every read, write and
// seek stays inside the current record.
#pragma once

#include "archive/record_walk.h"

class RecordReadWalk final : public RecordWalk {
public:
    explicit RecordReadWalk(NPLFileObject& file);

    /// Skips records from the position on until the id matches. Fails when none follows, or
    /// when a record met does not fit in the current one (its length runs past its parent's
    /// end, or a record to be skipped runs to the end of the file).
    [[nodiscard]] int Descend(const char* recordId) override;
    void Ascend() override;
    std::uint32_t Read(void* buffer, std::uint32_t count) override;
    /// Overwrites stored bytes, at most up to the record's end.
    std::uint32_t Write(const void* buffer, std::uint32_t count) override;
    [[nodiscard]] std::uint64_t GetPosition() override;
    /// A target beyond the record's end, or before its start, lands on its end.
    std::uint64_t Seek(std::int64_t offset, std::uint32_t origin) override;
    int SetEnd() override;
    int Finish() override;

private:
    [[nodiscard]] std::unique_ptr<RecordWalk> MakeEmpty(NPLFileObject& file) const override;
    /// The bytes left in the current record after the position.
    [[nodiscard]] std::uint64_t BytesLeft();
};
