/*
 * Implements the encode context, which takes plain bytes through one of two paths. The model path
 * checks each position for a repeat of the last byte, a copy from the history and plain literals,
 * and picks by estimated code length. It then drives a 16-bit arithmetic coder whose outgoing bits
 * may be held back while a carry can still reach them. The bshf path enciphers whole blocks. Both
 * paths fill a word buffer that HandOver passes to WriteNextData, and handOverFailed_ keeps any
 * short write on record from one start until the next.
 */
#include "codec/encode_context.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "codec/bshf_buffer.h"
#include "codec/buffer_capacity.h"
#include "file/file_object.h"
#include "npl/base/debug_trace.h"
#include "npl/heap/heap.h"

NPL_DEFINE_CLASS(TOVRAEncodeContext, NPLObject, "TOVRAEncodeContext")

namespace {

// "警告：WriteNextData 関数がオーバーライドされていません。\n" in code page 932.
const char kWriteNextDataNotOverridden[] = "\x8c\x78\x8d\x90\x81\x46"
                                           "WriteNextData "
                                           "\x8a\xd6\x90\x94\x82\xaa\x83\x49\x81\x5b\x83\x6f\x81\x5b\x83\x89\x83\x43"
                                           "\x83\x68\x82\xb3\x82\xea\x82\xc4\x82\xa2\x82\xdc\x82\xb9\x82\xf1\x81\x42\n";

/// Longest copy or repeat one symbol pair can code.
constexpr std::uint32_t MaxCopyLength = 255;
/// Cost of a candidate that does not exist.
constexpr std::uint32_t NoCandidate = 0x7FFFFFFF;

/// Estimated code length of a symbol that `model` is known to hold.
std::uint32_t EstimateSymbol(const SymbolModel& model, int symbol)
{
    // A symbol that the model lacks costs NoCandidate, so a candidate that needs it does not beat
    // one that can be coded.
    const int index = symbol == SymbolModel::Escape ? model.FindEscape() : model.LookUpSymbol(symbol);
    return index >= 0 ? model.EstimateCodeLength(static_cast<std::uint32_t>(index)) : NoCandidate;
}

} // namespace

TOVRAEncodeContext::TOVRAEncodeContext(std::uint32_t size)
    : capacity_(CoderBufferCapacity(size))
{
    // When the heap yields nothing, capacity_ is set to 0, and StoreWord and FlushBits check for
    // the null buffer before they store anything.
    output_ = npl::AllocateBlock(capacity_);
    if (output_ == nullptr)
        capacity_ = 0;
}

// Here, where the cipher's buffer is a complete type.
TOVRAEncodeContext::~TOVRAEncodeContext() = default;

void TOVRAEncodeContext::SetTargetFile(NPLFileObject* file)
{
    // Setting one target clears the other, so WriteNextData uses whichever was set last.
    targetFile_ = file;
    targetContext_ = nullptr;
}

void TOVRAEncodeContext::SetTargetContext(TOVRAEncodeContext* context)
{
    targetContext_ = context;
    targetFile_ = nullptr;
}

std::uint32_t TOVRAEncodeContext::WriteNextData(const void* data, std::uint32_t bytes)
{
    // A file takes priority over a context. With neither, the call traces a warning and returns 0,
    // which HandOver counts as a short write.
    if (targetFile_ != nullptr)
        return targetFile_->Write(data, bytes);
    if (targetContext_ != nullptr)
        return targetContext_->EncodeBytes(data, bytes);
    DebugTrace(kWriteNextDataNotOverridden);
    return 0;
}

std::uint32_t TOVRAEncodeContext::EncodeBytes(const void* data, std::uint32_t bytes)
{
    switch (encoder_) {
    case Encoder::Model:
        return EncodeModelBytes(data, bytes);
    case Encoder::Bshf:
        return EncodeBshfBytes(data, bytes);
    case Encoder::None:
        break;
    }
    return 0;
}

void TOVRAEncodeContext::HandOver()
{
    // After one failure, later buffers are dropped unwritten, but fill_ is still reset so that
    // stores stay inside the buffer.
    if (!handOverFailed_ && WriteNextData(output_.get(), fill_) < fill_)
        handOverFailed_ = true;
    fill_ = 0;
}

void TOVRAEncodeContext::PutWord(std::uint32_t word)
{
    // The word is stored most significant byte first: 0x12345678 becomes the bytes 12 34 56 78.
    output_[fill_] = static_cast<std::uint8_t>(word >> 24);
    output_[fill_ + 1] = static_cast<std::uint8_t>(word >> 16);
    output_[fill_ + 2] = static_cast<std::uint8_t>(word >> 8);
    output_[fill_ + 3] = static_cast<std::uint8_t>(word);
    fill_ += 4;
}

void TOVRAEncodeContext::StoreWord(std::uint32_t word)
{
    if (output_ == nullptr) {
        handOverFailed_ = true;
        return;
    }
    PutWord(word);
    // The capacity is a multiple of 4, so the buffer is handed over exactly when it is full, and
    // FlushBits always finds room for one more word.
    if (fill_ >= capacity_)
        HandOver();
}

int TOVRAEncodeContext::WriteBits(std::uint32_t bits, std::uint32_t count)
{
    while (count > 0) {
        // The accumulator holds bitCount_ bits (fewer than 32), aligned to the right. For example,
        // with bitCount_ 30 and count 5, the first pass stores acc<<2 | bits>>30, then 3 bits
        // remain in the accumulator.
        if (static_cast<std::uint32_t>(bitCount_) + count < 32) {
            bitAccumulator_ = bitAccumulator_ << count | bits >> (32 - count);
            bitCount_ += static_cast<std::int32_t>(count);
            break;
        }
        const std::uint32_t t = 32 - static_cast<std::uint32_t>(bitCount_);
        // When t is 32 the accumulator is empty, and shifting it by 32 would be undefined, so the
        // incoming bits form the word directly.
        const std::uint32_t word = t == 32 ? bits : bitAccumulator_ << t | bits >> bitCount_;
        bits = t == 32 ? 0 : bits << t;
        count -= t;
        bitCount_ = 0;
        bitAccumulator_ = 0;
        StoreWord(word);
    }
    return handOverFailed_ ? 1 : 0;
}

int TOVRAEncodeContext::FlushBits()
{
    if (output_ == nullptr)
        return 1;
    if (bitCount_ > 0) {
        // The buffer always has room for one more word: it is handed over once full.
        PutWord(bitAccumulator_ << (32 - bitCount_));
        bitCount_ = 0;
        bitAccumulator_ = 0;
    }
    HandOver();
    return handOverFailed_ ? 1 : 0;
}

void TOVRAEncodeContext::WriteHeldBack(std::int32_t ones)
{
    // The ones are written in chunks of at most 16 bits.
    WriteBits(0, 1);
    while (ones > 0) {
        const std::int32_t k = std::min(ones, 16);
        WriteBits(0xFFFFFFFFu, static_cast<std::uint32_t>(k));
        ones -= k;
    }
}

void TOVRAEncodeContext::EncodeEntry(SymbolModel& model, std::uint32_t index, std::uint32_t cum)
{
    // The coding interval is narrowed to the entry's share through DivideByTotal. Adding total − 1
    // rounds the moved low edge up, and the new range comes from the entry's count.
    const std::uint32_t total = model.total;
    low_ += model.DivideByTotal(cum * range_ + total - 1);
    range_ = model.DivideByTotal(model.symbols[index].count * range_);
    // Bit 16 of the 16-bit low register marks a carry out of it.
    if ((low_ & 0x10000) != 0) {
        // The carry reaches the delay word; out of it, it turns the held-back 0 and its ones
        // into a 1 and zeros, the last of which stays held back.
        ++delay_;
        if ((delay_ & 0x10000) != 0) {
            WriteBits(0x80000000u, 1);
            // Example: a held 0 followed by 3 ones (pendingOnes_ 3) becomes 1 0 0 0. The 1 and two
            // zeros are written, and the last 0 stays held back with pendingOnes_ 0.
            --pendingOnes_;
            while (pendingOnes_ > 0) {
                const std::int32_t k = std::min(pendingOnes_, 16);
                WriteBits(0, static_cast<std::uint32_t>(k));
                pendingOnes_ -= k;
            }
            delay_ &= 0xFFFF;
        }
        low_ &= 0xFFFF;
    }
    // Renormalise: the delay word and the low register shift left as one 32-bit register
    // until the range is at least 0x8000. Each bit leaving the delay word is final unless a
    // carry can still reach it: a 1 joins the held-back ones; a 0 releases the held-back group
    // and is held back itself. For a group of bits at once: the leading ones join the held-back
    // group, the bits from the first 0 up to the last 0 are final as they are, and the last 0
    // with the ones after it is held back.
    const std::uint32_t shift = static_cast<std::uint32_t>(std::countl_zero(range_)) - 16;
    // The shift is the number of leading zeros of range_ minus 16, which brings range_ to 0x8000
    // or more. For example, range 0x0300 gives shift 6 and range 0xC000.
    if (shift > 0) {
        const std::uint32_t both = delay_ << 16 | low_;
        const std::uint32_t out = both >> (32 - shift);
        delay_ = both << shift >> 16;
        low_ = both << shift & 0xFFFF;
        range_ <<= shift;
        // Worked case: out 101101 with shift 6 gives zeros 010010, so first is 4 and last is 1.
        // The group is written with the leading 1 added to it, then the bits 011, and pendingOnes_
        // becomes 1.
        const std::uint32_t zeros = ~out & ((1u << shift) - 1);
        if (zeros == 0) {
            pendingOnes_ += static_cast<std::int32_t>(shift);
        } else {
            const auto first = static_cast<std::uint32_t>(31 - std::countl_zero(zeros));
            const auto last = static_cast<std::uint32_t>(std::countr_zero(zeros));
            const std::int32_t held = pendingOnes_ + static_cast<std::int32_t>(shift - 1 - first);
            // held is -1 when nothing was held back (pendingOnes_ -1) and the first bit shifted
            // out is 0, so nothing is written.
            if (held >= 0)
                WriteHeldBack(held);
            if (first > last)
                WriteBits(out >> (last + 1) << (32 - (first - last)), first - last);
            pendingOnes_ = static_cast<std::int32_t>(last);
        }
    }
    // Counting may move the entry, so the root's byte-to-entry table is refreshed for the entries
    // from the returned place up to index.
    const std::uint32_t place = model.BumpSymbol(index);
    if (&model == &model_.Root())
        IndexRoot(place, index);
}

void TOVRAEncodeContext::EncodeInRoot(std::uint8_t byte)
{
    SymbolModel& root = model_.Root();
    // rootIndex_ finds the entry without a search, and CountsBefore supplies its cumulative count.
    const std::uint32_t index = rootIndex_[byte];
    EncodeEntry(root, index, root.CountsBefore(index));
}

void TOVRAEncodeContext::IndexRoot(std::uint32_t from, std::uint32_t to)
{
    const SymbolModel& root = model_.Root();
    // Entries with a negative symbol, such as the escape, hold no byte and are skipped.
    for (std::uint32_t i = from; i <= to; ++i) {
        if (root.symbols[i].symbol >= 0)
            rootIndex_[root.symbols[i].symbol] = static_cast<std::uint16_t>(i);
    }
}

void TOVRAEncodeContext::EncodeModelSymbol(SymbolModel& model, int symbol)
{
    if (symbol == SymbolModel::Escape) {
        EncodeEntry(model, model.escape, model.CountsBefore(model.escape));
        return;
    }
    std::uint32_t cum = 0;
    const int index = model.FindSymbol(symbol, cum);
    // A symbol that the model lacks codes nothing, so callers pass only symbols the model holds.
    if (index >= 0)
        EncodeEntry(model, static_cast<std::uint32_t>(index), cum);
}

void TOVRAEncodeContext::StartModelEncoding(std::uint32_t flags)
{
    // The encoder stays None during setup, so after a failed start EncodeBytes gives 0 and the
    // finish calls give 1.
    encoder_ = Encoder::None;
    handOverFailed_ = output_ == nullptr;
    if (!model_.Allocate() || ((flags & SearchHistory) != 0 && !copyFinder_.Allocate())) {
        handOverFailed_ = true;
        return;
    }
    model_.Reset();
    // After a reset, the whole root is indexed, which covers every byte value.
    IndexRoot(0, model_.Root().entries - 1);
    if ((flags & SearchHistory) != 0)
        copyFinder_.Reset();
    low_ = 0;
    // The interval starts as the full 16 bits, and pendingOnes_ -1 means that no bit is held back
    // yet.
    range_ = 0xFFFF;
    delay_ = 0;
    pendingOnes_ = -1;
    searchFlags_ = flags;
    encoder_ = Encoder::Model;
}

bool TOVRAEncodeContext::LiteralsCostAtLeast(const std::uint8_t* data, std::uint32_t length, std::uint32_t cost) const
{
    // The estimate walks a copy of the context and leaves the models unchanged. A byte the model
    // lacks costs its escape plus its cost in the root.
    std::uint32_t context = model_.Context();
    const SymbolModel& root = model_.Root();
    std::uint32_t bits = 0;
    for (std::uint32_t i = 0; i < length; ++i) {
        std::uint32_t depth = 0;
        const SymbolModel* q = model_.Descend(context, depth);
        context = ContextModel::NextContext(context, data[i]);
        const int index = q == &root ? rootIndex_[data[i]] : q->LookUpSymbol(data[i]);
        if (index >= 0)
            bits += q->EstimateCodeLength(static_cast<std::uint32_t>(index));
        else
            bits += q->EstimateCodeLength(q->escape) + EstimateInRoot(data[i]);
        // The sum only grows: once it reaches the cost, the rest cannot change the answer.
        if (bits >= cost)
            return true;
    }
    return bits >= cost;
}

void TOVRAEncodeContext::AppendHistory(std::uint8_t byte)
{
    model_.AppendHistory(byte);
    if ((searchFlags_ & SearchHistory) != 0)
        copyFinder_.Append(model_);
}

std::uint32_t TOVRAEncodeContext::EncodeModelBytes(const void* data, std::uint32_t bytes)
{
    if (encoder_ != Encoder::Model)
        return 0;
    const auto* in = static_cast<const std::uint8_t*>(data);
    SymbolModel& root = model_.Root();
    std::uint32_t consumed = 0;
    while (consumed < bytes) {
        std::uint32_t depth = 0;
        SymbolModel* node = model_.Descend(depth);
        const std::uint8_t* next = in + consumed;
        const std::uint8_t last = model_.LastByte();
        // The length is capped at both MaxCopyLength and the remaining input, so no candidate runs
        // past the caller's data.
        const std::uint32_t rest = std::min(bytes - consumed, MaxCopyLength);

        std::uint32_t run = 0;
        if ((searchFlags_ & SearchRepeats) != 0) {
            // This counts the leading input bytes that equal the byte before them.
            while (run < rest && next[run] == last)
                ++run;
        }
        std::uint32_t best = 0;
        std::uint32_t bestSelector = 0;
        if ((searchFlags_ & SearchHistory) != 0)
            copyFinder_.Find(model_, last, next, rest, best, bestSelector);

        if (best >= 2 || run >= 2) {
            // A copy or repeat is signalled by escaping out of the node and then, when the node is
            // not the root, out of the root as well.
            std::uint32_t escape = EstimateSymbol(*node, SymbolModel::Escape);
            if (node != &root)
                escape += EstimateSymbol(root, SymbolModel::Escape);
            const std::uint32_t copyCost = best >= 2
                ? EstimateSymbol(model_.Selectors(), static_cast<int>(bestSelector))
                    + EstimateSymbol(model_.MatchLengths(), static_cast<int>(best)) + escape
                : NoCandidate;
            const std::uint32_t runCost = run >= 2 ? EstimateSymbol(model_.Selectors(), 0)
                    + EstimateSymbol(model_.RunLengths(), static_cast<int>(run)) + escape
                                                   : NoCandidate;
            // Ties go to the repeat: runCost 40 against copyCost 40 codes selector 0 with the run
            // length.
            const bool repeat = runCost <= copyCost;
            const std::uint32_t selector = repeat ? 0 : bestSelector;
            const std::uint32_t length = repeat ? run : best;
            const std::uint32_t cost = repeat ? runCost : copyCost;
            // The copy is used only when the literals would cost at least as much.
            if (LiteralsCostAtLeast(next, length, cost)) {
                EncodeModelSymbol(*node, SymbolModel::Escape);
                if (node != &root)
                    EncodeModelSymbol(root, SymbolModel::Escape);
                EncodeModelSymbol(model_.Selectors(), static_cast<int>(selector));
                EncodeModelSymbol(repeat ? model_.RunLengths() : model_.MatchLengths(), static_cast<int>(length));
                // Copied bytes enter the history but do not grow the models, because continue
                // skips Grow.
                for (std::uint32_t i = 0; i < length; ++i)
                    AppendHistory(next[i]);
                consumed += length;
                continue;
            }
        }

        const std::uint8_t byte = next[0];
        AppendHistory(byte);
        ++consumed;
        std::uint32_t cum = 0;
        // The root is not searched here; EncodeInRoot reaches the byte through rootIndex_.
        const int index = node == &root ? -1 : node->FindSymbol(byte, cum);
        if (index >= 0) {
            EncodeEntry(*node, static_cast<std::uint32_t>(index), cum);
        } else if (node == &root) {
            EncodeInRoot(byte);
        } else {
            EncodeModelSymbol(*node, SymbolModel::Escape);
            // After the escape, the byte is coded in the root and added to the node, so the node
            // can code it directly next time.
            EncodeInRoot(byte);
            (void)node->InsertSymbol(byte);
        }
        model_.Grow(*node, depth, byte);
    }
    return consumed;
}

int TOVRAEncodeContext::FinishModelEncoding()
{
    if (encoder_ != Encoder::Model)
        return 1;
    // The held-back bits are released before the final 32 bits of delay and low are written. For
    // example, pendingOnes_ 2 writes 011 first.
    if (pendingOnes_ >= 0)
        WriteHeldBack(pendingOnes_);
    pendingOnes_ = -1;
    WriteBits(delay_ << 16, 16);
    WriteBits(low_ << 16, 16);
    return FlushBits();
}

void TOVRAEncodeContext::StartBshfEncoding(const char* passPhrase)
{
    encoder_ = Encoder::None;
    handOverFailed_ = output_ == nullptr;
    // The cipher buffer is created once and reused by later starts.
    if (bshf_ == nullptr)
        bshf_.reset(new TVIBshfBuffer);
    if (bshf_ == nullptr || !bshf_->Start(passPhrase)) {
        handOverFailed_ = true;
        return;
    }
    blockFill_ = 0;
    encoder_ = Encoder::Bshf;
}

std::uint32_t TOVRAEncodeContext::EncodeBshfBytes(const void* data, std::uint32_t bytes)
{
    // After a failed hand-over, no input is consumed.
    if (encoder_ != Encoder::Bshf || handOverFailed_)
        return 0;
    const auto* in = static_cast<const std::uint8_t*>(data);
    std::uint32_t consumed = 0;
    while (consumed < bytes) {
        const std::uint32_t k = std::min(TVIBshfBuffer::BlockSize - blockFill_, bytes - consumed);
        std::memcpy(bshf_->inputBlock + blockFill_, in + consumed, k);
        blockFill_ += k;
        consumed += k;
        // A partly filled block waits in inputBlock until later calls or the finish complete it.
        if (blockFill_ < TVIBshfBuffer::BlockSize)
            break;
        bshf_->EncodeBuffer();
        blockFill_ = 0;
        for (std::uint32_t done = 0; done < TVIBshfBuffer::BlockSize;) {
            // The enciphered block is copied in pieces, because the output buffer may have less
            // room left than a whole block.
            const std::uint32_t piece = std::min(TVIBshfBuffer::BlockSize - done, capacity_ - fill_);
            std::memcpy(output_.get() + fill_, bshf_->outputBlock + done, piece);
            fill_ += piece;
            done += piece;
            if (fill_ >= capacity_) {
                HandOver();
                if (handOverFailed_)
                    return consumed;
            }
        }
    }
    return consumed;
}

int TOVRAEncodeContext::FinishBshfEncoding()
{
    if (encoder_ != Encoder::Bshf)
        return 1;
    if (blockFill_ > 0) {
        std::uint8_t fill[TVIBshfBuffer::BlockSize];
        std::memset(fill, TVIBshfBuffer::FillByte, sizeof fill);
        (void)EncodeBshfBytes(fill, TVIBshfBuffer::BlockSize - blockFill_);
    }
    return FlushBits();
}
