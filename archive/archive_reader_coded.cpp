// Reading coded entries: the decoders of an open entry, the whole-entry decoding into memory,
// and the checksum stored after the coded stream.
#include <algorithm>
#include <memory>

#include "archive/archive_reader.h"
#include "archive/entry_coding.h"
#include "file/memory_file.h"
#include "file/stream_buffer.h"

namespace {

/// A whole-entry decoding delivers its bytes in pieces of this size.
constexpr std::uint32_t WholeEntryPiece = 16384;
/// The memory of a whole-entry decoding starts at most this large and doubles as the decoded
/// bytes need it, so a damaged length costs no more memory than the content really decoded.
constexpr std::uint32_t WholeEntryFirstReserve = 1u << 20;

/// Makes the block of `memory` (written front to back, standing at its end) hold at least
/// `needed` bytes, doubling it but never beyond `limit`. False when the heap refuses.
bool ReserveAhead(EMemoryFile& memory, std::uint32_t needed, std::uint32_t limit)
{
    if (memory.GetCapacity() >= needed)
        return true;
    const std::uint64_t doubled = static_cast<std::uint64_t>(memory.GetCapacity()) * 2;
    const std::uint32_t size
        = static_cast<std::uint32_t>(std::max<std::uint64_t>(needed, std::min<std::uint64_t>(doubled, limit)));
    // Seeking beyond the end is how a memory file grows its block; the length is cut back.
    const std::uint32_t end = memory.GetPosition();
    if (memory.Seek(static_cast<std::int32_t>(size), NPLFileObject::FromBegin) != size)
        return false;
    (void)memory.Seek(static_cast<std::int32_t>(end), NPLFileObject::FromBegin);
    return memory.SetEndOfFile() == 0;
}

} // namespace

bool ArchiveReader::HasDecoders() const { return codeDecoder_ != nullptr || cipherDecoder_ != nullptr; }

bool ArchiveReader::IsCoded() const { return wholeEntry_ != nullptr || HasDecoders(); }

int ArchiveReader::OpenCodedEntry(
    const FileInfo& info, const FileInfo::EncodeTypeInfo& type, const char* password, std::uint32_t streaming)
{
    const std::uint64_t recordLength = RecordLength();
    // The record must hold the checksum, and an enciphered stream cannot hold more content
    // than its own length.
    if (recordLength < EntryChecksum::Size)
        return 1;
    const std::uint64_t streamEnd = recordLength - EntryChecksum::Size;
    if (!type.modelCoded && info.length > streamEnd)
        return 1;
    // The memory file and the progress counts are 32-bit.
    if (streaming == 0 && info.length > UINT32_MAX)
        return 1;

    if (type.enciphered) {
        cipherDecoder_.reset(new EntryDecodeContext(&archive_, streamEnd));
        if (cipherDecoder_ == nullptr)
            return 1;
        cipherDecoder_->StartBshfDecoding(password);
    }
    if (type.modelCoded) {
        codeDecoder_.reset(cipherDecoder_ != nullptr ? new EntryDecodeContext(cipherDecoder_.get())
                                                     : new EntryDecodeContext(&archive_, streamEnd));
        if (codeDecoder_ == nullptr) {
            DestroyDecoders();
            return 1;
        }
        codeDecoder_->StartModelDecoding();
    }
    decodedCount_ = 0;
    checksum_ = EntryChecksum {};
    if (streaming != 0)
        return 0;
    return DecodeWholeEntry(static_cast<std::uint32_t>(info.length));
}

int ArchiveReader::DecodeWholeEntry(std::uint32_t length)
{
    EStreamBuffer scratch;
    auto* piece = static_cast<std::uint8_t*>(scratch.GetBuffer(WholeEntryPiece));
    std::unique_ptr<EMemoryFile> memory(new EMemoryFile);
    if (piece == nullptr || memory == nullptr) {
        DestroyDecoders();
        return 1;
    }
    (void)memory->Create(std::min(length, WholeEntryFirstReserve));
    std::uint32_t done = 0;
    while (done < length) {
        const std::uint32_t chunk = std::min(length - done, WholeEntryPiece);
        if (DecodePiece(piece, chunk) != chunk || !ReserveAhead(*memory, done + chunk, length)
            || memory->Write(piece, chunk) != chunk) {
            DestroyDecoders();
            return 1;
        }
        done += chunk;
        const int answer = archive_.OnProgress(done, length);
        if (answer != 0) {
            DestroyDecoders();
            return answer;
        }
    }
    DestroyDecoders();
    if (!MatchesStoredChecksum())
        return 1;
    (void)memory->Seek(0, NPLFileObject::FromBegin);
    wholeEntry_ = std::move(memory);
    return 0;
}

std::uint32_t ArchiveReader::DecodePiece(void* buffer, std::uint32_t count)
{
    TOVRADecodeContext* decoder = codeDecoder_ != nullptr ? codeDecoder_.get() : cipherDecoder_.get();
    if (decoder == nullptr || count == 0)
        return 0;
    const std::uint32_t got = decoder->DecodeBytes(buffer, count);
    checksum_.Fold(buffer, got);
    decodedCount_ += got;
    return got;
}

bool ArchiveReader::MatchesStoredChecksum()
{
    const std::uint64_t length = RecordLength();
    if (length < EntryChecksum::Size)
        return false;
    const std::uint64_t at = length - EntryChecksum::Size;
    std::uint8_t stored[EntryChecksum::Size];
    return RecordSeek(static_cast<std::int64_t>(at), NPLFileObject::FromBegin) == at
        && RecordRead(stored, EntryChecksum::Size) == EntryChecksum::Size && checksum_.Equals(stored);
}

void ArchiveReader::DestroyDecoders()
{
    // The code decoder of a chain reads from the cipher decoder, so it goes first.
    codeDecoder_.reset();
    cipherDecoder_.reset();
}
