// The decode context: word loading, the model decoder's edges and its behaviour on damaged
// streams, the bshf decipherer's blocks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "file/raw_file.h"
#include "tests/codec/codec_streams.h"
#include "tests/support/temp_folder.h"

namespace {

using npl::test::CodecChain;
using npl::test::DecodeStream;
using npl::test::EncodeStream;

/// A decode context fed from a string, which notes whether it was asked for data after it
/// had handed out its last byte.
class StringSource : public TOVRADecodeContext {
public:
    explicit StringSource(std::string bytes, std::uint32_t size = 65536)
        : TOVRADecodeContext(size)
        , bytes_(std::move(bytes))
    {
    }
    std::uint32_t ReadNextData(void* buffer, std::uint32_t count) override
    {
        if (at_ == bytes_.size())
            askedWhenDry = true;
        const auto taken = static_cast<std::uint32_t>(std::min<std::size_t>(count, bytes_.size() - at_));
        std::memcpy(buffer, bytes_.data() + at_, taken);
        at_ += taken;
        return taken;
    }
    bool askedWhenDry = false;

private:
    std::string bytes_;
    std::size_t at_ = 0;
};

std::string Decode(TOVRADecodeContext& context, std::size_t length)
{
    std::string plain(length, '\0');
    plain.resize(context.DecodeBytes(plain.data(), static_cast<std::uint32_t>(length)));
    return plain;
}

TEST(DecodeContext, ReadBitsTakesWholeWordsWithZeroFill)
{
    StringSource source(std::string("\x12\x34\x56\x78\x9A\xBC", 6));
    EXPECT_EQ(source.ReadBits(8), 0x12u);
    EXPECT_EQ(source.ReadBits(28), 0x3456789u); // 24 bits of the first word, 4 of the second
    EXPECT_EQ(source.ReadBits(28), 0xABC0000u); // the missing two bytes read as zeros
    EXPECT_EQ(source.ReadBits(1), 0u);
    EXPECT_TRUE(source.askedWhenDry);
}

TEST(DecodeContext, EmptySourceGivesNothing)
{
    StringSource source("");
    source.StartModelDecoding();
    char out[4];
    EXPECT_EQ(source.DecodeModelBytes(out, 4), 0u);
    EXPECT_EQ(source.DecodeModelBytes(out, 4), 0u);
}

TEST(DecodeContext, NoSourceGivesNothing)
{
    TOVRADecodeContext context(64);
    context.StartModelDecoding();
    char out[4];
    EXPECT_EQ(context.DecodeBytes(out, 4), 0u);
    context.StartBshfDecoding(nullptr);
    EXPECT_EQ(context.DecodeBytes(out, 4), 0u);
    TOVRADecodeContext idle(64);
    EXPECT_EQ(idle.DecodeBytes(out, 4), 0u) << "no decoder selected";
}

TEST(DecodeContext, ZeroRequestChangesNothingAndCopiesCarryOver)
{
    // 600 zeros: copies of up to 255 bytes, so requests of 100 cut through them.
    const std::string plain(600, '\0');
    const std::string stream = EncodeStream(plain, CodecChain::Model, 1);
    StringSource source(stream);
    source.StartModelDecoding();
    std::string got;
    for (int i = 0; i < 6; ++i) {
        char out[100];
        EXPECT_EQ(source.DecodeModelBytes(out, 0), 0u);
        ASSERT_EQ(source.DecodeModelBytes(out, 100), 100u);
        got.append(out, 100);
    }
    EXPECT_EQ(got, plain);
}

TEST(DecodeContext, SourceNotWholeWordsReadsAsZeroFilled)
{
    // "A" codes as 00 00 40 BF 00 00 00 00; its last symbol needs 8 bits of the second word.
    const std::string stream("\x00\x00\x40\xBF\x00\x00\x00\x00", 8);
    StringSource cut(stream.substr(0, 5));
    cut.StartModelDecoding();
    EXPECT_EQ(Decode(cut, 1), "A");
    // Without any of the second word, those 8 bits are missing: the symbol fails.
    StringSource shorter(stream.substr(0, 4));
    shorter.StartModelDecoding();
    EXPECT_EQ(Decode(shorter, 1), "");
}

TEST(DecodeContext, StreamEndingOnAWordBoundaryDecodesFromAFileThatEndsThere)
{
    // A run of one byte value coded as literals: its symbol soon needs no new bits. Among
    // these lengths some streams end exactly where a word ends while the last symbol needs no
    // bits; the decoder then finds the source dry at the load before that symbol.
    npl::test::TempFolder folder;
    int boundaryCases = 0;
    for (std::size_t length = 1; length <= 400; ++length) {
        const std::string plain(length, 'x');
        const std::string stream = EncodeStream(plain, CodecChain::Model, 0);
        StringSource probe(stream);
        probe.StartModelDecoding();
        ASSERT_EQ(Decode(probe, length), plain) << length;
        if (!probe.askedWhenDry)
            continue;
        ++boundaryCases;
        // The same stream as the very last bytes of a disk file.
        const std::string path = folder.Narrow("stream" + std::to_string(length));
        npl::test::WriteWholeFile(path, stream);
        ERawFile file;
        ASSERT_EQ(file.Open(path.c_str(), NPLFileObject::modeRead), 0);
        TOVRADecodeContext context(65536);
        context.SetSourceFile(&file);
        context.StartModelDecoding();
        EXPECT_EQ(Decode(context, length), plain) << length;
    }
    EXPECT_GT(boundaryCases, 0) << "no stream of the table ends on a word boundary";
}

TEST(DecodeContext, DamagedStreamsEndShortWithoutHarm)
{
    // Flipped bits, cut streams and plain noise: decoding ends (short or not), in any request
    // size, and a later call after the end gives nothing more than the first did.
    std::string plain;
    for (int i = 0; i < 20000; ++i)
        plain += static_cast<char>("Velmora patch "[i % 14] + (i / 1000));
    for (const CodecChain chain : { CodecChain::Model, CodecChain::ModelThenBshf }) {
        const std::string stream = EncodeStream(plain, chain, 3, 0, "key");
        std::mt19937 random(5);
        for (int round = 0; round < 40; ++round) {
            std::string damaged = stream;
            const std::size_t at = random() % damaged.size();
            damaged[at] = static_cast<char>(damaged[at] ^ (1 << (random() % 8)));
            if (round % 4 == 0)
                damaged.resize(random() % damaged.size());
            if (round % 10 == 0) {
                for (char& c : damaged)
                    c = static_cast<char>(random());
            }
            const std::string got = DecodeStream(damaged, chain, plain.size() + 100, 1 + random() % 5000, "key");
            EXPECT_LE(got.size(), plain.size() + 100);
        }
        // A wrong pass phrase is damage too.
        if (chain == CodecChain::ModelThenBshf) {
            EXPECT_NE(DecodeStream(stream, chain, plain.size(), 4096, "yek"), plain);
        }
    }
}

TEST(DecodeContext, BshfGivesWholeBlocksOnly)
{
    const std::string plain(40, 'b');
    const std::string stream = EncodeStream(plain, CodecChain::Bshf, 0);
    ASSERT_EQ(stream.size(), 64u);
    StringSource source(stream.substr(0, 40), 20);
    source.StartBshfDecoding(nullptr);
    EXPECT_EQ(Decode(source, 40), std::string(32, 'b'));
    EXPECT_EQ(Decode(source, 40), "");
}

TEST(DecodeContext, ChainedContextsPullThroughEachOther)
{
    const std::string plain = "chained " + std::string(3000, 'c') + " contexts";
    const std::string stream = EncodeStream(plain, CodecChain::ModelThenBshf, 1, 0, "phrase");
    StringSource cipher(stream);
    cipher.StartBshfDecoding("phrase");
    TOVRADecodeContext model(65536);
    model.SetSourceContext(&cipher);
    model.StartModelDecoding();
    EXPECT_EQ(Decode(model, plain.size()), plain);
}

} // namespace
