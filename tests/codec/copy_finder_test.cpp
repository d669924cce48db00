// The encoder's copy search must choose exactly the copy that a plain walk over the recent
// occurrences of the last byte chooses: the chosen copy is part of the stored stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "codec/copy_finder.h"

namespace {

/// The walk as the coding rules state it: for selectors 1 to 255, stop at the first occurrence
/// overwritten since, and keep the longest match, the more recent one among equal lengths.
void PlainWalk(const ContextModel& model, std::uint8_t last, const std::uint8_t* next, std::uint32_t rest,
    std::uint32_t& best, std::uint32_t& bestSelector)
{
    const HistoryWindow& history = model.History();
    best = 0;
    bestSelector = 0;
    for (std::uint32_t selector = 1; selector <= 255; ++selector) {
        const std::uint32_t slot = model.Occurrence(last, selector);
        if (history.bytes[slot] != last)
            break;
        const std::uint32_t limit = std::min(rest, (history.position - slot - 1u) & HistoryWindow::Mask);
        std::uint32_t length = 0;
        while (length < limit && next[length] == history.bytes[(slot + 1 + length) & HistoryWindow::Mask])
            ++length;
        if (length > best) {
            best = length;
            bestSelector = selector;
        }
    }
}

/// Searches before every byte of `data` and compares with the plain walk, then appends the
/// byte. A copy of fewer than two bytes is never coded, so only longer ones must agree.
void ExpectSameCopies(ContextModel& model, CopyFinder& finder, const std::string& data)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    for (std::size_t i = 0; i < data.size(); ++i) {
        const auto rest = static_cast<std::uint32_t>(std::min<std::size_t>(data.size() - i, 255));
        std::uint32_t walked = 0;
        std::uint32_t walkedSelector = 0;
        PlainWalk(model, model.LastByte(), bytes + i, rest, walked, walkedSelector);
        std::uint32_t found = 0;
        std::uint32_t foundSelector = 0;
        finder.Find(model, model.LastByte(), bytes + i, rest, found, foundSelector);
        if (walked >= 2) {
            ASSERT_EQ(found, walked) << "at " << i;
            ASSERT_EQ(foundSelector, walkedSelector) << "at " << i;
        } else {
            ASSERT_LT(found, 2u) << "at " << i;
        }
        model.AppendHistory(bytes[i]);
        finder.Append(model);
    }
}

std::string RandomText(std::size_t size, const std::string& alphabet, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::string text(size, '\0');
    for (char& c : text)
        c = alphabet[random() % alphabet.size()];
    return text;
}

TEST(CopyFinder, ChoosesTheCopyOfThePlainWalk)
{
    // Frequent bytes (every list full of positions still in the history), zeros and runs from
    // the stream's start (the zero history), rare bytes whose old occurrences are overwritten,
    // some by the same byte again (the walk goes on past those), and over 64 KiB in all so
    // that the history wraps several times.
    std::string data = std::string(300, '\0') + RandomText(20000, "ab", 1) + std::string(700, 'z');
    std::string sparse = RandomText(3 * 65536, "abcdefgh", 2);
    for (std::size_t at = 17; at < sparse.size(); at += 65536) {
        sparse.replace(at, 6, "Rpatch");
        sparse.replace(at + 30000, 7, "R\x01patch");
    }
    data += sparse;
    data += RandomText(40000, "the patch coder ", 3) + std::string(3000, '\0')
        + RandomText(30000, std::string("\x00\x01\xFF", 3), 4);

    // Renumbering often, and a second stream in the same tables, must not change a choice.
    auto model = std::make_unique<ContextModel>();
    CopyFinder finder(4 * 65536);
    ASSERT_TRUE(model->Allocate());
    ASSERT_TRUE(finder.Allocate());
    for (int stream = 0; stream < 2; ++stream) {
        SCOPED_TRACE(stream);
        model->Reset();
        finder.Reset();
        ExpectSameCopies(*model, finder, stream == 0 ? data : data.substr(12345));
    }
}

} // namespace
