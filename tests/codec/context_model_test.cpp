// The model state both coder directions keep in step: descent, history with occurrence lists,
// and the growth of the context tree up to its pool of 2,048 models.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>

#include "codec/context_model.h"

namespace {

std::unique_ptr<ContextModel> Started()
{
    auto model = std::make_unique<ContextModel>();
    EXPECT_TRUE(model->Allocate());
    model->Reset();
    return model;
}

/// A literal as the coder makes it: descend, count it in the model reached, record it, grow.
void Literal(ContextModel& model, std::uint8_t byte)
{
    std::uint32_t depth = 0;
    SymbolModel* node = model.Descend(depth);
    const int index = node->LookUpSymbol(byte);
    if (index >= 0) {
        node->BumpSymbol(static_cast<std::uint32_t>(index));
    } else {
        model.Root().BumpSymbol(static_cast<std::uint32_t>(model.Root().LookUpSymbol(byte)));
        ASSERT_TRUE(node->InsertSymbol(byte));
    }
    model.AppendHistory(byte);
    // The decoder keeps its look-ahead descent unless Grow says the tree changed.
    const std::uint32_t models = model.PoolCount();
    const bool created = model.Grow(*node, depth, byte);
    EXPECT_EQ(created, model.PoolCount() > models) << "Grow reports a new model, and only that";
}

TEST(ContextModel, StartsWithZeroHistoryAndOccurrencesAtZero)
{
    auto model = Started();
    EXPECT_EQ(model->LastByte(), 0);
    EXPECT_EQ(model->Occurrence(0, 1), 0u);
    EXPECT_EQ(model->Occurrence(200, 255), 0u);
    std::uint32_t depth = 7;
    EXPECT_EQ(model->Descend(depth), &model->Root());
    EXPECT_EQ(depth, 0u);
    model->AppendHistory(9);
    model->AppendHistory(200);
    model->AppendHistory(9);
    EXPECT_EQ(model->LastByte(), 9);
    EXPECT_EQ(model->Occurrence(9, 1), 2u);
    EXPECT_EQ(model->Occurrence(9, 2), 0u);
    EXPECT_EQ(model->Occurrence(200, 1), 1u);
    EXPECT_EQ(model->Occurrence(200, 2), 0u) << "an older slot of a written list is still zero";
}

TEST(ContextModel, RootChildCopiesFrequentEntriesDividedBySixteen)
{
    auto model = Started();
    // Root: 'B' counted 40 times in all (39 bumps), 'C' 20 times; then a literal 'A' at the
    // root. Growth at depth 0 has threshold 1, so the child under key 'A' >> 1 = 0x20 is
    // created at once, from the root's entries with count / 16 >= 1: B 40 -> 2, C 20 -> 1,
    // then the escape with 1; total 4. Nothing else (the rest count 1 or 2).
    SymbolModel& root = model->Root();
    for (int i = 0; i < 39; ++i)
        root.BumpSymbol(static_cast<std::uint32_t>(root.LookUpSymbol('B')));
    for (int i = 0; i < 19; ++i)
        root.BumpSymbol(static_cast<std::uint32_t>(root.LookUpSymbol('C')));
    Literal(*model, 'A');
    ASSERT_EQ(model->PoolCount(), 1u);
    EXPECT_EQ(root.children['A' >> 1].model, 0);
    EXPECT_EQ(root.children['A' >> 1].count, 1);
    std::uint32_t depth = 0;
    const SymbolModel* child = model->Descend(depth);
    EXPECT_EQ(depth, 1u);
    ASSERT_EQ(child->entries, 3u);
    EXPECT_EQ(child->symbols[0].symbol, 'B');
    EXPECT_EQ(child->symbols[0].count, 2);
    EXPECT_EQ(child->symbols[1].symbol, 'C');
    EXPECT_EQ(child->symbols[1].count, 1);
    EXPECT_EQ(child->symbols[2].symbol, SymbolModel::Escape);
    EXPECT_EQ(child->total, 4u);
    EXPECT_EQ(child->children[0].model, -1);
}

TEST(ContextModel, DeeperGrowthCountsWhereTheLiteralWasCodedAndGrowsAlongTheNewContext)
{
    // "A" gives the root a child for context "A" (pool 0). In "A x A x ...", every 'x' is
    // coded in that depth-1 model, which counts it under key 'x' >> 3 with threshold 8; every
    // 'A' is coded in the root, whose child for "A" exists already. The eighth 'x' reaches
    // the threshold, and the walk along the new context (newest byte 'x') finds no root child
    // for 'x' >> 1: that model is created. It copies the depth-1 model with counts / 16:
    // 'x' (8) and the escape (2) both drop out, so only a fresh escape is left.
    auto model = Started();
    Literal(*model, 'A');
    ASSERT_EQ(model->PoolCount(), 1u);
    for (std::uint32_t round = 1; round < 8; ++round) {
        Literal(*model, 'x');
        Literal(*model, 'A');
    }
    EXPECT_EQ(model->PoolCount(), 1u);
    Literal(*model, 'x');
    ASSERT_EQ(model->PoolCount(), 2u);
    EXPECT_EQ(model->Root().children['x' >> 1].model, 1);
    std::uint32_t depth = 0;
    const SymbolModel* node = model->Descend(depth);
    EXPECT_EQ(depth, 1u);
    EXPECT_EQ(node->entries, 1u);
    EXPECT_EQ(node->symbols[0].symbol, SymbolModel::Escape);
    EXPECT_EQ(node->total, 1u);
}

TEST(ContextModel, FullPoolStopsGrowthAndDescentGoesOn)
{
    auto model = Started();
    std::mt19937 random(1);
    std::uint32_t literals = 0;
    while (model->PoolCount() < ContextTree::PoolSize && literals < 2000000) {
        Literal(*model, static_cast<std::uint8_t>(random()));
        ++literals;
    }
    ASSERT_EQ(model->PoolCount(), ContextTree::PoolSize);
    for (int i = 0; i < 20000; ++i)
        Literal(*model, static_cast<std::uint8_t>(random()));
    EXPECT_EQ(model->PoolCount(), ContextTree::PoolSize);
    std::uint32_t depth = 0;
    EXPECT_NE(model->Descend(depth), nullptr);
    EXPECT_LE(depth, ContextModel::MaxDepth);
}

/// The deepest model along `context`, found one step at a time through the children.
const SymbolModel* WalkTree(ContextModel& model, std::uint32_t context, std::uint32_t& depth)
{
    const SymbolModel* node = &model.Root();
    for (depth = 0; depth < ContextModel::MaxDepth; ++depth) {
        const int child = node->children[ContextModel::Key(context, depth)].model;
        if (child < 0)
            break;
        node = model.PoolModel(static_cast<std::uint32_t>(child));
    }
    return node;
}

TEST(ContextModel, DescentMatchesAStepByStepWalkAsTheTreeGrowsAndAfterAReset)
{
    auto model = Started();
    // Mostly a small alphabet, which repeats contexts often enough to grow models at every
    // depth, and now and then any byte, which spreads them over the whole tree. The contexts
    // checked come from the same source, so that they run along the models that exist.
    std::mt19937 random(7);
    auto nextByte = [&random]() -> std::uint8_t {
        return static_cast<std::uint8_t>(random() % 8 != 0 ? 'a' + random() % 8 : random());
    };
    auto check = [&model, &nextByte](int contexts) {
        for (int i = 0; i < contexts; ++i) {
            std::uint32_t context = 0;
            for (int k = 0; k < 4; ++k)
                context = ContextModel::NextContext(context, nextByte());
            std::uint32_t depth = 9;
            std::uint32_t walked = 9;
            ASSERT_EQ(model->Descend(context, depth), WalkTree(*model, context, walked)) << std::hex << context;
            ASSERT_EQ(depth, walked) << std::hex << context;
        }
    };
    std::uint32_t deepest = 0;
    std::uint32_t checkedAt = 0;
    for (int literals = 0; model->PoolCount() < ContextTree::PoolSize && literals < 1000000; ++literals) {
        Literal(*model, nextByte());
        std::uint32_t depth = 0;
        (void)model->Descend(depth);
        deepest = std::max(deepest, depth);
        if (model->PoolCount() >= checkedAt + 256) {
            checkedAt = model->PoolCount();
            check(2000);
        }
    }
    EXPECT_GT(model->PoolCount(), 1000u);
    EXPECT_EQ(deepest, ContextModel::MaxDepth);
    check(200000);
    model->Reset();
    check(20000);
    std::uint32_t depth = 9;
    EXPECT_EQ(model->Descend(0x61626364, depth), &model->Root());
    EXPECT_EQ(depth, 0u);
}

} // namespace
