#include "codec/copy_finder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "codec/table_heap.h"

namespace {

/// Most distant occurrence a copy can start after.
constexpr std::uint32_t MaxSelector = 255;

/// How many leading bytes of `data` (at most `limit`) equal the history from `start` on.
std::uint32_t MatchLength(
    const std::uint8_t* data, const HistoryWindow& history, std::uint32_t start, std::uint32_t limit)
{
    start &= HistoryWindow::Mask;
    std::uint32_t length = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // Eight bytes at a time where the history does not wrap: the lowest differing byte of
        // the two words is where the match ends.
        if (start + limit <= HistoryWindow::Size) {
            const std::uint8_t* from = history.bytes + start;
            for (; length + 8 <= limit; length += 8) {
                std::uint64_t wanted = 0;
                std::uint64_t found = 0;
                std::memcpy(&wanted, data + length, 8);
                std::memcpy(&found, from + length, 8);
                if (wanted != found)
                    return length + static_cast<std::uint32_t>(std::countr_zero(wanted ^ found)) / 8;
            }
        }
    }
    while (length < limit && data[length] == history.bytes[(start + length) & HistoryWindow::Mask])
        ++length;
    return length;
}

/// Offers the copy after the occurrence at `slot`, whose selector is larger than that of every
/// copy offered before: it becomes the best only when it is longer. `limit` keeps it behind
/// the current position and within the data.
inline void OfferCopy(const HistoryWindow& history, std::uint32_t slot, std::uint32_t selector,
    const std::uint8_t* next, std::uint32_t limit, std::uint32_t& best, std::uint32_t& bestSelector)
{
    // A copy that differs at the byte after the best length so far, or cannot reach it, is
    // passed at once.
    if (limit <= best || next[best] != history.bytes[(slot + 1 + best) & HistoryWindow::Mask])
        return;
    const std::uint32_t length = MatchLength(next, history, slot + 1, limit);
    if (length > best) {
        best = length;
        bestSelector = selector;
    }
}

} // namespace

CopyFinder::~CopyFinder()
{
    if (tables_ != nullptr)
        nplHeapFree(CoderTableHeap<sizeof(Tables)>(), tables_, 0);
}

bool CopyFinder::Allocate()
{
    if (tables_ == nullptr) {
        tables_ = static_cast<Tables*>(nplHeapAllocate(CoderTableHeap<sizeof(Tables)>(), sizeof(Tables), 0));
        if (tables_ == nullptr)
            return false;
        // Only the heads are read before they are written: the other tables are read only at
        // positions written since the reset.
        std::memset(tables_->head, 0, sizeof tables_->head);
        clock_ = FirstClock;
    }
    return true;
}

void CopyFinder::Reset()
{
    // Moving the clock on by more than the history makes every stamp of the last stream too
    // old, without clearing the heads.
    clock_ = ((clock_ + HistoryWindow::Size) & ~HistoryWindow::Mask) + HistoryWindow::Size;
    if (clock_ >= renumberAt_) {
        std::memset(tables_->head, 0, sizeof tables_->head);
        clock_ = FirstClock;
    }
    appended_ = 0;
}

void CopyFinder::Renumber()
{
    // Stamps at or below the shift are older than the history by far and become 0 (none).
    const std::uint32_t shift = (clock_ & ~HistoryWindow::Mask) - FirstClock;
    for (std::uint32_t& stamp : tables_->head)
        stamp = stamp > shift ? stamp - shift : 0;
    for (std::uint32_t& stamp : tables_->previous)
        stamp = stamp > shift ? stamp - shift : 0;
    clock_ -= shift;
}

void CopyFinder::Find(const ContextModel& model, std::uint8_t last, const std::uint8_t* next, std::uint32_t rest,
    std::uint32_t& best, std::uint32_t& bestSelector) const
{
    if (rest < 2)
        return;
    if (appended_ == 0) {
        // Nothing appended yet: every occurrence names position 0 of the zero history.
        WalkOccurrences(model, last, 1, next, rest, best, bestSelector);
        return;
    }
    const HistoryWindow& history = model.History();
    std::uint32_t nextSlot = 0;
    const std::uint32_t* slots = model.OccurrenceSlots(last, nextSlot);

    // The chain of `last` followed by the next two bytes, newest first, so in the order of
    // growing selectors, as far as positions still in the history (an age of at most 65,536).
    // The walk reaches no other copy that could be chosen: beyond these it stops at the first
    // occurrence overwritten by another byte, and one overwritten by `last` again names the
    // same position as that newer occurrence, which comes first and matches as far.
    const std::uint32_t key = Hash(last, next[0], next[1]);
    for (std::uint32_t stamp = tables_->head[key]; clock_ - stamp <= HistoryWindow::Size;) {
        const std::uint32_t age = clock_ - stamp;
        const std::uint32_t position = stamp & HistoryWindow::Mask;
        if (history.bytes[position] == last && history.bytes[(position + 1) & HistoryWindow::Mask] == next[0]
            && history.bytes[(position + 2) & HistoryWindow::Mask] == next[1]) {
            const std::uint32_t slot = tables_->slot[position];
            const std::uint32_t selector = (nextSlot - slot) & 255;
            // An occurrence that has left the list (to a newer one, or as the 256th) ends the
            // search, and so does every older one.
            if (selector == 0 || (slots[slot] & HistoryWindow::Mask) != position)
                return;
            OfferCopy(history, position, selector, next, std::min(rest, age - 1), best, bestSelector);
            if (best >= rest)
                return;
        }
        stamp = tables_->previous[position];
    }
}

void CopyFinder::WalkOccurrences(const ContextModel& model, std::uint8_t last, std::uint32_t selector,
    const std::uint8_t* next, std::uint32_t rest, std::uint32_t& best, std::uint32_t& bestSelector) const
{
    const HistoryWindow& history = model.History();
    std::uint32_t nextSlot = 0;
    const std::uint32_t* slots = model.OccurrenceSlots(last, nextSlot);
    for (; selector <= MaxSelector && best < rest; ++selector) {
        const std::uint32_t slot = slots[(nextSlot - selector) & 255] & HistoryWindow::Mask;
        if (history.bytes[slot] != last)
            break; // overwritten since, and so is every older occurrence
        OfferCopy(history, slot, selector, next, std::min(rest, (history.position - slot - 1u) & HistoryWindow::Mask),
            best, bestSelector);
    }
}
