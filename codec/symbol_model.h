// The adaptive frequency table of the model coder: symbol entries kept in order of falling
// count, and per next-context key a growth counter and the index of a child model. The decoder
// and the encoder update it with the same operations in the same order.
#pragma once

#include <cstdint>

struct SymbolModel {
    /// Symbol of the escape entry; byte values are 0..255.
    static constexpr std::int16_t Escape = -1;
    /// Entries one table can hold; a coder stream never needs more than 257.
    static constexpr std::uint32_t TableSize = 260;
    static constexpr std::uint32_t ChildSlots = 128;
    /// A total of this size or more halves every count at once.
    static constexpr std::uint32_t TotalLimit = 8192;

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

    /// Every byte value and the escape with count 1 (bytes 0..255 first, the escape last); no
    /// children. The reserved words are left as they are.
    void Initialise();
    /// The index of the first entry holding `symbol`, or -1.
    [[nodiscard]] int LookUpSymbol(int symbol) const;
    /// Counts entry `index` once more and moves it in front of every entry whose count is now
    /// smaller; halves all counts when the total reaches TotalLimit.
    void BumpSymbol(std::uint32_t index);
    /// Every entry count becomes (count + 1) / 2, so none reaches 0 and the order holds; the
    /// growth counters are halved too.
    void HalveCounts();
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
    [[nodiscard]] int FindEscape() const;
    /// The first entry whose counts, summed from the front, pass `target`: the entry r with
    /// cum <= target < cum + count[r], and that cum; -1 when the target lies beyond the total.
    [[nodiscard]] int FindCumulative(std::uint32_t target, std::uint32_t& cum) const;
};

static_assert(sizeof(SymbolModel) == 16 + 260 * 4 + 128 * 4, "the model is a plain table of fixed layout");
