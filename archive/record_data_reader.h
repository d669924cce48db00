// Reading the data of a container's current record front to back through a buffer.
#pragma once

#include <cstdint>

#include "npl/heap/owned.h"

class UDVFile;

/// Reads the current record of a container through the container's own Read, in pieces, so
/// that a list of thousands of entries costs a few calls on the file. Every request is checked
/// against the bytes left in the record before anything is read or allocated.
class RecordDataReader {
public:
    /// The record is read in pieces of this size, whatever its length.
    static constexpr std::uint32_t PieceSize = 65536;

    /// Reads the `length` bytes that follow the container's position.
    RecordDataReader(UDVFile& container, std::uint64_t length);

    /// False when the heap had no room for the buffer.
    [[nodiscard]] bool IsReady() const { return size_ == 0 || buffer_ != nullptr; }
    /// The bytes not yet taken.
    [[nodiscard]] std::uint64_t Left() const { return left_; }

    /// Copies the next `count` bytes to `target`; false when the record holds fewer or the file
    /// delivers fewer.
    [[nodiscard]] bool Take(void* target, std::uint32_t count);
    /// The next `length` bytes in a new heap block, with a zero byte after them. Empty when
    /// the heap has no block, the record delivers fewer bytes, or `length` is the largest
    /// 32-bit number (no block can hold it and the zero).
    [[nodiscard]] npl::OwnedBlock TakeBlock(std::uint32_t length);

private:
    bool Refill();

    UDVFile& container_;
    std::uint64_t left_;
    npl::OwnedBlock buffer_;
    std::uint32_t size_ = 0;
    std::uint32_t next_ = 0;
    std::uint32_t filled_ = 0;
};
