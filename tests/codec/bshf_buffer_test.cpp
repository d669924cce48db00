// The bshf block transform: a pass-phrase-chosen permutation of the 256 bits of each block.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "codec/bshf_buffer.h"

namespace {

std::string Phrase(const TVIBshfBuffer& buffer)
{
    return std::string(buffer.PassPhrase().GetText(), buffer.PassPhrase().GetLength());
}

void SetBit(std::uint8_t* block, std::uint32_t bit) { block[bit / 8] |= static_cast<std::uint8_t>(0x80 >> (bit % 8)); }

/// The output bits of enciphering a block whose only 1 is bit `bit`.
std::set<std::uint32_t> EncipheredBits(TVIBshfBuffer& buffer, std::uint32_t bit)
{
    std::memset(buffer.inputBlock, 0, sizeof buffer.inputBlock);
    SetBit(buffer.inputBlock, bit);
    buffer.EncodeBuffer();
    std::set<std::uint32_t> bits;
    for (std::uint32_t i = 0; i < 256; ++i) {
        if ((buffer.outputBlock[i / 8] & (0x80 >> (i % 8))) != 0)
            bits.insert(i);
    }
    return bits;
}

TEST(BshfBuffer, NullAndEmptyPassPhrasesMeanTheDefault)
{
    TVIBshfBuffer byDefault, byNull, byEmpty;
    ASSERT_TRUE(byDefault.Start(TVIBshfBuffer::DefaultPassPhrase));
    ASSERT_TRUE(byNull.Start(nullptr));
    ASSERT_TRUE(byEmpty.Start(""));
    EXPECT_EQ(Phrase(byNull), Phrase(byDefault));
    EXPECT_EQ(Phrase(byEmpty), Phrase(byDefault));
    EXPECT_EQ(std::strlen(TVIBshfBuffer::DefaultPassPhrase), 1u);
    EXPECT_NE(TVIBshfBuffer::DefaultPassPhrase[0], 0);
}

TEST(BshfBuffer, ShortPassPhrasesAreExtendedTo32Bytes)
{
    TVIBshfBuffer buffer;
    // "A" + 0x1B, L = 2; then p[i] = p[i-1] + p[i mod 2]:
    // p2 = 1B + 41 = 5C, p3 = 5C + 1B = 77, p4 = 77 + 41 = B8, p5 = B8 + 1B = D3.
    ASSERT_TRUE(buffer.Start("A"));
    const std::string extended = Phrase(buffer);
    ASSERT_EQ(extended.size(), 32u);
    EXPECT_EQ(extended.substr(0, 6), std::string("\x41\x1B\x5C\x77\xB8\xD3", 6));

    const std::string phrase31(31, 'q');
    ASSERT_TRUE(buffer.Start(phrase31.c_str()));
    EXPECT_EQ(Phrase(buffer), phrase31 + "\x1B");

    const std::string phrase40(40, 'r');
    ASSERT_TRUE(buffer.Start(phrase40.c_str()));
    EXPECT_EQ(Phrase(buffer), phrase40);
}

TEST(BshfBuffer, ExtensionBytesMayBeZeroAndStillCount)
{
    // 0x80 + 0x80 = 0x100: the byte after the mark wraps to zero, which must not cut the phrase.
    TVIBshfBuffer buffer;
    ASSERT_TRUE(buffer.Start("\x80\x65"));
    // p = 80 65 1B, L = 3: p3 = 1B + 80 = 9B, p4 = 9B + 65 = 100 -> 00.
    const std::string extended = Phrase(buffer);
    ASSERT_EQ(extended.size(), 32u);
    EXPECT_EQ(extended.substr(0, 5), std::string("\x80\x65\x1B\x9B\x00", 5));
}

TEST(BshfBuffer, HandDerivedPositionsIncludingBothCollisionRules)
{
    // Phrase 07 80 80 then 01s (32 bytes), block 0, key position 0:
    // i=0: r = 7 (bit 7 of byte 0).
    // i=1: r = 7 + 0x80 = 135.
    // i=2: r = 135 + 0x80 = 263 mod 256 = 7, used; byte 0 is not full; bit 7 is the last of
    //      its byte, so r = 7 + 9 = 16 (bit 0 of byte 2), free.
    // i=3: r = 16 + 1 = 17, free.
    std::string phrase = "\x07\x80\x80";
    phrase += std::string(29, '\x01');
    TVIBshfBuffer buffer;
    ASSERT_TRUE(buffer.Start(phrase.c_str()));
    EXPECT_EQ(EncipheredBits(buffer, 7), std::set<std::uint32_t> { 0 });
    ASSERT_TRUE(buffer.Start(phrase.c_str()));
    EXPECT_EQ(EncipheredBits(buffer, 135), std::set<std::uint32_t> { 1 });
    ASSERT_TRUE(buffer.Start(phrase.c_str()));
    EXPECT_EQ(EncipheredBits(buffer, 16), std::set<std::uint32_t> { 2 });
    ASSERT_TRUE(buffer.Start(phrase.c_str()));
    EXPECT_EQ(EncipheredBits(buffer, 17), std::set<std::uint32_t> { 3 });

    // Phrase of 32 bytes 0x08: i = 0..30 take bits 8, 16, ..., 248, i = 31 takes 256 mod 256
    // = 0; i = 32 lands on 8 again, byte 1 is not full, the scan moves to bit 9.
    const std::string eights(32, '\x08');
    ASSERT_TRUE(buffer.Start(eights.c_str()));
    EXPECT_EQ(EncipheredBits(buffer, 0), std::set<std::uint32_t> { 31 });
    ASSERT_TRUE(buffer.Start(eights.c_str()));
    EXPECT_EQ(EncipheredBits(buffer, 9), std::set<std::uint32_t> { 32 });
}

TEST(BshfBuffer, PhraseOfOnesRotatesTheBlockByOneBit)
{
    // Every step adds 1, so position i takes bit i + 1 (and the last one bit 0): output bit i
    // is input bit i + 1. The first byte's top bit ends as the last byte's lowest bit.
    const std::string ones(32, '\x01');
    TVIBshfBuffer buffer;
    ASSERT_TRUE(buffer.Start(ones.c_str()));
    std::memset(buffer.inputBlock, 0, sizeof buffer.inputBlock);
    buffer.inputBlock[0] = 0x80;
    buffer.inputBlock[1] = 0x01;
    buffer.EncodeBuffer();
    std::uint8_t expected[32] = {};
    expected[31] = 0x01;
    expected[1] = 0x02; // input bit 15 is output bit 14
    EXPECT_EQ(0, std::memcmp(buffer.outputBlock, expected, 32));
}

TEST(BshfBuffer, DecodeUndoesEncodeAndTheKeyPositionCycles)
{
    for (const char* phrase : { "V", "pass", "a pass phrase that is longer than thirty-two bytes" }) {
        TVIBshfBuffer encoder, decoder;
        ASSERT_TRUE(encoder.Start(phrase));
        ASSERT_TRUE(decoder.Start(phrase));
        const std::uint32_t length = encoder.PassPhrase().GetLength();
        std::set<std::string> blocks;
        for (std::uint32_t block = 0; block < length + 1; ++block) {
            EXPECT_EQ(encoder.KeyPosition(), block % length);
            for (std::uint32_t i = 0; i < 32; ++i)
                encoder.inputBlock[i] = static_cast<std::uint8_t>(i * 37 + block);
            encoder.EncodeBuffer();
            blocks.insert(std::string(reinterpret_cast<const char*>(encoder.outputBlock), 32));
            std::memcpy(decoder.inputBlock, encoder.outputBlock, 32);
            decoder.DecodeBuffer();
            EXPECT_EQ(0, std::memcmp(decoder.outputBlock, encoder.inputBlock, 32)) << phrase << " block " << block;
        }
        EXPECT_EQ(encoder.KeyPosition(), 1u);
        EXPECT_GT(blocks.size(), length / 2) << "the permutation changes with the key position";
    }
}

TEST(BshfBuffer, EveryBitGoesToItsOwnPlace)
{
    // For several phrases and key positions, the 256 single-bit blocks map to 256 different
    // single bits: a permutation.
    for (const char* phrase : { "V", "\xFF\xFF\xFF", "abcdefghijklmnopqrstuvwxyz0123456789" }) {
        TVIBshfBuffer buffer;
        ASSERT_TRUE(buffer.Start(phrase));
        for (std::uint32_t key = 0; key < 3; ++key) {
            std::set<std::uint32_t> targets;
            for (std::uint32_t bit = 0; bit < 256; ++bit) {
                ASSERT_TRUE(buffer.Start(phrase));
                for (std::uint32_t skip = 0; skip < key; ++skip)
                    buffer.EncodeBuffer();
                const std::set<std::uint32_t> out = EncipheredBits(buffer, bit);
                ASSERT_EQ(out.size(), 1u) << "a single 1 bit stays a single 1 bit";
                targets.insert(*out.begin());
            }
            EXPECT_EQ(targets.size(), 256u) << phrase << " key " << key;
        }
        std::memset(buffer.inputBlock, 0, 32);
        buffer.EncodeBuffer();
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.outputBlock), 32), std::string(32, '\0'));
        buffer.DecodeBuffer();
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.outputBlock), 32), std::string(32, '\0'));
    }
}

} // namespace
