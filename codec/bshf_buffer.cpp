#include "codec/bshf_buffer.h"

#include <cstring>

NPL_DEFINE_CLASS(TVIBshfBuffer, NPLObject, "TVIBshfBuffer")

namespace {

/// Pass phrases shorter than this are extended to it.
constexpr std::uint32_t MinimumPassPhrase = 32;
/// The first byte appended to a short pass phrase.
constexpr char ExtensionMark = 0x1B;

/// Bit b of a block is bit 0x80 >> (b mod 8) of byte b / 8: most significant bit first.
inline bool TestBit(const std::uint8_t* block, std::uint32_t bit)
{
    return (block[bit >> 3] & (0x80u >> (bit & 7))) != 0;
}
inline void SetBit(std::uint8_t* block, std::uint32_t bit)
{
    block[bit >> 3] |= static_cast<std::uint8_t>(0x80u >> (bit & 7));
}

} // namespace

bool TVIBshfBuffer::Start(const char* passPhrase)
{
    keyPosition_ = 0;
    const char* text = passPhrase != nullptr && passPhrase[0] != 0 ? passPhrase : DefaultPassPhrase;
    if (!passPhrase_.Assign(text))
        return false;
    if (passPhrase_.GetLength() >= MinimumPassPhrase)
        return true;
    // Each further byte is the sum of the one before it and one from the start of the
    // extended phrase; the bytes may be zero, so the length, not the terminator, counts.
    if (!passPhrase_.Append(ExtensionMark))
        return false;
    const std::uint32_t length = passPhrase_.GetLength();
    for (std::uint32_t i = length; i < MinimumPassPhrase; ++i) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(passPhrase_.GetText());
        const auto next = static_cast<char>((p[i - 1] + p[i % length]) & 0xFF);
        if (!passPhrase_.Append(next))
            return false;
    }
    return true;
}

void TVIBshfBuffer::NextPermutation(std::uint8_t order[256])
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(passPhrase_.GetText());
    const std::uint32_t length = passPhrase_.GetLength();
    std::uint32_t k = keyPosition_;
    if (length == 0) {
        // Only a failed Start leaves no pass phrase: every position in order.
        for (std::uint32_t i = 0; i < 256; ++i)
            order[i] = static_cast<std::uint8_t>(i);
        return;
    }
    if (k >= length)
        k = 0;
    keyPosition_ = k + 1 < length ? k + 1 : 0;

    std::memset(usedBits_, 0, sizeof usedBits_);
    std::uint32_t r = 0;
    for (std::uint32_t i = 0; i < 256; ++i) {
        r = (r + p[k]) & 255;
        k = k + 1 < length ? k + 1 : 0;
        // A full byte is passed over whole (same bit, next byte); then the scan goes bit by
        // bit, jumping from bit 7 over the following byte to bit 0 of the byte after it.
        while (usedBits_[r >> 3] == 0xFF)
            r = (r + 8) & 255;
        while (TestBit(usedBits_, r))
            r = (r & 7) == 7 ? (r + 9) & 255 : r + 1;
        SetBit(usedBits_, r);
        order[i] = static_cast<std::uint8_t>(r);
    }
}

void TVIBshfBuffer::EncodeBuffer() { Transform(true); }

void TVIBshfBuffer::DecodeBuffer() { Transform(false); }

void TVIBshfBuffer::Transform(bool encipher)
{
    std::uint8_t order[256];
    NextPermutation(order);
    std::memset(outputBlock, 0, sizeof outputBlock);
    if (passPhrase_.GetLength() == 0)
        return;
    // Enciphering gathers bit order[i] into bit i; deciphering puts bit i back at order[i].
    for (std::uint32_t i = 0; i < 256; ++i) {
        const std::uint32_t from = encipher ? order[i] : i;
        const std::uint32_t to = encipher ? i : order[i];
        if (TestBit(inputBlock, from))
            SetBit(outputBlock, to);
    }
}
