// The encode context: bit writer, arithmetic coder, copy choice and bshf encipherer, checked
// against streams derived by hand from the coding rules.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "codec/bshf_buffer.h"
#include "tests/codec/codec_streams.h"

namespace {

using npl::test::CodecChain;
using npl::test::DecodeStream;
using npl::test::EncodeStream;

/// A sink that takes at most `limit` bytes in all and records what it got.
class LimitedSink : public TOVRAEncodeContext {
public:
    LimitedSink(std::uint32_t size, std::uint32_t limit)
        : TOVRAEncodeContext(size)
        , limit_(limit)
    {
    }
    std::uint32_t WriteNextData(const void* data, std::uint32_t bytes) override
    {
        const std::uint32_t taken = std::min(bytes, limit_ - static_cast<std::uint32_t>(received.size()));
        received.append(static_cast<const char*>(data), taken);
        ++handOvers;
        return taken;
    }
    std::string received;
    int handOvers = 0;

private:
    std::uint32_t limit_;
};

struct Vector {
    const char* name;
    std::string plain;
    std::uint32_t flags;
    std::string stream;
};

TEST(EncodeContext, HandDerivedStreams)
{
    // Notation: low, range and delay in hex; "0 + n ones" is a held-back group.
    const Vector vectors[] = {
        // Nothing coded: the finish writes the zero delay word and the zero low register.
        { "empty", "", 0, std::string(4, '\0') },
        // 'A' = entry 65 of the root (all counts 1, total 257): low = ceil(65 * FFFF / 257) =
        // 40BF, range = FFFF / 257 = FF; 8 shifts push 8 zeros out of the delay word (the
        // first becomes the held-back group, 7 are written); delay 0040, low BF00. Finish:
        // the held-back 0, then 0040 and BF00: 8 zero bits, 0040 BF00, padded to 64 bits.
        { "one literal", "A", 0, std::string("\x00\x00\x40\xBF\x00\x00\x00\x00", 8) },
        // "\0\0" with copies on: the only candidate is a copy of both bytes (selector 1 over
        // the zero history), cost 9 (selector) + 9 (length) + 9 (root escape) = 27, more
        // than the literal estimate 9 + 9 = 18, so a literal 0 at the root (range FF,
        // 7 zeros written). Its growth creates a root child holding only the escape; the
        // second byte escapes there (total 1: no bits) and is coded in the root (count 2 of
        // 258: range 1FA, 7 shifts, 7 zeros). Finish: the held-back 0, delay 0, low 0.
        { "two zeros as literals", std::string(2, '\0'), 1, std::string(8, '\0') },
        // "\0\0\0": copy of 3 after selector 1, cost 27 equal to the literal estimate 27, so
        // the copy wins the tie. Root escape (entry 256, low FF00, range FF, 7 zeros written,
        // delay 00FF, low 0), selector 1 (low FF, range FE, 8 zeros written, delay FF00, low
        // FF00), length 3 (low FF00 + ceil(3 * FE00 / 257) = 101F8: the carry makes delay
        // FF01; range FD; 8 ones leave the delay word and are held back; delay 0101, low
        // F800). Finish: 0 + 8 ones, 0101, F800.
        { "copy on a tie", std::string(3, '\0'), 1, std::string("\x00\x00\xFF\x01\x01\xF8\x00\x00", 8) },
        // The same with 4 bytes: length 4 gives low FF00 + 3F5 = 102F5, delay 0102, low F500.
        { "copy of four", std::string(4, '\0'), 1, std::string("\x00\x00\xFF\x01\x02\xF5\x00\x00", 8) },
        // With repeats on too, the repeat (selector 0, run 4) costs 27 like the copy and wins
        // the tie: selector 0 (low 0, range FE, 8 zeros written, delay FF00), run 4 (low 3F5,
        // no carry; 8 ones held back; delay 0003, low F500). Finish: 0 + 8 ones, 0003, F500.
        { "repeat on a tie", std::string(4, '\0'), 3, std::string("\x00\x00\xFF\x00\x03\xF5\x00\x00", 8) },
    };
    for (const Vector& vector : vectors) {
        SCOPED_TRACE(vector.name);
        const std::string stream = EncodeStream(vector.plain, CodecChain::Model, vector.flags);
        EXPECT_EQ(stream, vector.stream);
        EXPECT_EQ(DecodeStream(stream, CodecChain::Model, vector.plain.size(), 1), vector.plain);
    }
}

TEST(EncodeContext, EveryStreamBeginsWithSixteenZeroBits)
{
    for (const std::string& plain :
        { std::string("\xFF\xFE\xFD"), std::string(5000, '\xEE'), std::string("Velmora") }) {
        for (std::uint32_t flags = 0; flags <= 3; ++flags) {
            const std::string stream = EncodeStream(plain, CodecChain::Model, flags);
            ASSERT_GE(stream.size(), 4u);
            EXPECT_EQ(stream.size() % 4, 0u);
            EXPECT_EQ(stream.substr(0, 2), std::string(2, '\0'));
        }
    }
}

TEST(EncodeContext, ShortHandOverIsReportedAndNothingIsStoredBeyondTheBuffer)
{
    // Text with few copies gives many buffers of 16 bytes; the sink takes 40 bytes in all.
    std::string plain;
    for (int i = 0; i < 3000; ++i)
        plain += static_cast<char>((i * 7919) % 251);
    LimitedSink model(16, 40);
    model.StartModelEncoding(1);
    EXPECT_EQ(model.EncodeModelBytes(plain.data(), static_cast<std::uint32_t>(plain.size())), plain.size());
    EXPECT_EQ(model.FinishModelEncoding(), 1);
    EXPECT_EQ(model.received.size(), 40u);
    const int handOversAtFailure = model.handOvers;
    EXPECT_EQ(model.WriteBits(0xFFFFFFFF, 32), 1) << "the failure stays until the next start";
    EXPECT_EQ(model.handOvers, handOversAtFailure) << "a broken stream is not handed on";

    LimitedSink cipher(16, 40);
    cipher.StartBshfEncoding("key");
    EXPECT_EQ(cipher.EncodeBshfBytes(plain.data(), 100), 64u) << "the block that overflowed the sink counts, no more";
    EXPECT_EQ(cipher.EncodeBshfBytes(plain.data(), 100), 0u);
    EXPECT_EQ(cipher.FinishBshfEncoding(), 1);

    // A new start clears the failure.
    LimitedSink fresh(16, 1000);
    fresh.StartModelEncoding(0);
    EXPECT_EQ(fresh.FinishModelEncoding(), 0);
    EXPECT_EQ(fresh.received, std::string(4, '\0'));
}

TEST(EncodeContext, WithoutSinkEveryHandOverFails)
{
    TOVRAEncodeContext context(64);
    context.StartModelEncoding(1);
    EXPECT_EQ(context.EncodeModelBytes("abc", 3), 3u);
    EXPECT_EQ(context.FinishModelEncoding(), 1);
    TOVRAEncodeContext idle(64);
    EXPECT_EQ(idle.EncodeBytes("abc", 3), 0u);
    EXPECT_EQ(idle.FinishModelEncoding(), 1);
    EXPECT_EQ(idle.FinishBshfEncoding(), 1);
}

TEST(EncodeContext, BitWriterPacksMostSignificantFirstInWholeWords)
{
    LimitedSink sink(8, 100);
    sink.StartModelEncoding(0); // selects nothing to write yet; the bit writer is free to use
    EXPECT_EQ(sink.WriteBits(0xA0000000, 3), 0); // 101
    EXPECT_EQ(sink.WriteBits(0xFFFFFFFF, 32), 0); // 32 ones: completes a word, 3 carry over
    EXPECT_EQ(sink.WriteBits(0x00000000, 29), 0); // completes the second word: buffer full
    EXPECT_EQ(sink.handOvers, 1);
    EXPECT_EQ(sink.WriteBits(0x80000000, 1), 0);
    EXPECT_EQ(sink.FlushBits(), 0);
    EXPECT_EQ(sink.received, std::string("\xBF\xFF\xFF\xFF\xE0\x00\x00\x00\x80\x00\x00\x00", 12));
}

TEST(EncodeContext, LastBlockIsFilledWithTheFillByte)
{
    // Deciphering the padded stream gives the data followed by the fill.
    const std::string stream = EncodeStream("0123456789", CodecChain::Bshf, 0, 0, "fill");
    ASSERT_EQ(stream.size(), 32u);
    const std::string expected = "0123456789" + std::string(22, static_cast<char>(TVIBshfBuffer::FillByte));
    EXPECT_EQ(DecodeStream(stream, CodecChain::Bshf, 32, 32, "fill"), expected);
}

} // namespace
