// The model state that the decoder and the encoder of the model coder keep in step: the tree
// of context models, the last output bytes, the 65,536-byte history with the recent positions
// of each byte value, and the models of copy selectors and lengths. Both directions make
// exactly the same updates here in the same order; a difference loses step at once.
#pragma once

#include <cstdint>
#include <cstring>

#include "codec/symbol_model.h"

/// The root model and a pool of models addressed by index, in one block so that growth never
/// allocates.
struct ContextTree {
    static constexpr std::uint32_t PoolSize = 2048;

    SymbolModel root;
    std::uint32_t poolCount;
    SymbolModel pool[PoolSize];
};

/// The last 65,536 bytes, written cyclically.
struct HistoryWindow {
    static constexpr std::uint32_t Size = 65536;
    static constexpr std::uint32_t Mask = Size - 1;

    std::uint8_t bytes[Size];
    std::uint16_t position; ///< where the next byte goes
};

/// For each byte value the 256 history positions where it was written most recently; the
/// newest sits in slot next - 1. A list not yet written since the start reads as all zeros
/// without being cleared, so that starting a stream costs little. The next-slot indexes and
/// the written marks sit apart from the lists, where every output byte finds them in one
/// small block.
struct OccurrenceLists {
    std::uint32_t slots[256][256];
    std::uint8_t next[256]; ///< the slot the next position of each value goes to
    std::uint8_t written[256]; ///< whether the list of the value holds real slots
};

/// Every table of one coder stream, in one block.
struct ModelTables {
    ContextTree tree;
    /// For every combination of the first three child keys of a context, the deepest model
    /// along them: (depth << 12) | (pool index + 1), 0 for the root. A descent thus starts at
    /// depth 3 in one look-up instead of three dependent steps through the pool, which were
    /// the slowest part of every coded byte.
    std::uint16_t shortcuts[1 << 16];
    HistoryWindow history;
    OccurrenceLists occurrences;
    SymbolModel matchLengths;
    SymbolModel selectors;
    SymbolModel runLengths;
};

class ContextModel {
public:
    /// Depth of the deepest context: the last four bytes.
    static constexpr std::uint32_t MaxDepth = 4;

    ContextModel() = default;
    ContextModel(const ContextModel&) = delete;
    ContextModel& operator=(const ContextModel&) = delete;
    ~ContextModel();

    /// Allocates the tables unless they are there already; false when the heap yields none.
    [[nodiscard]] bool Allocate();
    /// Starts a stream: an empty context, a root without children, a history of zeros whose
    /// every occurrence names position 0, and fresh copy models. The tables must be allocated.
    void Reset();

    /// The deepest existing model along the current context, and its depth.
    [[nodiscard]] SymbolModel* Descend(std::uint32_t& depth) const { return Descend(context_, depth); }
    /// The same descent along another context (for estimates that must leave the state
    /// alone), given as Context() gives it.
    [[nodiscard]] inline SymbolModel* Descend(std::uint32_t context, std::uint32_t& depth) const;
    /// Records an output byte in the context, its occurrence list and the history.
    inline void AppendHistory(std::uint8_t byte);
    /// Records `count` bytes copied from history position `source` (or, for a source of -1,
    /// repeats of the last byte) as AppendHistory does, and writes them to `out`; returns the
    /// source position after them. The positions stay in locals for the whole copy.
    inline std::int32_t AppendCopy(std::int32_t source, std::uint8_t* out, std::uint32_t count);
    /// After a literal `symbol` decoded in `node` at `depth`: counts it under the symbol's key
    /// and, once the key is frequent enough, creates the first missing model along the new
    /// context from `node`'s frequent entries. True when it created one, which may change the
    /// next descent.
    inline bool Grow(SymbolModel& node, std::uint32_t depth, std::uint8_t symbol);

    [[nodiscard]] SymbolModel& Root() { return tables_->tree.root; }
    [[nodiscard]] const SymbolModel& Root() const { return tables_->tree.root; }
    [[nodiscard]] SymbolModel& Selectors() { return tables_->selectors; }
    [[nodiscard]] SymbolModel& MatchLengths() { return tables_->matchLengths; }
    [[nodiscard]] SymbolModel& RunLengths() { return tables_->runLengths; }
    [[nodiscard]] const HistoryWindow& History() const { return tables_->history; }
    [[nodiscard]] std::uint8_t LastByte() const
    {
        return tables_->history.bytes[(tables_->history.position - 1u) & HistoryWindow::Mask];
    }
    /// The history position of the `selector`-th most recent occurrence of `byte` (1 = the
    /// newest).
    [[nodiscard]] std::uint32_t Occurrence(std::uint8_t byte, std::uint32_t selector) const
    {
        const OccurrenceLists& occurrences = tables_->occurrences;
        return occurrences.written[byte] != 0
            ? occurrences.slots[byte][(occurrences.next[byte] - selector) & 255] & HistoryWindow::Mask
            : 0;
    }
    /// The 256 slots of `byte`'s list and, in `next`, its next-slot index.
    [[nodiscard]] const std::uint32_t* OccurrenceSlots(std::uint8_t byte, std::uint32_t& next) const;
    /// The last four output bytes, the newest in the low 8 bits (zeros before the first).
    [[nodiscard]] std::uint32_t Context() const { return context_; }
    /// The context after one more output byte.
    [[nodiscard]] static std::uint32_t NextContext(std::uint32_t context, std::uint8_t byte)
    {
        return context << 8 | byte;
    }
    /// The child key at `depth` along `context`: the byte `depth` places back, shifted.
    [[nodiscard]] static std::uint32_t Key(std::uint32_t context, std::uint32_t depth)
    {
        return (context >> (8 * depth) & 0xFF) >> KeyShift[depth];
    }
    [[nodiscard]] std::uint32_t PoolCount() const { return tables_->tree.poolCount; }
    [[nodiscard]] const SymbolModel* PoolModel(std::uint32_t index) const { return &tables_->tree.pool[index]; }

    /// Right shifts of the context byte that give the child key at each depth.
    static constexpr std::uint32_t KeyShift[MaxDepth] = { 1, 3, 4, 5 };
    /// Depth of the deepest model a shortcut names.
    static constexpr std::uint32_t ShortcutDepth = 3;
    /// A shortcut holds the model's depth from this bit on, its pool index + 1 below it.
    static constexpr std::uint32_t ShortcutDepthShift = 12;
    /// The shortcut of a context: its first three keys (7, 5 and 4 bits) side by side.
    [[nodiscard]] static std::uint32_t ShortcutIndex(std::uint32_t context)
    {
        return Key(context, 0) << 9 | Key(context, 1) << 4 | Key(context, 2);
    }
    /// How many shortcuts share the keys of a model at depth 1, 2 and 3: they lie side by side.
    static constexpr std::uint32_t ShortcutSpan[ShortcutDepth] = { 1u << 9, 1u << 4, 1 };
    /// Growth counts at each depth from which a child model is created.
    static constexpr std::uint32_t GrowthThreshold[MaxDepth] = { 1, 8, 16, 32 };

private:
    /// The occurrence list of `byte`, cleared first if this stream has not written it yet.
    static inline std::uint32_t* WrittenList(OccurrenceLists& occurrences, std::uint8_t byte);
    /// Writes `byte` at history position `position` and lists the position under the byte.
    static inline void Record(ModelTables& tables, std::uint8_t byte, std::uint32_t position);
    /// Creates the first missing model along the current context, a copy of `node`'s
    /// frequent entries, unless it would lie deeper than one below `node`. True when it
    /// created one.
    bool CreateAlongContext(const SymbolModel& node, std::uint32_t depth);

    /// The last four output bytes, kept in one word rather than a ring with an index: every
    /// descent reads all four.
    std::uint32_t context_ = 0;
    ModelTables* tables_ = nullptr;
};

// Every coded byte passes through these; inline, the coders' loops keep them in
// registers.

SymbolModel* ContextModel::Descend(std::uint32_t context, std::uint32_t& depth) const
{
    ContextTree& tree = tables_->tree;
    const std::uint32_t shortcut = tables_->shortcuts[ShortcutIndex(context)];
    depth = shortcut >> ShortcutDepthShift;
    SymbolModel* node = shortcut == 0 ? &tree.root : &tree.pool[(shortcut & ((1u << ShortcutDepthShift) - 1)) - 1];
    // A shortcut short of depth 3 ends at a model without a child along the context.
    if (depth == ShortcutDepth) {
        const int child = node->children[Key(context, ShortcutDepth)].model;
        if (child >= 0) {
            node = &tree.pool[child];
            depth = MaxDepth;
        }
    }
    return node;
}

std::uint32_t* ContextModel::WrittenList(OccurrenceLists& occurrences, std::uint8_t byte)
{
    if (occurrences.written[byte] == 0) {
        std::memset(occurrences.slots[byte], 0, sizeof occurrences.slots[byte]);
        occurrences.next[byte] = 0;
        occurrences.written[byte] = 1;
    }
    return occurrences.slots[byte];
}

void ContextModel::Record(ModelTables& tables, std::uint8_t byte, std::uint32_t position)
{
    WrittenList(tables.occurrences, byte)[tables.occurrences.next[byte]++] = position;
    tables.history.bytes[position] = byte;
}

void ContextModel::AppendHistory(std::uint8_t byte)
{
    context_ = NextContext(context_, byte);
    Record(*tables_, byte, tables_->history.position);
    ++tables_->history.position;
}

std::int32_t ContextModel::AppendCopy(std::int32_t source, std::uint8_t* out, std::uint32_t count)
{
    ModelTables& tables = *tables_;
    std::uint32_t context = context_;
    std::uint32_t position = tables.history.position;
    if (source < 0) {
        // A run of the last byte fills one occurrence list in order: its next-slot index
        // stays in a register instead of going through memory for every byte.
        const std::uint8_t byte = tables.history.bytes[(position - 1u) & HistoryWindow::Mask];
        std::uint32_t* slots = WrittenList(tables.occurrences, byte);
        const std::uint32_t next = tables.occurrences.next[byte];
        for (std::uint32_t i = 0; i < count; ++i) {
            slots[(next + i) & 255] = (position + i) & HistoryWindow::Mask;
            tables.history.bytes[(position + i) & HistoryWindow::Mask] = byte;
        }
        std::memset(out, byte, count);
        for (std::uint32_t i = 0; i < count && i < MaxDepth; ++i)
            context = NextContext(context, byte);
        tables.occurrences.next[byte] = static_cast<std::uint8_t>(next + count);
        position = (position + count) & HistoryWindow::Mask;
    } else {
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t byte = tables.history.bytes[source];
            source = (source + 1) & static_cast<std::int32_t>(HistoryWindow::Mask);
            context = NextContext(context, byte);
            Record(tables, byte, position);
            position = (position + 1) & HistoryWindow::Mask;
            out[i] = byte;
        }
    }
    context_ = context;
    tables.history.position = static_cast<std::uint16_t>(position);
    return source;
}

bool ContextModel::Grow(SymbolModel& node, std::uint32_t depth, std::uint8_t symbol)
{
    if (tables_->tree.poolCount >= ContextTree::PoolSize || depth >= MaxDepth)
        return false;
    SymbolModel::Child& counter = node.children[symbol >> KeyShift[depth]];
    ++counter.count;
    if (counter.count < GrowthThreshold[depth])
        return false;
    return CreateAlongContext(node, depth);
}
