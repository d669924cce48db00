// Random bytes coded with every chain and search flag in random pieces: encoding twice gives
// the same stream, and decoding it in random requests gives the bytes back. The contexts'
// buffers are the archive's sizes or drawn from 1 to 512 bytes, so that short inputs (scripts/fuzz
// bounds them, to keep each run quick) still fill buffers and hand them over many times; the
// second encoding always uses the archive's buffer, so the stream must not depend on the
// buffer size either.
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
    // Byte 0: flags, chain, pass phrase and buffer sizes; bytes 1 and 2: the piece and request
    // sizes.
    const std::uint32_t flags = data[0] & 3;
    const CodecChain chains[] = { CodecChain::Model, CodecChain::Bshf, CodecChain::ModelThenBshf };
    const CodecChain chain = chains[(data[0] >> 2) % 3];
    const char* const phrases[] = { nullptr, "round", "a pass phrase longer than thirty-two bytes" };
    const char* phrase = phrases[(data[0] >> 4) % 3];
    // 0 stands for the archive's buffers; otherwise sizes drawn from bytes 1 and 2 (the contexts
    // round them up to whole words).
    const std::uint32_t sizes = data[0] >> 6;
    const std::uint32_t encodeBuffer = sizes == 0 ? npl::test::kEncodeBufferSize : 1u + data[1] % (64u << sizes);
    const std::uint32_t decodeBuffer = sizes == 0 ? npl::test::kDecodeBufferSize : 1u + data[2] % (64u << sizes);
    const std::string plain(reinterpret_cast<const char*>(data) + 3, size - 3);

    const npl::test::Pieces pieces { 1u + data[1] * 8u, data[1] + 1u };
    int status = -1;
    const std::string stream = npl::test::EncodeStream(plain, chain, flags, pieces, phrase, &status, encodeBuffer);
    if (status != 0 || npl::test::EncodeStream(plain, chain, flags, pieces, phrase) != stream)
        std::abort();
    const std::string decoded = npl::test::DecodeStream(
        stream, chain, plain.size(), { 1u + data[2] * 64u, data[2] + 1u }, phrase, decodeBuffer);
    if (decoded != plain)
        std::abort();
    return 0;
}
