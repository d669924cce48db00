// Untrusted bytes as a coded stream: through the model decoder, the bshf decipherer or both
// chained, asked for in one request and in random request sizes. The decoder must stop by
// itself and give the same bytes however the requests are cut.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tests/codec/codec_streams.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using npl::test::CodecChain;
    if (size < 2)
        return 0;
    // Byte 0: the chain and the pass phrase; byte 1: the request sizes; the rest: the stream.
    const CodecChain chains[] = { CodecChain::Model, CodecChain::Bshf, CodecChain::ModelThenBshf };
    const CodecChain chain = chains[data[0] % 3];
    const char* const phrases[] = { nullptr, "", "V", "fuzz", "a pass phrase longer than thirty-two bytes" };
    const char* phrase = phrases[(data[0] / 3) % 5];
    const std::string stream(reinterpret_cast<const char*>(data) + 2, size - 2);
    // Copies let a few bits stand for many bytes; a bounded output keeps each run short.
    const std::size_t limit = 256 * 1024;

    const std::string whole = npl::test::DecodeStream(stream, chain, limit, limit, phrase);
    const std::string pieces = npl::test::DecodeStream(stream, chain, limit, { 70000, data[1] + 1u }, phrase);
    if (whole.size() > limit || whole != pieces)
        std::abort();
    if (chain == CodecChain::Bshf && whole.size() != std::min(limit, stream.size() / 32 * 32))
        std::abort();
    return 0;
}
