// The encoder's search for the longest copy out of the history. It finds exactly what a walk
// over the recent occurrences of the last byte finds (the longest match, the most recent one
// among equal lengths, no further than the first overwritten occurrence), but visits only the
// occurrences that the next two bytes also follow: a copy of fewer than two bytes is never
// coded, and most occurrences are followed by other bytes.
#pragma once

#include <cstdint>

#include "codec/context_model.h"

class CopyFinder {
public:
    /// Stamps are renumbered once the clock reaches this; smaller values (for tests, at least
    /// 4 × 65,536) renumber more often.
    static constexpr std::uint32_t DefaultRenumberAt = 0xC0000000u;

    explicit CopyFinder(std::uint32_t renumberAt = DefaultRenumberAt)
        : renumberAt_(renumberAt)
    {
    }
    CopyFinder(const CopyFinder&) = delete;
    CopyFinder& operator=(const CopyFinder&) = delete;
    ~CopyFinder();

    /// Allocates the tables unless they are there already; false when the heap yields none.
    [[nodiscard]] bool Allocate();
    /// Forgets every position, for a stream whose history starts afresh at position 0.
    void Reset();
    /// Records the byte that `model` has just appended to its history.
    inline void Append(const ContextModel& model);
    /// The longest copy of the leading bytes of `next` (at most `rest`) out of `model`'s
    /// history after one of the 255 most recent occurrences of `last`, the byte before them:
    /// its length in `best` and its selector in `bestSelector`, the smaller selector among
    /// equal lengths. Copies of fewer than two bytes may be missed; `best` and `bestSelector`
    /// are left alone when no copy is longer than `best` was.
    void Find(const ContextModel& model, std::uint8_t last, const std::uint8_t* next, std::uint32_t rest,
        std::uint32_t& best, std::uint32_t& bestSelector) const;

private:
    static constexpr std::uint32_t HashBits = 16;
    /// Positions are chained by their byte and the two that follow it.
    static std::uint32_t Hash(std::uint32_t a, std::uint32_t b, std::uint32_t c)
    {
        return ((a << 16 | b << 8 | c) * 0x9E3779B1u) >> (32 - HashBits);
    }

    struct Tables {
        /// Stamp of the newest position of each hash.
        std::uint32_t head[1u << HashBits];
        /// Per history position: the stamp of the previous position of the same hash.
        std::uint32_t previous[HistoryWindow::Size];
        /// Per history position: the slot of its byte's occurrence list that names it.
        std::uint8_t slot[HistoryWindow::Size];
    };

    /// Lowers the clock and every stamp, keeping positions (stamp mod 65,536) and ages.
    void Renumber();
    /// The plain walk over the occurrences of `last` from `selector` on.
    void WalkOccurrences(const ContextModel& model, std::uint8_t last, std::uint32_t selector, const std::uint8_t* next,
        std::uint32_t rest, std::uint32_t& best, std::uint32_t& bestSelector) const;

    // A position's stamp is the clock when its byte was appended; the clock counts appends and
    // is a multiple of 65,536 at the history's position 0, so a stamp's low 16 bits are its
    // position. The clock never falls below twice the history, so that the stamp 0 (none) is
    // always too old to be in the history.
    static constexpr std::uint32_t FirstClock = 2 * HistoryWindow::Size;

    std::uint32_t renumberAt_;
    std::uint32_t clock_ = FirstClock;
    /// Bytes appended since the reset, counted up to 2.
    std::uint32_t appended_ = 0;
    Tables* tables_ = nullptr;
};

void CopyFinder::Append(const ContextModel& model)
{
    const HistoryWindow& history = model.History();
    const std::uint32_t position = (history.position - 1u) & HistoryWindow::Mask;
    const std::uint8_t byte = history.bytes[position];
    std::uint32_t nextSlot = 0;
    (void)model.OccurrenceSlots(byte, nextSlot);
    tables_->slot[position] = static_cast<std::uint8_t>(nextSlot - 1);
    // The position two back now has the two bytes that follow it: it joins its chain.
    if (appended_ >= 2) {
        const std::uint32_t start = (position - 2) & HistoryWindow::Mask;
        const std::uint32_t key = Hash(history.bytes[start], history.bytes[(position - 1) & HistoryWindow::Mask], byte);
        tables_->previous[start] = tables_->head[key];
        tables_->head[key] = clock_ - 2;
    } else {
        ++appended_;
    }
    if (++clock_ >= renumberAt_)
        Renumber();
}
