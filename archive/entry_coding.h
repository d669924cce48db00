// The decode and encode contexts of a coded archive entry, which take its coded bytes from the
// entry's record and give them back to it through the container.
#pragma once

#include <cstdint>

#include "codec/decode_context.h"
#include "codec/encode_context.h"

class UDVFile;

/// A decode context fed with the coded stream of the entry whose record the container has
/// entered, read through the container from its position up to `end` (a position in the
/// record: where the stored checksum begins). It never reads beyond, so the checksum, the
/// records that follow and whatever lies beyond the entry are never taken for coded bytes. Or,
/// in a chain, a context fed by another context.
class EntryDecodeContext : public TOVRADecodeContext {
    NPL_DECLARE_CLASS(TOVRADecodeContext)

public:
    /// The input buffer of every entry decoder.
    static constexpr std::uint32_t BufferSize = 65536;

    EntryDecodeContext(UDVFile* container, std::uint64_t end);
    explicit EntryDecodeContext(TOVRADecodeContext* source);

    std::uint32_t ReadNextData(void* buffer, std::uint32_t bytes) override;

private:
    UDVFile* container_ = nullptr;
    std::uint64_t end_ = 0;
};

/// An encode context whose output is appended to the record the container is writing, through
/// the container (which gathers the bytes in its write buffer), or handed to another context
/// in a chain. It counts the bytes it hands over.
class EntryEncodeContext : public TOVRAEncodeContext {
    NPL_DECLARE_CLASS(TOVRAEncodeContext)

public:
    /// The output buffer of every entry encoder.
    static constexpr std::uint32_t BufferSize = 16384;

    explicit EntryEncodeContext(UDVFile* container);
    explicit EntryEncodeContext(TOVRAEncodeContext* target);

    std::uint32_t WriteNextData(const void* data, std::uint32_t bytes) override;
    /// Bytes of output handed over since the context was made.
    [[nodiscard]] std::uint64_t HandedOver() const { return handedOver_; }

private:
    UDVFile* container_ = nullptr;
    std::uint64_t handedOver_ = 0;
};
