// Random bytes coded with every chain and search flag in random pieces: encoding twice gives
// the same stream, and decoding it in random requests gives the bytes back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tests/codec/codec_streams.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using npl::test::CodecChain;
    if (size < 3)
        return 0;
    // Byte 0: flags, chain and pass phrase; bytes 1 and 2: the piece and request sizes.
    const std::uint32_t flags = data[0] & 3;
    const CodecChain chains[] = { CodecChain::Model, CodecChain::Bshf, CodecChain::ModelThenBshf };
    const CodecChain chain = chains[(data[0] >> 2) % 3];
    const char* const phrases[] = { nullptr, "round", "a pass phrase longer than thirty-two bytes" };
    const char* phrase = phrases[(data[0] >> 4) % 3];
    const std::string plain(reinterpret_cast<const char*>(data) + 3, size - 3);

    const npl::test::Pieces pieces { 1u + data[1] * 8u, data[1] + 1u };
    int status = -1;
    const std::string stream = npl::test::EncodeStream(plain, chain, flags, pieces, phrase, &status);
    if (status != 0 || npl::test::EncodeStream(plain, chain, flags, pieces, phrase) != stream)
        std::abort();
    std::string decoded
        = npl::test::DecodeStream(stream, chain, plain.size(), { 1u + data[2] * 64u, data[2] + 1u }, phrase);
    if (decoded != plain)
        std::abort();
    return 0;
}
