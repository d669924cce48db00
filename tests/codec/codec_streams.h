// Encoding and decoding whole byte strings through the contexts, over memory files, for tests,
// fuzzers and benchmarks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/decode_context.h"
#include "codec/encode_context.h"
#include "file/memory_file.h"

namespace npl::test {

/// How a stream is coded: the model coder, the bshf cipher, or both (model coder first).
enum class CodecChain { Model, Bshf, ModelThenBshf };

/// Buffer sizes the archive gives the contexts.
constexpr std::uint32_t kEncodeBufferSize = 16384;
constexpr std::uint32_t kDecodeBufferSize = 65536;

inline std::string MemoryFileBytes(EMemoryFile& file)
{
    return file.GetData() != nullptr ? std::string(reinterpret_cast<const char*>(file.GetData()), file.GetLength())
                                     : std::string();
}

/// The stream of `plain` handed to the encoder in pieces of `piece` bytes (0: in one call).
/// `status` receives the finishing call's results (0 each when all went well).
inline std::string EncodeStream(const std::string& plain, CodecChain chain, std::uint32_t flags, std::size_t piece = 0,
    const char* passPhrase = nullptr, int* status = nullptr)
{
    EMemoryFile sink;
    sink.Create(0);
    TOVRAEncodeContext cipher(kEncodeBufferSize);
    TOVRAEncodeContext model(kEncodeBufferSize);
    cipher.SetTargetFile(&sink);
    cipher.StartBshfEncoding(passPhrase);
    TOVRAEncodeContext& first = chain == CodecChain::Bshf ? cipher : model;
    if (chain == CodecChain::Model)
        model.SetTargetFile(&sink);
    else
        model.SetTargetContext(&cipher);
    if (chain != CodecChain::Bshf)
        model.StartModelEncoding(flags);
    const std::size_t step = piece == 0 ? std::max<std::size_t>(plain.size(), 1) : piece;
    for (std::size_t at = 0; at < plain.size(); at += step) {
        const auto count = static_cast<std::uint32_t>(std::min(step, plain.size() - at));
        first.EncodeBytes(plain.data() + at, count);
    }
    int result = 0;
    if (chain != CodecChain::Bshf)
        result |= model.FinishModelEncoding();
    if (chain != CodecChain::Model)
        result |= cipher.FinishBshfEncoding();
    if (status != nullptr)
        *status = result;
    return MemoryFileBytes(sink);
}

/// Up to `length` bytes decoded from `stream`, asked for in requests of `request` bytes; the
/// decoding stops at the first short request.
inline std::string DecodeStream(const std::string& stream, CodecChain chain, std::size_t length, std::uint32_t request,
    const char* passPhrase = nullptr)
{
    EMemoryFile source;
    source.Create(0);
    source.Write(stream.data(), static_cast<std::uint32_t>(stream.size()));
    source.Seek(0, NPLFileObject::FromBegin);
    TOVRADecodeContext cipher(kDecodeBufferSize);
    TOVRADecodeContext model(kDecodeBufferSize);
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
    std::vector<char> buffer(std::max<std::uint32_t>(request, 1));
    while (plain.size() < length) {
        const auto ask = static_cast<std::uint32_t>(std::min<std::size_t>(request, length - plain.size()));
        const std::uint32_t got = last.DecodeBytes(buffer.data(), ask);
        plain.append(buffer.data(), std::min(got, ask));
        if (got < ask)
            break;
    }
    return plain;
}

} // namespace npl::test
