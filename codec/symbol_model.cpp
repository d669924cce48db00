#include "codec/symbol_model.h"

#include <bit>

void SymbolModel::Initialise()
{
    total = 257;
    entries = 257;
    for (std::uint32_t i = 0; i < 256; ++i)
        symbols[i] = { 1, static_cast<std::int16_t>(i) };
    symbols[256] = { 1, Escape };
    for (Child& child : children)
        child = { 0, -1 };
}

int SymbolModel::LookUpSymbol(int symbol) const
{
    for (std::uint32_t i = 0; i < entries; ++i) {
        if (symbols[i].symbol == symbol)
            return static_cast<int>(i);
    }
    return -1;
}

void SymbolModel::BumpSymbol(std::uint32_t index)
{
    const Entry bumped { static_cast<std::uint16_t>(symbols[index].count + 1), symbols[index].symbol };
    // The table falls in count, so the entries the bumped one passes (those with the old count)
    // sit right in front of it.
    std::uint32_t place = index;
    while (place > 0 && symbols[place - 1].count < bumped.count) {
        symbols[place] = symbols[place - 1];
        --place;
    }
    symbols[place] = bumped;
    if (++total >= TotalLimit)
        HalveCounts();
}

void SymbolModel::HalveCounts()
{
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i < entries; ++i) {
        symbols[i].count = static_cast<std::uint16_t>((symbols[i].count + 1) / 2);
        sum += symbols[i].count;
    }
    total = sum;
    for (Child& child : children)
        child.count = static_cast<std::uint16_t>(child.count / 2);
}

bool SymbolModel::InsertSymbol(int symbol)
{
    if (entries >= TableSize)
        return false;
    symbols[entries] = { 1, static_cast<std::int16_t>(symbol) };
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
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i < index; ++i)
        sum += symbols[i].count;
    return sum;
}

int SymbolModel::FindSymbol(int symbol, std::uint32_t& cum) const
{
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

int SymbolModel::FindEscape() const
{
    // Rare symbols sit at the back, and the escape is usually one of them.
    for (std::uint32_t i = entries; i-- > 0;) {
        if (symbols[i].symbol == Escape)
            return static_cast<int>(i);
    }
    return -1;
}

int SymbolModel::FindCumulative(std::uint32_t target, std::uint32_t& cum) const
{
    // Whole groups of eight entries are passed on their sum, without a branch per entry.
    constexpr std::uint32_t Group = 8;
    std::uint32_t sum = 0;
    std::uint32_t i = 0;
    for (; i + Group <= entries; i += Group) {
        std::uint32_t group = 0;
        for (std::uint32_t j = 0; j < Group; ++j)
            group += symbols[i + j].count;
        if (target < sum + group)
            break;
        sum += group;
    }
    for (; i < entries; ++i) {
        const std::uint32_t next = sum + symbols[i].count;
        if (target < next) {
            cum = sum;
            return static_cast<int>(i);
        }
        sum = next;
    }
    return -1;
}
