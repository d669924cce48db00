// The running checksum of a coded archive entry's content.
#pragma once

#include <cstdint>

/// The checksum of a coded entry's content: byte j is the exclusive-or of the content bytes
/// whose position leaves remainder j when divided by 4. An empty entry's is 0, 0, 0, 0.
struct EntryChecksum {
    static constexpr std::uint32_t Size = 4;

    /// Folds `count` content bytes, following those folded before.
    void Fold(const void* data, std::uint32_t count);
    [[nodiscard]] bool Equals(const std::uint8_t stored[Size]) const;

    std::uint8_t bytes[Size] = {};
    std::uint32_t index = 0; ///< the byte the next content byte goes into
};
