// SHA-256 from the system against the standard's published digests, whole and in pieces that
// cut the 64-byte blocks at every awkward place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "npl/platform/sha256.h"

namespace {

std::string Hex(const npl::platform::Sha256Digest& digest)
{
    std::string text;
    char pair[3];
    for (std::uint8_t byte : digest) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

struct Vector {
    const char* what;
    std::string message;
    const char* digest;
};

const Vector kVectors[] = {
    { "empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
    { "abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
    { "448 bits, the padding spills into a second block", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
        "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1" },
    { "one million a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0" },
};

TEST(Sha256Test, PublishedDigestsInOneCall)
{
    for (const Vector& v : kVectors) {
        npl::platform::Sha256Digest digest {};
        ASSERT_TRUE(npl::platform::ComputeSha256(v.message.data(), v.message.size(), &digest)) << v.what;
        EXPECT_EQ(Hex(digest), v.digest) << v.what;
    }
}

// Pieces of 1, 63, 64 and 65 bytes: each crosses the block boundary differently, and the
// digest must not depend on how the bytes were handed over.
TEST(Sha256Test, PiecesGiveTheSameDigest)
{
    for (std::size_t piece : { 1u, 63u, 64u, 65u, 4096u }) {
        for (const Vector& v : kVectors) {
            npl::platform::Sha256 hash;
            for (std::size_t at = 0; at < v.message.size(); at += piece)
                ASSERT_TRUE(hash.Update(v.message.data() + at, std::min(piece, v.message.size() - at)));
            ASSERT_TRUE(hash.Update(nullptr, 0));
            npl::platform::Sha256Digest digest {};
            ASSERT_TRUE(hash.Finish(&digest));
            EXPECT_EQ(Hex(digest), v.digest) << v.what << " in pieces of " << piece;
        }
    }
}

// After Finish the object takes nothing more and leaves the caller's digest alone.
TEST(Sha256Test, FinishedHashRefusesMore)
{
    npl::platform::Sha256 hash;
    ASSERT_TRUE(hash.Update("abc", 3));
    npl::platform::Sha256Digest digest {};
    ASSERT_TRUE(hash.Finish(&digest));
    EXPECT_FALSE(hash.Update("d", 1));
    npl::platform::Sha256Digest untouched {};
    untouched.fill(0x5A);
    EXPECT_FALSE(hash.Finish(&untouched));
    EXPECT_EQ(untouched[0], 0x5A);
    EXPECT_EQ(untouched[31], 0x5A);
}

} // namespace
