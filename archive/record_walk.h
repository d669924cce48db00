// How an open container moves through its records, in one direction. The container hands every
// record operation to the walk that Open chose, so the code of either direction never asks
// which direction it is in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "archive/udv_file.h"

/// The records entered, and the operations whose meaning depends on the direction. Positions
/// and lengths are relative to the current record's data; with no record entered, reads and
/// writes transfer nothing and positions and lengths are 0.
class RecordWalk {
public:
    /// Instances live in the global library heap; null when it yields no block.
    static void* operator new(std::size_t size) noexcept;
    static void operator delete(void* block) noexcept;

    RecordWalk(const RecordWalk&) = delete;
    RecordWalk& operator=(const RecordWalk&) = delete;
    /// Forgets the records still entered without finishing them (see Finish).
    virtual ~RecordWalk();

    /// Enters the next record (`recordId`: 8 bytes, or null for any id). 0, or 1 with nothing
    /// entered.
    [[nodiscard]] virtual int Descend(const char* recordId) = 0;
    /// Leaves the current record and stands just after it in its parent. Nothing happens when
    /// no record is entered.
    virtual void Ascend() = 0;
    virtual std::uint32_t Read(void* buffer, std::uint32_t count) = 0;
    virtual std::uint32_t Write(const void* buffer, std::uint32_t count) = 0;
    [[nodiscard]] virtual std::uint64_t GetPosition() = 0;
    virtual std::uint64_t Seek(std::int64_t offset, std::uint32_t origin) = 0;
    /// Cuts the current record, and the underlying file, at the position. 0 or 1.
    virtual int SetEnd() = 0;
    /// Leaves every entered record. 0, or 1 when a write or seek on the underlying file failed
    /// since the walk began.
    virtual int Finish() = 0;
    /// Brings every byte written so far into the underlying file.
    virtual void Flush() { }
    /// A walk of the same direction over `file` (a duplicate of the underlying file, standing
    /// where it does) with a copy of the records entered, which it never finishes: the walk
    /// it was copied from does. Null when the heap has no room.
    [[nodiscard]] std::unique_ptr<RecordWalk> CopyOver(NPLFileObject& file) const;

    /// Enters the root record, whose data begin at `dataStart`. 0, or 1 when the heap has no
    /// room for it.
    [[nodiscard]] int EnterRoot(std::uint64_t dataStart, const RecordHeader& header);
    /// The stored length of the current record.
    [[nodiscard]] std::uint64_t GetLength() const { return record_ != nullptr ? record_->header.length : 0; }
    [[nodiscard]] const RecordInfo* GetCurrent() const { return record_.get(); }
    [[nodiscard]] std::uint32_t GetDepth() const;
    [[nodiscard]] bool HasFailed() const { return failed_; }

protected:
    explicit RecordWalk(NPLFileObject& file);

    /// An empty walk of the same direction over `file`.
    [[nodiscard]] virtual std::unique_ptr<RecordWalk> MakeEmpty(NPLFileObject& file) const = 0;
    /// Enters a record. 0, or 1 when the heap has no room for its bookkeeping.
    [[nodiscard]] int Push(std::uint64_t dataStart, const RecordHeader& header);
    void Pop();

    NPLFileObject& file_;
    std::unique_ptr<RecordInfo> record_;
    bool failed_ = false; ///< a write or seek on the underlying file came short
};

/// The 16-byte record header as stored.
void EncodeRecordHeader(const RecordHeader& header, std::uint8_t* raw);
[[nodiscard]] RecordHeader DecodeRecordHeader(const std::uint8_t* raw);
