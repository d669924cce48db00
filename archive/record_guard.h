// A record of a container entered for the length of a scope: whatever way the scope is left,
// the record is left again, so that no early return leaves the walk a level too deep.
#pragma once

#include "archive/udv_file.h"

class RecordGuard {
public:
    /// Holds no record.
    RecordGuard() = default;
    /// Enters the next record of `container` whose id is the 8 bytes at `recordId` (null: any
    /// id), through the container's DescendRecord. IsEntered tells whether it was entered.
    RecordGuard(UDVFile& container, const char* recordId);
    RecordGuard(RecordGuard&& other) noexcept;
    /// Takes over the record of `other`. A record this guard held is left first (see Leave).
    RecordGuard& operator=(RecordGuard&& other) noexcept;
    RecordGuard(const RecordGuard&) = delete;
    RecordGuard& operator=(const RecordGuard&) = delete;
    /// Leaves the record held, if any.
    ~RecordGuard();

    [[nodiscard]] bool IsEntered() const { return container_ != nullptr; }
    /// The walk goes on inside the record: it is no longer left by the guard.
    void Keep() { container_ = nullptr; }
    /// Leaves the record held now (through the container's AscendRecord), if any. Records are
    /// left innermost first: the one held must be the container's current record.
    void Leave();

private:
    UDVFile* container_ = nullptr; ///< the container whose record is held; null for none
};
