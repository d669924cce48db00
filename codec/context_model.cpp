#include "codec/context_model.h"

#include <cstring>

#include "codec/table_heap.h"

namespace {

NPLHeap TableHeap() { return CoderTableHeap<sizeof(ModelTables)>(); }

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

bool ContextModel::CreateAlongContext(const SymbolModel& node, std::uint32_t depth)
{
    // The new context ends with the symbol just coded. A model exists only under its parent,
    // so the first missing model along the context is the child of the deepest one there,
    // which the shortcuts find without walking down from the root.
    std::uint32_t missing = 0;
    SymbolModel* parent = Descend(context_, missing);
    if (missing > depth)
        return false;
    ContextTree& tree = tables_->tree;
    const std::uint32_t index = tree.poolCount++;
    parent->children[Key(context_, missing)].model = static_cast<std::int16_t>(index);
    // The shortcuts that agree with the new context up to the new model's depth named its
    // parent, which had no children along them; now they name the new model.
    if (missing < ShortcutDepth) {
        const std::uint32_t span = ShortcutSpan[missing];
        const auto shortcut = static_cast<std::uint16_t>((missing + 1) << ShortcutDepthShift | (index + 1));
        std::uint16_t* first = &tables_->shortcuts[ShortcutIndex(context_) & ~(span - 1)];
        for (std::uint32_t i = 0; i < span; ++i)
            first[i] = shortcut;
    }
    tree.pool[index].InitialiseFrom(node);
    return true;
}
