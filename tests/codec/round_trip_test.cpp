// Every stream the encoder writes decodes to the bytes it was given, whatever the split into
// calls on either side, for every search flag and every chain of coders.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "tests/codec/codec_streams.h"

namespace {

using npl::test::CodecChain;
using npl::test::DecodeStream;
using npl::test::EncodeStream;

std::string RandomBytes(std::size_t size, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random() & 0xFF);
    return bytes;
}

std::string Text(std::size_t size)
{
    static const char* const kWords[] = { "the ", "patch ", "archive ", "holds ", "entries ", "of ", "Velmora ", "and ",
        "its ", "coder\n", "copies ", "bytes " };
    std::mt19937 random(7);
    std::string text;
    while (text.size() < size)
        text += kWords[random() % std::size(kWords)];
    text.resize(size);
    return text;
}

/// Machine-code-like bytes: little-endian words with small offsets and repeated opcodes.
std::string Binary(std::size_t size)
{
    std::mt19937 random(11);
    std::string bytes;
    while (bytes.size() < size) {
        const std::uint32_t word = (random() % 4 == 0) ? random() : (random() % 512);
        bytes += static_cast<char>(0x8B);
        for (int i = 0; i < 4; ++i)
            bytes += static_cast<char>((word >> (8 * i)) & 0xFF);
    }
    bytes.resize(size);
    return bytes;
}

/// Text, zeros, binary, runs and noise after each other, so that copies reach far back and
/// the context tree fills its pool.
std::string Mixed(std::size_t size)
{
    std::string bytes;
    for (std::uint32_t part = 0; bytes.size() < size; ++part) {
        switch (part % 5) {
        case 0:
            bytes += Text(70000 + part * 13);
            break;
        case 1:
            bytes += std::string(3000 + part, '\0');
            break;
        case 2:
            bytes += Binary(50000);
            break;
        case 3:
            bytes += std::string(700, 'z') + std::string(300, 'y');
            break;
        case 4:
            bytes += RandomBytes(20000, part);
            break;
        }
    }
    bytes.resize(size);
    return bytes;
}

struct Input {
    const char* name;
    std::string bytes;
};

const std::vector<Input>& Inputs()
{
    static const std::vector<Input> inputs = {
        { "empty", "" },
        { "one byte", "A" },
        { "zeros", std::string(100000, '\0') },
        { "runs",
            std::string(1000, 'a') + std::string(3, 'b') + std::string(513, 'c') + "d" + std::string(70000, 'e') },
        { "text", Text(200000) },
        { "binary", Binary(150000) },
        { "random", RandomBytes(70000, 3) },
        { "mixed 1 MiB", Mixed(1 << 20) },
    };
    return inputs;
}

TEST(CodecRoundTrip, EveryFlagAndChainDecodesToTheInputInAnySplit)
{
    // Every search flag through the model coder alone, and the archive's flags through the
    // chain of model coder and cipher.
    const struct {
        std::uint32_t flags;
        CodecChain chain;
    } configurations[] = {
        { 0, CodecChain::Model },
        { 1, CodecChain::Model },
        { 2, CodecChain::Model },
        { 3, CodecChain::Model },
        { 1, CodecChain::ModelThenBshf },
    };
    for (const Input& input : Inputs()) {
        for (const auto& configuration : configurations) {
            const CodecChain chain = configuration.chain;
            const std::uint32_t flags = configuration.flags;
            SCOPED_TRACE(std::string(input.name) + " flags " + std::to_string(flags)
                + (chain == CodecChain::Model ? " model" : " model+bshf"));
            int status = -1;
            const std::string whole = EncodeStream(input.bytes, chain, flags, 0, nullptr, &status);
            EXPECT_EQ(status, 0);
            // Requests of 1 byte are slow; the larger inputs get them on a prefix only.
            const std::size_t small = std::min<std::size_t>(input.bytes.size(), 4000);
            EXPECT_EQ(DecodeStream(whole, chain, small, 1), input.bytes.substr(0, small));
            for (const std::size_t request : { std::size_t { 7 }, std::size_t { 65536 }, input.bytes.size() + 1 })
                EXPECT_EQ(DecodeStream(whole, chain, input.bytes.size(), request), input.bytes)
                    << "request " << request;
            // Another split on the encoding side: a copy ends at the end of a call, so the
            // stream may differ, but it decodes the same, in requests of random sizes.
            const std::string split = EncodeStream(input.bytes, chain, flags, 1000);
            EXPECT_EQ(DecodeStream(split, chain, input.bytes.size(), { 5000, 17 }), input.bytes);
            // Same input, same split: the same stream (checked where it is quick).
            if (input.bytes.size() <= 200000) {
                EXPECT_EQ(EncodeStream(input.bytes, chain, flags, 1000), split);
            }
        }
    }
}

TEST(CodecRoundTrip, BshfAloneKeepsEveryByteAndGrowsToWholeBlocks)
{
    for (const Input& input : Inputs()) {
        SCOPED_TRACE(input.name);
        for (const char* phrase : { static_cast<const char*>(nullptr), "a much longer pass phrase of over 32 bytes" }) {
            const std::string stream = EncodeStream(input.bytes, CodecChain::Bshf, 0, 333, phrase);
            EXPECT_EQ(stream.size(), (input.bytes.size() + 31) / 32 * 32);
            EXPECT_EQ(DecodeStream(stream, CodecChain::Bshf, input.bytes.size(), 7, phrase), input.bytes);
        }
    }
}

TEST(CodecRoundTrip, CompressesWhatRepeats)
{
    // Not a ratio target: a coder that stopped modelling would fail these by far.
    EXPECT_LT(EncodeStream(std::string(100000, '\0'), CodecChain::Model, 1).size(), 2000u);
    EXPECT_LT(EncodeStream(Text(200000), CodecChain::Model, 1).size(), 200000u / 4);
    EXPECT_LT(EncodeStream(Text(200000), CodecChain::Model, 0).size(), 200000u / 2);
}

} // namespace
