// The adaptive frequency table of the model coder: symbol entries kept in order of falling
// count, and per next-context key a growth counter and the index of a child model. The decoder
// and the encoder update it with the same operations in the same order.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

struct SymbolModel {
    /// Symbol of the escape entry; byte values are 0..255.
    static constexpr std::int16_t Escape = -1;
    /// Entries one table can hold; a coder stream never needs more than 257.
    static constexpr std::uint32_t TableSize = 260;
    static constexpr std::uint32_t ChildSlots = 128;
    /// A total of this size or more halves every count at once.
    static constexpr std::uint32_t TotalLimit = 8192;
    /// Numerators of DivideByTotal stay below 2^NumeratorBits.
    static constexpr std::uint32_t NumeratorBits = 30;
    /// ceil(2^(30 + ceil(log2 t)) / t) for each possible total t (index 0 unused).
    static const std::array<std::uint32_t, TotalLimit + 1> Reciprocals;
    /// Entries per group of the running group totals: at 32 nearly every context model is a
    /// single group, and the decoder's searches were fastest (16 and 48 were slower).
    static constexpr std::uint32_t GroupSize = 32;
    static constexpr std::uint32_t Groups = (TableSize + GroupSize - 1) / GroupSize;
    /// Counts below this have their run's first position kept in countsAbove.
    static constexpr std::uint32_t TrackedCounts = 31;

    struct Entry {
        std::uint16_t count;
        std::int16_t symbol;
    };
    struct Child {
        std::uint16_t count; ///< growth counter of the key
        std::int16_t model; ///< pool index of the child model, -1 = none
    };

    std::uint32_t total; ///< sum of the entry counts
    std::uint32_t entries; ///< entries in use
    std::uint32_t reserved[2]; ///< unused by the coder
    Entry symbols[TableSize];
    Child children[ChildSlots];
    /// The sum of the counts of each group of GroupSize entries, so that a search by
    /// cumulative count passes whole groups in one step.
    std::uint16_t groupTotals[Groups + 1];
    /// For each count c below TrackedCounts, the number of entries counting more than c: the
    /// table falls in count, so that is where the run of entries with count c begins, and
    /// where an entry of count c goes when it is counted once more. Long runs of small counts
    /// (the many rare symbols of the root) are thus passed without being walked. The last
    /// word is a spare that a bump of a larger count updates instead, without a branch.
    std::uint16_t countsAbove[TrackedCounts + 1];
    /// One bit per byte value the table holds, so that a search for a missing one ends at
    /// once.
    std::uint32_t present[8];
    /// The index of the escape entry, so that the encoder, which codes and estimates it
    /// often, need not search for it.
    std::uint32_t escape;

    /// Every byte value and the escape with count 1 (bytes 0..255 first, the escape last); no
    /// children. The reserved words are left as they are.
    void Initialise();
    /// A model for a context one byte longer than `parent`'s: the parent's entries that count
    /// at least 16, each with a sixteenth of its count, then the escape with count 1; no
    /// children.
    void InitialiseFrom(const SymbolModel& parent);
    /// Every child slot without growth counted and without a child.
    void ClearChildren();
    /// The index of the first entry holding `symbol`, or -1.
    [[nodiscard]] int LookUpSymbol(int symbol) const;
    /// Counts entry `index` once more and moves it in front of every entry whose count is now
    /// smaller; halves all counts when the total reaches TotalLimit. Returns where it went:
    /// the entries from there up to `index` are the ones that moved.
    inline std::uint32_t BumpSymbol(std::uint32_t index);
    /// The first position of the run of equal counts that ends at entry `index`, for a count
    /// of TrackedCounts or more.
    [[nodiscard]] std::uint32_t RunStart(std::uint32_t index) const;
    /// Moves the entries from `place` up to `index` back by one, keeping the escape's index,
    /// so that entry `index` can go to `place`.
    void MoveBack(std::uint32_t place, std::uint32_t index);
    /// Every entry count becomes (count + 1) / 2, so none reaches 0 and the order holds; the
    /// growth counters are halved too.
    void HalveCounts();
    /// Sums the group totals, finds the runs of small counts, marks the byte values held and
    /// finds the escape afresh, for a table filled by other means.
    void RebuildIndex();
    /// Fills countsAbove from the counts.
    void FindCountRuns();
    /// Whether the table holds `symbol` (the escape it always holds).
    [[nodiscard]] bool Holds(int symbol) const
    {
        return symbol < 0 || (symbol < 256 && (present[symbol >> 5] >> (symbol & 31) & 1) != 0);
    }
    /// Appends `symbol` with count 1 without a halving check. False, with the model unchanged,
    /// when the table is full.
    [[nodiscard]] bool InsertSymbol(int symbol);
    /// The estimated code length in bits of entry `index`: how often its count must double to
    /// reach the total.
    [[nodiscard]] std::uint32_t EstimateCodeLength(std::uint32_t index) const;
    /// The sum of the counts in front of entry `index`.
    [[nodiscard]] std::uint32_t CountsBefore(std::uint32_t index) const;
    /// The index of the first entry holding `symbol` and, in `cum`, the sum of the counts in
    /// front of it; -1 when there is none.
    [[nodiscard]] int FindSymbol(int symbol, std::uint32_t& cum) const;
    /// The index of the escape entry, which every model holds exactly once.
    [[nodiscard]] int FindEscape() const { return static_cast<int>(escape); }
    /// floor(n / total) for n below 2^30 and a total of 1..TotalLimit, by a multiply: the two
    /// divisions by the total in every coded symbol would otherwise be among its slowest
    /// steps. The coders' numerators (a count sum below the total times a range below 2^16,
    /// plus less than the total) stay below 2^30.
    [[nodiscard]] std::uint32_t DivideByTotal(std::uint32_t n) const
    {
        // With l = ceil(log2 total) and m = ceil(2^(30 + l) / total), m * total exceeds
        // 2^(30 + l) by less than 2^l, which makes (n * m) >> (30 + l) exact for every n
        // below 2^30; m fits in 32 bits, so the product is a single 32 x 32 multiply.
        const auto shift = static_cast<std::uint32_t>(NumeratorBits + std::bit_width(total - 1u));
        return static_cast<std::uint32_t>(static_cast<std::uint64_t>(n) * Reciprocals[total] >> shift);
    }
    /// The entry of the target floor(scaled / scale), found without dividing: the entry r with
    /// cum * scale <= scaled < (cum + count[r]) * scale, and that cum; -1 when the target lies
    /// beyond the total. The decoder's target is the code times the total divided by the range,
    /// so a division would otherwise start every coded symbol. `total * scale` must stay
    /// below 2^32.
    [[nodiscard]] inline int FindCumulative(std::uint32_t scaled, std::uint32_t scale, std::uint32_t& cum) const;
};

static_assert(sizeof(SymbolModel) == 16 + 260 * 4 + 128 * 4 + 10 * 2 + 32 * 2 + 8 * 4 + 4,
    "the model is a plain table of fixed layout");

// The two operations of every coded symbol, inline so that the coders' loops keep them in
// registers.

std::uint32_t SymbolModel::BumpSymbol(std::uint32_t index)
{
    const Entry bumped = symbols[index];
    // The table falls in count, so the entries the bumped one passes are those with its old
    // count, right in front of it. Most often there are none, and the entry stays in place.
    const std::uint32_t tracked = bumped.count < TrackedCounts ? bumped.count : TrackedCounts;
    std::uint32_t place = index;
    if (index > 0 && symbols[index - 1].count == bumped.count) {
        place = tracked < TrackedCounts ? countsAbove[tracked] : RunStart(index);
        MoveBack(place, index);
    }
    ++countsAbove[tracked];
    // Only the count at `place` changes: every position behind it still holds the old count.
    symbols[place] = { static_cast<std::uint16_t>(bumped.count + 1), bumped.symbol };
    if (bumped.symbol == Escape)
        escape = place;
    ++groupTotals[place / GroupSize];
    if (++total >= TotalLimit)
        HalveCounts();
    return place;
}

int SymbolModel::FindCumulative(std::uint32_t scaled, std::uint32_t scale, std::uint32_t& cum) const
{
    if (scaled >= total * scale)
        return -1;
    const std::uint32_t groups = (entries + GroupSize - 1) / GroupSize;
    std::uint32_t sum = 0;
    std::uint32_t group = 0;
    // A table of one group (most context models) is searched without its group total, which
    // sits on another cache line.
    while (groups > 1 && scaled >= (sum + groupTotals[group]) * scale) {
        sum += groupTotals[group];
        ++group;
    }
    // The counts add up to the total, so the walk ends at an entry in use.
    const Entry* entry = symbols + group * GroupSize;
    std::uint32_t next = sum + entry->count;
    while (scaled >= next * scale) {
        ++entry;
        next += entry->count;
    }
    cum = next - entry->count;
    return static_cast<int>(entry - symbols);
}
