#include "codec/context_model.h"

#include <cstring>

#include "npl/heap.h"

namespace {

template <typename Table> bool AllocateTable(Table*& table)
{
    if (table == nullptr)
        table = static_cast<Table*>(nplHeapAllocate(nullptr, sizeof(Table), 0));
    return table != nullptr;
}

template <typename Table> void FreeTable(Table*& table)
{
    nplHeapFree(nullptr, table, 0);
    table = nullptr;
}

} // namespace

ContextModel::~ContextModel()
{
    FreeTable(tree_);
    FreeTable(history_);
    FreeTable(occurrences_);
    FreeTable(matchLengths_);
    FreeTable(selectors_);
    FreeTable(runLengths_);
}

bool ContextModel::Allocate()
{
    // Every table is tried, so a later call only asks for what is still missing.
    bool complete = AllocateTable(tree_);
    complete = AllocateTable(history_) && complete;
    complete = AllocateTable(occurrences_) && complete;
    complete = AllocateTable(matchLengths_) && complete;
    complete = AllocateTable(selectors_) && complete;
    complete = AllocateTable(runLengths_) && complete;
    return complete;
}

void ContextModel::Reset()
{
    std::memset(ring_, 0, sizeof ring_);
    ringIndex_ = 0;
    tree_->poolCount = 0;
    tree_->root.Initialise();
    std::memset(history_, 0, sizeof *history_);
    std::memset(occurrences_->written, 0, sizeof occurrences_->written);
    matchLengths_->Initialise();
    selectors_->Initialise();
    runLengths_->Initialise();
}

const std::uint32_t* ContextModel::OccurrenceSlots(std::uint8_t byte, std::uint32_t& next) const
{
    static const std::uint32_t unwritten[256] = {};
    const OccurrenceLists::List& list = occurrences_->lists[byte];
    next = occurrences_->written[byte] != 0 ? list.next : 0;
    return occurrences_->written[byte] != 0 ? list.slots : unwritten;
}

SymbolModel* ContextModel::Descend(const std::uint8_t ring[4], std::uint32_t ringIndex, std::uint32_t& depth) const
{
    SymbolModel* node = &tree_->root;
    depth = 0;
    while (depth < MaxDepth) {
        const std::uint32_t key = ring[(ringIndex - 1 - depth) & 3] >> KeyShift[depth];
        const int child = node->children[key].model;
        if (child < 0)
            break;
        node = &tree_->pool[child];
        ++depth;
    }
    return node;
}

void ContextModel::AppendHistory(std::uint8_t byte)
{
    ring_[ringIndex_] = byte;
    ringIndex_ = (ringIndex_ + 1) & 3;
    OccurrenceLists::List& list = occurrences_->lists[byte];
    if (occurrences_->written[byte] == 0) {
        std::memset(&list, 0, sizeof list);
        occurrences_->written[byte] = 1;
    }
    list.slots[list.next] = history_->position;
    list.next = (list.next + 1) & 255;
    history_->bytes[history_->position] = byte;
    ++history_->position;
}

void ContextModel::Grow(SymbolModel& node, std::uint32_t depth, std::uint8_t symbol)
{
    if (tree_->poolCount >= ContextTree::PoolSize || depth >= MaxDepth)
        return;
    SymbolModel::Child& counter = node.children[symbol >> KeyShift[depth]];
    ++counter.count;
    if (counter.count < GrowthThreshold[depth])
        return;
    // The new context ends with `symbol`; the first missing model along it is created.
    SymbolModel* parent = &tree_->root;
    for (std::uint32_t j = 0; j <= depth; ++j) {
        SymbolModel::Child& slot = parent->children[ring_[(ringIndex_ - 1 - j) & 3] >> KeyShift[j]];
        if (slot.model >= 0) {
            parent = &tree_->pool[slot.model];
            continue;
        }
        const std::uint32_t index = tree_->poolCount++;
        slot.model = static_cast<std::int16_t>(index);
        SymbolModel& created = tree_->pool[index];
        std::uint32_t entries = 0;
        std::uint32_t total = 0;
        for (std::uint32_t i = 0; i < node.entries; ++i) {
            const SymbolModel::Entry& entry = node.symbols[i];
            const std::uint16_t count = static_cast<std::uint16_t>(entry.count / 16);
            // Counts fall along the table: after the first one below 16 no entry is taken.
            if (count == 0)
                break;
            if (entry.symbol == SymbolModel::Escape)
                continue;
            created.symbols[entries++] = { count, entry.symbol };
            total += count;
        }
        created.symbols[entries++] = { 1, SymbolModel::Escape };
        created.entries = entries;
        created.total = total + 1;
        for (SymbolModel::Child& child : created.children)
            child = { 0, -1 };
        return;
    }
}
