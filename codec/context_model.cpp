#include "codec/context_model.h"

#include <cstring>

#include "npl/heap.h"

namespace {

/// The heap of the coder's tables. Its first region holds one set, and it keeps its pages
/// when the set is freed: a context that follows another (one per archive entry) finds its
/// tables mapped and warm instead of paying for fresh pages and for unmapping them again.
/// Sets beyond the first, for contexts alive at the same time, go into further regions. The
/// heap lives as long as the process; should it not be made, the global heap serves.
NPLHeap TableHeap()
{
    constexpr std::uint32_t kRegionSlack = 4096;
    constexpr std::uint32_t kRegionSize = (sizeof(ModelTables) + kRegionSlack + 4095) / 4096 * 4096;
    // Blocks of half the grow size or more get regions of their own, which are unmapped on
    // release: the grow size keeps a set of tables below that.
    static const NPLHeap heap = nplHeapCreate(kRegionSize, 2 * kRegionSize, 0, nullptr);
    return heap;
}

} // namespace

ContextModel::~ContextModel()
{
    // A context that never coded with the models (a cipher) has no tables, and must not make
    // the heap just to free nothing.
    if (tables_ != nullptr)
        nplHeapFree(TableHeap(), tables_, 0);
}

bool ContextModel::Allocate()
{
    if (tables_ == nullptr)
        tables_ = static_cast<ModelTables*>(nplHeapAllocate(TableHeap(), sizeof(ModelTables), 0));
    return tables_ != nullptr;
}

void ContextModel::Reset()
{
    context_ = 0;
    tables_->tree.poolCount = 0;
    std::memset(tables_->shortcuts, 0, sizeof tables_->shortcuts);
    tables_->tree.root.Initialise();
    std::memset(&tables_->history, 0, sizeof tables_->history);
    std::memset(tables_->occurrences.written, 0, sizeof tables_->occurrences.written);
    tables_->matchLengths.Initialise();
    tables_->selectors.Initialise();
    tables_->runLengths.Initialise();
}

const std::uint32_t* ContextModel::OccurrenceSlots(std::uint8_t byte, std::uint32_t& next) const
{
    static const std::uint32_t unwritten[256] = {};
    const OccurrenceLists& occurrences = tables_->occurrences;
    next = occurrences.written[byte] != 0 ? occurrences.next[byte] : 0;
    return occurrences.written[byte] != 0 ? occurrences.slots[byte] : unwritten;
}

void ContextModel::CreateAlongContext(const SymbolModel& node, std::uint32_t depth)
{
    // The new context ends with the symbol just coded; the first missing model along it is
    // created.
    ContextTree& tree = tables_->tree;
    SymbolModel* parent = &tree.root;
    for (std::uint32_t j = 0; j <= depth; ++j) {
        SymbolModel::Child& slot = parent->children[Key(context_, j)];
        if (slot.model >= 0) {
            parent = &tree.pool[slot.model];
            continue;
        }
        const std::uint32_t index = tree.poolCount++;
        slot.model = static_cast<std::int16_t>(index);
        // The shortcuts that agree with the new context up to the new model's depth named its
        // parent, which had no children along them; now they name the new model.
        if (j < ShortcutDepth) {
            const std::uint32_t span = ShortcutSpan[j];
            const auto shortcut = static_cast<std::uint16_t>((j + 1) << ShortcutDepthShift | (index + 1));
            std::uint16_t* first = &tables_->shortcuts[ShortcutIndex(context_) & ~(span - 1)];
            for (std::uint32_t i = 0; i < span; ++i)
                first[i] = shortcut;
        }
        SymbolModel& created = tree.pool[index];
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
        created.ClearChildren();
        created.RebuildIndex();
        return;
    }
}
