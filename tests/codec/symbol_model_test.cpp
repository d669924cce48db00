// The adaptive frequency table shared by the decoder and the encoder.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "codec/symbol_model.h"

namespace {

std::unique_ptr<SymbolModel> Fresh()
{
    auto model = std::make_unique<SymbolModel>();
    model->Initialise();
    return model;
}

TEST(SymbolModel, InitialiseHoldsEveryByteThenTheEscape)
{
    auto model = Fresh();
    EXPECT_EQ(model->total, 257u);
    EXPECT_EQ(model->entries, 257u);
    EXPECT_EQ(model->LookUpSymbol(0), 0);
    EXPECT_EQ(model->LookUpSymbol(255), 255);
    EXPECT_EQ(model->LookUpSymbol(SymbolModel::Escape), 256);
    EXPECT_EQ(model->children[127].model, -1);
    EXPECT_EQ(model->children[0].count, 0);
}

TEST(SymbolModel, BumpMovesPastSmallerCountsOnly)
{
    auto model = Fresh();
    model->BumpSymbol(200); // symbol 200 now 2: in front of all the 1s
    EXPECT_EQ(model->symbols[0].symbol, 200);
    EXPECT_EQ(model->symbols[0].count, 2);
    EXPECT_EQ(model->symbols[1].symbol, 0);
    EXPECT_EQ(model->symbols[201].symbol, 201);
    model->BumpSymbol(model->LookUpSymbol(100)); // also 2: stays behind the equal 200
    EXPECT_EQ(model->symbols[0].symbol, 200);
    EXPECT_EQ(model->symbols[1].symbol, 100);
    EXPECT_EQ(model->total, 259u);
    EXPECT_EQ(model->CountsBefore(2), 4u);
}

TEST(SymbolModel, ReachingTheLimitHalvesAtOnce)
{
    auto model = Fresh();
    model->children[5].count = 9;
    model->BumpSymbol(1); // symbol 1: 2
    model->BumpSymbol(model->LookUpSymbol(2));
    model->BumpSymbol(model->LookUpSymbol(2)); // symbol 2: 3
    // Total 260 now; bump symbol 3 until the total reaches 8,192.
    while (model->total < SymbolModel::TotalLimit - 1)
        model->BumpSymbol(model->LookUpSymbol(3));
    const std::uint32_t countOf3 = model->symbols[model->LookUpSymbol(3)].count;
    EXPECT_EQ(countOf3, 1u + (8191 - 260));
    model->BumpSymbol(model->LookUpSymbol(3));
    // 1 stays 1, 2 becomes 1, 3 becomes 2, the bumped count halves rounding up.
    EXPECT_EQ(model->symbols[model->LookUpSymbol(0)].count, 1);
    EXPECT_EQ(model->symbols[model->LookUpSymbol(1)].count, 1);
    EXPECT_EQ(model->symbols[model->LookUpSymbol(2)].count, 2);
    EXPECT_EQ(model->symbols[model->LookUpSymbol(3)].count, (countOf3 + 1 + 1) / 2);
    EXPECT_EQ(model->children[5].count, 4);
    EXPECT_EQ(model->total, (countOf3 + 2) / 2 + 2 + 255u);
    EXPECT_EQ(model->total, model->CountsBefore(model->entries));
}

TEST(SymbolModel, InsertAppendsWithoutHalvingAndRefusesAFullTable)
{
    SymbolModel model {};
    model.total = 1;
    model.entries = 1;
    model.symbols[0] = { 1, SymbolModel::Escape };
    ASSERT_TRUE(model.InsertSymbol(65));
    EXPECT_EQ(model.symbols[1].symbol, 65);
    EXPECT_EQ(model.total, 2u);
    model.entries = SymbolModel::TableSize;
    EXPECT_FALSE(model.InsertSymbol(66));
    EXPECT_EQ(model.total, 2u);
}

TEST(SymbolModel, CodeLengthCountsDoublingsToTheTotal)
{
    auto model = Fresh(); // every count 1 of 257: 1 -> 512 takes 9 doublings
    EXPECT_EQ(model->EstimateCodeLength(0), 9u);
    model->symbols[0].count = 129; // 129 * 2 = 258 >= 257
    EXPECT_EQ(model->EstimateCodeLength(0), 1u);
    model->symbols[0].count = 257;
    EXPECT_EQ(model->EstimateCodeLength(0), 0u);
    model->total = 256;
    model->symbols[0].count = 1; // exactly 2^8
    EXPECT_EQ(model->EstimateCodeLength(0), 8u);
    model->total = 8191;
    EXPECT_EQ(model->EstimateCodeLength(0), 13u);
}

// The coders divide by the total through a reciprocal; a quotient off by one anywhere would
// silently change every stream. Each total is checked where an error would show first: right
// below and at multiples of the total near the top of the range, and at random numerators.
TEST(SymbolModel, DivisionByTheTotalIsExactForEveryTotalAndNumeratorBelow2To30)
{
    constexpr std::uint32_t Limit = 1u << SymbolModel::NumeratorBits;
    std::mt19937 random(20261213);
    SymbolModel model {};
    for (std::uint32_t total = 1; total <= SymbolModel::TotalLimit; ++total) {
        model.total = total;
        const std::uint32_t top = (Limit - 1) / total;
        for (const std::uint32_t k : { 1u, 2u, top / 2, top - 1, top }) {
            for (const std::uint32_t n : { k * total - 1, k * total, k * total + total - 1 }) {
                if (n < Limit) {
                    ASSERT_EQ(model.DivideByTotal(n), n / total) << n << " / " << total;
                }
            }
        }
        for (int i = 0; i < 16; ++i) {
            const std::uint32_t n = random() % Limit;
            ASSERT_EQ(model.DivideByTotal(n), n / total) << n << " / " << total;
        }
        ASSERT_EQ(model.DivideByTotal(Limit - 1), (Limit - 1) / total) << total;
    }
}

TEST(SymbolModel, SearchesByCountAndBySymbolAgreeWithAWalkThroughEveryChange)
{
    // A model that starts small, takes insertions and many bumps (several halvings among
    // them): after each change its table is the one the plain rule gives (an entry counted
    // once more steps in front of every smaller count, one at a time), and the quick
    // searches answer as a plain walk over the entries.
    SymbolModel model {};
    model.entries = 1;
    model.total = 1;
    model.symbols[0] = { 1, SymbolModel::Escape };
    for (SymbolModel::Child& child : model.children)
        child = { 0, -1 };
    model.RebuildIndex();
    std::vector<SymbolModel::Entry> rule { model.symbols[0] };
    std::mt19937 random(5);
    for (int step = 0; step < 30000; ++step) {
        // The escape (-1) is bumped too, so that it moves through the table. Rare symbols
        // keep long runs of small counts in the table.
        const int symbol = static_cast<int>(random() % 4 == 0 ? random() % 257 : random() % 40) - 1;
        const int index = symbol == SymbolModel::Escape ? model.FindEscape() : model.LookUpSymbol(symbol);
        if (index < 0) {
            ASSERT_TRUE(model.InsertSymbol(symbol));
            rule.push_back({ 1, static_cast<std::int16_t>(symbol) });
        } else {
            model.BumpSymbol(static_cast<std::uint32_t>(index));
            auto i = static_cast<std::size_t>(index);
            ++rule[i].count;
            for (; i > 0 && rule[i - 1].count < rule[i].count; --i)
                std::swap(rule[i - 1], rule[i]);
            std::uint32_t sum = 0;
            for (const SymbolModel::Entry& entry : rule)
                sum += entry.count;
            if (sum >= SymbolModel::TotalLimit) {
                for (SymbolModel::Entry& entry : rule)
                    entry.count = static_cast<std::uint16_t>((entry.count + 1) / 2);
            }
        }
        ASSERT_EQ(model.entries, rule.size());
        for (std::size_t i = 0; i < rule.size(); ++i) {
            ASSERT_EQ(model.symbols[i].count, rule[i].count) << "step " << step << ", entry " << i;
            ASSERT_EQ(model.symbols[i].symbol, rule[i].symbol) << "step " << step << ", entry " << i;
        }
        if (step % 97 != 0)
            continue;
        // Each entry's first and last target, as the decoder asks: scaled by a range.
        constexpr std::uint32_t kRange = 0xB6A3;
        std::uint32_t walked = 0;
        for (std::uint32_t i = 0; i < model.entries; ++i) {
            std::uint32_t cum = 0;
            ASSERT_EQ(model.FindCumulative(walked * kRange, kRange, cum), static_cast<int>(i));
            EXPECT_EQ(cum, walked);
            walked += model.symbols[i].count;
            ASSERT_EQ(model.FindCumulative(walked * kRange - 1, kRange, cum), static_cast<int>(i));
            ASSERT_EQ(model.FindCumulative(walked - 1, 1, cum), static_cast<int>(i));
        }
        EXPECT_EQ(walked, model.total);
        // A child model made from this one: the leading entries that count 16 or more, at a
        // sixteenth, the escape last with 1; its index is the one a full rebuild finds.
        auto child = std::make_unique<SymbolModel>();
        child->InitialiseFrom(model);
        std::vector<SymbolModel::Entry> taken;
        for (const SymbolModel::Entry& entry : rule) {
            if (entry.count < 16)
                break;
            if (entry.symbol != SymbolModel::Escape)
                taken.push_back({ static_cast<std::uint16_t>(entry.count / 16), entry.symbol });
        }
        taken.push_back({ 1, SymbolModel::Escape });
        ASSERT_EQ(child->entries, taken.size());
        std::uint32_t childTotal = 0;
        for (std::size_t i = 0; i < taken.size(); ++i) {
            ASSERT_EQ(child->symbols[i].count, taken[i].count) << "step " << step << ", entry " << i;
            ASSERT_EQ(child->symbols[i].symbol, taken[i].symbol) << "step " << step << ", entry " << i;
            childTotal += taken[i].count;
        }
        EXPECT_EQ(child->total, childTotal);
        auto rebuilt = std::make_unique<SymbolModel>(*child);
        rebuilt->RebuildIndex();
        EXPECT_EQ(0, std::memcmp(rebuilt.get(), child.get(), sizeof(SymbolModel))) << "step " << step;
        for (const SymbolModel::Child& slot : child->children)
            EXPECT_EQ(slot.model, -1);
        std::uint32_t cum = 0;
        EXPECT_EQ(model.FindCumulative(model.total * kRange, kRange, cum), -1);
        for (int value = -1; value < 256; ++value) {
            int held = -1;
            std::uint32_t before = 0;
            for (std::uint32_t i = 0; i < model.entries && held < 0; ++i) {
                held = model.symbols[i].symbol == value ? static_cast<int>(i) : -1;
                before += held < 0 ? model.symbols[i].count : 0;
            }
            EXPECT_EQ(model.Holds(value), held >= 0);
            EXPECT_EQ(value == SymbolModel::Escape ? model.FindEscape() : model.LookUpSymbol(value), held);
            if (held >= 0) {
                EXPECT_EQ(model.CountsBefore(static_cast<std::uint32_t>(held)), before);
                std::uint32_t found = 0;
                EXPECT_EQ(model.FindSymbol(value, found), held);
                EXPECT_EQ(found, before);
            }
        }
    }
}

} // namespace
