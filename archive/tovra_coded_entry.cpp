// Coded entries: the decoders and encoders of an open entry, the whole-entry decoding into
// memory, and the checksum stored after the coded stream.
#include <algorithm>
#include <memory>

#include "archive/entry_coding.h"
#include "archive/tovra_archive.h"
#include "codec/bshf_buffer.h"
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

bool TOVRAArchive::HasCoders() const
{
    return codeDecoder_ != nullptr || cipherDecoder_ != nullptr || codeEncoder_ != nullptr || cipherEncoder_ != nullptr;
}

int TOVRAArchive::OpenCodedEntry(
    const FileInfo& info, const FileInfo::EncodeTypeInfo& type, const char* password, std::uint32_t streaming)
{
    const std::uint64_t recordLength = record_->header.length;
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
        cipherDecoder_.reset(new EntryDecodeContext(this, streamEnd));
        if (cipherDecoder_ == nullptr)
            return 1;
        cipherDecoder_->StartBshfDecoding(password);
    }
    if (type.modelCoded) {
        codeDecoder_.reset(cipherDecoder_ != nullptr ? new EntryDecodeContext(cipherDecoder_.get())
                                                     : new EntryDecodeContext(this, streamEnd));
        if (codeDecoder_ == nullptr) {
            DestroyDecoders();
            return 1;
        }
        codeDecoder_->StartModelDecoding();
    }
    codedCount_ = 0;
    checksum_ = EntryChecksum {};
    if (streaming != 0)
        return 0;
    return DecodeWholeEntry(static_cast<std::uint32_t>(info.length));
}

int TOVRAArchive::DecodeWholeEntry(std::uint32_t length)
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
        const int answer = OnProgress(done, length);
        if (answer != 0) {
            DestroyDecoders();
            return answer;
        }
    }
    DestroyDecoders();
    std::uint8_t stored[EntryChecksum::Size];
    if (!ReadStoredChecksum(stored) || !checksum_.Equals(stored))
        return 1;
    (void)memory->Seek(0, FromBegin);
    wholeEntry_ = std::move(memory);
    return 0;
}

std::uint32_t TOVRAArchive::DecodePiece(void* buffer, std::uint32_t count)
{
    TOVRADecodeContext* decoder = codeDecoder_ != nullptr ? codeDecoder_.get() : cipherDecoder_.get();
    if (decoder == nullptr || count == 0)
        return 0;
    const std::uint32_t got = decoder->DecodeBytes(buffer, count);
    checksum_.Fold(buffer, got);
    codedCount_ += got;
    return got;
}

bool TOVRAArchive::ReadStoredChecksum(std::uint8_t stored[EntryChecksum::Size])
{
    const std::uint64_t length = UDVFile::GetLargeLength();
    if (length < EntryChecksum::Size)
        return false;
    const std::uint64_t at = length - EntryChecksum::Size;
    return UDVFile::SeekLarge(static_cast<std::int64_t>(at), FromBegin) == at
        && UDVFile::Read(stored, EntryChecksum::Size) == EntryChecksum::Size;
}

void TOVRAArchive::DestroyDecoders()
{
    // The code decoder of a chain reads from the cipher decoder, so it goes first.
    codeDecoder_.reset();
    cipherDecoder_.reset();
}

int TOVRAArchive::StartEncoders(const FileInfo::EncodeTypeInfo& type, const char* password)
{
    codedCount_ = 0;
    checksum_ = EntryChecksum {};
    if (type.enciphered) {
        cipherEncoder_.reset(new EntryEncodeContext(this));
        if (cipherEncoder_ == nullptr)
            return 1;
        cipherEncoder_->StartBshfEncoding(password);
    }
    if (type.modelCoded) {
        codeEncoder_.reset(
            cipherEncoder_ != nullptr ? new EntryEncodeContext(cipherEncoder_.get()) : new EntryEncodeContext(this));
        if (codeEncoder_ == nullptr) {
            cipherEncoder_.reset();
            return 1;
        }
        codeEncoder_->StartModelEncoding(TOVRAEncodeContext::SearchHistory);
    }
    return 0;
}

std::uint32_t TOVRAArchive::WriteCoded(const void* buffer, std::uint32_t count)
{
    std::uint32_t taken = 0;
    if (codeEncoder_ != nullptr)
        taken = codeEncoder_->EncodeModelBytes(buffer, count);
    else if (cipherEncoder_ != nullptr)
        taken = cipherEncoder_->EncodeBshfBytes(buffer, count);
    checksum_.Fold(buffer, taken);
    codedCount_ += taken;
    return taken;
}

int TOVRAArchive::FinishEncoders()
{
    bool failed = false;
    // The model coder finishes first, so that its last bytes go through the cipher before the
    // cipher's last block is written.
    if (codeEncoder_ != nullptr) {
        failed = codeEncoder_->FinishModelEncoding() != 0;
        // A model stream of whole cipher blocks whose code ends on a word boundary leaves its
        // decoder needing one word more than the blocks bring; at the very end of a file a
        // reader would lose the last byte. Four zero bytes give it that word in one more
        // block; a reader stops at the entry's length and never looks at them.
        if (cipherEncoder_ != nullptr && codeEncoder_->HandedOver() % TVIBshfBuffer::BlockSize == 0) {
            static constexpr std::uint8_t EndWord[4] = {};
            failed = cipherEncoder_->EncodeBshfBytes(EndWord, sizeof EndWord) != sizeof EndWord || failed;
        }
        codeEncoder_.reset();
    }
    if (cipherEncoder_ != nullptr) {
        failed = cipherEncoder_->FinishBshfEncoding() != 0 || failed;
        cipherEncoder_.reset();
    }
    if (UDVFile::Write(checksum_.bytes, EntryChecksum::Size) != EntryChecksum::Size)
        failed = true;
    openEntry_->length = codedCount_;
    return failed ? 1 : 0;
}
