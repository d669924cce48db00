/*
 * Folds entry content into the four-byte checksum and compares it with a stored one.
 */
#include "archive/entry_checksum.h"

void EntryChecksum::Fold(const void* data, std::uint32_t count)
{
    const auto* in = static_cast<const std::uint8_t*>(data);
    for (std::uint32_t i = 0; i < count; ++i) {
        bytes[index] ^= in[i];
        // The mask wraps index 3 back to 0, and index carries over from one call to the next.
        index = (index + 1) & (Size - 1);
    }
}

bool EntryChecksum::Equals(const std::uint8_t stored[Size]) const
{
    for (std::uint32_t i = 0; i < Size; ++i) {
        if (bytes[i] != stored[i])
            return false;
    }
    return true;
}
