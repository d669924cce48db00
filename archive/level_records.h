// Where the "filedata" records of one directory level's entries may lie. Entries that share a
// record, or whose records reach into one another, would let a small archive stand for any
// amount of content (one stored record read out under hundreds of names, or one directory
// level entered again and again down a tree that doubles at every step). Only entries whose
// records keep apart may be entered, so the bytes an archive delivers are bounded by its size.
#pragma once

#include <cstdint>

#include "npl/heap/owned.h"

class LevelRecords {
public:
    LevelRecords() = default;
    LevelRecords(const LevelRecords&) = delete;
    LevelRecords& operator=(const LevelRecords&) = delete;

    /// Starts over for a level whose record holds `levelLength` bytes and begins with its
    /// directory list, which ends at `listEnd`, with room for the offsets of `count` entries.
    /// False when the heap has no room for them.
    [[nodiscard]] bool Start(std::uint32_t count, std::uint64_t listEnd, std::uint64_t levelLength);
    /// Notes one entry's data offset (at most `count` of them). An offset where no record can
    /// be (inside the list, or too near the level's end for a record header) is passed over:
    /// it takes no room from other entries, and RoomAt gives 0 for it.
    void Add(std::uint64_t offset);
    /// Sorts the offsets noted; RoomAt may be asked afterwards. Linear in the offsets after
    /// the sort.
    void Finish();

    /// The bytes, record header included, that the record at `offset` may take without
    /// reaching another entry's record or the level's end. 0 when no entry's record can be
    /// there: the offset was not noted or could not hold a record, or another entry has the
    /// same offset.
    [[nodiscard]] std::uint64_t RoomAt(std::uint64_t offset) const;

private:
    npl::OwnedBlock block_; ///< the usable offsets, ascending once finished
    std::uint32_t capacity_ = 0;
    std::uint32_t count_ = 0;
    std::uint64_t listEnd_ = 0;
    std::uint64_t levelLength_ = 0;
};
