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

/// FNV-1a over the stream: a short fingerprint of many kilobytes.
std::uint64_t Fingerprint(const std::string& bytes)
{
    std::uint64_t hash = 14695981039346656037u;
    for (const char c : bytes)
        hash = (hash ^ static_cast<std::uint8_t>(c)) * 1099511628211u;
    return hash;
}

TEST(CodecRoundTrip, StreamsStayBitIdentical)
{
    // The coded form is the stored format: a faster coder must write exactly these streams.
    // Recorded from the encoder whose output the hand-derived vectors and the round trips
    // check; every input in one call and in calls of 1000 bytes, for every search flag.
    const struct {
        const char* input;
        std::uint32_t flags;
        std::size_t size;
        std::uint64_t fingerprint;
        std::size_t splitSize;
        std::uint64_t splitFingerprint;
    } recorded[] = {
        { "empty", 0, 4, 0x4d25767f9dce13f5u, 4, 0x4d25767f9dce13f5u },
        { "empty", 1, 4, 0x4d25767f9dce13f5u, 4, 0x4d25767f9dce13f5u },
        { "empty", 2, 4, 0x4d25767f9dce13f5u, 4, 0x4d25767f9dce13f5u },
        { "empty", 3, 4, 0x4d25767f9dce13f5u, 4, 0x4d25767f9dce13f5u },
        { "one byte", 0, 8, 0xd7a1a16b025ef1d8u, 8, 0xd7a1a16b025ef1d8u },
        { "one byte", 1, 8, 0xd7a1a16b025ef1d8u, 8, 0xd7a1a16b025ef1d8u },
        { "one byte", 2, 8, 0xd7a1a16b025ef1d8u, 8, 0xd7a1a16b025ef1d8u },
        { "one byte", 3, 8, 0xd7a1a16b025ef1d8u, 8, 0xd7a1a16b025ef1d8u },
        { "zeros", 0, 16, 0x4d68d57391812628u, 16, 0x4d68d57391812628u },
        { "zeros", 1, 244, 0xd6c0d827c60d8b65u, 324, 0x7c7ca4f6dbb7ba82u },
        { "zeros", 2, 240, 0x15fda579cb7de654u, 280, 0x65adbd7687d06317u },
        { "zeros", 3, 240, 0x15fda579cb7de654u, 280, 0x65adbd7687d06317u },
        { "runs", 0, 32, 0x65cba88ee508cf1bu, 32, 0x65cba88ee508cf1bu },
        { "runs", 1, 260, 0x90c00fa85b752298u, 320, 0xeee2404ef77e0b98u },
        { "runs", 2, 216, 0x34021c021147b891u, 248, 0x6bad097ea625d9f9u },
        { "runs", 3, 216, 0x34021c021147b891u, 248, 0x6bad097ea625d9f9u },
        { "text", 0, 23252, 0x6dcdd23c1880c3a0u, 23252, 0x6dcdd23c1880c3a0u },
        { "text", 1, 25896, 0x0574c4a5289da536u, 26056, 0xc03e84ace0806cb7u },
        { "text", 2, 23252, 0x6dcdd23c1880c3a0u, 23252, 0x6dcdd23c1880c3a0u },
        { "text", 3, 25896, 0x0574c4a5289da536u, 26056, 0xc03e84ace0806cb7u },
        { "binary", 0, 66748, 0x4578185dfab92cc0u, 66748, 0x4578185dfab92cc0u },
        { "binary", 1, 66752, 0x09a16bb6c0f3d608u, 66752, 0x09a16bb6c0f3d608u },
        { "binary", 2, 66748, 0x4578185dfab92cc0u, 66748, 0x4578185dfab92cc0u },
        { "binary", 3, 66752, 0x09a16bb6c0f3d608u, 66752, 0x09a16bb6c0f3d608u },
        { "random", 0, 75760, 0x8a9c5aa123447b39u, 75760, 0x8a9c5aa123447b39u },
        { "random", 1, 75760, 0x8a9c5aa123447b39u, 75760, 0x8a9c5aa123447b39u },
        { "random", 2, 75760, 0x8a9c5aa123447b39u, 75760, 0x8a9c5aa123447b39u },
        { "random", 3, 75760, 0x8a9c5aa123447b39u, 75760, 0x8a9c5aa123447b39u },
        { "mixed 1 MiB", 0, 357136, 0xda13efdc065fc784u, 357136, 0xda13efdc065fc784u },
        { "mixed 1 MiB", 1, 379092, 0x354b136836eb3e62u, 378732, 0xe92b98ac687a9aedu },
        { "mixed 1 MiB", 2, 354908, 0xbe76df1937ec3af9u, 354984, 0xc37ffde653971a94u },
        { "mixed 1 MiB", 3, 378520, 0x8236bd0f3d6d4b26u, 376744, 0x7c2de74a06f967c9u },
    };
    std::size_t next = 0;
    for (const Input& input : Inputs()) {
        for (std::uint32_t flags = 0; flags <= 3; ++flags) {
            const std::string whole = EncodeStream(input.bytes, CodecChain::Model, flags);
            const std::string split = EncodeStream(input.bytes, CodecChain::Model, flags, 1000);
            ASSERT_LT(next, std::size(recorded));
            const auto& expected = recorded[next++];
            SCOPED_TRACE(std::string(input.name) + " flags " + std::to_string(flags));
            EXPECT_STREQ(expected.input, input.name);
            EXPECT_EQ(expected.flags, flags);
            EXPECT_EQ(whole.size(), expected.size);
            EXPECT_EQ(Fingerprint(whole), expected.fingerprint);
            EXPECT_EQ(split.size(), expected.splitSize);
            EXPECT_EQ(Fingerprint(split), expected.splitFingerprint);
        }
    }
    EXPECT_EQ(next, std::size(recorded));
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
