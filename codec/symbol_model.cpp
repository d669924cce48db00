#include "codec/symbol_model.h"

#include <bit>
#include <cstring>

namespace {

constexpr std::array<std::uint32_t, SymbolModel::TotalLimit + 1> MakeReciprocals()
{
    std::array<std::uint32_t, SymbolModel::TotalLimit + 1> table {};
    for (std::uint32_t total = 1; total <= SymbolModel::TotalLimit; ++total) {
        const std::uint64_t scale = std::uint64_t { 1 } << (SymbolModel::NumeratorBits + std::bit_width(total - 1u));
        table[total] = static_cast<std::uint32_t>((scale + total - 1) / total);
    }
    return table;
}

/// The child slots of a fresh model.
constexpr struct NoChildren {
    SymbolModel::Child slots[SymbolModel::ChildSlots];
    constexpr NoChildren()
        : slots {}
    {
        for (SymbolModel::Child& slot : slots)
            slot = { 0, -1 };
    }
} kNoChildren;

} // namespace

constinit const std::array<std::uint32_t, SymbolModel::TotalLimit + 1> SymbolModel::Reciprocals = MakeReciprocals();

void SymbolModel::Initialise()
{
    total = 257;
    entries = 257;
    for (std::uint32_t i = 0; i < 256; ++i)
        symbols[i] = { 1, static_cast<std::int16_t>(i) };
    symbols[256] = { 1, Escape };
    ClearChildren();
    RebuildIndex();
}

void SymbolModel::InitialiseFrom(const SymbolModel& parent)
{
    // Thousands of models are made in every stream: the index is built as the entries are
    // copied, rather than by a second pass over them.
    for (std::uint16_t& sum : groupTotals)
        sum = 0;
    for (std::uint32_t& bits : present)
        bits = 0;
    std::uint32_t made = 0;
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i < parent.entries; ++i) {
        const Entry& entry = parent.symbols[i];
        const auto count = static_cast<std::uint16_t>(entry.count / 16);
        // Counts fall along the table: after the first one below 16 no entry is taken.
        if (count == 0)
            break;
        if (entry.symbol == Escape)
            continue;
        symbols[made] = { count, entry.symbol };
        groupTotals[made / GroupSize] = static_cast<std::uint16_t>(groupTotals[made / GroupSize] + count);
        present[entry.symbol >> 5] |= 1u << (entry.symbol & 31);
        sum += count;
        ++made;
    }
    // The escape counts 1, no more than any entry taken, so the table still falls in count.
    symbols[made] = { 1, Escape };
    ++groupTotals[made / GroupSize];
    escape = made;
    entries = made + 1;
    total = sum + 1;
    FindCountRuns();
    ClearChildren();
}

void SymbolModel::ClearChildren()
{
    // One copy instead of a store per slot: models are created by the thousand in every
    // stream.
    std::memcpy(children, kNoChildren.slots, sizeof children);
}

void SymbolModel::RebuildIndex()
{
    for (std::uint16_t& sum : groupTotals)
        sum = 0;
    for (std::uint32_t& bits : present)
        bits = 0;
    escape = 0;
    FindCountRuns();
    for (std::uint32_t i = 0; i < entries; ++i) {
        groupTotals[i / GroupSize] = static_cast<std::uint16_t>(groupTotals[i / GroupSize] + symbols[i].count);
        const int symbol = symbols[i].symbol;
        if (symbol >= 0)
            present[symbol >> 5] |= 1u << (symbol & 31);
        else
            escape = i;
    }
}

int SymbolModel::LookUpSymbol(int symbol) const
{
    if (!Holds(symbol))
        return -1;
    for (std::uint32_t i = 0; i < entries; ++i) {
        if (symbols[i].symbol == symbol)
            return static_cast<int>(i);
    }
    return -1;
}

std::uint32_t SymbolModel::RunStart(std::uint32_t index) const
{
    // Runs of large counts are short: they are stepped over.
    const std::uint16_t count = symbols[index].count;
    std::uint32_t place = index;
    while (place > 0 && symbols[place - 1].count == count)
        --place;
    return place;
}

void SymbolModel::MoveBack(std::uint32_t place, std::uint32_t index)
{
    std::memmove(&symbols[place + 1], &symbols[place], (index - place) * sizeof(Entry));
    escape += escape - place < index - place ? 1u : 0u;
}

void SymbolModel::FindCountRuns()
{
    // The table falls in count: the entries counting more than c come first, and fewer of
    // them for each larger c.
    std::uint32_t above = 0;
    countsAbove[TrackedCounts] = 0;
    for (std::uint32_t c = TrackedCounts; c-- > 0;) {
        while (above < entries && symbols[above].count > c)
            ++above;
        countsAbove[c] = static_cast<std::uint16_t>(above);
    }
}

void SymbolModel::HalveCounts()
{
    for (std::uint16_t& sum : groupTotals)
        sum = 0;
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i < entries; ++i) {
        symbols[i].count = static_cast<std::uint16_t>((symbols[i].count + 1) / 2);
        groupTotals[i / GroupSize] = static_cast<std::uint16_t>(groupTotals[i / GroupSize] + symbols[i].count);
        sum += symbols[i].count;
    }
    total = sum;
    FindCountRuns();
    for (Child& child : children)
        child.count = static_cast<std::uint16_t>(child.count / 2);
}

bool SymbolModel::InsertSymbol(int symbol)
{
    if (entries >= TableSize)
        return false;
    symbols[entries] = { 1, static_cast<std::int16_t>(symbol) };
    ++groupTotals[entries / GroupSize];
    ++countsAbove[0];
    if (symbol >= 0)
        present[symbol >> 5] |= 1u << (symbol & 31);
    ++entries;
    ++total;
    return true;
}

std::uint32_t SymbolModel::EstimateCodeLength(std::uint32_t index) const
{
    const std::uint32_t count = symbols[index].count;
    if (count >= total)
        return 0;
    // The smallest n with count << n >= total, without a loop: the difference of the highest
    // set bits, plus one when that doubling still falls short.
    const int n = std::countl_zero(count) - std::countl_zero(total);
    return static_cast<std::uint32_t>(n) + ((count << n) < total ? 1u : 0u);
}

std::uint32_t SymbolModel::CountsBefore(std::uint32_t index) const
{
    const std::uint32_t group = index / GroupSize;
    std::uint32_t sum = 0;
    for (std::uint32_t g = 0; g < group; ++g)
        sum += groupTotals[g];
    for (std::uint32_t i = group * GroupSize; i < index; ++i)
        sum += symbols[i].count;
    return sum;
}

int SymbolModel::FindSymbol(int symbol, std::uint32_t& cum) const
{
    if (!Holds(symbol))
        return -1;
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i < entries; ++i) {
        if (symbols[i].symbol == symbol) {
            cum = sum;
            return static_cast<int>(i);
        }
        sum += symbols[i].count;
    }
    return -1;
}
