// The bshf block cipher: moves the 256 bits of every 32-byte block to places chosen by a pass
// phrase. The decode and encode contexts own one each, fill its input block, run one transform
// and take the output block.
#pragma once

#include <cstdint>

#include "npl/object/object.h"
#include "npl/text/string.h"

class TVIBshfBuffer : public NPLObject {
    NPL_DECLARE_CLASS(NPLObject)

public:
    static constexpr std::uint32_t BlockSize = 32;
    /// The pass phrase of a stream started without one (null or empty). One printable
    /// character, so that it survives as 8-bit text; readers and writers must agree on it.
    static constexpr char DefaultPassPhrase[] = "V";
    /// The byte that completes the last block of an enciphered stream; readers drop it. Zero,
    /// like the fill of the coder's word loader, so that a model decoder reading past its
    /// code sees the same bits either way.
    static constexpr std::uint8_t FillByte = 0x00;

    /// The pass phrase used and the key position at the start of a stream, as for Start.
    TVIBshfBuffer() = default;

    /// Starts a stream: the pass phrase becomes `passPhrase` (the default when null or empty),
    /// extended to 32 bytes when shorter, and the key position 0. False when memory for the
    /// pass phrase runs out; transforms then leave their output block zero.
    [[nodiscard]] bool Start(const char* passPhrase);

    /// Enciphers the input block into the output block and moves on to the next key position.
    void EncodeBuffer();
    /// Deciphers the input block into the output block and moves on to the next key position.
    void DecodeBuffer();

    [[nodiscard]] const EString& PassPhrase() const { return passPhrase_; }
    [[nodiscard]] std::uint32_t KeyPosition() const { return keyPosition_; }

    std::uint8_t outputBlock[BlockSize] = {};
    std::uint8_t inputBlock[BlockSize] = {};

private:
    /// The bit positions of one block in the order the key stream chooses them, starting at
    /// the current key position, which then moves on by one.
    void NextPermutation(std::uint8_t order[256]);
    /// One block in either direction with the next permutation.
    void Transform(bool encipher);

    EString passPhrase_;
    std::uint32_t keyPosition_ = 0;
    std::uint8_t usedBits_[BlockSize] = {};
};
