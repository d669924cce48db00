// Encoding and decoding whole byte strings through the contexts, over memory files, for tests,
// fuzzers and benchmarks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "codec/decode_context.h"
#include "codec/encode_context.h"
#include "file/memory_file.h"

namespace npl::test {

/// How a stream is coded: the model coder, the bshf cipher, or both (model coder first).
enum class CodecChain { Model, Bshf, ModelThenBshf };

/// Sizes of the pieces a stream is handed over or asked for in: all `size` bytes, or with a
/// non-zero `seed` a reproducible random sequence of sizes from 1 to `size`.
struct Pieces {
    Pieces(std::size_t pieceSize, std::uint32_t pieceSeed = 0)
        : size(pieceSize)
        , seed(pieceSeed)
    {
    }
    std::size_t Next()
    {
        if (seed == 0 || size <= 1)
            return std::max<std::size_t>(size, 1);
        seed = seed * 1664525u + 1013904223u;
        return 1 + (seed >> 8) % size;
    }
    std::size_t size;
    std::uint32_t seed;
};

/// Buffer sizes the archive gives the contexts.
constexpr std::uint32_t kEncodeBufferSize = 16384;
constexpr std::uint32_t kDecodeBufferSize = 65536;

inline std::string MemoryFileText(EMemoryFile& file)
{
    return file.GetData() != nullptr ? std::string(reinterpret_cast<const char*>(file.GetData()), file.GetLength())
                                     : std::string();
}

/// The stream of `plain` handed to the encoder in `pieces` (0: in one call), through contexts
/// with output buffers of `bufferSize` bytes. `status` receives the finishing call's results (0
/// each when all went well).
inline std::string EncodeStream(const std::string& plain, CodecChain chain, std::uint32_t flags, Pieces pieces = 0,
    const char* passPhrase = nullptr, int* status = nullptr, std::uint32_t bufferSize = kEncodeBufferSize)
{
    EMemoryFile sink;
    sink.Create(0);
    TOVRAEncodeContext cipher(bufferSize);
    TOVRAEncodeContext model(bufferSize);
    cipher.SetTargetFile(&sink);
    cipher.StartBshfEncoding(passPhrase);
    TOVRAEncodeContext& first = chain == CodecChain::Bshf ? cipher : model;
    if (chain == CodecChain::Model)
        model.SetTargetFile(&sink);
    else
        model.SetTargetContext(&cipher);
    if (chain != CodecChain::Bshf)
        model.StartModelEncoding(flags);
    if (pieces.size == 0)
        pieces.size = plain.size();
    for (std::size_t at = 0; at < plain.size();) {
        const auto count = static_cast<std::uint32_t>(std::min(pieces.Next(), plain.size() - at));
        first.EncodeBytes(plain.data() + at, count);
        at += count;
    }
    int result = 0;
    if (chain != CodecChain::Bshf)
        result |= model.FinishModelEncoding();
    if (chain != CodecChain::Model)
        result |= cipher.FinishBshfEncoding();
    if (status != nullptr)
        *status = result;
    return MemoryFileText(sink);
}

/// Up to `length` bytes decoded from `stream`, asked for in `requests`, through contexts with
/// input buffers of `bufferSize` bytes; the decoding stops at the first short request.
inline std::string DecodeStream(const std::string& stream, CodecChain chain, std::size_t length, Pieces requests,
    const char* passPhrase = nullptr, std::uint32_t bufferSize = kDecodeBufferSize)
{
    EMemoryFile source;
    source.Create(0);
    source.Write(stream.data(), static_cast<std::uint32_t>(stream.size()));
    source.Seek(0, NPLFileObject::FromBegin);
    TOVRADecodeContext cipher(bufferSize);
    TOVRADecodeContext model(bufferSize);
    cipher.SetSourceFile(&source);
    cipher.StartBshfDecoding(passPhrase);
    if (chain == CodecChain::Model)
        model.SetSourceFile(&source);
    else
        model.SetSourceContext(&cipher);
    if (chain != CodecChain::Bshf)
        model.StartModelDecoding();
    TOVRADecodeContext& last = chain == CodecChain::Bshf ? cipher : model;
    std::string plain;
    // Left uninitialised: a large request that yields a few bytes (the fuzzers ask for up to
    // 256 KiB) need not clear the whole buffer first.
    const std::size_t bufferLength = std::max<std::size_t>(std::min(requests.size, length), 1);
    const auto buffer = std::make_unique_for_overwrite<char[]>(bufferLength);
    while (plain.size() < length) {
        const auto ask
            = static_cast<std::uint32_t>(std::min(std::min(requests.Next(), length - plain.size()), bufferLength));
        const std::uint32_t got = last.DecodeBytes(buffer.get(), ask);
        plain.append(buffer.get(), std::min(got, ask));
        if (got < ask)
            break;
    }
    return plain;
}

} // namespace npl::test
